// Reading what the workers handed back about a group: each run's records in
// run order, their lengths, and (across the pieces of the last pass) their
// ranks.
#ifndef TARVO_TARVO_THREADS_HANDBACK_H
#define TARVO_TARVO_THREADS_HANDBACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/defs.h"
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

// Where the least record of one run not yet left stands, for the heap of the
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

    // Puts c on run i's first record (c.piece end when it has none).
    void firsthead(HeadCursor &c, Int i) { nextpart(c, i, first); }
    // Moves c on to run i's next record, which must exist.
    void nexthead(HeadCursor &c, Int i) {
        if (--c.left == 0) {
            nextpart(c, i, c.piece + 1);
            return;
        }
        readrank(c);
    }

    // The run of every record of the one piece in the order written.
    const std::vector<uint8_t> &tags();
    // Frees the pieces before least.
    void freebefore(size_t least);

    const size_t first;
    const size_t end;

  private:
    // Reads the rank difference at c.next onto c.rank.
    void readrank(HeadCursor &c) {
        uint32_t d = 0;
        for (int shift = 0;; shift += 7) {
            if (c.next == c.end || shift > 28) throw Mismatch();
            uint8_t b = *c.next++;
            d |= uint32_t(b & 127) << shift;
            if (b < 128) break;
        }
        c.rank += d;
    }
    // Puts c on the first record of run i's parts from piece from on.
    void nextpart(HeadCursor &c, Int i, size_t from);
    bool emptypart(size_t p, Int i) const {
        const Offset *part = &pass.groups[p].bounds[2 * size_t(i)];
        return part[0] == part[1];
    }
    const RunHandBack &part(size_t p, Int i);
    void ready(size_t p);

    Pass &pass;
    Int nruns;
    size_t freed;              // pieces before this one are freed
    std::vector<bool> waited;  // the pieces whose worker is done
};

#endif
