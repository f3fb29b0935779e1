// The memory budget that stands in for the host's free-memory query.
//
// The budget starts at defaultmemorybudget bytes. Sort buffers and copy buffers
// take what they allocate from it and give it back when they are freed; the
// memory check compares against what is left.
#ifndef TARVO_PLATFORM_MEMORY_H
#define TARVO_PLATFORM_MEMORY_H

#include <cstddef>
#include <cstdlib>

#include "platform/widths.h"

const Long defaultmemorybudget = 16L * 1024 * 1024;

// The budget belongs to the thread that uses it (the main thread's is the
// program's; each worker thread has its own).

// Bytes still available.
Long freememory();
// Records an allocation of bytes (never below 0 left).
void takememory(Long bytes);
// Records the release of bytes taken earlier.
void givememory(Long bytes);
// Allocates bytes from the budget: null when the budget or the allocator cannot
// provide them. Release with budgetfree and the same count.
void *budgetalloc(Long bytes);
void budgetfree(void *p, Long bytes);
// Room for n (at least one) items of a plain type, outside the budget, or
// null; release with free. Not new: a refusal is the caller's to report in its
// own words, where new would go to the program's handler of failed
// allocations (lib.h, catchmemoryfailure).
template <class T>
T *allocateplain(Long n) {
    return static_cast<T *>(std::malloc(sizeof(T) * size_t(n > 0 ? n : 1)));
}

// From here on every thread takes its allocations from one arena of the C
// library, so that what a thread frees is at hand for the others rather than
// kept for it alone (the merge threads free all they took at the end of each
// group), and large blocks go back to the system when freed, so that what
// the threads hold in turn never adds up. Nothing where the library has no
// such setting.
void shareallocator();

// Bytes of address space the process may still map: its limit (ulimit -v)
// less what it maps now; LONG_MAX without a limit, 0 where a limit is set
// but what is mapped cannot be told.
long addressroom();

// Resets what is left to bytes (tests lower it to reach small buffer sizes).
void setmemorybudget(Long bytes);

#endif
