// Reading what the workers handed back about a group: each run's records in
// run order, their lengths and ranks, across the pieces of the last pass.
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

// Where a reader stands in one run's records: piece, record of the run's
// part in that piece, and the positions in its long lengths and ranks; rank
// is the rank (over the whole group) of the record it stands on.
struct Cursor {
    size_t piece;
    size_t record = 0;
    size_t longpos = 0;
    size_t rankpos = 0;
    uint32_t rank = 0;
};

// The hand-backs of the group in pieces [first, end) of pass (one piece but
// in the last pass), each waited for when first needed and released when
// every reader has left it. Every call throws Mismatch where the hand-backs
// cannot be what one thread met.
class HandBacks {
  public:
    HandBacks(Pass &pass, size_t first, size_t end, Int nruns);

    // Brings c onto a record of run i (waiting for the pieces it passes) and
    // reads that record's rank; c.piece is end after the run's last record.
    void settle(Cursor &c, Int i);
    // Moves c on to run i's next record, across pieces.
    void step(Cursor &c, Int i);
    // The length of the record c stands on.
    Int length(const Cursor &c, Int i) const;
    // The run of every record of piece p in the order written, waited for.
    const std::vector<uint8_t> &tags(size_t p);
    // No equal records of two runs: the records leave in the order of the
    // tags. Known once the first piece is ready.
    bool straight() const { return isstraight; }
    // Frees the pieces before least.
    void freebefore(size_t least);

    const size_t first;
    const size_t end;

  private:
    void ready(size_t p);

    Pass &pass;
    Int nruns;
    size_t freed;                // pieces before this one are freed
    std::vector<uint32_t> base;  // where the ranks of each piece read so far begin
    bool isstraight = true;
};

#endif
