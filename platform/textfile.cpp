#include "platform/textfile.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

struct TextCookie {
    int fd;
    bool atctrlz;  // byte 26 seen: the data has ended for good
};

// Writes all of n bytes, riding over short writes and interruptions.
bool writeall(int fd, const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        s += w;
        n -= (size_t)w;
    }
    return true;
}

// Copies runs between line feeds in one piece and stages the output in a
// block, so that a line of text costs one system call at most.
ssize_t textwrite(void *cookie, const char *s, size_t n) {
    TextCookie *c = static_cast<TextCookie *>(cookie);
    char block[8192];
    size_t used = 0;
    const char *end = s + n;
    const char *p = s;
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
        size_t run = (nl ? nl : end) - p;
        while (run > 0) {
            if (used == sizeof block) {
                if (!writeall(c->fd, block, used)) return -1;
                used = 0;
            }
            size_t take = run < sizeof block - used ? run : sizeof block - used;
            memcpy(block + used, p, take);
            used += take;
            p += take;
            run -= take;
        }
        if (!nl) break;
        if (used + 2 > sizeof block) {
            if (!writeall(c->fd, block, used)) return -1;
            used = 0;
        }
        block[used++] = '\r';
        block[used++] = '\n';
        p++;
    }
    if (used > 0 && !writeall(c->fd, block, used)) return -1;
    return (ssize_t)n;
}

// Reads straight into the caller's buffer and squeezes out the carriage
// returns in place; a block of nothing but carriage returns is not the end.
ssize_t textread(void *cookie, char *buf, size_t n) {
    TextCookie *c = static_cast<TextCookie *>(cookie);
    if (c->atctrlz) return 0;
    for (;;) {
        ssize_t r = read(c->fd, buf, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        char *stop = static_cast<char *>(memchr(buf, 26, (size_t)r));
        if (stop) {
            c->atctrlz = true;
            r = stop - buf;
        }
        char *out = buf;
        char *from = buf;
        char *end = buf + r;
        while (from < end) {
            char *cr = static_cast<char *>(memchr(from, '\r', end - from));
            char *runend = cr ? cr : end;
            if (out != from) memmove(out, from, runend - from);
            out += runend - from;
            from = runend + (cr ? 1 : 0);
        }
        if (out > buf || c->atctrlz) return out - buf;
    }
}

int textclose(void *cookie) {
    delete static_cast<TextCookie *>(cookie);
    return 0;
}

}  // namespace

FILE *textmodefile(int fd, bool forwriting) {
    TextCookie *c = new TextCookie{fd, false};
    cookie_io_functions_t io;
    io.read = forwriting ? nullptr : textread;
    io.write = forwriting ? textwrite : nullptr;
    io.seek = nullptr;
    io.close = textclose;
    FILE *f = fopencookie(c, forwriting ? "w" : "r", io);
    if (!f) delete c;
    return f;
}
