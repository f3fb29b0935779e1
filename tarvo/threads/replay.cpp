// The replay of a group from its hand-backs.
#include "tarvo/threads/replay.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "platform/memory.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"
#include "tarvo/threads/handback.h"

namespace {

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
// pass.h. Each piece is waited for when the replay first needs it and
// freed once every run has left it.
class Replay {
  public:
    Replay(Runs &runs, Pass &pass, size_t first, size_t end)
        : runs(runs),
          hands(pass, first, end, pass.groups[first].nruns),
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
    Int heapsize() const { return Int(heap.nlines); }
    Int nruns() const { return Int(runlist.size()); }

    void gather() {
        tagpiece = hands.first;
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
            hands.settle(r.head, i);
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
        if (hands.straight())
            mergestraight();
        else
            mergebyheap();
        for (const ReplayRun &r : runlist)
            if (r.loaded != 0 || r.head.piece != hands.end) throw Mismatch();
        lastrecordlength = lastlength;
        runs.putcheck(chainstart);
    }

    // Where equal records never come from two runs, the records leave in the
    // order the workers wrote them: no heap is needed to know it.
    void mergestraight() {
        for (size_t p = hands.first; p < hands.end; p++) {
            const std::vector<uint8_t> &tags = hands.tags(p);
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
        tagpiece = hands.end;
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
        lastlength = hands.length(r.head, i);
        hands.step(r.head, i);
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
            while (r.loaded < size_t(r.heapsize) && c.piece != hands.end) {
                Int n = hands.length(c, i);
                if (bytes + n > eun || (bytes + n == eun && !atend)) break;
                bytes = Int(bytes + n);
                r.loaded++;
                hands.step(c, i);
            }
            if (r.loaded == 0) throw Mismatch();
            reviseestimate(Int(r.loaded), bytes, capacity);
        }
        r.carrylen = Int(eun - bytes);
        tracerefill(refilldone, r.begin, eun);
        freeleft();
    }

    // Frees the pieces that every run, and the straight merge, have left.
    void freeleft() {
        size_t least = tagpiece;
        for (const ReplayRun &r : runlist) least = std::min(least, r.head.piece);
        hands.freebefore(least);
    }

    Runs &runs;
    HandBacks hands;
    size_t tagpiece;  // the straight merge has read the tags of pieces before this one
    Int capacity;
    Heap<ReplayEntry> heap;
    std::vector<ReplayRun> runlist;
    Int lastlength = 0;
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

bool replaygroup(Runs &runs, Pass &pass, size_t first, size_t end, OutStream &out,
                 std::string &trace, size_t tracebytes) {
    Saved saved(runs);
    trace.clear();
    capturetrace(&trace, tracebytes);
    bool agreed = Replay(runs, pass, first, end).run(out);
    size_t written = capturetrace(nullptr);
    if (!agreed) {
        saved.restore(runs);
        skiptrace(written);
        return false;
    }
    std::cerr.write(trace.data(), std::streamsize(trace.size()));
    out.seekp(pass.groups[end - 1].end);
    return true;
}
