// Reading the hand-backs of a group, piece after piece.
#include "tarvo/threads/handback.h"

HandBacks::HandBacks(Pass &pass, size_t first, size_t end, Int nruns)
    : first(first), end(end), pass(pass), nruns(nruns), freed(first) {}

void HandBacks::settle(Cursor &c, Int i) {
    // A worker found that the group will not be taken.
    if (pass.lost.load(std::memory_order_relaxed)) throw Mismatch();
    for (;;) {
        ready(c.piece);
        if (c.piece == end) return;
        const Group &g = pass.groups[c.piece];
        if (g.runs.size() != size_t(nruns)) throw Mismatch();
        const RunHandBack &h = g.runs[size_t(i)];
        if (c.record < h.lengths.size()) break;
        c.piece++;
        c.record = c.longpos = c.rankpos = 0;
        c.rank = 0;
    }
    const RunHandBack &h = pass.groups[c.piece].runs[size_t(i)];
    uint32_t d = 0;
    for (int shift = 0;; shift += 7) {
        if (c.rankpos >= h.ranks.size() || shift > 28) throw Mismatch();
        uint8_t b = h.ranks[c.rankpos++];
        d |= uint32_t(b & 127) << shift;
        if (b < 128) break;
    }
    // Ranks within a piece count from its first record; the pieces' records
    // follow one another in rank.
    if (c.record == 0) c.rank = base[c.piece - first];
    c.rank += d;
}

void HandBacks::step(Cursor &c, Int i) {
    const RunHandBack &h = pass.groups[c.piece].runs[size_t(i)];
    if (h.lengths[c.record] == longmark) c.longpos++;
    c.record++;
    settle(c, i);
}

Int HandBacks::length(const Cursor &c, Int i) const {
    const RunHandBack &h = pass.groups[c.piece].runs[size_t(i)];
    uint8_t n = h.lengths[c.record];
    if (n != longmark) return n;
    if (c.longpos >= h.longlengths.size()) throw Mismatch();
    return Int(h.longlengths[c.longpos]);
}

const std::vector<uint8_t> &HandBacks::tags(size_t p) {
    ready(p);
    return pass.groups[p].tags;
}

// The merge is straight when the group is one piece without equal records
// of two runs; in pieces it follows the heap, since a later piece with some
// would find no heap to follow (its order of equal records depends on all it
// did before).
void HandBacks::ready(size_t p) {
    while (p != end && base.size() <= p - first) {
        size_t q = first + base.size();
        // A piece further on than the workers may go while the replay holds
        // the earlier ones: the records of one run lie too far apart in the
        // others' for the memory the pieces may take.
        if (q >= pass.replayed + pass.ahead || pass.lost) throw Mismatch();
        if (!waitfor(pass, q)) throw Mismatch();
        if (q == first) isstraight = !pass.groups[q].crossties && end - first == 1;
        base.push_back(q == first ? 0 : base.back() + pass.groups[q - 1].classes);
    }
}

void HandBacks::freebefore(size_t least) {
    for (; freed < least; freed++) release(pass, freed);
}
