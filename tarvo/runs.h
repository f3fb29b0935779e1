// The external road's runs: run generation writes the input as sorted runs
// into the write-side intermediate file; each merge pass merges its runs in
// groups into a new one, until one run is left.
//
// The run boundaries travel in a FifoWithMark. Beside them each run keeps a
// chain of its records (chainrecord) when records may depend on the bytes
// after them, and a merge pass that splits a run into other records than were
// written into it ends the program instead of merging them out of order.
#ifndef TARVO_TARVO_RUNS_H
#define TARVO_TARVO_RUNS_H

#include <cstdint>
#include <istream>

#include "mergep/mergep.h"
#include "platform/stream.h"
#include "sbuffer/sbuffer.h"

// The runs of the intermediate files: the N+1 boundaries of a file's N runs
// in the queue, and beside them the chain of each run, in run order. Like the
// boundaries in the queue, the chains of a new file are written over those of
// the old one already read.
class Runs {
public:
    FifoWithMark bounds;

    // The file about to be written gets its chains from the first run on, and
    // the file about to be read gives its own from its first run on.
    void startfile() { checkput = checkget = 0; }
    // Appends the chain of the run just written.
    void putcheck(uint64_t chain) { checks[checkput++] = chain; }
    // The chain of the next run read.
    uint64_t getcheck() { return checks[checkget++]; }

private:
    uint64_t checks[fifosize];
    Int checkput = 0;
    Int checkget = 0;
};

// Writes the whole input as sorted runs to the write-side file, the buffers
// of first (capacity bytes each, filled from in) forming the first run;
// leaves the N+1 run boundaries in runs.bounds, marked, and the chains beside
// them. On return every buffer is destroyed.
void makeintermediate(Runs &runs, std::istream *in, Int capacity, InputHeap &first,
                      InputHeap &second);

// One group of a merge pass on one thread: gathers the run buffers of the
// next group from in into current (empty), then startgroupoutput, then
// merges them into out. On return current is empty again.
void mergegroup(Runs &runs, RunHeap &current, InStream &in, std::ostream &out, Int capacity);

// Between gathering a group of size runs and merging it: the trace line
// "Merging N-ways", the fatal "not enough memory for merging" when fewer than
// two runs were gathered and others are left, and the group's first boundary
// (out's position) in the queue.
void startgroupoutput(Runs &runs, Int size, std::ostream &out);

// Closes file, just written, and puts its end into the queue, then the mark:
// fatal when a byte written to it was lost.
void endfile(FifoWithMark &fifo, OutStream &file);

#endif
