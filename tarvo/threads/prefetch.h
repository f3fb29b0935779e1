// The next loads of a group's run buffers, cut on helper threads while the
// main thread merges the group itself.
//
// Why a load can be made ahead. A run buffer's next load is the next
// stretch of its own run after the bytes it carries over, read by offset:
// once the buffer is refilled, where its next load begins and what it holds
// are known, whatever the other buffers do. So a helper thread reads, cuts
// and orders each buffer's next load while the main thread merges, and the
// main thread, when the buffer runs dry, takes it (the two exchange their
// arrays) and writes the lines of the refill as the refill does: every
// trace line, record and figure stays one thread's. A load a helper has not
// begun, or could not cut (nothing left to read, a read that fails or comes
// short, no record), is the buffer's own refill, which meets whatever one
// thread meets.
//
// What it holds: one load for each buffer it serves, of the buffer's size,
// outside the memory budget, within loaderlimits.loadbytes (buffers beyond
// that refill themselves); at most two helper threads. With one usable CPU,
// with records that may depend on the bytes after them (-E), or where the
// address space is short, there are none, and the group's merge takes no
// more than one thread's.
#ifndef TARVO_TARVO_THREADS_PREFETCH_H
#define TARVO_TARVO_THREADS_PREFETCH_H

#include <memory>

#include "sbuffer/sbuffer.h"

struct Ahead;

// The helpers of one group's merge on the main thread.
class Prefetch {
  public:
    // For the group whose buffers (of capacity bytes) current holds,
    // gathered from the read side whose descriptor is fd.
    Prefetch(const RunHeap &current, int fd, Int capacity);
    // Stops and joins the helpers.
    ~Prefetch();
    Prefetch(const Prefetch &) = delete;
    Prefetch &operator=(const Prefetch &) = delete;

    // Refills b exactly as b.refill() does, and asks for the load after.
    void refill(RunBuffer &b);

  private:
    std::unique_ptr<Ahead> ahead;
};

#endif
