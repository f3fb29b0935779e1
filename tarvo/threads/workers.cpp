// The worker threads of a pass: each merges whole groups as one thread
// would, noting for the main thread what it needs to replay them.
#include "tarvo/threads/workers.h"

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
#include "tarvo/circle.h"
#include "tarvo/merge.h"
#include "tarvo/threads/handback.h"

namespace {

// A write into the new file failed (the disk is full, say).
struct WriteFailure {};
// Two records compare equal but differ, or leave out of order: the replay
// cannot follow.
struct Tie {};

// The output of one worker's group: blocks of records written with pwrite at
// their place in the new file.
class GroupOutput {
  public:
    GroupOutput(int fd, Offset at)
        : fd(fd), at(at), block(size_t(workerblock + FdBuf::shortcopy)) {}
    // The record's bytes lie in a sort buffer, which keeps spare bytes after
    // its own for a short record's copy of one length (FdBuf::copyrecord).
    void add(const CHAR *bytes, long n) {
        if (used + n > workerblock) flush();
        FdBuf::copyrecord(block.data() + used, reinterpret_cast<const char *>(bytes), n);
        used += n;
    }
    // Throws WriteFailure when a write fails: the main thread then writes
    // the group itself and meets the failure where one thread would.
    void flush() {
        const char *p = block.data();
        size_t left = size_t(used);
        while (left > 0) {
            ssize_t n = pwrite(fd, p, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw WriteFailure();
            p += n;
            left -= size_t(n);
            at += n;
        }
        used = 0;
    }

  private:
    int fd;
    Offset at;
    std::vector<char> block;  // workerblock bytes, and room for a short copy
    long used = 0;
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

// The estimate a worker sizes its buffers by: the pass's, but never so
// small that short records fill its record places with thousands each. The
// bytes a worker hands back do not depend on how its runs were loaded, only
// what it holds does.
const Int leastworkerestimate = 32;
Int bufferestimate(const Pass &pass) {
    return pass.estimate > leastworkerestimate ? pass.estimate : leastworkerestimate;
}

// What group g is planned to hold while a worker merges it: its buffers,
// the block of output and the record kept last, and a hand-back of about
// handbackbytes a record at the pass's estimate. On the worker, whose
// estimate stands at bufferestimate.
long buffersfor(const Pass &pass, const Group &g) {
    // What a buffer allocates, not what the budget counts for it (a record
    // place there counts 8 bytes).
    BufferSizes sizes = buffersizes(pass.capacity);
    long perbuffer = long(sizes.allocated) * long(sizeof(Record)) +
                     long(sizes.lenlen) * long(sizeof(Int)) + pass.capacity +
                     long(sizeof(RunBuffer));
    return long(g.nruns) * perbuffer + workerblock + 32768;
}
long recordsin(const Pass &pass, const Group &g, Offset bytes) {
    return long(bytes / (g.perrecord > 0 ? g.perrecord : pass.estimate)) + 16;
}
long plannedfor(const Pass &pass, const Group &g) {
    return buffersfor(pass, g) + handbackbytes(pass.onegroup) * recordsin(pass, g, g.end - g.begin);
}

// Takes bytes for a hand-back that outgrew its plan, waiting for them while
// another worker merges a group without waiting itself: its buffers come
// back when it is done, and no worker takes a new group meanwhile. False,
// with nothing taken, when none does: then only the main thread can free
// some, and it may be waiting for this very group.
bool holdtogrow(Pass &pass, long bytes) {
    if (hold(pass, bytes)) return true;
    std::unique_lock<std::mutex> locked(pass.lock);
    pass.growing++;
    bool got;
    while (!(got = hold(pass, bytes)) && !pass.stop && !pass.lost && pass.merging > pass.growing)
        pass.changed.wait(locked);
    pass.growing--;
    pass.changed.notify_all();
    return got;
}

// Makes room in v for more items, a quarter more at a time (a plan that
// fell a little short asks the bound for little more), from what g's plan
// keeps spare and, beyond it, held for g's hand-back; throws WorkerFailure
// when the bound will not have it.
template <class T>
void growforone(Pass &pass, Group &g, std::vector<T> &v) {
    size_t more = v.capacity() < 256 ? 64 : v.capacity() / 4;
    long bytes = long(more * sizeof(T));
    long spare = g.spare < bytes ? g.spare : bytes;
    if (bytes > spare) {
        if (!holdtogrow(pass, bytes - spare)) throw WorkerFailure();
        g.held += bytes - spare;
    }
    g.spare -= spare;
    v.reserve(v.capacity() + more);
}

// Makes room in v for one more item (growforone); inline, since it runs
// several times for every record a worker writes and mostly finds room.
template <class T>
inline void roomforone(Pass &pass, Group &g, std::vector<T> &v) {
    if (v.size() == v.capacity()) growforone(pass, g, v);
}

// Notes in g's hand-back the record of n bytes of run that the merge wrote
// (and its rank in a piece; see workers.h).
void note(Pass &pass, Group &g, Int run, Int n, uint32_t rank, uint32_t &lastrank) {
    RunHandBack &hand = g.runs[size_t(run)];
    if (pass.onegroup) {
        for (uint32_t d = rank - lastrank;; d >>= 7) {
            roomforone(pass, g, hand.ranks);
            hand.ranks.push_back(uint8_t(d < 128 ? d : (d & 127) | 128));
            if (d < 128) break;
        }
        lastrank = rank;
    }
    roomforone(pass, g, g.tags);
    g.tags.push_back(uint8_t(run));
    roomforone(pass, g, hand.lengths);
    hand.lengths.push_back(n < longmark ? uint8_t(n) : longmark);
    if (n >= longmark) {
        roomforone(pass, g, hand.longlengths);
        hand.longlengths.push_back(uint16_t(n));
    }
}

// Makes room in v for k more items (growforone, as often as it takes).
template <class T>
void roomfor(Pass &pass, Group &g, std::vector<T> &v, size_t k) {
    while (v.capacity() - v.size() < k) growforone(pass, g, v);
}

// Notes k records of n bytes of run that repeat the one noted before them,
// from the same run: in a piece, their ranks are that record's.
void noterepeats(Pass &pass, Group &g, Int run, Int n, size_t k) {
    RunHandBack &hand = g.runs[size_t(run)];
    if (pass.onegroup) {
        roomfor(pass, g, hand.ranks, k);
        hand.ranks.insert(hand.ranks.end(), k, 0);
    }
    roomfor(pass, g, g.tags, k);
    g.tags.insert(g.tags.end(), k, uint8_t(run));
    roomfor(pass, g, hand.lengths, k);
    hand.lengths.insert(hand.lengths.end(), k, n < longmark ? uint8_t(n) : longmark);
    if (n >= longmark) {
        roomfor(pass, g, hand.longlengths, k);
        hand.longlengths.insert(hand.longlengths.end(), k, uint16_t(n));
    }
}

// In a piece, the records of b that follow the one just written (last) and
// are the same bytes: they are written, and noted, at once. They are no
// greater than any record left, and a piece's bytes do not depend on which
// run gives equal records first, nor do its hand-back's runs: the order of
// its tags is PieceOrder's to write (handback.h). In real text, most lines
// of a sorted run repeat the one before them (empty lines, markup, code).
void takerepeats(Pass &pass, Group &g, RunBuffer &b, GroupOutput &output, LastRecord &last) {
    Int n = last.line.plen[nfields];
    size_t k = repeatsof(b, last.line, last.key);
    if (k == 0) return;
    noterepeats(pass, g, b.run, n, k);
    Line next;
    for (size_t i = 0; i < k; i++) {
        next = b.extract();
        output.add(next.start, n);
    }
    last.set(next, last.key);
}

// Notes the records of the turns of c, each of n bytes, in a whole group.
void noteturns(Pass &pass, Group &g, const Circle<RunBuffer> &c, Int n) {
    roomfor(pass, g, g.tags, c.turns * c.length);
    for (size_t t = 0; t < c.turns; t++)
        for (size_t i = 0; i < c.length; i++) g.tags.push_back(uint8_t(c.turn[i]->run));
    for (size_t i = 0; i < c.length; i++) {
        Int run = c.turn[i]->run;
        size_t k = 0;
        for (size_t j = 0; j < c.length; j++) k += c.turn[j]->run == run;
        // A run's records are noted once, at its first place in the turn.
        bool first = true;
        for (size_t j = 0; j < i; j++) first = first && c.turn[j]->run != run;
        if (!first) continue;
        RunHandBack &hand = g.runs[size_t(run)];
        k *= c.turns;
        roomfor(pass, g, hand.lengths, k);
        hand.lengths.insert(hand.lengths.end(), k, n < longmark ? uint8_t(n) : longmark);
        if (n >= longmark) {
            roomfor(pass, g, hand.longlengths, k);
            hand.longlengths.insert(hand.longlengths.end(), k, uint16_t(n));
        }
    }
}

// Merges group g as one thread would, noting each record in g's hand-back.
// Throws WorkerFailure where the replay could not follow (two records that
// compare equal but differ, records out of order) or one thread would fail.
void mergeforreplay(Pass &pass, Group &g, InStream &in) {
    // The hand-back as planned (takegroup held it, at the estimate the group
    // begins with, which the loads then revise): its tags are one a record,
    // and the rest is kept spare for the runs' lengths and ranks, which
    // share it out as they grow (how a group's records fall among its runs
    // is not known before); beyond, it holds more.
    long records = recordsin(pass, g, g.end - g.begin);
    g.tags.reserve(size_t(records));
    g.spare = (handbackbytes(pass.onegroup) - 1) * records;
    g.runs.resize(size_t(g.nruns));
    RunHeap heap(pass.heapcapacity);
    for (Int i = 0; i < g.nruns; i++) {
        if (emptypart(g, i)) continue;
        const Offset *part = &g.bounds[2 * size_t(i)];
        std::unique_ptr<RunBuffer> b = std::make_unique<RunBuffer>(&in, part, pass.capacity, true);
        b->run = i;
        heap.insert(std::move(b));
    }
    GroupOutput output(pass.outfd, g.begin);
    LastRecord last;
    std::vector<uint32_t> lastrank(size_t(g.nruns), 0);
    uint32_t rank = 0;
    // The program's own runs, where ties are alike, come in order and tie
    // only as the same bytes (SortBuffer::ownrun): one comparison tells a
    // record equal to the last.
    bool alike = ownrunsareexact();
    CircleLooks looks;
    while (!heap.isempty()) {
        RunBuffer *b = heap.least();
        uint64_t key = b->least().key;
        Line record = takeleast(*b);
        bool equal = false;
        if (last.present && key <= last.key) {
            if (key < last.key) throw Tie();
            if (alike) {
                equal = !lessthan(last.line, record);
            } else {
                if (lessthan(record, last.line)) throw Tie();
                equal = !lessthan(last.line, record);
                if (equal && !identical(last.line, record)) throw Tie();
            }
        }
        Int n = record.plen[nfields];
        output.add(record.start, n);
        if (!equal && last.present) rank++;
        note(pass, g, b->run, n, rank, lastrank[size_t(b->run)]);
        last.set(record, key);
        if (pass.onegroup && !b->isempty()) takerepeats(pass, g, *b, output, last);
        if (b->isempty()) last.keepcopy();
        std::unique_ptr<RunBuffer> dry = heap.settleleast();
        if (!dry) {
            // A piece takes its repeats without a step: no circle is left.
            if (pass.onegroup || !looks.due()) continue;
            Circle<RunBuffer> c = findcircle(heap.entries(), last.line, last.key, ~size_t(0));
            looks.looked(c.turns != 0);
            if (c.turns == 0) continue;
            noteturns(pass, g, c, n);
            goround(heap.entries(), c);
            for (size_t k = c.turns * c.length; k > 0; k--) output.add(last.line.start, n);
            continue;
        }
        if (pass.stop.load(std::memory_order_relaxed) || pass.lost.load(std::memory_order_relaxed))
            throw WorkerFailure();
        dry->refill();
        if (!dry->isempty()) heap.insert(std::move(dry));
    }
    output.flush();
}

// Takes the next group when it is no further ahead than allowed and what it
// is planned to hold fits the bound beside what is held (a group that would
// pass it alone is left to the main thread at once); null when the pass is
// over or stopped.
Group *takegroup(Pass &pass) {
    std::unique_lock<std::mutex> locked(pass.lock);
    for (;;) {
        if (pass.stop || pass.lost || pass.next >= pass.groups.size()) return nullptr;
        // A hand-back waiting for room to grow goes first.
        if (pass.next < pass.replayed + pass.ahead && pass.growing == 0) {
            Group &g = pass.groups[pass.next];
            // A piece with nothing in it is never waited for, and one that
            // the main thread gave up waiting for is its own: either may be
            // released at any moment, so no worker touches it.
            if (g.state != planned) {
                pass.next++;
                pass.skipped++;
                continue;
            }
            long planned = plannedfor(pass, g);
            if (hold(pass, planned)) {
                pass.next++;
                pass.merging++;
                g.state = taken;
                g.held = planned;
                return &g;
            }
            if (pass.held == pass.basehold) {
                pass.next++;
                g.state = failed;
                pass.changed.notify_all();
                continue;
            }
            // Until the main thread frees a hand-back.
            pass.starved++;
            pass.changed.notify_all();
            pass.changed.wait(locked);
            pass.starved--;
            continue;
        }
        pass.changed.wait(locked);
    }
}

// Fits v's room to what it holds, giving back to the bound what that frees
// (the copy is held while it is made; where the bound has no room for it, v
// stays as it is).
template <class T>
void fit(Pass &pass, Group &g, std::vector<T> &v) {
    long room = long(v.capacity() * sizeof(T)), used = long(v.size() * sizeof(T));
    if (room == used || !hold(pass, used)) return;
    v.shrink_to_fit();
    // Where the copy could not be made, v stays as it was.
    long now = long(v.capacity() * sizeof(T));
    letgo(pass, room + used - now);
    g.held += now - room;
}

// The worker is done with g: its buffers go back to the bound, and so does
// its hand-back when it failed; a hand-back kept holds no more than it
// needs while it waits for the main thread.
void handback(Pass &pass, Group &g, bool ok, bool writefailed) {
    if (ok) {
        fit(pass, g, g.tags);
        for (RunHandBack &h : g.runs) {
            fit(pass, g, h.lengths);
            fit(pass, g, h.longlengths);
            fit(pass, g, h.ranks);
        }
    }
    std::lock_guard<std::mutex> locked(pass.lock);
    long buffers = buffersfor(pass, g) + g.spare;
    letgo(pass, buffers);
    g.held -= buffers;
    g.spare = 0;
    pass.merging--;
    if (!ok) forget(pass, g);
    g.writefailed = writefailed;
    g.state = ok ? merged : failed;
    pass.changed.notify_all();
}

void work(Pass *pass, InStream *in) {
    // Signals are the main thread's (startthread blocked them all before
    // this thread began), and so is everything that ends the run.
    onworker = true;
    // The main thread's replay is the pass's critical path.
    yieldtoothers();
    setmemorybudget(pass->budget);
    for (;;) {
        recordlengthestimate = bufferestimate(*pass);
        Group *g = takegroup(*pass);
        if (!g) break;
        bool ok = true, writefailed = false, tie = false;
        try {
            mergeforreplay(*pass, *g, *in);
        } catch (const WriteFailure &) {
            ok = false;
            writefailed = true;
        } catch (const Tie &) {
            ok = false;
            tie = true;
        } catch (...) {
            ok = false;
        }
        // What will not be taken costs nothing more: in the last pass every
        // piece is needed, and a tie in the first groups of a pass, or a
        // second one, tells that most groups will hold one.
        size_t at = size_t(g - pass->groups.data());
        int ties = pass->ties += tie;
        if (!ok && (pass->onegroup || (tie && (at < pass->ahead || ties > 1)))) pass->lost = true;
        // The buffers are reckoned at the estimate the group began with.
        recordlengthestimate = bufferestimate(*pass);
        handback(*pass, *g, ok, writefailed);
        if (ok && pass->order) pass->order->carryon();
    }
}

// The workers stop at their next refill, and so do the main thread's waits.
void haltpass(void *pass) {
    Pass &p = *static_cast<Pass *>(pass);
    std::lock_guard<std::mutex> locked(p.lock);
    p.stop = true;
    p.changed.notify_all();
}

void *startwork(void *start) {
    WorkerStart *s = static_cast<WorkerStart *>(start);
    work(s->pass, s->in);
    return nullptr;
}

}  // namespace

// Waits until a worker is done with g; false when no worker will be.
bool waitfor(Pass &pass, size_t k) {
    std::unique_lock<std::mutex> locked(pass.lock);
    Group &g = pass.groups[k];
    // A group none has taken while every worker waits for memory will not
    // be taken before the main thread frees some.
    pass.changed.wait(locked, [&] {
        return g.state == merged || g.state == failed || pass.stop ||
               (g.state == planned && pass.lost) ||
               (g.state == planned && pass.starved == pass.running);
    });
    // The main thread merges it and releases it: a worker woken later must
    // not take it too.
    if (g.state == planned) g.state = failed;
    return g.state == merged;
}

void widen(Pass &pass, size_t k) {
    std::lock_guard<std::mutex> locked(pass.lock);
    if (k >= pass.replayed + pass.ahead) pass.ahead = k + 1 - pass.replayed;
    pass.changed.notify_all();
}

// The main thread is done with group k: its hand-back goes, and the workers
// may take a group further on.
void release(Pass &pass, size_t k) {
    std::lock_guard<std::mutex> locked(pass.lock);
    Group &g = pass.groups[k];
    forget(pass, g);
    pass.replayed = k + 1;
    pass.changed.notify_all();
}

bool hold(Pass &pass, long bytes) {
    long now = pass.held.load();
    do
        if (now + bytes > pass.bound) return false;
    while (!pass.held.compare_exchange_weak(now, now + bytes));
    long peak = pass.peak.load();
    while (now + bytes > peak && !pass.peak.compare_exchange_weak(peak, now + bytes)) {
    }
    return true;
}

void letgo(Pass &pass, long bytes) {
    pass.held -= bytes;
}

void forget(Pass &pass, Group &g) {
    g.tags = std::vector<uint8_t>();
    g.runs = std::vector<RunHandBack>();
    letgo(pass, g.held);
    g.held = 0;
}

Workers::Workers(Pass &pass, std::vector<std::unique_ptr<InStream> > &streams) {
    shareallocator();
    starts.reserve(streams.size());
    crew.threads.reserve(streams.size());
    crew.halt = haltpass;
    crew.owner = &pass;
    for (auto &in : streams) {
        starts.push_back(WorkerStart{&pass, in.get()});
        // Fewer threads when the system refuses one: the main thread merges
        // what none takes.
        if (!addthread(crew, startwork, &starts.back(), workerstack)) break;
    }
    std::lock_guard<std::mutex> locked(pass.lock);
    pass.running = int(crew.threads.size());
    watchcrew(crew);
}

void Workers::stop() {
    stopcrew(crew);
}
