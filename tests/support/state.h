// The program-wide state of the sort, put back between tests that sort in
// process.
#ifndef TARVO_TESTS_SUPPORT_STATE_H
#define TARVO_TESTS_SUPPORT_STATE_H

// Puts the record description back to plain text lines, the keys to the
// default (no column offset), the memory budget to its start and the
// carry-over to nothing.
void resetsortstate();

#endif
