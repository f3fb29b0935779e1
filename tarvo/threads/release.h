// The space of an intermediate file read for the last time, given back on a
// thread of its own.
//
// The last close of a file whose name is gone frees its pages in the page
// cache and its blocks on the disk: for a file of a hundred megabytes, some
// 15 ms, which one thread spends in the removal between two passes. Here the
// file stays open past the removal of its name, and a thread that ends once
// it has closed the file does the freeing, while the main thread goes on.
//
// A full disk must fail where it fails for one thread, whose space came back
// at the removal: the file goes to the thread only where its file system has
// room beside it for all that the main thread may write before the thread
// is done, the next pass or the final copy, which write the file's bytes
// again (in text mode, each byte 10 as two): twice its bytes, and a slack.
// With one usable CPU, where the address space is short, or where no thread
// can start, the file is closed at once.
#ifndef TARVO_TARVO_THREADS_RELEASE_H
#define TARVO_TARVO_THREADS_RELEASE_H

#include "platform/stream.h"

// Closes in and removes name, the intermediate file it reads, as in.close()
// and removeintermediate(name) do; the file's space comes back on a thread
// of its own where it may.
void closeandremove(InStream &in, const char *name);

#endif
