// Reading the hand-backs of a group, piece after piece.
#include "tarvo/threads/handback.h"

HandBacks::HandBacks(Pass &pass, size_t first, size_t end, Int nruns)
    : first(first), end(end), pass(pass), nruns(nruns), freed(first), waited(end - first) {}

Load HandBacks::load(LoadCursor &c, Int i, size_t room, Int eun, bool atend) {
    Load took{0, 0, 0};
    while (size_t(took.records) < room && c.piece != end) {
        if (emptypart(c.piece, i)) {
            c.piece++;
            continue;
        }
        const RunHandBack &h = part(c.piece, i);
        const uint8_t *lengths = h.lengths.data();
        size_t k = c.record, n = h.lengths.size();
        if (k >= n) {
            c.piece++;
            c.record = c.longpos = 0;
            continue;
        }
        if (n - k > room - size_t(took.records)) n = k + room - size_t(took.records);
        size_t longpos = c.longpos;
        Int bytes = took.bytes, last = took.lastlength;
        bool full = false;
        for (; k < n; k++) {
            Int m = lengths[k];
            if (m == longmark) {
                if (longpos >= h.longlengths.size()) throw Mismatch();
                m = h.longlengths[longpos];
            }
            if (bytes + m > eun || (bytes + m == eun && !atend)) {
                full = true;
                break;
            }
            bytes = Int(bytes + m);
            last = m;
            longpos += lengths[k] == longmark;
        }
        took.records = Int(took.records + Int(k - c.record));
        took.bytes = bytes;
        took.lastlength = last;
        c.record = k;
        c.longpos = longpos;
        if (full) break;
    }
    return took;
}

// A part not waited for was not loaded.
bool HandBacks::loadedall(LoadCursor &c, Int i) {
    for (; c.piece != end; c.piece++, c.record = c.longpos = 0)
        if (!emptypart(c.piece, i) &&
            (!waited[c.piece - first] || c.record < part(c.piece, i).lengths.size()))
            return false;
    return true;
}

// The pieces where the run has nothing are passed without a wait.
void HandBacks::nextpart(HeadCursor &c, Int i, size_t from) {
    for (c.piece = from; c.piece != end; c.piece++) {
        if (emptypart(c.piece, i)) continue;
        const RunHandBack &h = part(c.piece, i);
        if (h.lengths.empty()) continue;
        c.left = h.lengths.size();
        c.next = h.ranks.data();
        c.end = h.ranks.data() + h.ranks.size();
        c.rank = uint64_t(c.piece - first) << 32;
        readrank(c);
        return;
    }
}

const std::vector<uint8_t> &HandBacks::tags() {
    ready(first);
    return pass.groups[first].tags;
}

const RunHandBack &HandBacks::part(size_t p, Int i) {
    ready(p);
    return pass.groups[p].runs[size_t(i)];
}

void HandBacks::ready(size_t p) {
    if (waited[p - first]) return;
    // A worker found that the group will not be taken.
    if (pass.lost.load(std::memory_order_relaxed)) throw Mismatch();
    // A piece further on than the workers may go while the replay holds
    // the earlier ones: the records of one run lie too far apart in the
    // others' for the memory the pieces may take.
    if (p >= pass.replayed + pass.ahead) throw Mismatch();
    if (!waitfor(pass, p)) throw Mismatch();
    if (pass.groups[p].runs.size() != size_t(nruns)) throw Mismatch();
    waited[p - first] = true;
}

void HandBacks::freebefore(size_t least) {
    for (; freed < least; freed++) release(pass, freed);
}
