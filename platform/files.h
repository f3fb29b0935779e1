// File services by name and by handle.
#ifndef TARVO_PLATFORM_FILES_H
#define TARVO_PLATFORM_FILES_H

#include <string>

#include "platform/widths.h"

// Both return false on failure (a missing file included) and report nothing.
bool deletefile(const char *name);
bool renamefile(const char *from, const char *to);
// True when name is an ordinary file (not a device, a pipe or a directory).
bool isregularfile(const char *name);
// open(2) again after EINTR (with O_CLOEXEC); -1 on failure.
int openretry(const char *name, int flags, unsigned mode);
// Opens an existing file for reading and writing; never creates. -1 on failure.
int openreadwrite(const char *name);
// Length of the open file in bytes, or -1.
Offset filelength(int handle);
// Cuts or extends (with zero bytes) the open file; 0 or -1.
int setfilelength(int handle, Offset length);
// 0 or -1.
int closefile(int handle);

// What stands at a name, without following a symbolic link.
enum NameKind { NAME_MISSING, NAME_REGULAR, NAME_OTHER };
NameKind namekind(const char *name);
// The path that name reaches once every symbolic link at its end is followed,
// a dangling one too (it reaches the name it points to, which may not exist
// yet); name itself where no link stands. A chain that does not end (a loop)
// gives the last path tried, which no open gets through either.
std::string reachedname(const char *name);
// True when name reaches a file, following links (a dangling link reaches none).
bool nameexists(const char *name);
// Creates name for writing, for the owner alone (mode 0600). Fails (-1) when
// anything already stands at the name; a symbolic link is never followed.
int createprivate(const char *name);
// Opens an existing regular file for reading without following a symbolic
// link at the name; -1 on failure.
int openregular(const char *name);
// True when name (following links) is the very file open at handle: same
// device and inode, whatever path led to either.
bool isfileat(int handle, const char *name);
// Size of the open handle when it is an ordinary file, else -1.
Offset regularsize(int handle);
// True when handle is the writing end of a pipe whose reader has gone: what
// a failed write there met, where no stream noted why.
bool pipereadergone(int handle);

// Takes an exclusive lock on the current directory, held until the process
// ends (the lock dies with it). Returns 1 when taken, 0 when another process
// holds it and wait is false, -1 when the directory cannot be locked (wait
// blocks until the holder lets go).
int lockcurrentdirectory(bool wait);

// An advisory lock on the open file at handle, shared or exclusive, held by
// the open file (and its duplicates) until unlockfile or its last close.
// Returns 1 when taken, 0 when another open file holds a lock in the way and
// wait is false, -1 when the file cannot be locked (wait blocks until it can).
int lockfile(int handle, bool exclusive, bool wait);
void unlockfile(int handle);

#endif
