// Back to the state of a fresh process, for code that runs many commands in
// one process (unit tests, fuzz targets).
#ifndef TARVO_TARVO_RESET_H
#define TARVO_TARVO_RESET_H

// Puts the record description back to plain text lines, the keys to the
// default (no column offset), binary mode off, the memory budget to its start
// and the carry-over to nothing; destroys the buffers and the compiled
// pattern that an interrupted sort or command line left behind. The programs
// never call it.
void resetsortstate();

#endif
