// The space a file takes and may still take on its file system, for the
// merge threads that write ahead of the main thread.
#ifndef TARVO_PLATFORM_DISK_H
#define TARVO_PLATFORM_DISK_H

#include "platform/widths.h"

// Bytes still free to an ordinary user on the file system of the open file
// fd; 0 when that cannot be told.
Offset spaceonfilesystem(int fd);

// Cuts the open file fd where its offset stands, when it is longer: what
// was written beyond the bytes written through fd in order goes, and the
// file system has the space back.
void cutahead(int fd);

#endif
