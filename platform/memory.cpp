// The memory budget that stands in for the host's free-memory query.
#include "platform/memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Each thread has its own: the main thread's is the program's, and a worker
// (tarvo/threads/pass.h) takes from its own, never from that one.
thread_local Long left = defaultmemorybudget;

// The figure stays within what 32 bits hold and never goes below 0.
Long clamp(int64_t v) {
    if (v < 0) return 0;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<Long>(v);
}

}  // namespace

Long freememory() {
    return left;
}

void takememory(Long bytes) {
    left = clamp(int64_t(left) - bytes);
}

void givememory(Long bytes) {
    left = clamp(int64_t(left) + bytes);
}

void *budgetalloc(Long bytes) {
    if (bytes < 0 || bytes > left) return nullptr;
    // malloc, not new: a failure is the caller's to report.
    void *p = malloc(bytes > 0 ? bytes : 1);
    if (p) takememory(bytes);
    return p;
}

void budgetfree(void *p, Long bytes) {
    if (!p) return;
    free(p);
    givememory(bytes);
}

void shareallocator() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
    // Large blocks mapped and unmapped each time: the library would
    // otherwise raise the threshold at the first such free, and blocks of
    // many lifetimes freed between others would leave the heap ever larger.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

long addressroom() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return LONG_MAX;
    // The first figure of statm: pages mapped.
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    long pages = strtol(text, nullptr, 10);
    long mapped = pages * sysconf(_SC_PAGESIZE);
    long most = limit.rlim_cur > rlim_t(LONG_MAX) ? LONG_MAX : long(limit.rlim_cur);
    return most > mapped ? most - mapped : 0;
}

void setmemorybudget(Long bytes) {
    left = clamp(bytes);
}
