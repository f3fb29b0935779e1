// The external road's runs: run generation writes the input as sorted runs
// into the write-side intermediate file; each merge pass merges its runs in
// groups into a new one, until one run is left.
//
// The run boundaries travel in the FifoWithMark. Beside them each run keeps a
// chain of its records (chainrecord) when records may depend on the bytes
// after them, and a merge pass that splits a run into other records than were
// written into it ends the program instead of merging them out of order.
#ifndef TARVO_TARVO_RUNS_H
#define TARVO_TARVO_RUNS_H

#include "mergep/mergep.h"
#include "sbuffer/sbuffer.h"

// Writes the whole input as sorted runs to the write-side file, the buffers
// of first forming the first run; leaves the N+1 run boundaries in fifo,
// marked. On return every buffer is destroyed.
void makeintermediate(FifoWithMark &fifo, InputHeap &first, InputHeap &second);

// Merges the runs of the write-side file in groups of as many runs as memory
// allows (at most heapsize) into a new write-side file. Requires
// fifo.leftbeforemark() > 2. Fatal when a run does not split into the records
// that were written into it.
void mergepass(FifoWithMark &fifo);

#endif
