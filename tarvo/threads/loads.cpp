// The loader threads of run generation and the loads they cut ahead; the
// design is in loader.h.
#include "tarvo/threads/loads.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/cpus.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/tassert.h"
#include "sbuffer/radix.h"
#include "search/search.h"
#include "tarvo/threads/crew.h"
#include "tarvo/threads/handover.h"
#include "tarvo/threads/loader.h"

namespace {

// Threads beside the main thread: the loads of a run are cut one after the
// other (each starts where the one before ended) and sorted side by side,
// and runs merged whole; a few keep up with the main thread.
const int mostloaders = 3;
// Work the main thread hands out before it wakes a sleeping thread.
const int wakebatch = 4;
// A loader's stack: a cut, a sort and a merge hold no record on it.
const size_t loaderstack = 256 * 1024;
// How long a loader with nothing to do looks for work before it sleeps.
// Work comes in bursts (the loads of a run, the refills a tie held back),
// often within microseconds of the last: a loader woken from sleep costs the
// thread that wakes it a system call and itself tens of microseconds where
// an idle processor must be woken first. Looking costs only the loader's own
// processor, which it yields meanwhile, and loaders run below the main
// thread.
const auto lookforwork = std::chrono::microseconds(30);
// Under an address-space limit, room for the mappings the program makes
// outside its memory budget.
const long addressslack = 4L * 1024 * 1024;

// Cuts the next load into a free slot from the input (the loader holds it),
// then sorts it.
void makeload(Loads &loads, std::unique_lock<std::mutex> &locked) {
    size_t k = loads.nextcut++;
    size_t at = loads.freeslots.back();
    loads.freeslots.pop_back();
    loads.cutorder.push_back(at);
    Slot &s = loads.slots[at];
    Int heap = loads.plan[k - loads.runfirst];
    loads.cutting = true;
    loads.working++;
    s.state = busy;
    locked.unlock();
    bool usable = false;
    try {
        usable = s.buffer->load(loads.place, heap) == LoadBuffer::taken;
    } catch (...) {
    }
    locked.lock();
    loads.cutting = false;
    if (usable) {
        // Threads are woken with the lock let go: woken under it, they
        // would only wait for it again.
        bool more = loads.cancut();
        locked.unlock();
        if (more) loads.wakeloaders();
        try {
            s.buffer->sort();
        } catch (...) {
            usable = false;
        }
        locked.lock();
    }
    if (!usable) loads.blocked = true;
    s.state = usable ? ready : unusable;
    loads.working--;
    locked.unlock();
    loads.toready.notify_one();
    locked.lock();
}

// Makes the buffers of the slots not yet made, with the others; a slot whose
// buffer cannot be had is never used.
void makeslots(Loads &loads, std::unique_lock<std::mutex> &locked) {
    while (loads.made < loads.slots.size()) {
        size_t at = loads.made++;
        locked.unlock();
        std::unique_ptr<LoadBuffer> b;
        try {
            b = std::make_unique<LoadBuffer>(loads.in, loads.capacity, loads.places);
        } catch (...) {
        }
        locked.lock();
        loads.slots[at].buffer = std::move(b);
        if (loads.slots[at].buffer) loads.freeslots.push_back(at);
        if (++loads.settled == loads.slots.size()) loads.toready.notify_one();
    }
}

// Work for a loader: a load to cut or a run to merge; or the loaders stop.
bool haswork(const Loads &l) {
    return l.stop || l.cancut() || l.nextjob < l.jobs.size();
}

// Returns, with locked held again, once there is work or the loaders stop;
// the main thread waits for loads, the runs only at the end.
void awaitwork(Loads &l, std::unique_lock<std::mutex> &locked) {
    if (haswork(l)) return;
    unsigned seen = l.news.load(std::memory_order_acquire);
    locked.unlock();
    auto until = std::chrono::steady_clock::now() + lookforwork;
    while (l.news.load(std::memory_order_acquire) == seen &&
           std::chrono::steady_clock::now() < until)
        sched_yield();
    locked.lock();
    l.towork.wait(locked, [&] { return haswork(l); });
}

void *runloader(void *arg) {
    LoaderStart start = *static_cast<LoaderStart *>(arg);
    Loads &loads = *start.loads;
    // Whatever would end the run ends this load instead, and the main
    // thread meets it where one thread does.
    onworker = true;
    yieldtoothers();
    std::unique_lock<std::mutex> locked(loads.lock);
    makeslots(loads, locked);
    for (;;) {
        awaitwork(loads, locked);
        if (loads.stop) break;
        if (loads.cancut())
            makeload(loads, locked);
        else
            takerun(loads, locked, start.block);
    }
    locked.unlock();
    releasesortroom();
    return nullptr;
}

// The records the loads of left's refills are cut for, in order, as far as
// they are known: where buffers of different sizes tie, which one comes is
// open, and so is where the load after it begins (a load cut for another
// size would mostly be thrown away). The main thread fills that one itself,
// unless the run went to a loader, whose merge tells it (handedsizes).
std::vector<Int> cutsizes(const std::vector<const InputBuffer *> &left) {
    std::vector<Int> sizes = tiedsizes(left);
    sizes.resize(size_t(std::find(sizes.begin(), sizes.end(), 0) - sizes.begin()));
    return sizes;
}

// The loaders that may run beside the main thread: none where one thread
// must cut, and fewer where the address space is short.
int loadersfor(long loadbytes) {
    int n = usablecpus(mostloaders + 1) - 1;
    if (n < 1 || recordslookahead()) return 0;
    if (loaderlimits.threads != 0) n = loaderlimits.threads;
    long room = addressroom() - freememory() - loadbytes - addressslack;
    long fit = room < 0 ? 0 : room / (long(loaderstack) + runblock);
    return n < fit ? n : int(fit);
}

// Pauses the loaders once they are done with what they cut, and gives the
// input back to the main thread as it stands after load k - 1, the last one
// taken: the bytes that loads k on read go back before what is left.
void giveback(Loads &l, size_t k) {
    std::unique_lock<std::mutex> locked(l.lock);
    if (l.paused) return;
    l.paused = true;
    l.toready.wait(locked, [&] { return l.working == 0; });
    // Paused, with no load being cut, the loaders touch neither the loads
    // cut nor the place until the main thread plans again: their bytes are
    // gathered without the lock, which a failed allocation would otherwise
    // find held when the end of the run halts the loaders.
    locked.unlock();
    std::vector<CHAR> back;
    for (size_t i = 0; i < l.cutorder.size(); i++) {
        const Slot &s = l.slots[l.cutorder[i]];
        if (s.buffer)
            back.insert(back.end(), s.buffer->readbytes(),
                        s.buffer->readbytes() + s.buffer->readcount());
    }
    InputPlace &place = l.place;
    back.insert(back.end(), place.back.begin() + long(place.backat), place.back.end());
    InputBuffer::input.back = std::move(back);
    InputBuffer::input.backat = 0;
    locked.lock();
    for (size_t i = 0; i < l.cutorder.size(); i++) {
        l.slots[l.cutorder[i]].state = empty;
        l.freeslots.push_back(l.cutorder[i]);
    }
    l.cutorder.clear();
    l.nextcut = l.taken = k;
}

// The loaders go on with loads cut for sizes (those of the buffers still to
// be refilled, in that order, as far as it is known; of a run handed over,
// job, from its refill from on), with the input where the main thread left
// it.
void plan(Loads &l, std::vector<Int> sizes, const RunJob *job, size_t from) {
    std::lock_guard<std::mutex> locked(l.lock);
    l.plan = std::move(sizes);
    l.planjob = job;
    l.planfrom = from;
    if (job) toldsizes(l);
    l.runfirst = l.nextcut;
    if (l.paused) {
        // Nothing is left to load once the input ended with no bytes over.
        const InputPlace &input = InputBuffer::input;
        if (l.plan.empty() || (input.ended && input.carrylen == 0 && input.back.empty())) return;
        // The main thread keeps where the input stood until a load is taken.
        l.place = std::move(InputBuffer::input);
        InputBuffer::input.back.clear();
        InputBuffer::input.backat = 0;
        l.paused = false;
        l.blocked = false;
    }
    l.wakeloaders(true);
}

// The refills left: the rest of the run handed over (whose buffers are
// empty: their order was settled when it went, or the merge tells it), or
// the buffers still in current.
void replan(Loads &l, bool handedrun, const InputHeap &current) {
    if (handedrun)
        plan(l, handedsizes(l, l.refilled), l.job, l.refilled);
    else
        plan(l, cutsizes(leftin(current)), nullptr, 0);
}

// The loaders stop once the input they read ahead is given back. At a
// fatal end for want of memory the bytes may find no room (the new handler
// is gone by then, and the failure would end the program a second time, by
// an exception): they are not needed any more, and the loaders stop all the
// same.
void haltloaders(void *owner) {
    Loads &l = *static_cast<Loads *>(owner);
    try {
        giveback(l, l.taken);
    } catch (const std::bad_alloc &) {
    }
    std::lock_guard<std::mutex> locked(l.lock);
    l.stop = true;
    l.wakeloaders(true);
}

}  // namespace

LoadCounts loadcounts;
// What the loads made ahead and the holders of runs handed over hold at once
// (their byte arrays and record places): 6 MB, some three runs of 32 KB
// buffers, which keeps run generation below the peak of the merge passes.
LoaderLimits loaderlimits = {0, 6L * 1024 * 1024, 8L * 1024 * 1024};

Loader::Loader(std::istream *in, Int capacity, const InputHeap &first)
    : loads(std::make_unique<Loads>()) {
    Loads &l = *loads;
    l.in = in;
    l.capacity = capacity;
    // No buffer is made after the first run's: none takes more records.
    Int places = 1;
    for (Int i = 0; i < first.size(); i++) places = std::max(places, first.at(i)->heapsize);
    l.places = places;
    long slots = loaderlimits.loadbytes / LoadBuffer::bytesfor(capacity, places);
    if (slots > 3 * first.size()) slots = 3 * first.size();
    if (slots < 2) return;
    int n = loadersfor(slots * LoadBuffer::bytesfor(capacity, places));
    if (n == 0) return;
    // The loaders read the input in turn: its read block is made here, where
    // a refusal leaves the main thread alone. Refused on a loader, it would
    // leave the stream failed, and the main thread's next read with it.
    FdBuf *input = fdbufof(*in);
    if (input && !input->prepareread()) return;
    // The arrays of buffers and loads change hands: each holds the most.
    for (Int i = 0; i < first.size(); i++)
        if (!first.at(i)->makeroom(places)) return;
    l.carried = allocateplain<CHAR>(capacity);
    if (!l.carried) return;
    l.slots.resize(size_t(slots));
    l.freeslots.reserve(size_t(slots));
    l.cutorder.ring.resize(size_t(slots));
    l.jobs.reserve(size_t(slots) + 1);
    shareallocator();
    // Nothing to allocate once a thread runs: a fatal end would find it
    // running and not yet watched.
    l.starts.reserve(size_t(n));
    l.blocks.reserve(size_t(n));
    l.crew.threads.reserve(size_t(n));
    l.crew.halt = haltloaders;
    l.crew.owner = &l;
    for (int i = 0; i < n; i++) {
        char *block = allocateplain<char>(runblock);
        if (!block) break;
        l.blocks.push_back(block);
        l.starts.push_back(LoaderStart{&l, block});
        if (!addthread(l.crew, runloader, &l.starts.back(), loaderstack)) break;
    }
    watchcrew(l.crew);
    // The loaders make every slot's buffer before anything else.
    std::unique_lock<std::mutex> locked(l.lock);
    if (l.crew.threads.empty()) return;
    l.toready.wait(locked, [&] { return l.settled == l.slots.size(); });
    // Where too few buffers could be had, the main thread goes on alone: with
    // none, no load would ever be cut for it to wait for.
    bool few = l.freeslots.size() < 2;
    locked.unlock();
    if (few) stopcrew(l.crew);
}

Loader::~Loader() {
    stopcrew(loads->crew);
    loadcounts.told += loads->told;
    for (char *block : loads->blocks) free(block);
    free(loads->carried);
}

void Loader::startrun(const InputHeap &current) {
    Loads &l = *loads;
    if (l.crew.threads.empty()) return;
    l.order = leftin(current);
    l.refilled = 0;
    plan(l, cutsizes(l.order), nullptr, 0);
}

void Loader::fill(InputBuffer &b, const InputHeap &current) {
    Loads &l = *loads;
    if (l.crew.threads.empty()) {
        b.fill();
        return;
    }
    std::unique_lock<std::mutex> locked(l.lock);
    size_t k = l.taken;
    bool handedrun = l.handing;
    if (!l.paused) {
        // Load k is cut, or will be, unless it is beyond the plan or a load
        // before it was unusable. Loaders woken only now and then must be
        // woken before the main thread waits for them.
        if (l.cancut()) l.wakeloaders();
        l.toready.wait(locked, [&] {
            bool cut = k < l.nextcut;
            SlotState state = cut ? l.slots[l.cutorder.front()].state : empty;
            return (cut && (state == ready || state == unusable)) ||
                   (!cut && (l.blocked || k >= l.runfirst + l.plan.size()));
        });
        if (k < l.nextcut && l.slots[l.cutorder.front()].state == ready) {
            size_t at = l.cutorder.front();
            locked.unlock();
            if (b.takeload(*l.slots[at].buffer)) {
                locked.lock();
                l.cutorder.pop_front();
                l.slots[at].state = empty;
                l.freeslots.push_back(at);
                l.taken++;
                loadcounts.taken++;
                // A wake-up of a sleeping thread costs the main thread more
                // than the load: the loaders are woken for a few at once.
                bool wake = l.cancut() && ++l.unwoken >= wakebatch;
                if (wake) l.unwoken = 0;
                // A plan that ended at a tie goes on from the buffer that came.
                bool planned = l.taken < l.runfirst + l.plan.size();
                locked.unlock();
                if (wake) l.wakeloaders();
                if (!planned) replan(l, handedrun, current);
                return;
            }
            loadcounts.refused++;
        }
    }
    if (locked.owns_lock()) locked.unlock();
    giveback(l, k);
    loadcounts.own++;
    b.fill();
    replan(l, handedrun, current);
}
