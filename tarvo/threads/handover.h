// The runs the main thread hands over to the loader threads (loader.h says
// why a run can go): the holders that take its buffers' records, its merge
// on a loader written with pwrite where it belongs, and the order in which
// a run's buffers run dry, which the merge tells where buffers tie.
// Loader's handover, refillnext and finish (loader.h) are handover.cpp's.
#ifndef TARVO_TARVO_THREADS_HANDOVER_H
#define TARVO_TARVO_THREADS_HANDOVER_H

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "sbuffer/sbuffer.h"
#include "tarvo/threads/loads.h"

// Bytes a loader gathers of a run before it writes them.
const long runblock = 128 * 1024;

// A run handed over: its heap as the main thread left it, over the holders
// that took its buffers' records, and where its bytes go.
struct RunJob {
    HeapEntry<LoadBuffer> *entries;  // malloc'ed, size of them
    Int size;
    std::vector<size_t> holders;     // their slots
    std::vector<LoadBuffer *> held;  // the holders, in the heap's order of storage
    std::vector<size_t> dry;         // those places, in the order the holders ran dry
    std::vector<Int> sizes;          // the heapsize of each buffer that a holder took
    Offset at;
    Offset bytes;  // of the run
    int fd;        // the intermediate file
    bool done = false;
    bool writefailed = false;
    Int lastlength = 0;
    ~RunJob() { free(entries); }
};

// On a loader, with locked holding loads.lock: merges the next run handed
// over into its place (block holds runblock bytes of it at a time), then
// frees its holders. The lock is let go during the merge.
void takerun(Loads &loads, std::unique_lock<std::mutex> &locked, char *block);

// The sizes of the loads left of the run handed over, from its place from on
// in the order of its refills: 0 where the merge tells them (toldsizes).
std::vector<Int> handedsizes(Loads &loads, size_t from);

// With loads.lock held, for a plan of the refills of a run handed over: puts
// into its 0s the sizes that the run's merge told so far.
void toldsizes(Loads &loads);

// The buffers of current in the order they run dry in its merge, that of
// their greatest records by the heap's comparison: the order of their
// refills.
std::vector<const InputBuffer *> leftin(const InputHeap &current);

// For each of left (in the order they run dry), the records its load is cut
// for, as far as that order tells: 0 where buffers of different sizes tie,
// and which of them comes is open (and so where the load after it begins).
std::vector<Int> tiedsizes(const std::vector<const InputBuffer *> &left);

#endif
