#include "tests/support/state.h"

#include "compare/compare.h"
#include "platform/memory.h"
#include "sbuffer/sbuffer.h"
#include "search/pattern.h"
#include "tarvo/options.h"

void resetsortstate() {
    // Before the budget is reset: the matcher gives its memo back to it.
    releasepattern();
    setmemorybudget(defaultmemorybudget);
    installdefaultcomparator();
    columnoffset = 0;
    collatingtable = nullptr;
    binaryfile = false;
    recordlengthestimate = 30;
    nfields = 1;
    finder = findchar;
    separator = '\n';
    lastfixed = false;
    curfield = 0;
    delete[] patternE;
    delete[] fieldmarks;
    patternE = nullptr;
    fieldmarks = nullptr;
    lenpatternE = 0;
    InputBuffer::startinput();
    lastrecordlength = 0;
}
