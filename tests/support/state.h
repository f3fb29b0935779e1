// The program-wide state of the sort, put back between tests and fuzz inputs
// that sort in process.
#ifndef TARVO_TESTS_SUPPORT_STATE_H
#define TARVO_TESTS_SUPPORT_STATE_H

// Puts every program-wide state of the sort back as a new process of the
// program starts with it, through the reset each module keeps beside that
// state: the record description to plain text lines, the keys to the default
// (no column offset), binary mode off, the intermediate files not owned, the
// memory budget to its start and the carry-over to nothing. The compiled
// pattern that an interrupted sort or command line left behind (a fatal error
// that the end hook turned into an exception) is destroyed; the buffers of
// such a sort were destroyed as it unwound.
void resetsortstate();

#endif
