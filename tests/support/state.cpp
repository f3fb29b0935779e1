#include "tests/support/state.h"

#include "compare/compare.h"
#include "platform/memory.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"
#include "tarvo/merge.h"
#include "tarvo/options.h"

void resetsortstate() {
    resetbuffers();
    // Before the budget is reset: the matcher gives its memo back to it.
    resetsearch();
    setmemorybudget(defaultmemorybudget);
    installdefaultcomparator();
    columnoffset = 0;
    collatingtable = nullptr;
    binaryfile = false;
    InputBuffer::carry = nullptr;
    InputBuffer::carrylen = 0;
    lastrecordlength = 0;
}
