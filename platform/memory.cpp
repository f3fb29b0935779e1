// The memory budget that stands in for the host's free-memory query.
#include "platform/memory.h"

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
#endif
}

void setmemorybudget(Long bytes) {
    left = clamp(bytes);
}
