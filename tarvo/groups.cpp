// The merge passes on several threads; who does what is in groups.h.
#include "tarvo/groups.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compare/compare.h"
#include "lib/lib.h"
#include "platform/cpus.h"
#include "platform/memory.h"
#include "platform/tassert.h"
#include "search/search.h"
#include "tarvo/intermediate.h"

GroupCounts groupcounts;
// A pass runs on threads only when the budget holds a whole group of buffers
// of the largest kind many times over, so that the memory checks of the
// replay come out as they do for one thread. What the groups in the
// workers' hands may hold at once (their buffers and hand-backs) sets how
// many there may be: the whole program stays within about twice the budget
// of one thread. The last pass is cut in pieces of about piecebytes bytes
// when it holds at least that many.
ThreadLimits threadlimits = {4L * 1024 * 1024, 8L * 1024 * 1024, 4L * 1024 * 1024};

namespace {

const int mostthreads = 8;
// Bytes a worker gathers before it writes them out.
const long outputblock = 128 * 1024;


// What a worker hands back about each record it wrote, in order: the run it
// came from (below 32: a group has at most heapsize runs) and whether it
// compares equal to the record before; its length in lengths, where 255
// sends to the next entry of longlengths.
const uint8_t runmask = 31;
const uint8_t equalbit = 32;
const uint8_t longmark = 255;

enum GroupState { planned, taken, merged, failed };

// One group of a pass, or one piece of the last pass's single group: the
// part of each of its runs it merges, and what the worker that took it found.
struct Group {
    Int nruns;
    std::vector<Offset> bounds;  // run i's part is [bounds[2i], bounds[2i+1])
    Offset begin;                // where its bytes go in the new file
    Offset end;
    GroupState state = planned;
    std::vector<uint8_t> tags;
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> longlengths;
    bool crossties = false;  // equal records came from different runs
};

// What the workers of one pass share with the main thread.
struct Pass {
    Int capacity;          // the buffers' size
    Int heapcapacity;      // the heap of buffers' capacity
    int outfd;             // the new file, written with pwrite
    Int estimate;          // the estimate the workers start from
    Long budget;           // the memory budget each worker starts with
    std::vector<Group> groups;
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;      // the next group a worker takes
    size_t replayed = 0;  // groups the main thread is done with
    size_t ahead = 0;     // how far beyond replayed a worker may take groups
    std::atomic<bool> stop{false};
};

// ---- the worker's side ------------------------------------------------------

// The output of one worker's group: blocks of records written with pwrite at
// their place in the new file.
class GroupOutput {
public:
    GroupOutput(int fd, Offset at) : fd(fd), at(at) { block.reserve(outputblock); }
    void add(const CHAR *bytes, long n) {
        if (long(block.size()) + n > outputblock) flush();
        block.insert(block.end(), bytes, bytes + n);
    }
    // Throws WorkerFailure when a write fails: the main thread then writes
    // the group itself and meets the failure.
    void flush() {
        const CHAR *p = block.data();
        size_t left = block.size();
        while (left > 0) {
            ssize_t n = pwrite(fd, p, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw WorkerFailure();
            p += n;
            left -= size_t(n);
            at += n;
        }
        block.clear();
    }

private:
    int fd;
    Offset at;
    std::vector<CHAR> block;
};

// The record written last, kept where it stays valid: in its buffer until
// that buffer is loaded again, then in a copy of its own, which keeps its
// place in the input for the collating ordering.
class LastRecord {
public:
    LastRecord() : bytes(allocateplain<CHAR>(32768)), bounds(allocateplain<Int>(fieldsinrecordsize + 1)) {
        if (!bytes || !bounds) throw WorkerFailure();
    }
    ~LastRecord() {
        free(bytes);
        free(bounds);
    }
    LastRecord(const LastRecord &) = delete;
    LastRecord &operator=(const LastRecord &) = delete;

    void set(const Line &r, uint64_t prefix) {
        line = r;
        key = prefix;
        present = true;
    }
    // Before the buffer that holds the record is loaded again.
    void keepcopy() {
        Int n = line.plen[nfields];
        memcpy(bytes, line.start, size_t(n));
        memcpy(bounds, line.plen, sizeof(Int) * size_t(nfields + 1));
        placing.base = bytes;
        placing.origin = line.placeof(line.start);
        placing.backwards = line.where && line.where->backwards;
        line = Line(bytes, bounds, &placing);
    }

    Line line;
    uint64_t key = 0;
    bool present = false;

private:
    CHAR *bytes;
    Int *bounds;
    Placing placing;
};

// Same bytes and same boundaries: nothing can tell the two records apart.
bool identical(const Line &a, const Line &b) {
    Int n = a.plen[nfields];
    return memcmp(a.plen, b.plen, sizeof(Int) * size_t(nfields + 1)) == 0 &&
           memcmp(a.start, b.start, size_t(n)) == 0;
}

// Merges group g as one thread would, noting each record in g's hand-back.
// Throws WorkerFailure where the replay could not follow (two records that
// compare equal but differ, records out of order) or one thread would fail.
void mergeforreplay(Pass &pass, Group &g, InStream &in) {
    RunHeap heap(pass.heapcapacity);
    for (Int i = 0; i < g.nruns; i++) {
        const Offset *part = &g.bounds[2 * size_t(i)];
        if (part[0] == part[1]) continue;  // a piece may hold nothing of a run
        std::unique_ptr<RunBuffer> b = std::make_unique<RunBuffer>(&in, part, pass.capacity);
        b->run = i;
        heap.insert(std::move(b));
    }
    GroupOutput output(pass.outfd, g.begin);
    LastRecord last;
    Int lastrun = -1;
    size_t records = size_t((g.end - g.begin) / recordlengthestimate) + 16;
    g.tags.reserve(records);
    g.lengths.reserve(records);
    while (!heap.isempty()) {
        RunBuffer *b = heap.least();
        uint64_t key = b->least().key;
        Line record = b->extract();
        bool equal = false;
        if (last.present && key <= last.key) {
            if (key < last.key || lessthan(record, last.line)) throw WorkerFailure();
            equal = !lessthan(last.line, record);
            if (equal && !identical(last.line, record)) throw WorkerFailure();
        }
        Int n = record.plen[nfields];
        output.add(record.start, n);
        g.tags.push_back(uint8_t(b->run | (equal ? equalbit : 0)));
        if (equal && b->run != lastrun) g.crossties = true;
        lastrun = b->run;
        g.lengths.push_back(n < longmark ? uint8_t(n) : longmark);
        if (n >= longmark) g.longlengths.push_back(uint16_t(n));
        last.set(record, key);
        if (b->isempty()) last.keepcopy();
        std::unique_ptr<RunBuffer> dry = heap.settleleast();
        if (!dry) continue;
        if (pass.stop.load(std::memory_order_relaxed)) throw WorkerFailure();
        dry->refill();
        if (!dry->isempty()) heap.insert(std::move(dry));
    }
    output.flush();
}

// Takes the next group when it is no further ahead than allowed; null when
// the pass is over or stopped.
Group *takegroup(Pass &pass) {
    std::unique_lock<std::mutex> hold(pass.lock);
    pass.changed.wait(hold, [&] {
        return pass.stop || pass.next >= pass.groups.size() || pass.next < pass.replayed + pass.ahead;
    });
    if (pass.stop || pass.next >= pass.groups.size()) return nullptr;
    Group *g = &pass.groups[pass.next++];
    g->state = taken;
    return g;
}

void handback(Pass &pass, Group &g, bool ok) {
    std::lock_guard<std::mutex> hold(pass.lock);
    if (!ok) {
        g.tags = std::vector<uint8_t>();
        g.lengths = std::vector<uint8_t>();
        g.longlengths = std::vector<uint16_t>();
    }
    g.state = ok ? merged : failed;
    pass.changed.notify_all();
}

void work(Pass *pass, InStream *in) {
    // Signals are the main thread's, and so is everything that ends the run.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    onworker = true;
    setmemorybudget(pass->budget);
    while (Group *g = takegroup(*pass)) {
        recordlengthestimate = pass->estimate;
        bool ok = true;
        try {
            mergeforreplay(*pass, *g, *in);
        } catch (...) {
            ok = false;
        }
        handback(*pass, *g, ok);
    }
}

// ---- the main thread's replay ---------------------------------------------

// Waits until a worker is done with g; false when no worker will be.
bool waitfor(Pass &pass, const Group &g) {
    std::unique_lock<std::mutex> hold(pass.lock);
    pass.changed.wait(hold, [&] { return g.state == merged || g.state == failed || pass.stop; });
    return g.state == merged;
}

// The main thread is done with group k: its hand-back goes, and the workers
// may take a group further on.
void release(Pass &pass, size_t k) {
    std::lock_guard<std::mutex> hold(pass.lock);
    Group &g = pass.groups[k];
    g.tags = std::vector<uint8_t>();
    g.lengths = std::vector<uint8_t>();
    g.longlengths = std::vector<uint16_t>();
    pass.replayed = k + 1;
    pass.changed.notify_all();
}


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

// Replays the group whose hand-back is in pieces [first, end), as groups.h
// says; when it agrees, writes its trace lines and moves out past its bytes.
// False, with the state as it was, when the group is the main thread's to
// merge.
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

// The worker threads of one pass. They stop (each at its next refill at the
// latest) and are joined when this goes, also when a fatal end unwinds the
// main thread, and before the program ends (lib.h, beforeend).
class Workers {
public:
    Workers(Pass &pass, std::vector<std::unique_ptr<InStream> > &streams) : pass(pass) {
        for (auto &in : streams) {
            try {
                threads.emplace_back(work, &pass, in.get());
            } catch (const std::exception &) {
                break;  // fewer threads: the main thread merges what none takes
            }
        }
        running = this;
        beforeend = stopall;
    }
    ~Workers() { stop(); }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    size_t count() const { return threads.size(); }
    void stop() {
        {
            std::lock_guard<std::mutex> hold(pass.lock);
            pass.stop = true;
            pass.changed.notify_all();
        }
        for (std::thread &t : threads)
            if (t.joinable()) t.join();
        if (running == this) {
            running = nullptr;
            beforeend = nullptr;
        }
    }

private:
    static void stopall() {
        if (running) running->stop();
    }
    static Workers *running;

    Pass &pass;
    std::vector<std::thread> threads;
};

Workers *Workers::running = nullptr;

// The groups of the pass as one thread gathers them when memory allows
// every buffer: heapcapacity runs each, the last one what is left; their
// bytes go where their runs stood.
void plangroups(Pass &pass, const Offset *points, Int nruns) {
    for (Int first = 0; first < nruns; first = Int(first + pass.heapcapacity)) {
        Group g;
        g.nruns = Int(nruns - first < pass.heapcapacity ? nruns - first : pass.heapcapacity);
        for (Int i = first; i < first + g.nruns; i++) {
            g.bounds.push_back(points[i]);
            g.bounds.push_back(points[i + 1]);
        }
        g.begin = points[first];
        g.end = points[first + g.nruns];
        pass.groups.push_back(std::move(g));
    }
}

// ---- the last pass in pieces --------------------------------------------------
//
// The last pass merges one group: its records are cut into pieces by key, at
// splitters taken from samples of every run, and the pieces go to the
// workers; the piece of each run is found by binary search. This needs
// records that can be found from any byte (lines: a record starts after a
// separator) and an order that does not look at where records stand (no
// collating key).

// The records of the read side, read where a search asks for them.
class RecordReader {
public:
    explicit RecordReader(int fd) : fd(fd), bytes(chunk) {}

    // The start of the record that holds the byte at, in a run part that
    // starts with a record at lo; -1 when reading fails.
    Offset startof(Offset lo, Offset at) {
        while (at > lo) {
            Offset from = at - chunk < lo ? lo : at - chunk;
            if (!read(from, at - from)) return -1;
            const void *p = memrchr(bytes.data(), separator, size_t(at - from));
            if (p) return from + (static_cast<const CHAR *>(p) - bytes.data()) + 1;
            at = from;
        }
        return lo;
    }
    // Reads the record at start, which ends before hi, into record; false
    // when it cannot be read or is no record.
    bool recordat(Offset start, Offset hi, std::string *record) {
        record->clear();
        for (Offset at = start; at < hi && record->size() <= 32768;) {
            Offset n = hi - at < chunk ? hi - at : chunk;
            if (!read(at, n)) return false;
            const void *p = memchr(bytes.data(), separator, size_t(n));
            size_t take = p ? size_t(static_cast<const CHAR *>(p) - bytes.data()) + 1 : size_t(n);
            record->append(reinterpret_cast<const char *>(bytes.data()), take);
            if (p) return true;
            at += n;
        }
        return false;
    }

private:
    static const Offset chunk = 4096;
    bool read(Offset at, Offset n) {
        ssize_t got = pread(fd, bytes.data(), size_t(n), at);
        return got == n;
    }
    int fd;
    std::vector<CHAR> bytes;
};

// lessthan on records held as strings of one field (the key table may name
// no other: checkkeyfields).
bool recordless(const std::string &a, const std::string &b) {
    Int pa[fieldsinrecordsize + 1], pb[fieldsinrecordsize + 1];
    pa[0] = pb[0] = 0;
    for (Int k = 1; k <= fieldsinrecordsize; k++) {
        pa[k] = Int(a.size());
        pb[k] = Int(b.size());
    }
    Line x(reinterpret_cast<CHAR *>(const_cast<char *>(a.data())), pa);
    Line y(reinterpret_cast<CHAR *>(const_cast<char *>(b.data())), pb);
    return lessthan(x, y);
}

bool splittable() {
    if (finder != findchar || nfields != 1 || ncomparators == 0) return false;
    for (Int k = 0; k < ncomparators; k++)
        if (installedcomparators[k].compare == comparecollating) return false;
    return true;
}

// The first record of the sorted run part [lo, hi) that is not less than
// key; -1 when the records cannot be read.
Offset lowerbound(RecordReader &reader, Offset lo, Offset hi, const std::string &key) {
    std::string record;
    while (lo < hi) {
        Offset start = reader.startof(lo, lo + (hi - lo) / 2);
        if (start < 0 || !reader.recordat(start, hi, &record)) return -1;
        if (recordless(record, key))
            lo = start + Offset(record.size());
        else
            hi = start;
    }
    return lo;
}

struct Sample {
    std::string record;
    Offset weight;  // the bytes of its run it stands for
};

// Cuts the single group of runs [points[0], points[nruns]] into npieces
// pieces of about equal size by key. False when the runs cannot be read as
// the cut needs.
bool planpieces(Pass &pass, const Offset *points, Int nruns, int npieces, int fd) {
    RecordReader reader(fd);
    std::vector<Sample> samples;
    int perrun = 4 * npieces;
    for (Int r = 0; r < nruns; r++) {
        Offset lo = points[r], hi = points[r + 1];
        for (int j = 0; j < perrun; j++) {
            Sample s;
            s.weight = (hi - lo) / perrun;
            Offset start = reader.startof(lo, lo + (hi - lo) * (2 * j + 1) / (2 * perrun));
            if (start < 0 || !reader.recordat(start, hi, &s.record)) return false;
            samples.push_back(std::move(s));
        }
    }
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Sample &a, const Sample &b) { return recordless(a.record, b.record); });
    Offset total = 0;
    for (const Sample &s : samples) total += s.weight;
    // cut[r][t]: where piece t starts in run r.
    std::vector<std::vector<Offset> > cut(size_t(nruns), std::vector<Offset>(size_t(npieces) + 1));
    Offset sum = 0;
    size_t next = 0;
    for (int t = 1; t < npieces; t++) {
        while (next < samples.size() && sum + samples[next].weight < total * t / npieces) sum += samples[next++].weight;
        const std::string &key = samples[next < samples.size() ? next : samples.size() - 1].record;
        for (Int r = 0; r < nruns; r++) {
            Offset lo = t == 1 ? points[r] : cut[size_t(r)][size_t(t) - 1];
            Offset at = lowerbound(reader, lo, points[r + 1], key);
            if (at < 0) return false;
            cut[size_t(r)][size_t(t)] = at;
        }
    }
    Offset out = points[0];
    for (int t = 0; t < npieces; t++) {
        Group g;
        g.nruns = nruns;
        g.begin = out;
        for (Int r = 0; r < nruns; r++) {
            Offset from = t == 0 ? points[r] : cut[size_t(r)][size_t(t)];
            Offset to = t == npieces - 1 ? points[r + 1] : cut[size_t(r)][size_t(t) + 1];
            g.bounds.push_back(from);
            g.bounds.push_back(to);
            out += to - from;
        }
        g.end = out;
        pass.groups.push_back(std::move(g));
    }
    return true;
}

// A build with -DTARVO_GROUPCOUNTS writes the counts so far to standard
// error at the end of each pass, for bench/.
void reportcounts() {
#ifdef TARVO_GROUPCOUNTS
    static auto start = std::chrono::steady_clock::now();
    double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fprintf(stderr, "groups: replayed %d, worker gave up %d, replay disagreed %d, last passes %d (%.3f s)\n",
            groupcounts.replayed, groupcounts.gaveup, groupcounts.disagreed, groupcounts.lastpasses, at);
#endif
}

}  // namespace

namespace {

// The threads a pass may use for groups of groupbytes bytes of nruns runs:
// the CPUs, and what the groups in flight may hold; fewer than 2 when the
// pass is one thread's.
int threadsfor(Offset groupbytes, Int nruns, Int capacity) {
    int threads = usablecpus(mostthreads);
    if (threads < 2 || recordslookahead() || freememory() < threadlimits.leastbudget) return 1;
    long pergroup = long(nruns) * buffersizes(capacity).budget + long(2 * groupbytes / recordlengthestimate) +
                    outputblock;
    long most = threadlimits.workersmemory / pergroup;
    return threads < most ? threads : int(most);
}

// Read streams of their own for up to threads workers.
std::vector<std::unique_ptr<InStream> > openstreams(int threads) {
    std::vector<std::unique_ptr<InStream> > streams;
    for (int i = 0; i < threads; i++) {
        std::unique_ptr<InStream> s = std::make_unique<InStream>();
        if (!openreadside(*s)) break;
        streams.push_back(std::move(s));
    }
    return streams;
}

void startpass(Pass &pass, const RunHeap &current, const OutStream &out, Int capacity, size_t workers) {
    pass.capacity = capacity;
    pass.heapcapacity = current.capacity();
    pass.outfd = out.fd();
    pass.estimate = recordlengthestimate;
    pass.budget = freememory();
    pass.ahead = workers;
}


// The last pass, its one group merged in pieces; false, having done nothing,
// when it is one thread's.
bool mergelastpass(Runs &runs, RunHeap &current, InStream &in, OutStream &out, Int capacity) {
    const Offset *points = runs.bounds.content();
    Int nruns = Int(runs.bounds.leftbeforemark() - 1);
    Offset bytes = points[nruns] - points[0];
    Offset piecebytes = threadlimits.piecebytes;
    if (nruns < 2 || !splittable() || bytes < piecebytes) return false;
    int npieces = int((bytes + piecebytes - 1) / piecebytes);
    int threads = threadsfor(bytes / npieces, nruns, capacity);
    if (threads < 2) return false;
    if (npieces < threads) npieces = threads;
    Pass pass;
    if (!planpieces(pass, points, nruns, npieces, in.fd())) return false;
    std::vector<std::unique_ptr<InStream> > streams = openstreams(threads);
    if (streams.empty()) return false;
    startpass(pass, current, out, capacity, streams.size());
    Workers workers(pass, streams);
    if (workers.count() == 0) return false;
    reportcounts();
    bool agreed = replaygroup(runs, pass, 0, pass.groups.size(), out);
    if (!agreed) {
        // No worker may write into the file while the main thread does. With
        // little memory one thread may find more than one group here.
        workers.stop();
        do mergegroup(runs, current, in, out, capacity);
        while (runs.bounds.leftbeforemark() != 1);
    }
    groupcounts.lastpasses += agreed;
    groupcounts.disagreed += !agreed;
    reportcounts();
    return true;
}

}  // namespace

bool mergegroupsonthreads(Runs &runs, RunHeap &current, InStream &in, OutStream &out, Int capacity) {
    FifoWithMark &fifo = runs.bounds;
    Int nruns = Int(fifo.leftbeforemark() - 1);
    if (current.capacity() > runmask + 1) return false;
    if (nruns <= current.capacity()) return mergelastpass(runs, current, in, out, capacity);
    // The groups are of about one size; the first is the largest.
    const Offset *points = fifo.content();
    int threads = threadsfor(points[current.capacity()] - points[0], current.capacity(), capacity);
    if (threads < 2) return false;
    std::vector<std::unique_ptr<InStream> > streams = openstreams(threads);
    if (streams.empty()) return false;
    Pass pass;
    startpass(pass, current, out, capacity, streams.size());
    plangroups(pass, points, nruns);
    Workers workers(pass, streams);
    if (workers.count() == 0) return false;
    reportcounts();
    int replayed = 0, notreplayed = 0;
    for (size_t k = 0; k < pass.groups.size(); k++) {
        const Group &g = pass.groups[k];
        Int left = fifo.leftbeforemark();
        bool merged = waitfor(pass, g);
        bool agreed = merged && replaygroup(runs, pass, k, k + 1, out);
        if (!agreed) mergegroup(runs, current, in, out, capacity);
        groupcounts.replayed += agreed;
        groupcounts.gaveup += !merged;
        groupcounts.disagreed += merged && !agreed;
        replayed += agreed;
        notreplayed += !agreed;
        release(pass, k);
        // Memory ran short of a whole group: the plan no longer holds, and
        // the rest of the pass is the main thread's. So it is when most
        // groups hold ties of different records (-N on numbers with leading
        // zeros, say): the workers would only double the work.
        if (left - fifo.leftbeforemark() != g.nruns || notreplayed > replayed + 1) {
            workers.stop();
            while (fifo.leftbeforemark() != 1) mergegroup(runs, current, in, out, capacity);
            break;
        }
    }
    reportcounts();
    return true;
}
