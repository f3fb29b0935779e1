// The record search of -E as designed, kept as the yardstick for the matcher:
// plain backtracking over the compiled words (greedy closures, a lazy skip that
// stops before the end of the data), at most budget steps, where each element
// tried and each byte a closure runs over counts one. Slow on purpose: it
// tries every attempt the design makes, in the design's order.
#ifndef TARVO_TESTS_SUPPORT_REFMATCH_H
#define TARVO_TESTS_SUPPORT_REFMATCH_H

#include "lib/defs.h"

// The budget the design's first bounded search had.
const Long refbudget = 10000000;

struct RefResult {
    CHAR *end;       // the record's end (boundary nfields), or null: no record
    bool matched;    // the whole expression matched (else a record ends at the end of the data)
    bool exhausted;  // the budget ran out (end is then null)
    Long steps;      // steps taken
};

// Searches the record at start as the first finder call for a record does:
// words is a compiled expression (as in patternE) with nfields fields, the data
// runs from start for count bytes and start[count] is 0. marks must hold
// nfields + 1 entries; on a record they hold its boundaries (entry k is the end
// of field k-1), and entries that no attempt wrote keep what they held.
RefResult refsearch(const Int *words, Int nfields, CHAR *start, Int count, CHAR **marks,
                    Long budget = refbudget);

// Elements of a compiled expression up to and including its OP_END, and how
// many of them are closures (codes 3, 7 and 9).
Int refelements(const Int *words);
Int refclosures(const Int *words);

#endif
