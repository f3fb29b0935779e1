// The program-wide state of the sort, put back between tests and fuzz inputs
// that sort in process.
#ifndef TARVO_TESTS_SUPPORT_STATE_H
#define TARVO_TESTS_SUPPORT_STATE_H

// Puts the record description back to plain text lines, the keys to the
// default (no column offset), binary mode off, the memory budget to its start
// and the carry-over to nothing; destroys the buffers and the compiled
// pattern that an interrupted sort or command line left behind (a fatal error
// that the end hook turned into an exception).
void resetsortstate();

#endif
