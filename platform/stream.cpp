// The stream buffer over a descriptor. Output is staged in a block of 64 KiB
// as given, translated as it enters the block in text mode; large binary
// writes and large reads go straight between the caller's memory and the
// descriptor.
#include "platform/stream.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <new>

#include "platform/files.h"
#include "platform/textmode.h"

namespace {

const long bufsize = FdBuf::blocksize;
// Reads at least this large go straight into the caller's buffer; smaller
// ones (and the tail of a text-mode read that lost its 13s) use the buffer.
const long directread = 8 * 1024;

typedef std::streambuf::traits_type traits;

// Where space cannot be reserved, the file system must show room for every
// block that bytes of output take beyond those the file holds now: whole
// blocks, those that point to them (a block of 4-byte pointers for each
// block's worth of them, a few above), and those under the holes of a sparse
// old file, which its length alone would hide. A write short of them would
// stop halfway through the old bytes.
bool roomwithoutreserving(int handle, Offset bytes) {
    struct statvfs fs;
    struct stat st;
    if (fstatvfs(handle, &fs) != 0 || fstat(handle, &st) != 0) return true;
    Offset block = Offset(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    if (block < 512) return true;
    Offset pointers = block / 4;
    Offset data = (bytes + block - 1) / block;
    Offset blocks = data + data / pointers + data / (pointers * pointers) + 3;
    Offset need = blocks * block - Offset(st.st_blocks) * 512;
    return need <= 0 || Offset(fs.f_bavail) * Offset(fs.f_frsize) >= need;
}

}  // namespace

bool (*beforeoverwrite)(int handle) = nullptr;

FdBuf::FdBuf()
    : handle(-1),
      textmode(false),
      ownshandle(false),
      failedread(false),
      failedwrite(false),
      atctrlz(false),
      cutpending(false),
      wascut(false),
      reserved(false),
      brokenpipe(false),
      inbuf(nullptr),
      outbuf(nullptr),
      outsize(0),
      textend(nullptr),
      textraw(0) {}

FdBuf::~FdBuf() {
    if (handle >= 0) close();
    delete[] inbuf;
    delete[] outbuf;
}

void FdBuf::attach(int fd, bool text, bool owned) {
    if (handle >= 0) close();
    handle = fd;
    textmode = text;
    ownshandle = owned;
    failedread = false;
    failedwrite = false;
    atctrlz = false;
    cutpending = false;
    wascut = false;
    reserved = false;
    brokenpipe = false;
    setg(inbuf, inbuf, inbuf);
    setp(nullptr, nullptr);
    textend = nullptr;
    textraw = 0;
}

bool FdBuf::close() {
    if (handle < 0) return false;
    bool ok = flushout();
    if (ok && cutpending) ok = cut();
    if (ok && reserved) ok = trim();
    if (ownshandle && ::close(handle) != 0) ok = false;
    handle = -1;
    setg(inbuf, inbuf, inbuf);
    setp(nullptr, nullptr);
    textend = nullptr;
    textraw = 0;
    return ok;
}

// One read: the count delivered, 0 at the end, -1 after a read error.
long FdBuf::rawread(char *s, long n) {
    if (handle < 0 || failedread) return failedread ? -1 : 0;
    long got = readblock(handle, s, n, textmode, &atctrlz);
    if (got < 0) failedread = true;
    return got;
}

FdBuf::int_type FdBuf::underflow() {
    if (gptr() < egptr()) return traits::to_int_type(*gptr());
    if (!inbuf) inbuf = new char[bufsize];
    long got = rawread(inbuf, bufsize);
    if (got <= 0) {
        setg(inbuf, inbuf, inbuf);
        return traits::eof();
    }
    setg(inbuf, inbuf, inbuf + got);
    return traits::to_int_type(*gptr());
}

// Delivers all n bytes unless the data ends or a read fails: a pipe may hand
// over less than asked for, and text mode loses its 13s.
std::streamsize FdBuf::xsgetn(char *s, std::streamsize n) {
    std::streamsize got = 0;
    while (got < n) {
        long avail = egptr() - gptr();
        if (avail > 0) {
            long k = n - got < avail ? n - got : avail;
            memcpy(s + got, gptr(), k);
            gbump(static_cast<int>(k));
            got += k;
        } else if (n - got >= directread) {
            long r = rawread(s + got, n - got);
            if (r <= 0) break;
            got += r;
        } else if (traits::eq_int_type(underflow(), traits::eof())) {
            break;
        }
    }
    return got;
}

bool FdBuf::cut() {
    cutpending = false;
    wascut = true;
    // Over a reservation the new bytes are written over the old ones from the
    // start, and the file is cut where they end (trim): cutting first would
    // give the space back.
    if (!reserved && setfilelength(handle, 0) != 0) failedwrite = true;
    return !failedwrite;
}

bool FdBuf::trim() {
    reserved = false;
    off_t end = lseek(handle, 0, SEEK_CUR);
    if (end < 0 || setfilelength(handle, end) != 0) failedwrite = true;
    return !failedwrite;
}

bool FdBuf::wouldcut() const {
    return handle >= 0 && cutpending && !reserved && filelength(handle) > 0;
}

bool FdBuf::reserve(Offset bytes) {
    if (!wouldcut() || bytes <= 0) return true;
    // A file-size limit would stop the write halfway through the old bytes.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        Offset(limit.rlim_cur) < bytes)
        return false;
    // The space is had without changing the file's size: until the first
    // new byte is written the file holds its old bytes and nothing else.
    int r;
    do r = fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0 ? 0 : errno;
    while (r == EINTR);
    if (r == 0) {
        reserved = true;
        return true;
    }
    if (r != EOPNOTSUPP && r != ENOSYS) return false;
    // A file system that cannot reserve space writes as it always did, once
    // it shows room enough for the blocks of the whole output.
    return roomwithoutreserving(handle, bytes);
}

long FdBuf::writeall(const char *s, long n) {
    if (failedwrite || (cutpending && !cut())) return 0;
    if (wascut && beforeoverwrite && !beforeoverwrite(handle)) {
        failedwrite = true;
        return 0;
    }
    long done = ::writeall(handle, s, n);
    if (done != n) {
        failedwrite = true;
        brokenpipe = errno == EPIPE;
    }
    return done;
}

// Writes what is pending; after a failed write, pending bytes are dropped.
bool FdBuf::flushout() {
    long n = pending();
    if (n == 0) return !failedwrite;
    const char *from = textmode ? outbuf : pbase();
    if (textmode) {
        textend = outbuf;
        textraw = 0;
    } else {
        setp(outbuf, outbuf + bufsize);
    }
    if (failedwrite || handle < 0) return false;
    return writeall(from, n) == n;
}

bool FdBuf::prepareread() {
    if (!inbuf) inbuf = new (std::nothrow) char[bufsize];
    return inbuf != nullptr;
}

// Nothing is pending when the size changes: only attach changes the mode,
// and it closes first.
void FdBuf::preparewrite() {
    long size = textmode ? 2 * bufsize : bufsize;
    if (outsize >= size) return;
    delete[] outbuf;
    outbuf = nullptr;
    outbuf = new char[size + shortcopy];
    outsize = size;
}

bool FdBuf::putarea() {
    if (failedwrite || handle < 0) return false;
    preparewrite();
    if (textmode && !textend) textend = outbuf;
    if (!textmode && !pbase()) setp(outbuf, outbuf + bufsize);
    return true;
}

bool FdBuf::appendtext(const char *s, long n) {
    if (!textroom(n)) return false;
    textend += translateout(s, n, textend);
    textraw += n;
    return true;
}

int FdBuf::readfromfd() const {
    if (textmode || handle < 0 || gptr() != egptr() || atctrlz || failedread) return -1;
    return handle;
}

long FdBuf::textleft() {
    if (!textmode || !putarea() || failedwrite) return 0;
    return textraw == bufsize ? bufsize : bufsize - textraw;
}

bool FdBuf::puttranslated(const char *s, long n, long raw) {
    if (textraw == bufsize && !flushout()) return false;
    if (failedwrite || raw > bufsize - textraw) return false;
    memcpy(textend, s, n);
    textend += n;
    textraw += raw;
    return true;
}

FdBuf::int_type FdBuf::overflow(int_type c) {
    if (!putarea()) return traits::eof();
    bool full = textmode ? textraw == bufsize : pptr() >= epptr();
    if (full && !flushout()) return traits::eof();
    if (traits::eq_int_type(c, traits::eof())) return traits::not_eof(c);
    char byte = traits::to_char_type(c);
    if (textmode) {
        appendtext(&byte, 1);
    } else {
        *pptr() = byte;
        pbump(1);
    }
    return c;
}

std::streamsize FdBuf::xsputn(const char *s, std::streamsize n) {
    if (!putarea()) return 0;
    if (!textmode && n >= bufsize) {
        if (!flushout()) return 0;
        return writeall(s, n);
    }
    std::streamsize done = 0;
    while (done < n) {
        long room = textmode ? bufsize - textraw : epptr() - pptr();
        if (room == 0) {
            if (!flushout()) break;
            continue;
        }
        long k = n - done < room ? n - done : room;
        if (textmode) {
            appendtext(s + done, k);
        } else {
            memcpy(pptr(), s + done, k);
            pbump(static_cast<int>(k));
        }
        done += k;
    }
    return done;
}

Offset FdBuf::copyfrom(FdBuf &src) {
    if (textmode || src.textmode || handle < 0 || src.handle < 0 || failedwrite) return 0;
    if (src.gptr() != src.egptr() || src.atctrlz || src.failedread) return 0;
    struct stat st;
    if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (!flushout() || (cutpending && !cut())) return 0;
    // Large steps, yet well within what one call may be asked for.
    const size_t step = size_t(1) << 30;
    Offset done = 0;
    for (;;) {
        ssize_t n = copy_file_range(src.handle, nullptr, handle, nullptr, step, 0);
        if (n > 0) {
            done += n;
        } else if (n == 0 || errno != EINTR) {
            return done;
        }
    }
}

int FdBuf::sync() {
    return flushout() ? 0 : -1;
}

// File position plus pending output minus unread input.
FdBuf::off_type FdBuf::logicalpos() {
    off_t at = lseek(handle, 0, SEEK_CUR);
    if (at < 0) return -1;
    return at + pending() - (egptr() - gptr());
}

FdBuf::pos_type FdBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
    const pos_type fail = pos_type(off_type(-1));
    if (handle < 0) return fail;
    if (dir == std::ios_base::cur && off == 0) return pos_type(logicalpos());
    int whence = dir == std::ios_base::end ? SEEK_END : SEEK_SET;
    if (dir == std::ios_base::cur) {
        off_type at = logicalpos();
        if (at < 0) return fail;
        off += at;
    }
    if (!flushout()) return fail;
    setg(inbuf, inbuf, inbuf);
    atctrlz = false;
    off_t r = lseek(handle, off, whence);
    return r < 0 ? fail : pos_type(off_type(r));
}

bool FdBuf::skipto(Offset at) {
    if (seekoff(off_type(at), std::ios_base::beg, std::ios_base::out) != pos_type(off_type(at)))
        return false;
    if (textmode || failedwrite) return true;
    preparewrite();
    setp(outbuf + at % bufsize, outbuf + bufsize);
    return true;
}

FdBuf::pos_type FdBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

InStream::InStream() : std::istream(nullptr) {
    rdbuf(&buffer);
}

namespace {

// Opens name with flags; -1 on failure. A directory is refused for reading:
// it opens, but no byte of it can be read.
int openfile(const char *name, int flags) {
    int fd = openretry(name, flags, 0666);
    struct stat st;
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

// Opens name for stream s on its buffer buf; failbit on s when it cannot.
bool openon(std::ios &s, FdBuf &buf, const char *name, int flags, bool binary) {
    int fd = openfile(name, flags);
    if (fd < 0) {
        s.setstate(std::ios_base::failbit);
        return false;
    }
    buf.attach(fd, !binary, true);
    s.clear();
    return true;
}

}  // namespace

bool InStream::open(const char *name, bool binary) {
    return openon(*this, buffer, name, O_RDONLY, binary);
}

void InStream::attach(int fd, bool binary) {
    buffer.attach(fd, !binary, false);
    clear();
}

void InStream::adopt(int fd, bool binary) {
    buffer.attach(fd, !binary, true);
    clear();
}

void InStream::close() {
    if (!buffer.close()) setstate(std::ios_base::failbit);
}

OutStream::OutStream() : std::ostream(nullptr) {
    rdbuf(&buffer);
}

bool OutStream::open(const char *name, bool binary) {
    if (!openon(*this, buffer, name, O_WRONLY | O_CREAT, binary)) return false;
    // A device or a pipe has no length to cut.
    struct stat st;
    if (fstat(buffer.fd(), &st) == 0 && S_ISREG(st.st_mode)) buffer.cutonwrite();
    return true;
}

void OutStream::adopt(int fd, bool binary) {
    buffer.attach(fd, !binary, true);
    clear();
}

void OutStream::attach(int fd, bool binary) {
    buffer.attach(fd, !binary, false);
    clear();
}

void OutStream::close() {
    if (!buffer.close()) setstate(std::ios_base::badbit);
}

namespace {

// A closed standard descriptor would be the number the next open() returns:
// a file opened then would take the place of standard error or output.
void openstandarddescriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", O_RDWR);  // the lowest free number: fd
        if (null >= 0 && null != fd) ::close(null);
    }
}

}  // namespace

// The buffers are never freed: std::cout is flushed during static
// destruction, after any buffer of ours with static storage would be gone.
void initstandardstreams() {
    static bool done = false;
    if (done) return;
    done = true;
    openstandarddescriptors();
    FdBuf *in = new FdBuf;
    FdBuf *out = new FdBuf;
    FdBuf *err = new FdBuf;
    in->attach(0, true, false);
    out->attach(1, true, false);
    err->attach(2, true, false);
    // A message about a lack of memory must not need any.
    err->preparewrite();
    std::cout.flush();
    std::cerr.flush();
    std::cin.rdbuf(in);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::cerr.setf(std::ios_base::unitbuf);
}

FdBuf *fdbufof(const std::ios &s) { return dynamic_cast<FdBuf *>(s.rdbuf()); }

bool wouldcut(const std::ostream &s) {
    const FdBuf *b = fdbufof(s);
    return b && b->wouldcut();
}

bool translateslinefeeds(const std::ostream &s) {
    const FdBuf *b = fdbufof(s);
    return b && b->text();
}

bool reserveoutput(std::ostream &s, Offset bytes) {
    FdBuf *b = fdbufof(s);
    return !b || b->reserve(bytes);
}

bool overwriting(const std::ostream &s) {
    const FdBuf *b = fdbufof(s);
    return b && b->overwriting();
}

Offset copybykernel(std::istream &in, std::ostream &out) {
    FdBuf *from = dynamic_cast<FdBuf *>(in.rdbuf());
    FdBuf *to = fdbufof(out);
    return from && to ? to->copyfrom(*from) : 0;
}

bool pipeclosed(const std::ostream &s) {
    const FdBuf *b = fdbufof(s);
    return b && b->pipeclosed();
}

bool readfailed(const std::istream &s) {
    const FdBuf *b = dynamic_cast<const FdBuf *>(s.rdbuf());
    return b && b->readerror();
}

bool shortread(const std::istream &s, std::streamsize asked) {
    return readfailed(s) || s.bad() || (!s.eof() && s.gcount() != asked);
}
