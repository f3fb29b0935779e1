// The last pass cut in pieces by key: its one group's records split at
// splitters sampled from every run, each run's part of a piece found by
// binary search, so that workers can merge the pieces side by side. This
// needs records that can be found from any byte (lines: a record starts
// after a separator) and an order that does not look at where records stand
// (no collating key).
#ifndef TARVO_TARVO_THREADS_PIECES_H
#define TARVO_TARVO_THREADS_PIECES_H

#include "lib/defs.h"
#include "tarvo/threads/workers.h"

// Whether the records and keys allow the cut.
bool splittable();

// Cuts the single group of the nruns runs at points (their nruns + 1
// boundaries in the read side, open as fd) into at most npieces pieces of
// about equal size, appended to pass.groups in key order; no two pieces hold
// records that compare equal. The samples of the cut hold at most
// samplebytes (fewer pieces where few fit). False when the runs cannot be
// read as the cut needs, too few samples fit, or two samples compare equal
// but differ (the replay could not follow such ties).
bool planpieces(Pass &pass, const Offset *points, Int nruns, int npieces, int fd, long samplebytes);

#endif
