// The next loads of a group's run buffers cut ahead; the design is in
// prefetch.h.
#include "tarvo/threads/prefetch.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "lib/lib.h"
#include "platform/cpus.h"
#include "platform/memory.h"
#include "platform/tassert.h"
#include "search/search.h"
#include "tarvo/threads/crew.h"
#include "tarvo/threads/loader.h"

namespace {

const int mosthelpers = 2;
const size_t wakebatch = 4;
// A helper's stack: a cut and a sort hold no record on it.
const size_t helperstack = 256 * 1024;
// Under an address-space limit, room for the mappings the program makes
// outside its memory budget.
const long addressslack = 4L * 1024 * 1024;

// The helpers that fit beside loads of held bytes: the main thread keeps
// room for all one thread would take (what its budget has left), and what
// the helpers map comes on top.
int helpersfor(int wanted, long held) {
    long room = addressroom() - freememory() - held - addressslack;
    long fit = room < 0 ? 0 : room / long(helperstack);
    return wanted < fit ? wanted : int(fit);
}

enum LoadState {
    idle,     // nothing asked
    asked,    // waiting for a helper
    cutting,  // a helper cuts it
    ready,    // cut, for the main thread to take
    refused   // the buffer's own refill settles it
};

// The next load of one buffer of the group.
struct Next {
    const RunBuffer *owner;
    Int heap;
    std::unique_ptr<RunAhead> load;  // made by the helper that first cuts it
    RunPlace place;
    LoadState state = idle;
    bool queued = false;  // in Ahead::asks (maybe no longer asked)
};

}  // namespace

// What the helpers share with the main thread.
struct Ahead {
    int fd;
    Int capacity;
    std::vector<Next> next;
    // The loads asked for, in order: a ring with room for one entry for
    // each of next (at most that many are queued), so that the main thread
    // allocates nothing while it holds the lock.
    std::vector<size_t> asks;
    size_t askfirst = 0;
    size_t asked = 0;
    std::mutex lock;
    std::condition_variable toask;   // the helpers wait on it
    std::condition_variable toload;  // the main thread waits on it
    bool stop = false;
    Crew crew;
};

namespace {

void haltahead(void *owner) {
    Ahead &a = *static_cast<Ahead *>(owner);
    std::lock_guard<std::mutex> locked(a.lock);
    a.stop = true;
    a.toask.notify_all();
}

void cut(Ahead &a, Next &n) {
    bool ok = false;
    try {
        if (!n.load) n.load = std::make_unique<RunAhead>(a.capacity, n.heap);
        ok = n.load->load(a.fd, n.place);
    } catch (...) {
    }
    std::lock_guard<std::mutex> locked(a.lock);
    n.state = ok ? ready : refused;
    a.toload.notify_one();
}

void *runhelper(void *arg) {
    Ahead &a = *static_cast<Ahead *>(arg);
    // Whatever would end the run ends this load instead.
    onworker = true;
    yieldtoothers();
    std::unique_lock<std::mutex> locked(a.lock);
    for (;;) {
        a.toask.wait(locked, [&] { return a.stop || a.asked != 0; });
        if (a.stop) break;
        Next &n = a.next[a.asks[a.askfirst]];
        a.askfirst = (a.askfirst + 1) % a.asks.size();
        a.asked--;
        n.queued = false;
        // Asked and taken back meanwhile.
        if (n.state != asked) continue;
        n.state = cutting;
        locked.unlock();
        cut(a, n);
        locked.lock();
    }
    return nullptr;
}

// Asks for b's load after the one it holds, unless the refill will find
// nothing. A wake-up of a sleeping thread costs the main thread more than a
// refill: the helpers are woken for a few loads at once, and a load not
// begun when it is needed is the main thread's own.
void ask(Ahead &a, size_t i, const RunBuffer &b) {
    RunPlace place = b.nextplace();
    if (b.isempty() || (place.begin == place.end && place.carrylen == 0)) return;
    std::lock_guard<std::mutex> locked(a.lock);
    Next &n = a.next[i];
    n.place = place;
    n.state = asked;
    // A load the main thread took back is still in the queue, where the
    // helpers had no processor since: it keeps its place there.
    if (n.queued) return;
    n.queued = true;
    a.asks[(a.askfirst + a.asked) % a.asks.size()] = i;
    if (++a.asked == wakebatch) a.toask.notify_one();
}

}  // namespace

Prefetch::Prefetch(const RunHeap &current, int fd, Int capacity)
    : ahead(std::make_unique<Ahead>()) {
    Ahead &a = *ahead;
    int n = usablecpus(mosthelpers + 1) - 1;
    if (n < 1 || recordslookahead() || current.isempty()) return;
    if (loaderlimits.threads != 0)
        n = loaderlimits.threads < mosthelpers ? loaderlimits.threads : mosthelpers;
    a.fd = fd;
    a.capacity = capacity;
    // Counted before anything is taken: where the helpers do not fit, the
    // group's merge takes not a byte more than one thread's.
    long held = 0;
    Int served = 0;
    for (; served < current.size(); served++) {
        long more = LoadBuffer::bytesfor(capacity, current.at(served)->heapsize);
        if (held + more > loaderlimits.loadbytes) break;
        held += more;
    }
    n = helpersfor(n, held);
    if (served == 0 || n == 0) return;
    a.next.reserve(size_t(served));
    a.asks.resize(size_t(served));
    for (Int i = 0; i < served; i++)
        a.next.push_back(Next{current.at(i), current.at(i)->heapsize, nullptr, RunPlace{}, idle});
    a.crew.halt = haltahead;
    a.crew.owner = &a;
    // Nothing to allocate once a thread runs: a fatal end would find it
    // running and not yet watched.
    a.crew.threads.reserve(size_t(n));
    for (int i = 0; i < n; i++) {
        if (!addthread(a.crew, runhelper, &a, helperstack)) break;
    }
    if (a.crew.threads.empty()) return;
    watchcrew(a.crew);
    for (size_t i = 0; i < a.next.size(); i++) ask(a, i, *a.next[i].owner);
    std::lock_guard<std::mutex> locked(a.lock);
    a.toask.notify_all();
}

Prefetch::~Prefetch() {
    stopcrew(ahead->crew);
}

void Prefetch::refill(RunBuffer &b) {
    Ahead &a = *ahead;
    size_t i = 0;
    while (i < a.next.size() && a.next[i].owner != &b) i++;
    if (a.crew.threads.empty() || i == a.next.size()) {
        b.refill();
        return;
    }
    Next &n = a.next[i];
    bool take;
    {
        std::unique_lock<std::mutex> locked(a.lock);
        // Not begun: the main thread's own refill costs no more than waiting.
        if (n.state == asked) n.state = idle;
        a.toload.wait(locked, [&] { return n.state != cutting; });
        take = n.state == ready;
        n.state = idle;
    }
    if (take)
        b.takeahead(*n.load);
    else
        b.refill();
    ask(a, i, b);
}
