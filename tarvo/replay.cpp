// The replay of a group from its hand-backs.
#include "tarvo/replay.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "platform/memory.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"

namespace {

// Where the replay stands in one run's records: piece, record of the run's
// part in that piece, and the positions in its long lengths and ranks; rank
// is the rank (over the whole group) of the record it stands on.
struct Cursor {
    size_t piece;
    size_t record = 0;
    size_t longpos = 0;
    size_t rankpos = 0;
    uint32_t rank = 0;
};

// A run as the replay follows it: the state of its buffer (as RunBuffer keeps
// it), and where its next record stands in the hand-backs.
struct ReplayRun {
    Offset begin;  // the next byte of the run to read
    Offset end;
    Int carrylen;
    Int heapsize;
    Long budget;
    Cursor head;        // its least record not yet left
    size_t loaded = 0;  // records the buffer holds from head on
};

// A buffer in the replay's heap: the rank of its least record.
struct ReplayEntry {
    uint32_t rank;
    Int run;
};
inline bool lessthan(const ReplayEntry &a, const ReplayEntry &b) {
    return a.rank < b.rank;
}

// Replays one group, whose hand-back comes from the workers in pieces
// [first, end) of the pass's groups (one piece but in the last pass); see
// groups.h. Each piece is waited for when the replay first needs it and
// freed once every run has left it.
class Replay {
  public:
    Replay(Runs &runs, Pass &pass, size_t first, size_t end)
        : runs(runs),
          pass(pass),
          firstpiece(first),
          endpiece(end),
          freed(first),
          capacity(pass.capacity),
          heap(pass.heapcapacity, true),
          runlist(size_t(pass.groups[first].nruns)) {
        for (ReplayRun &r : runlist) r.head.piece = first;
    }

    // Does to the program-wide state what one thread's merge of the group
    // does (but for the bytes), writing its trace lines; false where it
    // cannot follow, the state then partly changed.
    bool run(std::ostream &out) {
        try {
            gather();
            if (Int(heapsize()) < 2 && runs.bounds.leftbeforemark() != 1) return false;
            startgroupoutput(runs, heapsize(), out);
            merge();
        } catch (const Mismatch &) {
            return false;
        }
        return true;
    }

  private:
    struct Mismatch {};

    Int heapsize() const { return Int(heap.nlines); }
    Int nruns() const { return Int(runlist.size()); }

    void gather() {
        tagpiece = firstpiece;
        for (Int i = 0;; i++) {
            if (i >= nruns()) throw Mismatch();
            ReplayRun &r = runlist[size_t(i)];
            BufferSizes sizes = buffersizes(capacity);
            tracebuffersizes(sizes, capacity, sizesfirst);
            tracebuffersizes(sizes, capacity, sizesrest);
            takememory(sizes.budget);
            const Offset *range = runs.bounds.content();
            r.begin = range[0];
            r.end = range[1];
            r.carrylen = 0;
            r.heapsize = sizes.heapsize;
            r.budget = sizes.budget;
            settle(r.head, i);
            refill(i);
            runs.getcheck();
            runs.bounds.get();
            if (r.loaded == 0) throw Mismatch();
            heap.insert(ReplayEntry{r.head.rank, i});
            if (runs.bounds.leftbeforemark() == 1 || !enoughmemory(capacity, 1) || heap.isfull()) {
                if (i + 1 != nruns()) throw Mismatch();
                return;
            }
        }
    }

    void merge() {
        if (straight)
            mergestraight();
        else
            mergebyheap();
        for (const ReplayRun &r : runlist)
            if (r.loaded != 0 || r.head.piece != endpiece) throw Mismatch();
        lastrecordlength = lastlength;
        runs.putcheck(chainstart);
    }

    // Where equal records never come from two runs, the records leave in the
    // order the workers wrote them: no heap is needed to know it.
    void mergestraight() {
        for (size_t p = firstpiece; p < endpiece; p++) {
            ready(p);
            const std::vector<uint8_t> &tags = pass.groups[p].tags;
            for (size_t k = 0; k < tags.size(); k++) {
                Int run = tags[k];
                if (run >= nruns()) throw Mismatch();
                const ReplayRun &r = runlist[size_t(run)];
                if (r.loaded == 0 || r.head.piece != p) throw Mismatch();
                leave(run);
            }
            tagpiece = p + 1;
            freeleft();
        }
    }

    void mergebyheap() {
        tagpiece = endpiece;
        do {
            ReplayEntry e = heap.extract();
            if (leave(e.run)) {
                e.rank = runlist[size_t(e.run)].head.rank;
                heap.insert(e);
            }
        } while (!heap.isempty());
    }

    // Run i's least record leaves, and its buffer is refilled when that
    // emptied it, or goes when nothing is left; true while it holds records.
    bool leave(Int i) {
        ReplayRun &r = runlist[size_t(i)];
        lastlength = length(r.head, i);
        step(r.head, i);
        if (--r.loaded != 0) return true;
        refill(i);
        if (r.loaded != 0) return true;
        givememory(r.budget);
        return false;
    }

    // RunBuffer::refill's steps and lines, with the records of the
    // hand-back in place of the bytes.
    void refill(Int i) {
        ReplayRun &r = runlist[size_t(i)];
        tracerefill(refillstart, r.begin, 0);
        Int eun = r.carrylen;
        Offset want = capacity - eun;
        if (want > r.end - r.begin) want = r.end - r.begin;
        Int toberead = Int(want);
        tracerefill(refillread, 0, toberead);
        r.begin += toberead;
        eun = Int(eun + toberead);
        bool atend = r.begin == r.end;
        Int bytes = 0;
        if (eun != 0) {
            Cursor c = r.head;
            while (r.loaded < size_t(r.heapsize) && c.piece != endpiece) {
                Int n = length(c, i);
                if (bytes + n > eun || (bytes + n == eun && !atend)) break;
                bytes = Int(bytes + n);
                r.loaded++;
                step(c, i);
            }
            if (r.loaded == 0) throw Mismatch();
            reviseestimate(Int(r.loaded), bytes, capacity);
        }
        r.carrylen = Int(eun - bytes);
        tracerefill(refilldone, r.begin, eun);
        freeleft();
    }

    // The length of the record c stands on.
    Int length(const Cursor &c, Int i) {
        const RunHandBack &h = pass.groups[c.piece].runs[size_t(i)];
        uint8_t n = h.lengths[c.record];
        if (n != longmark) return n;
        if (c.longpos >= h.longlengths.size()) throw Mismatch();
        return Int(h.longlengths[c.longpos]);
    }

    // Moves c on to run i's next record, across pieces; c.piece is endpiece
    // after the last.
    void step(Cursor &c, Int i) {
        const RunHandBack &h = pass.groups[c.piece].runs[size_t(i)];
        if (h.lengths[c.record] == longmark) c.longpos++;
        c.record++;
        settle(c, i);
    }

    // Brings c onto a record of run i (waiting for the pieces it passes) and
    // reads that record's rank.
    void settle(Cursor &c, Int i) {
        for (;;) {
            ready(c.piece);
            if (c.piece == endpiece) return;
            const Group &g = pass.groups[c.piece];
            if (g.runs.size() != size_t(nruns())) throw Mismatch();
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
        // Ranks within a piece count from its first record; the pieces'
        // records follow one another in rank.
        if (c.record == 0) c.rank = base[c.piece - firstpiece];
        c.rank += d;
    }

    // Waits for piece p (once), and notes where its ranks begin. The merge
    // is straight when the group is one piece without equal records of two
    // runs; in pieces it follows the heap, since a later piece with some
    // would find no heap to follow (its order of equal records depends on
    // all it did before).
    void ready(size_t p) {
        while (p != endpiece && base.size() <= p - firstpiece) {
            size_t q = firstpiece + base.size();
            // A piece further on than the workers may go while the replay
            // holds the earlier ones: the records of one run lie too far
            // apart in the others' for the memory the pieces may take.
            if (q >= pass.replayed + pass.ahead) throw Mismatch();
            if (!waitfor(pass, q)) throw Mismatch();
            if (q == firstpiece) straight = !pass.groups[q].crossties && endpiece - firstpiece == 1;
            base.push_back(q == firstpiece ? 0 : base.back() + pass.groups[q - 1].classes);
        }
    }

    // Frees the pieces that every run, and the straight merge, have left.
    void freeleft() {
        size_t least = tagpiece;
        for (const ReplayRun &r : runlist) least = std::min(least, r.head.piece);
        for (; freed < least; freed++) release(pass, freed);
    }

    Runs &runs;
    Pass &pass;
    size_t firstpiece;
    size_t endpiece;
    size_t freed;                // pieces before this one are freed
    size_t tagpiece;             // the straight merge has read the tags of pieces before this one
    std::vector<uint32_t> base;  // where the ranks of each piece read so far begin
    Int capacity;
    Heap<ReplayEntry> heap;
    std::vector<ReplayRun> runlist;
    Int lastlength = 0;
    bool straight = true;  // no equal records of two runs: mergestraight
};

// The program-wide state a replay changes, kept to be put back when it fails.
class Saved {
  public:
    explicit Saved(const Runs &runs) : runs(std::make_unique<Runs>(runs)) {
        estimate = recordlengthestimate;
        budget = freememory();
        lastlength = lastrecordlength;
    }
    void restore(Runs &into) const {
        into = *runs;
        recordlengthestimate = estimate;
        setmemorybudget(budget);
        lastrecordlength = lastlength;
    }

  private:
    std::unique_ptr<Runs> runs;
    Int estimate;
    Long budget;
    Int lastlength;
};

}  // namespace

bool replaygroup(Runs &runs, Pass &pass, size_t first, size_t end, OutStream &out) {
    Saved saved(runs);
    std::string text;
    capturetrace(&text);
    bool agreed = Replay(runs, pass, first, end).run(out);
    capturetrace(nullptr);
    if (!agreed) {
        saved.restore(runs);
        return false;
    }
    std::cerr.write(text.data(), std::streamsize(text.size()));
    out.seekp(pass.groups[end - 1].end);
    return true;
}
