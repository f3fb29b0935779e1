// C standard I/O streams in text mode, for code written against FILE.
#ifndef TARVO_PLATFORM_TEXTFILE_H
#define TARVO_PLATFORM_TEXTFILE_H

#include <cstdio>

// A FILE over descriptor fd that reads (forwriting false) or writes in text
// mode: reading drops bytes 13 and ends at byte 26, writing turns 10 into 13 10.
// The descriptor is not closed when the FILE is closed.
FILE *textmodefile(int fd, bool forwriting);

#endif
