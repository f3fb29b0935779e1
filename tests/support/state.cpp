#include "tests/support/state.h"

#include "compare/compare.h"
#include "platform/memory.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"
#include "tarvo/intermediate.h"
#include "tarvo/options.h"
#include "tarvo/userfiles.h"

void resetsortstate() {
    // Before the budget is reset: the matcher gives its memo back to it.
    resetsearch();
    setmemorybudget(defaultmemorybudget);
    resetcomparators();
    resetorderings();
    resetoptions();
    resetintermediates();
    resetuserfiles();
    InputBuffer::startinput();
}
