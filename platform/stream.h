// Streams over file descriptors, in text or binary mode.
//
// Text mode is what the sort expects of its host: reading drops every byte 13
// and ends the data at the first byte 26; writing turns every byte 10 into
// 13 10. Binary mode passes bytes unchanged. Translation works on whole blocks,
// and block reads and writes bypass the internal buffer when they are large.
#ifndef TARVO_PLATFORM_STREAM_H
#define TARVO_PLATFORM_STREAM_H

#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

#include "platform/widths.h"

// For tests of the moments of a final write: when set, runs before each
// write of a block to a file that was to be cut (in place of the cut when
// space was reserved); false fails that write as a failing disk would.
extern bool (*beforeoverwrite)(int handle);

class FdBuf : public std::streambuf {
public:
    FdBuf();
    ~FdBuf() override;
    FdBuf(const FdBuf &) = delete;
    FdBuf &operator=(const FdBuf &) = delete;

    // Attaches to fd. When owned, close() closes the descriptor too.
    void attach(int fd, bool text, bool owned);
    // The file is cut to length 0 just before the first byte is written, or
    // at close() when none was.
    void cutonwrite() { cutpending = true; }
    // True when the file holds bytes that the first write would cut.
    bool wouldcut() const;
    // Makes sure of space for bytes bytes of output before the file is cut,
    // without changing its size: the old bytes are then written over and the
    // file is cut where the new ones end, at close(). False, with the file as
    // it was, when the space cannot be had (a file-size limit below bytes
    // too). True with nothing done when nothing would be cut.
    bool reserve(Offset bytes);
    bool text() const { return textmode; }
    // True once a write to a file that was to be cut has begun: its old bytes
    // may be written over.
    bool overwriting() const { return wascut; }
    // The block of pending output takes blocksize bytes as they were given;
    // in text mode it holds them translated, up to twice as many.
    static const long blocksize = 64 * 1024;
    // A record of at most shortcopy bytes is copied as a whole stretch of
    // shortcopy bytes: a copy of one length costs no guess at the length,
    // which varies from record to record. The block keeps as many spare
    // bytes after its end for the stretch to land in.
    static const long shortcopy = 64;
    // Copies the n bytes at s to to, where shortcopy bytes from each on are
    // there to be read and written: a short record as one stretch of
    // shortcopy bytes.
    static void copyrecord(char *to, const char *s, long n) {
        if (n <= shortcopy)
            memcpy(to, s, shortcopy);  // inline, of one length
        else
            memcpy(to, s, size_t(n));
    }
    // Appends the n bytes to the pending output when they fit in the block
    // as it stands and no write has failed; false, with nothing appended,
    // otherwise (sputn then does the rest, or meets the failure). The
    // shortcopy bytes from s on must be readable (a sort buffer keeps them
    // after its bytes).
    bool append(const char *s, long n) {
        if (textmode) return appendtext(s, n);
        if (failedwrite || epptr() - pptr() < n) return false;
        copyrecord(pptr(), s, n);
        pbump(int(n));
        return true;
    }
    // append for a line: n bytes (at least one) whose last byte is their
    // only 10, which text mode then translates without reading the bytes
    // (their copy need not wait for them to come from memory).
    bool appendline(const char *s, long n) {
        if (!textmode) return append(s, n);
        if (!textroom(n)) return false;
        copyrecord(textend, s, n - 1);
        textend[n - 1] = 13;
        textend[n] = 10;
        textend += n + 1;
        textraw += n;
        return true;
    }
    // Copies the bytes of src from where it stands to its end into this
    // file by the kernel, without passing them through memory, when both are
    // binary, this one is a regular file and src holds nothing read ahead.
    // Pending output goes first, and a pending cut is made as the first write
    // would make it. Returns the bytes copied: 0 where the kernel copy does
    // not apply, fewer than all where the kernel refused or failed midway;
    // both positions then stand after the bytes copied, for the ordinary
    // copy to go on from and to meet any failure as it always has.
    Offset copyfrom(FdBuf &src);
    // For a reader of the input's bytes on a thread of its own: the
    // descriptor to read on from, or -1 where the bytes must come through
    // this buffer (text mode, bytes read ahead, the data ended or failed).
    int readfromfd() const;
    // For text translated ahead of a text-mode output: the bytes as given
    // that the pending block takes before it is written (a whole block
    // once it is full), or 0 where no translated text can be put (binary
    // mode, a write that failed). Makes the block.
    long textleft();
    // Puts the n bytes that translateout made of raw bytes as xsputn would
    // put those bytes: raw at most textleft(), and what it then says. The
    // writes are those of the raw bytes put one after the other. False once
    // a write failed.
    bool puttranslated(const char *s, long n, long raw);
    // Allocates the output block now rather than at the first write.
    void preparewrite();
    // Allocates the read block now rather than at the first read that
    // needs it; false when it cannot be had.
    bool prepareread();
    // Moves the write position to at, as a seek does, and lets the block
    // end where it would for a stream that had written every byte before
    // at: the writes from there on are that stream's, and so is the write
    // that a full disk fails (binary mode; text mode only seeks). False
    // when the seek failed.
    bool skipto(Offset at);
    // Flushes pending output and detaches (closing an owned descriptor).
    // Returns false when the flush or the close failed.
    bool close();
    bool isopen() const { return handle >= 0; }
    int fd() const { return handle; }
    // True once a read system call has failed (as opposed to reaching the end).
    bool readerror() const { return failedread; }
    // True once a write has failed because the reading end of a pipe was
    // closed (SIGPIPE ignored).
    bool pipeclosed() const { return brokenpipe; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char *s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int sync() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // Implementation details live in stream.cpp.
    bool textroom(long n) const { return !failedwrite && textend && blocksize - textraw >= n; }
    bool appendtext(const char *s, long n);
    long pending() const { return textmode ? (textend ? textend - outbuf : 0) : pptr() - pbase(); }
    long rawread(char *s, long n);
    bool flushout();
    long writeall(const char *s, long n);
    bool putarea();
    bool cut();
    bool trim();
    off_type logicalpos();

    int handle;
    bool textmode;
    bool ownshandle;
    bool failedread;
    bool failedwrite;  // a write failed: everything after it is dropped
    bool atctrlz;     // text mode met byte 26: no more data, ever
    bool cutpending;  // an existing file still to be cut before the first write
    bool wascut;      // the cut was made (or, over a reservation, skipped)
    bool reserved;    // space for the whole output is reserved: cut at close
    bool brokenpipe;  // the failed write met a pipe without a reader
    char *inbuf;
    // Binary mode stages its output in the put area over outbuf. Text mode
    // leaves the put area empty, so that every byte comes through overflow or
    // xsputn, which translate it as it enters outbuf: the bytes pending end at
    // textend (null until the first write), textraw bytes before translation.
    // One write then carries what a block of untranslated bytes becomes.
    char *outbuf;  // outsize bytes: blocksize, twice as many in text mode
    long outsize;
    char *textend;
    long textraw;
};

// A named file opened for reading, or a descriptor attached for reading.
class InStream : public std::istream {
public:
    InStream();
    // Opens an existing file; never creates one. Sets failbit on failure.
    bool open(const char *name, bool binary);
    void attach(int fd, bool binary);
    // Takes over an open descriptor: close() closes it.
    void adopt(int fd, bool binary);
    void close();
    bool is_open() const { return buffer.isopen(); }
    int fd() const { return buffer.fd(); }

private:
    FdBuf buffer;
};

// A named file for writing. open() creates it when missing; an existing
// ordinary file keeps its bytes until the first byte is written (or the
// stream is closed with none), then it is cut to length 0. So a file can be
// read to the end before it is rewritten, and a run that fails first leaves it
// as it was.
class OutStream : public std::ostream {
public:
    OutStream();
    bool open(const char *name, bool binary);
    void attach(int fd, bool binary);
    // Takes over an open descriptor: close() closes it.
    void adopt(int fd, bool binary);
    int fd() const { return buffer.fd(); }
    // Flushes and closes; sets badbit when that fails.
    void close();
    bool is_open() const { return buffer.isopen(); }

private:
    FdBuf buffer;
};

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file opened later takes its number; then rebinds std::cin, std::cout and
// std::cerr to text-mode buffers over them; std::cerr stays unit-buffered.
// Call first in main.
void initstandardstreams();

// For an output that would lose its old bytes if the new ones could not all
// be written (an existing file, cut at the first write): wouldcut tells
// whether s writes to one; translateslinefeeds whether each byte 10 lands as
// two bytes; reserveoutput makes sure of the space for bytes bytes as they land
// in the file, and returns false, the file untouched, when it cannot.
bool wouldcut(const std::ostream &s);
bool translateslinefeeds(const std::ostream &s);
bool reserveoutput(std::ostream &s, Offset bytes);
// True once a write to s, a file that was to be cut, has begun.
bool overwriting(const std::ostream &s);

// The stream buffer of s when it is an FdBuf, else null. A writer of many
// records finds it once and appends to its block (FdBuf::append).
FdBuf *fdbufof(const std::ios &s);

// FdBuf::copyfrom from in to out; 0 when either is no FdBuf.
Offset copybykernel(std::istream &in, std::ostream &out);

// True when a write on the stream failed because its pipe has no reader.
bool pipeclosed(const std::ostream &s);

// True when a read on the stream failed with an error rather than reaching the
// end of its data (only streams built on FdBuf can report this).
bool readfailed(const std::istream &s);

// True when the last read of asked bytes came back short for any reason but
// the end of the data: only the end may stop a read short.
bool shortread(const std::istream &s, std::streamsize asked);

#endif
