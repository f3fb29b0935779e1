#include "tests/support/state.h"

#include "compare/compare.h"
#include "lib/lib.h"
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
    // A command that ended inside a replay leaves no capture of the trace
    // and nothing to skip.
    capturetrace(nullptr);
    skiptrace(0);
}
