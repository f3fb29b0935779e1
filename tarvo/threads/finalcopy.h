// The final copy into a text-mode output with its reads and its translation
// on a thread of its own.
//
// The copy of the sorted file into a text-mode output reads it, turns each
// 10 into 13 10 and writes: the writes are what only the main thread may do
// (a signal a write raises is the main thread's, and so is a failure that
// ends the run), the rest goes to a reader thread. The reader reads the file
// ahead, a block at a time, and translates each block as the output's block
// of pending bytes will take it (FdBuf::textleft bytes first, then
// FdBuf::blocksize each); the main thread puts each block in the output as
// it comes, so that every write is one thread's, byte for byte. A read that
// fails, or a file that ends sooner than its length said, ends the reader
// where it stands: the main thread's own copy goes on from there and meets
// what one thread meets.
//
// What it holds: three blocks of three times FdBuf::blocksize bytes
// (a block as read, and as translated) and the thread's stack, outside the
// memory budget. With one usable CPU, or where the address space is short,
// there is no reader, and the copy is one thread's.
#ifndef TARVO_TARVO_THREADS_FINALCOPY_H
#define TARVO_TARVO_THREADS_FINALCOPY_H

#include <istream>
#include <ostream>

#include "platform/widths.h"

// Copies in, a binary stream of a file read from where it stands, into out,
// a text-mode output, as far as the reader thread could read it: returns the
// bytes of in copied, in then standing after them. 0, with nothing done,
// where the copy is not for a reader thread (either stream not over a file
// descriptor, out in binary mode or failed, one usable CPU). out's badbit is
// set when a write failed; the bytes of in are then still read to the end,
// as one thread's copy reads them.
Offset copybyreader(std::istream &in, std::ostream &out);

#endif
