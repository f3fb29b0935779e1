// The merge passes: each merges the runs of the write-side file in groups
// into a new one, on threads (tarvo/threads/pass.h) where they can help, on
// the main thread alone where they cannot; the bytes and the trace are one
// thread's either way.
#ifndef TARVO_TARVO_PASSES_H
#define TARVO_TARVO_PASSES_H

#include "tarvo/runs.h"

// Merges the runs of the write-side file in groups of as many runs as memory
// allows (at most heapsize) into a new write-side file. Requires
// runs.bounds.leftbeforemark() > 2. Fatal when a run does not split into the
// records that were written into it.
void mergepass(Runs &runs);

#endif
