// FILE streams in text mode through fopencookie, for the prompt readers.
#include "platform/textfile.h"

#include <unistd.h>

#include "platform/textmode.h"

namespace {

struct TextCookie {
    int fd;
    bool atctrlz;  // byte 26 seen: the data has ended for good
    // Translated output on its way out; here rather than on the stack, which
    // may be small.
    char block[8192];
};

// Text-mode output staged in a block, so that a line of text costs one
// system call at most.
ssize_t textwrite(void *cookie, const char *s, size_t n) {
    TextCookie *c = static_cast<TextCookie *>(cookie);
    for (size_t done = 0; done < n;) {
        long take = long(n - done < sizeof c->block / 2 ? n - done : sizeof c->block / 2);
        long k = translateout(s + done, take, c->block);
        if (writeall(c->fd, c->block, k) != k) return -1;
        done += take;
    }
    return ssize_t(n);
}

ssize_t textread(void *cookie, char *buf, size_t n) {
    TextCookie *c = static_cast<TextCookie *>(cookie);
    return readblock(c->fd, buf, long(n), true, &c->atctrlz);
}

int textclose(void *cookie) {
    delete static_cast<TextCookie *>(cookie);
    return 0;
}

}  // namespace

FILE *textmodefile(int fd, bool forwriting) {
    TextCookie *c = new TextCookie{fd, false, {}};
    cookie_io_functions_t io;
    io.read = forwriting ? nullptr : textread;
    io.write = forwriting ? textwrite : nullptr;
    io.seek = nullptr;
    io.close = textclose;
    FILE *f = fopencookie(c, forwriting ? "w" : "r", io);
    if (!f) delete c;
    return f;
}
