// The text-mode rules on blocks: memchr finds the bytes to drop on input, so
// that plain runs of text are moved whole; output goes a word at a time.
#include "platform/textmode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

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

long countlinefeeds(const char *p, long n) {
    long count = 0;
    const char *end = p + n;
    while ((p = static_cast<const char *>(memchr(p, 10, end - p))) != nullptr) {
        count++;
        p++;
    }
    return count;
}

Offset countfilelinefeeds(int fd) {
    // Not on the stack: the program must run under a small stack limit.
    const size_t blocksize = 64 * 1024;
    std::vector<char> block(blocksize);
    Offset count = 0;
    for (Offset at = 0;;) {
        ssize_t got = pread(fd, block.data(), blocksize, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return count;
        count += countlinefeeds(block.data(), got);
        at += got;
    }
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
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor compares them at once; a
    // store of sixteen stays within the 2 * n bytes of to.
    const __m128i lf = _mm_set1_epi8(10);
    while (end - from >= 16) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), w);
        unsigned hit = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(w, lf)));
        if (hit == 0) {
            from += 16;
            dst += 16;
            continue;
        }
        int k = __builtin_ctz(hit);
        dst[k] = 13;
        dst[k + 1] = 10;
        from += k + 1;
        dst += k + 2;
    }
#endif
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time: a record's line feed is usually the only one in
    // tens of bytes, and a library call per line costs more than the copy.
    const uint64_t ones = 0x0101010101010101ull;
    while (end - from >= 8) {
        uint64_t w;
        memcpy(&w, from, 8);
        memcpy(dst, &w, 8);
        uint64_t x = w ^ (10 * ones);
        // The lowest byte flagged here is the first 10 of the word (flags
        // above it may be false, the lowest never is).
        uint64_t hit = (x - ones) & ~x & (128 * ones);
        if (hit == 0) {
            from += 8;
            dst += 8;
            continue;
        }
        int k = __builtin_ctzll(hit) / 8;
        dst[k] = 13;
        dst[k + 1] = 10;
        from += k + 1;
        dst += k + 2;
    }
#endif
    for (; from < end; from++) {
        if (*from == 10) *dst++ = 13;
        *dst++ = *from;
    }
    return dst - to;
}
