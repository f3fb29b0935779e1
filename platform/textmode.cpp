// The text-mode rules on blocks: memchr finds the bytes to change, so that
// plain runs of text are moved whole.
#include "platform/textmode.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One system call never moves more than this, so counts stay in range.
const long maxio = 1L << 30;

// Text-mode input in place: cuts at the first 26 and squeezes out the 13s.
long translatein(char *p, long n, bool *ctrlz) {
    char *z = static_cast<char *>(memchr(p, 26, n));
    if (z) {
        n = z - p;
        *ctrlz = true;
    }
    char *end = p + n;
    char *dst = static_cast<char *>(memchr(p, 13, n));
    if (!dst) return n;
    char *src = dst + 1;
    while (src < end) {
        char *next = static_cast<char *>(memchr(src, 13, end - src));
        if (!next) next = end;
        memmove(dst, src, next - src);
        dst += next - src;
        src = next + 1;
    }
    return dst - p;
}

}  // namespace

long readblock(int fd, char *s, long n, bool text, bool *ctrlz) {
    if (n > maxio) n = maxio;
    while (!*ctrlz) {
        ssize_t r = ::read(fd, s, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        long got = text ? translatein(s, r, ctrlz) : r;
        if (got > 0) return got;
    }
    return 0;
}

long writeall(int fd, const char *s, long n) {
    long done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, s + done, n - done > maxio ? maxio : n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += r;
    }
    return done;
}

long translateout(const char *from, long n, char *to) {
    const char *end = from + n;
    char *dst = to;
    while (from < end) {
        const char *nl = static_cast<const char *>(memchr(from, 10, end - from));
        long k = (nl ? nl : end) - from;
        memcpy(dst, from, k);
        dst += k;
        if (!nl) break;
        *dst++ = 13;
        *dst++ = 10;
        from = nl + 1;
    }
    return dst - to;
}
