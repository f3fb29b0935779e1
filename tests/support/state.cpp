#include "tests/support/state.h"

#include "compare/compare.h"
#include "platform/memory.h"
#include "sbuffer/sbuffer.h"
#include "search/pattern.h"
#include "tarvo/intermediate.h"
#include "tarvo/options.h"

namespace {

// The record description and the matcher, which search/ keeps.
void resetsearch() {
    // Before the budget is reset: the matcher gives its memo back to it.
    releasepattern();
    recordlengthestimate = 30;
    nfields = 1;
    finder = findchar;
    separator = '\n';
    lastfixed = false;
    lastrecordlength = 0;
    curfield = 0;
    delete[] patternE;
    delete[] fieldmarks;
    patternE = nullptr;
    fieldmarks = nullptr;
    lenpatternE = 0;
    dataend = nullptr;
    for (Int &boundary : fieldsinrecord) boundary = 0;
}

}  // namespace

void resetsortstate() {
    resetsearch();
    setmemorybudget(defaultmemorybudget);
    resetcomparators();
    resetorderings();
    resetoptions();
    resetintermediates();
    InputBuffer::startinput();
}
