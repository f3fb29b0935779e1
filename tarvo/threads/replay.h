// The main thread's replay of a group that workers merged: what one thread's
// merge of the group does to the program-wide state, and its trace lines,
// worked out from the hand-backs (pass.h says why that is exact).
#ifndef TARVO_TARVO_THREADS_REPLAY_H
#define TARVO_TARVO_THREADS_REPLAY_H

#include <cstddef>
#include <string>

#include "platform/stream.h"
#include "tarvo/runs.h"
#include "tarvo/threads/workers.h"

// Replays the group whose hand-back is in pieces [first, end) of pass (one
// piece but in the last pass), waiting for each piece as it comes to it and
// freeing it once read; its trace lines are captured in trace, which is
// written out whenever it holds tracebytes (they are one thread's first
// lines as far as they go). When the replay agrees with the run, writes the
// rest of the group's trace lines, leaves runs, recordlengthestimate, the
// memory budget and lastrecordlength as one thread's merge leaves them, and
// moves out past the group's bytes. False, with all as it was, when the
// group is the main thread's to merge; the lines already written are then
// skipped when it writes them again (skiptrace).
bool replaygroup(Runs &runs, Pass &pass, size_t first, size_t end, OutStream &out,
                 std::string &trace, size_t tracebytes);

#endif
