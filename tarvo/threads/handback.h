// Reading what the workers handed back about a group: each run's records in
// run order, their lengths, and (across the pieces of the last pass) their
// ranks.
#ifndef TARVO_TARVO_THREADS_HANDBACK_H
#define TARVO_TARVO_THREADS_HANDBACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/defs.h"
#include "sbuffer/sheap.h"
#include "tarvo/threads/workers.h"

// Thrown where the hand-backs are not what one thread's merge would meet:
// the replay then gives the group back to the main thread.
struct Mismatch {};

// Where a load of one run stands: the first record not yet loaded, as piece,
// record of the run's part in that piece, and position in its long lengths.
struct LoadCursor {
    size_t piece;
    size_t record = 0;
    size_t longpos = 0;
};

// What a load took: its records and their bytes, and the length of the last.
struct Load {
    Int records;
    Int bytes;
    Int lastlength;
};

// The hand-backs of the group in pieces [first, end) of pass (one piece but
// in the last pass), each waited for when first needed and released when
// the replay has left it. A run's part of a piece is known before its hand-
// back (the cut plans it), so a reader passes the pieces where a run has
// nothing without waiting for them. Every call throws Mismatch where the
// hand-backs cannot be what one thread met.
class HandBacks {
  public:
    HandBacks(Pass &pass, size_t first, size_t end, Int nruns);

    // Of run i's records from c on: as many as one load of a buffer takes,
    // at most room records of at most eun bytes together, where the last one
    // may end at eun only at the end of the run (atend); moves c past them.
    Load load(LoadCursor &c, Int i, size_t room, Int eun, bool atend);
    // Whether c has passed every record of run i; waits for nothing.
    bool loadedall(LoadCursor &c, Int i);

    // The run of every record of piece p in the order one thread's merge
    // takes them, waited for.
    const std::vector<uint8_t> &tags(size_t p);
    // Frees the pieces before least.
    void freebefore(size_t least);

    const size_t first;
    const size_t end;

  private:
    bool emptypart(size_t p, Int i) const { return ::emptypart(pass.groups[p], i); }
    const RunHandBack &part(size_t p, Int i);
    void ready(size_t p);

    Pass &pass;
    Int nruns;
    size_t freed;              // pieces before this one are freed
    std::vector<bool> waited;  // the pieces whose worker is done
};

// Where the least record of one run not yet left stands in the order of the
// last pass: its piece, the records of the run's part there from it on, the
// next byte of its ranks, and its rank over the whole group (the piece in
// the high half, since the pieces follow one another in rank, and the rank
// within the piece in the low half).
struct HeadCursor {
    size_t piece;
    size_t left = 0;
    const uint8_t *next = nullptr;
    const uint8_t *end = nullptr;
    uint64_t rank = 0;
};

// A run in the heap that orders the last pass: the rank of its least record.
struct RankEntry {
    uint64_t rank;
    Int run;
};
inline bool lessthan(const RankEntry &a, const RankEntry &b) {
    return a.rank < b.rank;
}

// The order in which one thread's merge takes the records of the last pass,
// worked out piece after piece from the pieces' ranks and written over each
// piece's tags. The pieces start from heaps of their own, so their ties
// could break otherwise than in one thread's heap; a heap of the same shape
// over the ranks, fed the heads of the runs in the same order, takes the
// same steps as one thread's whatever its loads (a buffer that runs dry
// leaves the heap and comes back between the same two steps). Each worker
// that hands back a piece carries the order on as far as the merged pieces
// allow, one worker at a time, so that the main thread only follows tags
// (it carries the order on itself only where no worker came by, and only
// as far as the piece its replay needs). Where its steps take equal ranks
// (records that repeat across runs), they go round a circle of the heap,
// which is gone round many times at once (repeat; tarvo/circle.h says why
// that is exact for records, and it is so for ranks). What it fills is a
// heap and a cursor for each run, and a flag for each piece.
class PieceOrder {
  public:
    PieceOrder(Pass &pass, Int nruns);

    // A worker's call after it handed back a piece: carries the order on
    // while the pieces it needs are merged, unless another thread does.
    void carryon();
    // The main thread's: waits until the order of piece p is known and
    // gives true; false where it will not be known.
    bool known(size_t p);

  private:
    enum Step { done, stuck, wrong };
    // Carries the order on until piece upto's is known (end: as far as the
    // merged pieces allow); a worker stops where a piece is not merged yet,
    // the main thread waits for it.
    Step work(bool mainthread, size_t upto);
    Step nextpart(HeadCursor &c, Int i, size_t from, bool mainthread);
    Step reach(size_t p, bool mainthread);
    bool readrank(HeadCursor &c);
    size_t repeat(std::vector<uint8_t> &tags);
    void forgetranks(Group &g);
    bool emptypart(size_t p, Int i) const { return ::emptypart(pass.groups[p], i); }

    Pass &pass;
    const size_t end;
    // The thread that works the order out holds these.
    Heap<RankEntry> heap;
    std::vector<HeadCursor> heads;
    std::vector<bool> seen;  // the pieces known to be merged
    Int started = 0;         // runs whose first head is in the heap
    bool pending = false;    // pend left the heap; its run's next head is not in yet
    RankEntry pend{0, 0};
    size_t current = 0;  // the piece whose tags it writes, at pos
    size_t pos = 0;
    // The steps so far that took the rank the last one took, at how many of
    // them repeat looks for a circle next, and how far beyond the last look.
    uint64_t streakrank = ~uint64_t(0);
    size_t streak = 0;
    size_t nexttry = firsttry;
    size_t gap = firsttry;
    static const size_t firsttry = 64;
    static const size_t mostcircle = 64;
    // Under the pass's lock.
    size_t ordered = 0;  // pieces whose order is known
    size_t need = 0;     // the piece it waits for
    bool busy = false;   // a thread works it out
    bool broken = false;
};

#endif
