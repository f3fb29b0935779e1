#include "tests/support/state.h"

#include "compare/compare.h"
#include "platform/memory.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"

void resetsortstate() {
    setmemorybudget(defaultmemorybudget);
    installdefaultcomparator();
    columnoffset = 0;
    recordlengthestimate = 30;
    nfields = 1;
    finder = findchar;
    separator = '\n';
    lastfixed = false;
    curfield = 0;
    InputBuffer::carry = nullptr;
    InputBuffer::carrylen = 0;
}
