// The worker threads of a pass: each merges whole groups as one thread
// would, noting for the main thread what it needs to replay them.
#include "tarvo/threads/workers.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "compare/compare.h"
#include "lib/lib.h"
#include "platform/cpus.h"
#include "platform/memory.h"
#include "platform/tassert.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"

namespace {

// The output of one worker's group: blocks of records written with pwrite at
// their place in the new file.
class GroupOutput {
  public:
    GroupOutput(int fd, Offset at) : fd(fd), at(at) { block.reserve(workerblock); }
    void add(const CHAR *bytes, long n) {
        if (long(block.size()) + n > workerblock) flush();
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
    LastRecord()
        : bytes(allocateplain<CHAR>(32768)), bounds(allocateplain<Int>(fieldsinrecordsize + 1)) {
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
    g.runs.resize(size_t(g.nruns));
    std::vector<uint32_t> lastrank(size_t(g.nruns), 0);
    uint32_t rank = 0;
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
        if (!equal && !g.tags.empty()) rank++;
        g.tags.push_back(uint8_t(b->run));
        RunHandBack &hand = g.runs[size_t(b->run)];
        for (uint32_t d = rank - lastrank[size_t(b->run)];; d >>= 7) {
            hand.ranks.push_back(uint8_t(d < 128 ? d : (d & 127) | 128));
            if (d < 128) break;
        }
        lastrank[size_t(b->run)] = rank;
        if (equal && b->run != lastrun) g.crossties = true;
        lastrun = b->run;
        hand.lengths.push_back(n < longmark ? uint8_t(n) : longmark);
        if (n >= longmark) hand.longlengths.push_back(uint16_t(n));
        last.set(record, key);
        if (b->isempty()) last.keepcopy();
        std::unique_ptr<RunBuffer> dry = heap.settleleast();
        if (!dry) continue;
        if (pass.stop.load(std::memory_order_relaxed)) throw WorkerFailure();
        dry->refill();
        if (!dry->isempty()) heap.insert(std::move(dry));
    }
    if (!g.tags.empty()) g.classes = rank + 1;
    output.flush();
}

// Takes the next group when it is no further ahead than allowed; null when
// the pass is over or stopped.
Group *takegroup(Pass &pass) {
    std::unique_lock<std::mutex> hold(pass.lock);
    pass.changed.wait(hold, [&] {
        return pass.stop || pass.next >= pass.groups.size() ||
               pass.next < pass.replayed + pass.ahead;
    });
    if (pass.stop || pass.next >= pass.groups.size()) return nullptr;
    Group *g = &pass.groups[pass.next++];
    g->state = taken;
    return g;
}

void handback(Pass &pass, Group &g, bool ok) {
    std::lock_guard<std::mutex> hold(pass.lock);
    if (!ok) {
        g.forget();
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
    // The main thread's replay is the pass's critical path.
    yieldtoothers();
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

}  // namespace

// Waits until a worker is done with g; false when no worker will be.
bool waitfor(Pass &pass, size_t k) {
    std::unique_lock<std::mutex> hold(pass.lock);
    const Group &g = pass.groups[k];
    pass.changed.wait(hold, [&] { return g.state == merged || g.state == failed || pass.stop; });
    return g.state == merged;
}

// The main thread is done with group k: its hand-back goes, and the workers
// may take a group further on.
void release(Pass &pass, size_t k) {
    std::lock_guard<std::mutex> hold(pass.lock);
    Group &g = pass.groups[k];
    g.forget();
    pass.replayed = k + 1;
    pass.changed.notify_all();
}

Workers::Workers(Pass &pass, std::vector<std::unique_ptr<InStream> > &streams) : pass(pass) {
    shareallocator();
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

void Workers::stop() {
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

void Workers::stopall() {
    if (running) running->stop();
}

Workers *Workers::running = nullptr;
