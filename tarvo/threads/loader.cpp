// Run generation's loads cut ahead; the design is in loader.h.
#include "tarvo/threads/loader.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "lib/lib.h"
#include "platform/cpus.h"
#include "platform/memory.h"
#include "platform/tassert.h"
#include "platform/threads.h"
#include "search/search.h"

namespace {

// Threads beside the main thread: the loads of a run are cut one after the
// other (each starts where the one before ended), and put in order side by
// side; a few keep up with the main thread's merge.
const int mostloaders = 3;
// What the loads made ahead may hold at once, their byte arrays and record
// places: one per buffer of a run at most.
const long mostloadbytes = 4L * 1024 * 1024;
// A loader's stack: a cut and a sort hold no record on it.
const size_t loaderstack = 256 * 1024;
// Under an address-space limit, room for the mappings the program makes
// outside its memory budget.
const long addressslack = 4L * 1024 * 1024;

enum SlotState {
    empty,    // free for the next load to cut
    busy,     // a loader cuts or sorts it
    ready,    // cut and sorted, for the main thread to take
    unusable  // met the end of the input, an odd load or a failure
};

struct Slot {
    std::unique_ptr<LoadBuffer> buffer;  // made by the loader that first cuts into it
    SlotState state = empty;
};

}  // namespace

// What the loaders share with the main thread. Load k of the run generation
// stands in slots[k % slots.size()]; the loads of the current run are
// runfirst on, the k-th for a buffer of plan[k - runfirst] records.
struct Loads {
    std::istream *in;
    Int capacity;
    Int places;
    std::vector<Slot> slots;
    std::vector<Int> plan;
    std::mutex lock;
    std::condition_variable towork;   // the loaders wait on it for a load to cut
    std::condition_variable toready;  // the main thread waits on it for a load
    // The input: the cutting loader's while the loaders run (cutting says
    // which one holds it), the main thread's while they are paused (then
    // InputBuffer::input is where it stands).
    InputPlace place;
    size_t runfirst = 0;
    size_t nextcut = 0;  // the next load to cut
    size_t taken = 0;    // the next load the main thread takes
    bool cutting = false;
    int working = 0;       // loaders cutting or sorting
    bool paused = true;    // until a run starts, and after the loads went back
    bool blocked = false;  // a load was unusable: no more are cut this run
    bool stop = false;
    std::vector<pthread_t> threads;

    Slot &slot(size_t k) { return slots[k % slots.size()]; }
    bool cancut() const {
        return !paused && !blocked && !cutting && nextcut < runfirst + plan.size() &&
               nextcut - taken < slots.size();
    }
};

namespace {

// Cuts load k into s from the input (the loader holds it), then sorts it.
void makeload(Loads &loads, std::unique_lock<std::mutex> &locked) {
    size_t k = loads.nextcut++;
    Slot &s = loads.slot(k);
    Int heap = loads.plan[k - loads.runfirst];
    loads.cutting = true;
    loads.working++;
    s.state = busy;
    locked.unlock();
    bool usable = false;
    try {
        if (!s.buffer)
            s.buffer = std::make_unique<LoadBuffer>(loads.in, loads.capacity, loads.places);
        usable = s.buffer->load(loads.place, heap) == LoadBuffer::taken;
    } catch (...) {
    }
    locked.lock();
    loads.cutting = false;
    if (usable) {
        if (loads.cancut()) loads.towork.notify_one();
        locked.unlock();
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
    loads.toready.notify_one();
}

void *runloader(void *arg) {
    Loads &loads = *static_cast<Loads *>(arg);
    // Whatever would end the run ends this load instead, and the main
    // thread meets it where one thread does.
    onworker = true;
    yieldtoothers();
    std::unique_lock<std::mutex> locked(loads.lock);
    for (;;) {
        loads.towork.wait(locked, [&] { return loads.stop || loads.cancut(); });
        if (loads.stop) break;
        makeload(loads, locked);
    }
    return nullptr;
}

// The order in which a heap's buffers run dry: that of their greatest
// records, by the heap's comparison.
bool runsdryfirst(const InputBuffer *a, const InputBuffer *b) {
    const Record &x = a->greatest(), &y = b->greatest();
    if (x.key != y.key) return x.key < y.key;
    return lessbeyondprefix(x.key, a->line(x), b->line(y));
}

bool tie(const InputBuffer *a, const InputBuffer *b) {
    return !runsdryfirst(a, b) && !runsdryfirst(b, a);
}

// The loaders that may run beside the main thread: none where one thread
// must cut, and fewer where the address space is short.
int loadersfor(long loadbytes) {
    int n = usablecpus(mostloaders + 1) - 1;
    if (n < 1 || recordslookahead()) return 0;
    long room = addressroom() - freememory() - loadbytes - addressslack;
    long fit = room < 0 ? 0 : room / long(loaderstack);
    return n < fit ? n : int(fit);
}

Loader *runningloader = nullptr;

}  // namespace

LoadCounts loadcounts;

Loader::Loader(std::istream *in, Int capacity, const InputHeap &first)
    : loads(std::make_unique<Loads>()) {
    Loads &l = *loads;
    l.in = in;
    l.capacity = capacity;
    // No buffer is made after the first run's: none takes more records.
    Int places = 1;
    for (Int i = 0; i < first.size(); i++) places = std::max(places, first.at(i)->heapsize);
    l.places = places;
    long slots = mostloadbytes / LoadBuffer::bytesfor(capacity, places);
    if (slots > first.size()) slots = first.size();
    if (slots < 2) return;
    int n = loadersfor(slots * LoadBuffer::bytesfor(capacity, places));
    if (n == 0) return;
    l.slots.resize(size_t(slots));
    shareallocator();
    for (int i = 0; i < n; i++) {
        pthread_t t;
        if (!startthread(&t, runloader, &l, loaderstack)) break;
        l.threads.push_back(t);
    }
    runningloader = this;
    beforeend = stopall;
}

Loader::~Loader() {
    stop();
}

void Loader::stop() {
    Loads &l = *loads;
    if (l.threads.empty()) return;
    giveback(l.taken);
    {
        std::lock_guard<std::mutex> locked(l.lock);
        l.stop = true;
        l.towork.notify_all();
    }
    for (pthread_t t : l.threads) jointhread(t);
    l.threads.clear();
    if (runningloader == this) {
        runningloader = nullptr;
        beforeend = nullptr;
    }
}

void Loader::stopall() {
    if (runningloader) runningloader->stop();
}

// Pauses the loaders once they are done with what they hold, and gives the
// input back to the main thread as it stands after load k - 1, the last one
// taken: the bytes that loads k on read go back before what is left.
void Loader::giveback(size_t k) {
    Loads &l = *loads;
    std::unique_lock<std::mutex> locked(l.lock);
    if (l.paused) return;
    l.paused = true;
    l.toready.wait(locked, [&] { return l.working == 0; });
    std::vector<CHAR> back;
    for (size_t j = k; j < l.nextcut; j++) {
        Slot &s = l.slot(j);
        if (s.buffer)
            back.insert(back.end(), s.buffer->readbytes(),
                        s.buffer->readbytes() + s.buffer->readcount());
        s.state = empty;
    }
    InputPlace &place = l.place;
    back.insert(back.end(), place.back.begin() + long(place.backat), place.back.end());
    InputBuffer::input.back = std::move(back);
    InputBuffer::input.backat = 0;
    l.nextcut = l.taken = k;
}

// The refills left in this run are those of the buffers in current, in the
// order of their greatest records; where that order leaves open which of
// some buffers of different sizes comes next (their greatest records tie),
// the loads from there on are the main thread's, until it has refilled the
// one that came. The loaders go on with the loads that are known, with the
// input where the main thread left it.
void Loader::plan(const InputHeap &current) {
    Loads &l = *loads;
    std::vector<const InputBuffer *> buffers;
    for (Int i = 0; i < current.size(); i++) buffers.push_back(current.at(i));
    std::sort(buffers.begin(), buffers.end(), runsdryfirst);
    size_t known = 0;
    while (known < buffers.size()) {
        size_t end = known + 1;
        bool same = true;
        while (end < buffers.size() && tie(buffers[known], buffers[end])) {
            same = same && buffers[end]->heapsize == buffers[known]->heapsize;
            end++;
        }
        if (!same) break;
        known = end;
    }
    std::lock_guard<std::mutex> locked(l.lock);
    l.plan.clear();
    for (size_t i = 0; i < known; i++) l.plan.push_back(buffers[i]->heapsize);
    l.runfirst = l.nextcut;
    if (l.paused) {
        // Nothing is left to load once the input ended with no bytes over.
        const InputPlace &input = InputBuffer::input;
        if (known == 0 || (input.ended && input.carrylen == 0 && input.back.empty())) return;
        // The main thread keeps where the input stood until a load is taken.
        l.place = std::move(InputBuffer::input);
        InputBuffer::input.back.clear();
        InputBuffer::input.backat = 0;
        l.paused = false;
        l.blocked = false;
    }
    l.towork.notify_all();
}

void Loader::startrun(const InputHeap &current) {
    if (!loads->threads.empty()) plan(current);
}

void Loader::fill(InputBuffer &b, const InputHeap &current) {
    Loads &l = *loads;
    if (l.threads.empty()) {
        b.fill();
        return;
    }
    std::unique_lock<std::mutex> locked(l.lock);
    size_t k = l.taken;
    if (!l.paused) {
        Slot &s = l.slot(k);
        // Load k is cut, or will be, unless it is beyond the plan or a load
        // before it was unusable.
        l.toready.wait(locked, [&] {
            return (k < l.nextcut && (s.state == ready || s.state == unusable)) ||
                   (k >= l.nextcut && (l.blocked || k >= l.runfirst + l.plan.size()));
        });
        if (k < l.nextcut && s.state == ready) {
            locked.unlock();
            if (b.takeload(*s.buffer)) {
                locked.lock();
                s.state = empty;
                l.taken++;
                loadcounts.taken++;
                if (l.cancut()) l.towork.notify_one();
                return;
            }
            loadcounts.refused++;
        }
    }
    if (locked.owns_lock()) locked.unlock();
    giveback(k);
    loadcounts.own++;
    b.fill();
    plan(current);
}
