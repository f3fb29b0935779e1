// Run generation beside the main thread: loads cut ahead on threads of their
// own, and whole runs merged by them.
//
// Why the loads can be made ahead. Within a run, a buffer leaves the heap
// when its greatest record is written and is refilled at once for the next
// run; so the buffers of a run are refilled in the order of their greatest
// records, known when the run starts, and each refill loads the next stretch
// of the input after the bytes the one before carried over. What a load
// holds depends only on that place and on the number of records the buffer
// may take (its heapsize); the loader threads cut each run's loads in that
// order, for the heapsize of the buffer that takes each, and put them in
// order beside it. Where greatest records tie among buffers of different
// heapsizes, the order leaves open which comes next (and so where the load
// after it begins): in a run the main thread merges, it fills the one that
// came itself, and the loaders go on from there; in a run handed over, the
// merge tells the order as the buffers run dry, and the loaders cut each
// such load once told.
//
// Why a run can be merged by another thread. Its bytes, and where they go
// in the intermediate file, are those of the buffers of the run as the heap
// holds them when the run starts; the merge writes no trace line and changes
// no program-wide state but lastrecordlength. So the main thread hands the
// run over: each buffer's records go to a holder (the two exchange their
// arrays), a loader thread merges the holders from a copy of the heap and
// writes the run where it belongs, and the main thread moves its file past
// the run and goes on with the refills, in the order the merge will need
// them; where buffers that differ tie (their greatest records compare equal),
// the merge tells the order in which they ran dry.
//
// Who does what. The main thread alone writes trace lines, ends the program
// and changes program-wide state: it takes each load in turn (the buffer's
// arrays exchanged for the load's) only when the load holds the records the
// buffer's own fill would take, and writes the load's trace line as that
// fill does. Where a load does not fit, meets anything but records (the end
// of the input, a last record to be fixed, a record too long), or a read
// fails, the loaders pause: the bytes they read ahead go back to the input
// (InputPlace::back), and the main thread fills the buffer itself, meeting
// what one thread meets. A write that fails on a loader thread is the
// intermediate file's failure, met where one thread meets it: when the
// file is closed.
//
// What they hold: loads and holders within loaderlimits.loadbytes (a byte
// array of the buffers' size and room for the most records a buffer takes
// each), a block of runblock bytes for each thread, at most 3 threads, a
// copy of the bytes a load carries over (a buffer's size at most), all
// outside the memory budget; the buffers' record arrays grow to the most
// records a buffer takes; of the runs handed over, those in flight (each
// holds holders, so they are few).
// Nothing of it outlives run generation. With one
// usable CPU, with records that may depend on the bytes after them (-E), or
// where the address space is short, there are no loaders; with fewer than
// two, no run is handed over.
//
// Where it lives: the loaders and the loads they cut in loads.cpp, the runs
// handed over in handover.cpp, what the two share in loads.h; loads.cpp
// calls into handover.cpp, never the other way.
#ifndef TARVO_TARVO_THREADS_LOADER_H
#define TARVO_TARVO_THREADS_LOADER_H

#include <istream>
#include <memory>

#include "platform/stream.h"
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
    // After startrun: hands the run over to a loader thread when it may go,
    // moving file past the bytes it will write there; current is then
    // empty and its buffers come back from refillnext. False, with nothing
    // done, when the run is the main thread's to merge.
    bool handover(InputHeap &current, OutStream &file);
    // The next buffer of the run handed over, in the order of its refills,
    // to be filled; null after the last.
    std::unique_ptr<InputBuffer> refillnext();
    // Fills b, a buffer of the run (current holds those left of a run that
    // was not handed over), exactly as b.fill() does.
    void fill(InputBuffer &b, const InputHeap &current);
    // After the last run: waits for the runs handed over; a write of theirs
    // that failed leaves file in error, and lastrecordlength is the last
    // record's of the last run when that was handed over.
    void finish(OutStream &file);

  private:
    std::unique_ptr<Loads> loads;
};

// How many loader threads there are when the mask holds two CPUs or more
// (0: one fewer than the CPUs, at most 3), what the loads and holders may
// hold at once, and the room to spare, beyond two runs and those in flight,
// on the intermediate file's disk and under the file-size limit for a run
// to be handed over. Tests and fuzz targets set them, so that small sorts on
// few CPUs take the loaders and hand runs over.
struct LoaderLimits {
    int threads;
    long loadbytes;
    Offset sparebytes;
};
extern LoaderLimits loaderlimits;

// The loads and runs of the run generations so far: loads taken from the
// loaders, cut but refused by the buffer that came, filled by the main thread
// itself, and runs handed over; the most runs handed over kept at once (those
// in flight, and the one handed over last); the sizes of loads that the
// merge of a run handed over told (toldsizes). For tests and bench/; the
// main thread's.
struct LoadCounts {
    long taken;
    long refused;
    long own;
    long handed;
    long mostkept;
    long told;
};
extern LoadCounts loadcounts;

#endif
