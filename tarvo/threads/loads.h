// What the loader threads of run generation share with the main thread
// (loader.h says who does what): the slots that hold the loads cut ahead and
// the holders of runs handed over, the plan the loads are cut for, and the
// runs handed over. The loaders' loop and the loads are loads.cpp's; the
// runs handed over are handover.cpp's.
#ifndef TARVO_TARVO_THREADS_LOADS_H
#define TARVO_TARVO_THREADS_LOADS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <istream>
#include <memory>
#include <mutex>
#include <vector>

#include "sbuffer/sbuffer.h"
#include "tarvo/threads/crew.h"

struct RunJob;
struct Loads;

enum SlotState {
    empty,     // free for the next load to cut, or to hold a run
    busy,      // a loader cuts or sorts it
    ready,     // cut and sorted, for the main thread to take
    unusable,  // met the end of the input, an odd load or a failure
    holding    // holds records of a run handed over
};

struct Slot {
    std::unique_ptr<LoadBuffer> buffer;  // made by a loader when it starts
    SlotState state = empty;
};

// The slots of the loads cut and not yet taken, in the order they were cut:
// a ring with room for every slot (each such load holds one), so that a
// loader adds to it under the lock with nothing to allocate.
struct CutOrder {
    std::vector<size_t> ring;  // sized once, for every slot
    size_t first = 0;
    size_t count = 0;
    size_t size() const { return count; }
    size_t front() const { return ring[first]; }
    // The i-th from the front.
    size_t operator[](size_t i) const { return ring[(first + i) % ring.size()]; }
    void push_back(size_t at) { ring[(first + count++) % ring.size()] = at; }
    void pop_front() {
        first = (first + 1) % ring.size();
        count--;
    }
    void clear() { first = count = 0; }
};

// What one loader thread is started with.
struct LoaderStart {
    Loads *loads;
    char *block;  // runblock bytes for the runs it merges
};

// The loads from taken to nextcut - 1 stand in the slots cutorder names, in
// order; those of the current plan are runfirst on, the k-th for a buffer of
// plan[k - runfirst] records. In a plan for the refills of a run handed over
// (planjob), from its planfrom-th refill on, a 0 is a size that the run's
// merge tells (a refill of buffers that tie): no load is cut past it until
// then.
struct Loads {
    std::istream *in;
    Int capacity;
    Int places;
    std::vector<Slot> slots;
    std::vector<size_t> freeslots;  // slots with a buffer, free (room for all)
    size_t made = 0;                // slots whose buffer a loader makes or made
    size_t settled = 0;             // of those, made or refused
    CutOrder cutorder;
    std::vector<char *> blocks;  // one per thread, runblock bytes
    std::vector<LoaderStart> starts;
    std::vector<Int> plan;
    const RunJob *planjob = nullptr;
    size_t planfrom = 0;
    long told = 0;  // sizes put into plans by toldsizes
    std::mutex lock;
    std::condition_variable towork;   // the loaders wait on it for work
    // Counts the times the loaders were told of work (wakeloaders): a loader
    // that looks for work before it sleeps watches it.
    std::atomic<unsigned> news{0};
    std::condition_variable toready;  // the main thread waits on it
    // The input: the cutting loader's while the loaders run (cutting says
    // which one holds it), the main thread's while they are paused (then
    // InputBuffer::input is where it stands).
    InputPlace place;
    size_t runfirst = 0;
    size_t nextcut = 0;  // the next load to cut
    size_t taken = 0;    // the next load the main thread takes
    bool cutting = false;
    int working = 0;       // loaders cutting or sorting
    bool paused = true;    // until a run starts, and after the loads went back
    bool blocked = false;  // a load was unusable: no more are cut this plan
    bool stop = false;
    int unwoken = 0;  // loads freed since the loaders were last woken
    // Runs handed over and not yet merged, in order: what is kept stays
    // within the runs in flight, each holding a slot (room for them all and
    // one more is reserved, so that the main thread allocates nothing while
    // it holds the lock: a fatal end there would halt the loaders, which
    // takes the lock again).
    std::vector<std::unique_ptr<RunJob> > jobs;
    size_t nextjob = 0;        // the next one to merge
    bool writefailed = false;  // of a run merged and no longer kept
    int merging = 0;           // runs handed over not yet merged
    Offset unwritten = 0;      // their bytes
    bool shortroom = false;    // the disk may fill: no more runs handed over
    Crew crew;
    // The main thread's: the buffers of the run in the order of their
    // refills, those of a run handed over, and how far they went.
    std::vector<const InputBuffer *> order;
    size_t refilled = 0;
    bool lasthanded = false;
    // Of a run handed over: its buffers in the heap's order of storage (the
    // holders'), where each one of order stands there, whether its place in
    // order is sure (else the merge tells it), and the run.
    bool handing = false;
    std::vector<std::unique_ptr<InputBuffer> > handed;
    std::vector<const InputBuffer *> stored;
    std::vector<size_t> storedat;
    std::vector<bool> sure;
    std::vector<Int> sizes;  // of the loads of order, where the order tells: else 0
    RunJob *job = nullptr;
    // The bytes the main thread's place in the input carries over, once the
    // buffer that held them went to a holder: malloc'ed, capacity bytes.
    CHAR *carried = nullptr;

    // After a change that may give the loaders work: wakes one of them, or
    // all.
    void wakeloaders(bool all = false) {
        news.fetch_add(1, std::memory_order_release);
        if (all)
            towork.notify_all();
        else
            towork.notify_one();
    }

    bool cancut() const {
        return !paused && !blocked && !cutting && nextcut < runfirst + plan.size() &&
               plan[nextcut - runfirst] != 0 && !freeslots.empty();
    }
};

#endif
