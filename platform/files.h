// File services by name and by handle.
#ifndef TARVO_PLATFORM_FILES_H
#define TARVO_PLATFORM_FILES_H

#include "lib/defs.h"

// Both return false on failure (a missing file included) and report nothing.
bool deletefile(const char *name);
bool renamefile(const char *from, const char *to);
// True when name is an ordinary file (not a device, a pipe or a directory).
bool isregularfile(const char *name);
// Opens an existing file for reading and writing; never creates. -1 on failure.
int openreadwrite(const char *name);
// Length of the open file in bytes, or -1.
Offset filelength(int handle);
// Cuts or extends (with zero bytes) the open file; 0 or -1.
int setfilelength(int handle, Offset length);
// 0 or -1.
int closefile(int handle);

#endif
