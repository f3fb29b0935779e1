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
// it), and where its records stand in the hand-backs.
struct ReplayRun {
    Offset begin;  // the next byte of the run to read
    Offset end;
    Int carrylen;
    Int heapsize;
    Long budget;
    LoadCursor load;     // its first record not yet loaded
    HeadCursor head;     // its least record not yet left (the heap's only)
    Int loaded = 0;      // records the buffer holds
    Int lastlength = 0;  // the length of the last record loaded
};

// A buffer in the replay's heap: the rank of its least record.
struct ReplayEntry {
    uint64_t rank;
    Int run;
};
inline bool lessthan(const ReplayEntry &a, const ReplayEntry &b) {
    return a.rank < b.rank;
}

// Replays one group, whose hand-back comes from the workers in pieces
// [first, end) of the pass's groups (one piece but in the last pass); see
// pass.h. Each piece is waited for when the replay first needs it and
// freed once every run has left it.
//
// A group of one piece needs no heap: its worker's heap of buffers meets the
// same records in the same order of steps as one thread's (a buffer that
// runs dry leaves the heap and comes back between the same two steps,
// whatever its load), so its records leave in the order the worker wrote
// them, ties between runs included. The pieces of the last pass each start
// from a heap of their own, so their ties could break otherwise than in one
// thread's heap: there the replay follows a heap of the same shape over the
// ranks of the records.
class Replay {
  public:
    Replay(Runs &runs, Pass &pass, size_t first, size_t end)
        : runs(runs),
          hands(pass, first, end, pass.groups[first].nruns),
          capacity(pass.capacity),
          byheap(end - first > 1),
          heap(pass.heapcapacity, true),
          runlist(size_t(pass.groups[first].nruns)) {
        for (ReplayRun &r : runlist) r.load.piece = first;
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
            refill(i);
            runs.getcheck();
            runs.bounds.get();
            if (r.loaded == 0) throw Mismatch();
            if (byheap) hands.firsthead(r.head, i);
            heap.insert(ReplayEntry{r.head.rank, i});
            if (runs.bounds.leftbeforemark() == 1 || !enoughmemory(capacity, 1) || heap.isfull()) {
                if (i + 1 != nruns()) throw Mismatch();
                return;
            }
        }
    }

    void merge() {
        Int last = byheap ? mergebyheap() : mergestraight();
        for (const ReplayRun &r : runlist)
            if (r.loaded != 0) throw Mismatch();
        hands.freebefore(hands.end);
        lastrecordlength = runlist[size_t(last)].lastlength;
        runs.putcheck(chainstart);
    }

    // The records leave in the order of the tags; returns the run of the
    // last one.
    Int mergestraight() {
        const std::vector<uint8_t> &tags = hands.tags();
        Int n = nruns();
        for (uint8_t run : tags) {
            if (run >= n) throw Mismatch();
            ReplayRun &r = runlist[run];
            if (r.loaded == 0) throw Mismatch();
            if (--r.loaded == 0) dry(run);
        }
        if (tags.empty()) throw Mismatch();
        return tags.back();
    }

    Int mergebyheap() {
        Int last;
        do {
            ReplayEntry e = heap.extract();
            last = e.run;
            ReplayRun &r = runlist[size_t(e.run)];
            bool refilled = --r.loaded == 0;
            if (refilled && !dry(e.run)) {
                freeleft();
                continue;
            }
            hands.nexthead(r.head, e.run);
            if (r.head.piece == hands.end) throw Mismatch();
            e.rank = r.head.rank;
            heap.insert(e);
            if (refilled) freeleft();
        } while (!heap.isempty());
        return last;
    }

    // Run i's buffer ran dry: it is refilled, or goes when nothing is left
    // (every record of the run then left); true while it holds records.
    bool dry(Int i) {
        ReplayRun &r = runlist[size_t(i)];
        refill(i);
        if (r.loaded != 0) return true;
        if (!hands.loadedall(r.load, i)) throw Mismatch();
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
        Int bytes = 0;
        if (eun != 0) {
            Load took = hands.load(r.load, i, size_t(r.heapsize), eun, r.begin == r.end);
            if (took.records == 0) throw Mismatch();
            r.loaded = took.records;
            r.lastlength = took.lastlength;
            bytes = took.bytes;
            reviseestimate(r.loaded, bytes, capacity);
        }
        r.carrylen = Int(eun - bytes);
        tracerefill(refilldone, r.begin, eun);
    }

    // Frees the pieces that every run has left (a run's head is in the piece
    // of its record that left last, or further on).
    void freeleft() {
        size_t least = hands.end;
        for (const ReplayRun &r : runlist)
            if (r.loaded != 0) least = std::min(least, r.head.piece);
        hands.freebefore(least);
    }

    Runs &runs;
    HandBacks hands;
    Int capacity;
    bool byheap;  // the group is in pieces: its order comes from a heap
    Heap<ReplayEntry> heap;
    std::vector<ReplayRun> runlist;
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
