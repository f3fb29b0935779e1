// The failure path of tassert: written with write(2) alone, so that it works
// whatever state the streams are in.
#include "platform/tassert.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void (*asserthook)() = nullptr;
thread_local bool onworker = false;

// No stream is touched here: the check may have failed inside one, and the
// process must end without flushing anything.
[[noreturn]] void assertfailed(const char *cond, const char *file, int line) {
    if (onworker) throw WorkerFailure();
    const char *base = file;
    for (const char *p = file; *p; p++) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    char text[1024];
    int n = snprintf(text, sizeof text,
                     "Assertion failed: %s, file %s, line %d\r\nAbnormal program termination\r\n",
                     cond, base, line);
    if (n < 0) n = 0;
    if (n >= int(sizeof text)) n = sizeof text - 1;
    for (int done = 0; done < n;) {
        ssize_t r = write(2, text + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += r;
    }
    if (asserthook) asserthook();
    _exit(3);
}
