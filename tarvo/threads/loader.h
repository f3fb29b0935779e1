// Run generation's loads cut ahead on threads of their own, while the main
// thread writes the runs.
//
// Why the loads can be made ahead. Within a run, a buffer leaves the heap
// when its greatest record is written and is refilled at once for the next
// run; so the buffers of a run are refilled in the order of their greatest
// records, known when the run starts, and each refill loads the next stretch
// of the input after the bytes the one before carried over. What a load
// holds depends only on that place and on the number of records the buffer
// may take (its heapsize); the loader threads cut each run's loads in that
// order, for the heapsize of the buffer expected to take each, and put them
// in order beside it. The main thread alone writes trace lines, ends the
// program and changes program-wide state: it takes each load in turn (the
// buffer's byte array exchanged for the load's, its records and boundaries
// copied) only when it holds the records the buffer's own fill would take,
// and writes the load's trace line as that fill does. Where the order was
// not as expected (greatest records that tie) and the load does not fit the
// buffer, where a load meets anything but records (the end of the input, a
// last record to be fixed, a record too long), or a read fails, the loaders
// stop: the bytes they read ahead go back to the input (InputPlace::back),
// and the main thread fills the buffer itself, meeting what one thread
// meets; the loaders start again with the next run.
//
// What they hold: at most one load per buffer of a run (the heap's buffers),
// each a byte array of the buffers' size and room for the most records and
// boundaries a buffer may take, outside the memory budget; at most
// mostloaders threads. Run generation holds no merge threads, and the loads
// are gone before the first merge pass. With one usable CPU, with records
// that may depend on the bytes after them (-E), or where the address space
// is short, there are none, and fill is the buffer's own.
#ifndef TARVO_TARVO_THREADS_LOADER_H
#define TARVO_TARVO_THREADS_LOADER_H

#include <cstddef>
#include <istream>
#include <memory>

#include "sbuffer/sbuffer.h"

struct Loads;

// The loader threads of one run generation.
class Loader {
  public:
    // For the run generation that is about to read on from in, with the
    // buffers of first, of capacity bytes each, as its first run.
    Loader(std::istream *in, Int capacity, const InputHeap &first);
    // Stops and joins the threads; what they read ahead goes back to the
    // input.
    ~Loader();
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    // At the start of each run, with its buffers: the order of their
    // refills sets what the loads are cut for.
    void startrun(const InputHeap &current);
    // Fills b, a buffer of the run that current holds the rest of, exactly as
    // b.fill() does.
    void fill(InputBuffer &b, const InputHeap &current);

  private:
    void plan(const InputHeap &current);
    void giveback(size_t k);
    void stop();
    static void stopall();

    std::unique_ptr<Loads> loads;
};

// The loads of the run generations so far: taken from the loaders, cut but
// refused by the buffer that came, and filled by the main thread itself. For
// tests and bench/; the main thread's.
struct LoadCounts {
    long taken;
    long refused;
    long own;
};
extern LoadCounts loadcounts;

#endif
