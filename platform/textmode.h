// Reading and writing a descriptor in text or binary mode: the one place of
// the text-mode rules, shared by the stream buffer (stream.h) and the FILE
// wrapper (textfile.h). Text-mode reading drops every byte 13 and ends the
// data at the first byte 26; text-mode writing turns every byte 10 into 13 10.
#ifndef TARVO_PLATFORM_TEXTMODE_H
#define TARVO_PLATFORM_TEXTMODE_H

#include "platform/widths.h"

// One read of up to n bytes into s, again after EINTR or when text mode left
// nothing of a block: the count delivered, 0 at the end of the data, -1 after
// an error. In text mode a byte 26 sets *ctrlz, and a call with *ctrlz set
// returns 0: the data has ended for good.
long readblock(int fd, char *s, long n, bool text, bool *ctrlz);

// Writes all n bytes, riding over short writes and EINTR. Returns the count
// written: less than n after an error.
long writeall(int fd, const char *s, long n);

// The number of bytes 10 among the n bytes at p: what text-mode output adds.
long countlinefeeds(const char *p, long n);

// The bytes 10 of the open file from its start, read with pread (the file
// position stays); -1 after a read error.
Offset countfilelinefeeds(int fd);

// Text-mode output: each 10 of the n bytes at from becomes 13 10 in to, which
// must hold 2 * n bytes. Returns the bytes in to.
long translateout(const char *from, long n, char *to);

#endif
