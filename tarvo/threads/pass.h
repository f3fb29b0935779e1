// The merge passes on several threads: whole groups of runs merged by worker
// threads, the trace and the bytes exactly as one thread writes them. The
// files of this folder: pass (this one: when a pass goes on threads, and the
// groups in order), workers (the threads and what they share with the main
// thread), pieces (the cut of the last pass), handback (reading what the
// workers noted) and replay (one thread's merge of a group worked out from
// it); beside the passes, loader (run generation on threads: loads and
// handover), prefetch (the helpers of a group the main thread merges) and
// crew (how the threads of each of these stop).
//
// Which thread does what. The main thread runs the pass: it plans the groups
// (the runs in order, heapsize to a group), and takes them in order. It alone
// writes trace lines, ends the program, and changes program-wide state: the
// queue of run boundaries and the checks beside them, recordlengthestimate,
// the memory budget, lastrecordlength, the output stream. Each worker thread
// takes the next group not yet taken and merges it into the new file at the
// place where its bytes belong (a group's output stands where its runs stood
// in the old file), with buffers, a read stream, a memory budget and a record
// length estimate of its own; it only reads the record description and the
// key table, fixed before it starts (in the last pass it then carries on the
// order of the pieces handed back so far). It writes no trace line and never
// ends the program: whatever would (a failed read or write, too little
// memory, a failed check) ends its work on the group, and the main thread
// merges that group itself, meeting the failure where one thread would have
// met it.
//
// What a worker hands back: for every record it wrote, in order, the run it
// came from (its tag) and its length, and in a piece of the last pass its
// rank (equal records share one). How the main thread keeps the order: the
// trace of a group depends on the estimate that the group before it left
// (it sizes the buffers, hence their loads and the order of their refills),
// which the worker cannot know. But when no two records that compare equal
// differ in their bytes or boundaries, the bytes of a group do not depend on
// how its runs were loaded, and neither does the order in which its records
// leave: a heap of buffers takes the same steps whatever the loads (a buffer
// that runs dry leaves the heap and comes back between the same two steps),
// so a worker's merge of a whole group takes its records in one thread's
// order, ties between runs included. The main thread replays the group from
// the tags as one thread would have run it, with the true estimate: the same
// buffer sizes and memory figures, the same loads and estimates, the same
// order of refills. The pieces of the last pass start from heaps of their
// own, whose ties could break otherwise: there the order comes from a heap
// of the same shape over the ranks, which the workers carry on piece after
// piece as they hand them back (handback.h, PieceOrder), and the main thread
// follows the tags it writes. The main thread writes the lines of the group
// once the whole replay agrees with the run (or, when they are more than a
// replay may keep, the lines so far, which are one thread's first lines: if
// the replay then fails, the main thread's own merge skips them); when it
// does not agree, or when the worker met such a tie or failed, the main
// thread merges the group itself.
//
// What the whole program holds. The threads of a pass hold at most
// ThreadLimits::holdbytes at once, counted by the program (Pass::held): a
// worker takes a group only when the group's buffers and planned hand-back
// fit beside what is held, holds more as the hand-back outgrows its plan,
// and gives the group back where the bound will not have it; the main
// thread's captured trace and the samples of the cut are within it too.
// Beside it, the order of the last pass holds a heap and a cursor for each
// run, and a replay a buffer's state for each run.
// Workers take groups at most Pass::ahead beyond the one the main thread
// replays (in the last pass, as far as its replay needs to read), and a
// group's hand-back is freed as soon as it is replayed, a piece's ranks as
// soon as its order is known. Under
// an address-space limit, the main thread keeps room for all one thread
// would take, and fewer workers run (or none). On the disk, workers may
// write ahead of the main thread; before the main thread writes beside
// them, it makes sure of room for all they may write meanwhile, or stops
// them and cuts what they wrote ahead, so that a full disk fails where it
// fails for one thread.
//
// The last pass has one group. Its records are cut by key into pieces (at
// splitters sampled from every run, each run's part found by binary search),
// the pieces go to the workers, and the main thread replays the group from
// their hand-backs in order, as one group. The main thread meets pieces as
// its replay reaches them, and merges the whole pass itself when the replay
// does not agree, once the workers have stopped. A pass before the last
// whose whole groups would hold more than the threads may (large inputs:
// few groups, each of hundreds of megabytes) goes the same way one group at
// a time: each group is cut in pieces when its turn comes, from the runs
// the driver has left, and replayed; where one does not agree, the rest of
// the pass is the main thread's.
//
// With one usable CPU, with records that may depend on the bytes after them
// (-E), with little memory, or (for the last pass) with records that cannot
// be found from any byte or a collating key, or samples that tie but
// differ, a pass runs on the main thread alone. Work that will be thrown
// away stops at once: a tie of different records in the first groups of a
// pass, a second one, or any piece of the last pass that a worker gives up
// ends the handing out of groups, and the rest of the pass is the main
// thread's.
#ifndef TARVO_TARVO_THREADS_PASS_H
#define TARVO_TARVO_THREADS_PASS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "sbuffer/sbuffer.h"
#include "tarvo/runs.h"

struct Pass;
class Workers;

// One merge pass on threads. The pass's driver takes its groups in order
// from replaynext; a group it does not get that way is the driver's to merge
// itself (mergegroup), at once.
class PassOnThreads {
  public:
    // For the pass that starts with runs.bounds as the driver left it
    // (current empty, in the read side, out the new file, capacity the
    // buffers' size): plans the groups and starts the workers, or, when the
    // pass is one thread's, does nothing.
    PassOnThreads(Runs &runs, const RunHeap &current, InStream &in, OutStream &out, Int capacity);
    // Stops and joins the workers.
    ~PassOnThreads();
    PassOnThreads(const PassOnThreads &) = delete;
    PassOnThreads &operator=(const PassOnThreads &) = delete;

    // The next group, merged by a worker and replayed: runs, the trace, out
    // and the program-wide state as mergegroup leaves them, and true. False,
    // with all as it was, when the group is the driver's to merge; no worker
    // then writes where the driver will.
    bool replaynext(Runs &runs, OutStream &out);

  private:
    // Plans the one group of the nruns runs at points in pieces and starts
    // the workers on them; false, with nothing started, where it will not go.
    bool startpieces(const Offset *points, Int nruns, const OutStream &out);
    // Starts up to threads workers on planned, which becomes pass; false
    // when none could start.
    bool startworkers(std::unique_ptr<Pass> planned, int threads);
    // The group in pieces replayed, the workers then stopped.
    bool replaypieces(Runs &runs, OutStream &out);
    // The next group of a pass whose groups are merged in pieces in turn.
    bool middlegroup(Runs &runs, OutStream &out);
    bool earlierpass(Runs &runs, OutStream &out);
    void stop();

    const Int capacity;      // the buffers' size
    const Int heapcapacity;  // runs to a group
    const int infd;          // the read side
    std::unique_ptr<Pass> pass;
    std::vector<std::unique_ptr<InStream> > streams;
    std::unique_ptr<Workers> workers;
    std::string trace;       // the replay's trace lines, until it agrees
    bool inpieces = false;   // the workers merge one group in pieces
    bool middleinpieces = false;  // a pass before the last, each group in pieces
    size_t next = 0;         // the group replaynext takes next
    Int leftbefore = 0;      // runs left before the group before
    bool driverhad = false;  // the driver merged the group before
    int replayed = 0;
    int notreplayed = 0;
    bool agreedlast = false;  // the replay of the pieces agreed
};

// How the groups of the passes so far went: merged by a worker and replayed;
// left by a worker that met a tie of different records or failed; merged by
// workers but not replayed; last passes merged in pieces and replayed;
// groups of the passes before the last merged in pieces and replayed;
// groups and pieces that workers took and whose work went unused. For tests
// and bench/; the main thread's.
struct GroupCounts {
    int replayed;
    int gaveup;
    int disagreed;
    int lastpasses;
    int piecedgroups;
    int thrownaway;
    long heldpeak;  // the most the threads of one pass held at once
};
extern GroupCounts groupcounts;

// When a pass goes on threads (pass.cpp gives the reasons for the values
// the programs use): the least memory budget, what the groups in the
// workers' hands are planned to hold, the size of a piece of the last pass,
// the most that the threads hold at once (buffers, hand-backs, the samples
// of the cut, the trace of a replay), and of that what the trace of a replay
// may take before its lines are written out. Fuzz targets and tests lower
// them, so that their small sorts take the threads and meet the bounds.
struct ThreadLimits {
    Long leastbudget;
    long workersmemory;
    Offset piecebytes;
    long holdbytes;
    long tracebytes;
};
extern ThreadLimits threadlimits;

#endif
