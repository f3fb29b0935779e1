// The replay of a group from its hand-backs.
#include "tarvo/threads/replay.h"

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
    Int loaded = 0;      // records the buffer holds
    Int lastlength = 0;  // the length of the last record loaded
};

// Replays one group, whose hand-back comes from the workers in pieces
// [first, end) of the pass's groups (one piece but in the last pass); see
// pass.h. Each piece is waited for when the replay first needs it and
// freed once every run has left it.
//
// The replay needs no heap: a worker's heap of buffers meets the same
// records in the same order of steps as one thread's (a buffer that runs dry
// leaves the heap and comes back between the same two steps, whatever its
// load), so the records of a whole group leave in the order its worker wrote
// them, ties of identical records between runs included (a worker gives up
// on ties of different records, which each load orders by a heap of its
// own); those of the last pass leave in the order PieceOrder works out for
// its pieces.
class Replay {
  public:
    Replay(Runs &runs, Pass &pass, size_t first, size_t end)
        : runs(runs),
          hands(pass, first, end, pass.groups[first].nruns),
          capacity(pass.capacity),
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
            heap.insert(RankEntry{0, i});
            if (runs.bounds.leftbeforemark() == 1 || !enoughmemory(capacity, 1) || heap.isfull()) {
                if (i + 1 != nruns()) throw Mismatch();
                return;
            }
        }
    }

    void merge() {
        Int last = -1;
        for (size_t p = hands.first; p < hands.end; p++) {
            const std::vector<uint8_t> &tags = hands.tags(p);
            Int n = nruns();
            for (uint8_t run : tags) {
                if (run >= n) throw Mismatch();
                ReplayRun &r = runlist[run];
                if (r.loaded == 0) throw Mismatch();
                if (--r.loaded == 0) dry(run);
            }
            if (!tags.empty()) last = tags.back();
            // Every record of the piece has left.
            hands.freebefore(p + 1);
        }
        for (const ReplayRun &r : runlist)
            if (r.loaded != 0) throw Mismatch();
        if (last < 0) throw Mismatch();
        lastrecordlength = runlist[size_t(last)].lastlength;
        runs.putcheck(chainstart);
    }

    // Run i's buffer ran dry: it is refilled, or goes when nothing is left
    // (every record of the run then left).
    void dry(Int i) {
        ReplayRun &r = runlist[size_t(i)];
        refill(i);
        if (r.loaded != 0) return;
        if (!hands.loadedall(r.load, i)) throw Mismatch();
        givememory(r.budget);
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

    Runs &runs;
    HandBacks hands;
    Int capacity;
    Heap<RankEntry> heap;  // the runs gathered, in a heap as large as one thread's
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
