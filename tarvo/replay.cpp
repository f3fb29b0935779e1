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

// Records of the hand-back in the order they were read, each its rank and
// length: a ring that grows as needed.
class RecordQueue {
public:
    size_t size() const { return tail - head; }
    void push(uint32_t rank, Int length) {
        if (tail - head == ring.size()) grow();
        ring[tail++ & (ring.size() - 1)] = uint64_t(rank) << 16 | uint16_t(length);
    }
    uint32_t rank(size_t k) const { return uint32_t(at(k) >> 16); }
    Int length(size_t k) const { return Int(uint16_t(at(k))); }
    void pop() { head++; }

private:
    uint64_t at(size_t k) const { return ring[(head + k) & (ring.size() - 1)]; }
    void grow() {
        std::vector<uint64_t> bigger(ring.empty() ? 1024 : 2 * ring.size());
        for (size_t k = 0; k < size(); k++) bigger[k] = at(k);
        tail = size();
        head = 0;
        ring.swap(bigger);
    }
    std::vector<uint64_t> ring;
    size_t head = 0;
    size_t tail = 0;
};

// The runs of the records read and not yet left, in the order read.
class RunQueue {
public:
    bool empty() const { return head == tail; }
    void push(Int run) {
        if (tail - head == ring.size()) grow();
        ring[tail++ & (ring.size() - 1)] = uint8_t(run);
    }
    Int pop() { return ring[head++ & (ring.size() - 1)]; }

private:
    void grow() {
        std::vector<uint8_t> bigger(ring.empty() ? 4096 : 2 * ring.size());
        size_t n = tail - head;
        for (size_t k = 0; k < n; k++) bigger[k] = ring[(head + k) & (ring.size() - 1)];
        head = 0;
        tail = n;
        ring.swap(bigger);
    }
    std::vector<uint8_t> ring;
    size_t head = 0;
    size_t tail = 0;
};

// A run as the replay follows it: the state of its buffer (as RunBuffer keeps
// it), and its records of the hand-back read so far and not yet left, in run
// order, with their ranks (equal records share one) and lengths.
struct ReplayRun {
    Offset begin;  // the next byte of the run to read
    Offset end;
    Int carrylen;
    Int heapsize;
    Long budget;
    RecordQueue records;
    size_t loaded = 0;  // how many of them the buffer holds
};

// A buffer in the replay's heap: the rank of its least record.
struct ReplayEntry {
    uint32_t rank;
    Int run;
};
inline bool lessthan(const ReplayEntry &a, const ReplayEntry &b) { return a.rank < b.rank; }

// Replays one group, whose hand-back comes from the workers in pieces
// [first, end) of the pass's groups (one piece but in the last pass); see
// groups.h. Each piece is waited for when the replay reaches it and freed
// once read.
class Replay {
public:
    Replay(Runs &runs, Pass &pass, size_t first, size_t end)
        : runs(runs), pass(pass), piece(first), endpiece(end), capacity(pass.capacity),
          heap(pass.heapcapacity, true), runlist(size_t(pass.groups[first].nruns)) {}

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
        if (!waitfor(pass, pass.groups[piece])) throw Mismatch();
        straight = !pass.groups[piece].crossties;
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
            heap.insert(ReplayEntry{r.records.rank(0), i});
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
    }

    // Where equal records never come from two runs, the records leave in the
    // order of the hand-back itself: no heap is needed to know it.
    void mergestraight() {
        Int lastlength = 0;
        for (;;) {
            if (order.empty()) readahead(-2, 0);
            if (order.empty()) break;
            Int run = order.pop();
            ReplayRun &r = runlist[size_t(run)];
            if (r.loaded == 0) throw Mismatch();
            lastlength = r.records.length(0);
            r.records.pop();
            if (--r.loaded != 0) continue;
            refill(run);
            if (r.loaded == 0) givememory(r.budget);
        }
        for (const ReplayRun &r : runlist)
            if (r.loaded != 0) throw Mismatch();
        lastrecordlength = lastlength;
        runs.putcheck(chainstart);
    }

    void mergebyheap() {
        size_t written = 0;
        Int lastlength = 0;
        do {
            ReplayEntry e = heap.extract();
            ReplayRun &r = runlist[size_t(e.run)];
            lastlength = r.records.length(0);
            r.records.pop();
            r.loaded--;
            written++;
            if (r.loaded != 0) {
                e.rank = r.records.rank(0);
                heap.insert(e);
                continue;
            }
            refill(e.run);
            if (r.loaded != 0) {
                e.rank = r.records.rank(0);
                heap.insert(e);
            } else {
                givememory(r.budget);
            }
        } while (!heap.isempty());
        (void)written;
        readahead(-1, 1);
        if (piece != endpiece) throw Mismatch();  // records the merge did not take
        lastrecordlength = lastlength;
        runs.putcheck(chainstart);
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
            readahead(i, size_t(r.heapsize));
            size_t most = std::min(size_t(r.heapsize), r.records.size());
            while (r.loaded < most) {
                Int length = r.records.length(r.loaded);
                if (bytes + length > eun || (bytes + length == eun && !atend)) break;
                bytes = Int(bytes + length);
                r.loaded++;
            }
            if (r.loaded == 0) throw Mismatch();
            reviseestimate(Int(r.loaded), bytes, capacity);
        }
        r.carrylen = Int(eun - bytes);
        tracerefill(refilldone, r.begin, eun);
    }

    // Reads the hand-back on until run i has count records read or the
    // hand-back ends: a load looks no further than the records it can hold,
    // so the records read and not yet left stay few.
    // (Run -1 reads to the end: the merge is over and nothing may be left;
    // run -2 reads one record more.)
    void readahead(Int i, size_t count) {
        size_t start = pos;
        size_t startpiece = piece;
        while (piece != endpiece) {
            if (i >= 0 && runlist[size_t(i)].records.size() >= count) break;
            if (i == -2 && (pos != start || piece != startpiece)) break;
            const Group &g = pass.groups[piece];
            if (pos == g.tags.size()) {
                nextpiece();
                start = pos;
                startpiece = piece;
                continue;
            }
            if (i == -1) throw Mismatch();
            uint8_t tag = g.tags[pos];
            if (!(tag & equalbit) && !first) rank++;
            first = false;
            Int run = tag & runmask;
            if (run >= nruns()) throw Mismatch();
            uint8_t n = g.lengths[pos];
            if (n == longmark && longpos >= g.longlengths.size()) throw Mismatch();
            runlist[size_t(run)].records.push(rank, n == longmark ? Int(g.longlengths[longpos++]) : Int(n));
            if (straight) order.push(run);
            pos++;
        }
    }

    // The piece just read goes; the next is waited for. Its first record
    // starts a rank of its own: the pieces split the records at keys that
    // no two pieces share.
    void nextpiece() {
        release(pass, piece);
        piece++;
        pos = 0;
        longpos = 0;
        if (piece == endpiece) return;
        if (!waitfor(pass, pass.groups[piece])) throw Mismatch();
        // The heap's order of equal records depends on all it did before.
        if (straight && pass.groups[piece].crossties) throw Mismatch();
    }

    Runs &runs;
    Pass &pass;
    size_t piece;  // the piece being read
    size_t endpiece;
    Int capacity;
    Heap<ReplayEntry> heap;
    std::vector<ReplayRun> runlist;
    size_t pos = 0;      // the next entry of the piece to read
    uint32_t rank = 0;   // the rank of the entry before it
    bool first = true;   // no entry read yet
    size_t longpos = 0;  // the piece's next entry of longlengths
    bool straight = false;  // no equal records of two runs: mergestraight
    RunQueue order;         // for mergestraight: the runs of the records read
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
