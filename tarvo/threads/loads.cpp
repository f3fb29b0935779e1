// The loader threads of run generation and the loads they cut ahead; the
// design is in loader.h.
#include "tarvo/threads/loader.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "lib/lib.h"
#include "platform/cpus.h"
#include "platform/memory.h"
#include "platform/tassert.h"
#include "platform/threads.h"
#include "search/search.h"
#include "tarvo/merge.h"

namespace {

// Threads beside the main thread: the loads of a run are cut one after the
// other (each starts where the one before ended) and sorted side by side,
// and runs merged whole; a few keep up with the main thread.
const int mostloaders = 3;
// Bytes a thread gathers of a run before it writes them.
const long runblock = 128 * 1024;
// Work the main thread hands out before it wakes a sleeping thread.
const int wakebatch = 4;
// A loader's stack: a cut, a sort and a merge hold no record on it.
const size_t loaderstack = 256 * 1024;
// Under an address-space limit, room for the mappings the program makes
// outside its memory budget.
const long addressslack = 4L * 1024 * 1024;

enum SlotState {
    empty,     // free for the next load to cut, or to hold a run
    busy,      // a loader cuts or sorts it
    ready,     // cut and sorted, for the main thread to take
    unusable,  // met the end of the input, an odd load or a failure
    holding    // holds records of a run handed over
};

struct Slot {
    std::unique_ptr<LoadBuffer> buffer;  // made by a loader when it starts
    SlotState state = empty;
};

// A run handed over: its heap as the main thread left it, over the holders
// that took its buffers' records, and where its bytes go.
struct RunJob {
    HeapEntry<LoadBuffer> *entries;  // malloc'ed, size of them
    Int size;
    std::vector<size_t> holders;     // their slots
    std::vector<LoadBuffer *> held;  // the holders, in the heap's order of storage
    std::vector<size_t> dry;         // those places, in the order the holders ran dry
    Offset at;
    int fd;  // the intermediate file
    bool done = false;
    bool writefailed = false;
    Int lastlength = 0;
    ~RunJob() { free(entries); }
};

}  // namespace

struct Loads;

// What one loader thread is started with.
struct LoaderStart {
    Loads *loads;
    char *block;  // runblock bytes for the runs it merges
};

// What the loaders share with the main thread. The loads from taken to
// nextcut - 1 stand in the slots cutorder names, in order; those of the
// current plan are runfirst on, the k-th for a buffer of plan[k - runfirst]
// records.
struct Loads {
    std::istream *in;
    Int capacity;
    Int places;
    std::vector<Slot> slots;
    std::vector<size_t> freeslots;  // slots with a buffer, free
    size_t made = 0;                // slots whose buffer a loader makes or made
    size_t settled = 0;             // of those, made or refused
    std::deque<size_t> cutorder;
    std::vector<char *> blocks;  // one per thread, runblock bytes
    std::vector<LoaderStart> starts;
    std::vector<Int> plan;
    std::mutex lock;
    std::condition_variable towork;   // the loaders wait on it for work
    std::condition_variable toready;  // the main thread waits on it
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
    bool blocked = false;  // a load was unusable: no more are cut this plan
    bool stop = false;
    int unwoken = 0;                             // loads freed since the loaders were last woken
    std::vector<std::unique_ptr<RunJob> > jobs;  // runs handed over, in order
    size_t nextjob = 0;                          // the next one to merge
    int merging = 0;                             // runs handed over not yet merged
    std::vector<pthread_t> threads;
    // The main thread's: the buffers of the run in the order of their
    // refills, those of a run handed over, and how far they went.
    std::vector<const InputBuffer *> order;
    size_t refilled = 0;
    bool lasthanded = false;
    // Of a run handed over: its buffers in the heap's order of storage (the
    // holders'), where each one of order stands there, whether its place in
    // order is sure (else the merge tells it), and the run.
    bool handing = false;
    std::vector<std::unique_ptr<InputBuffer> > handed;
    std::vector<const InputBuffer *> stored;
    std::vector<size_t> storedat;
    std::vector<bool> sure;
    RunJob *job = nullptr;

    bool cancut() const {
        return !paused && !blocked && !cutting && nextcut < runfirst + plan.size() &&
               !freeslots.empty();
    }
};

namespace {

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

// Writes n bytes at offset at of fd, as many calls as it takes.
bool writeat(int fd, const char *bytes, size_t n, Offset at) {
    while (n != 0) {
        ssize_t w = pwrite(fd, bytes, n, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

// The merge of a run handed over, as the main thread's own merge of it
// goes (writeleast): the same steps of the same heap. Each holder that runs
// dry is told to the main thread, whose refills follow that order.
void mergerun(Loads &loads, RunJob &job, char *block) {
    int fd = job.fd;
    Heap<HeapEntry<LoadBuffer> > heap(job.entries, job.size);
    heap.nlines = job.size;
    Offset at = job.at;
    size_t used = 0;
    while (!heap.isempty()) {
        Line record = takeleast(*heap.lines[0].buffer);
        size_t n = size_t(record.plen[nfields]);
        const char *bytes = reinterpret_cast<const char *>(record.start);
        if (!job.writefailed) {
            if (used + n > size_t(runblock)) {
                job.writefailed = !writeat(fd, block, used, at);
                at += Offset(used);
                used = 0;
            }
            if (n > size_t(runblock)) {
                job.writefailed = job.writefailed || !writeat(fd, bytes, n, at);
                at += Offset(n);
            } else {
                memcpy(block + used, bytes, n);
                used += n;
            }
        }
        job.lastlength = Int(n);
        HeapEntry<LoadBuffer> e = heap.extract();
        if (e.buffer->isempty()) {
            size_t at =
                size_t(std::find(job.held.begin(), job.held.end(), e.buffer) - job.held.begin());
            std::lock_guard<std::mutex> locked(loads.lock);
            job.dry.push_back(at);
            loads.toready.notify_one();
            continue;
        }
        e.key = e.buffer->least().key;
        heap.insert(e);
    }
    if (!job.writefailed && used != 0) job.writefailed = !writeat(fd, block, used, at);
}

// Merges the next run handed over; its holders are free again after.
void takerun(Loads &loads, std::unique_lock<std::mutex> &locked, char *block) {
    RunJob &job = *loads.jobs[loads.nextjob++];
    locked.unlock();
    mergerun(loads, job, block);
    free(job.entries);
    job.entries = nullptr;
    locked.lock();
    for (size_t at : job.holders) {
        loads.slots[at].state = empty;
        loads.freeslots.push_back(at);
    }
    job.done = true;
    loads.merging--;
    if (loads.cancut()) loads.towork.notify_one();
    loads.toready.notify_one();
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
        // The main thread waits for loads; the runs only at the end.
        loads.towork.wait(locked, [&] {
            return loads.stop || loads.cancut() || loads.nextjob < loads.jobs.size();
        });
        if (loads.stop) break;
        if (loads.cancut())
            makeload(loads, locked);
        else
            takerun(loads, locked, start.block);
    }
    return nullptr;
}

// The order in which buffers run dry: that of their greatest records, by the
// heap's comparison.
bool runsdryfirst(const InputBuffer *a, const InputBuffer *b) {
    const Record &x = a->greatest(), &y = b->greatest();
    if (x.key != y.key) return x.key < y.key;
    return lessbeyondprefix(x.key, a->line(x), b->line(y));
}

bool tie(const InputBuffer *a, const InputBuffer *b) {
    return !runsdryfirst(a, b) && !runsdryfirst(b, a);
}

// The buffers of left from first on that tie with it (their greatest
// records compare equal): end, past the last of them.
size_t tiesend(const std::vector<const InputBuffer *> &left, size_t first) {
    size_t end = first + 1;
    while (end < left.size() && tie(left[first], left[end])) end++;
    return end;
}

// For each of left, in the order of its refills: whether its place there
// is sure as far as anything but the bytes goes (buffers that tie are alike
// in the records they take and the memory they hold).
std::vector<bool> sureplaces(const std::vector<const InputBuffer *> &left) {
    std::vector<bool> sure(left.size(), true);
    for (size_t first = 0; first < left.size();) {
        size_t end = tiesend(left, first);
        for (size_t i = first + 1; i < end; i++)
            if (left[i]->heapsize != left[first]->heapsize ||
                left[i]->budgeted() != left[first]->budgeted())
                for (size_t j = first; j < end; j++) sure[j] = false;
        first = end;
    }
    return sure;
}

// The records the loads of left's refills are cut for, in order, as far as
// they are known: where buffers of different sizes tie, which one comes is
// open, and so is where the load after it begins (a load cut for another
// size would mostly be thrown away). The main thread fills that one itself.
std::vector<Int> cutsizes(const std::vector<const InputBuffer *> &left) {
    std::vector<Int> sizes;
    for (size_t first = 0; first < left.size();) {
        size_t end = tiesend(left, first);
        for (size_t i = first + 1; i < end; i++)
            if (left[i]->heapsize != left[first]->heapsize) return sizes;
        for (size_t i = first; i < end; i++) sizes.push_back(left[i]->heapsize);
        first = end;
    }
    return sizes;
}

// The buffers of current in the order of their refills.
std::vector<const InputBuffer *> leftin(const InputHeap &current) {
    std::vector<const InputBuffer *> left;
    for (Int i = 0; i < current.size(); i++) left.push_back(current.at(i));
    std::sort(left.begin(), left.end(), runsdryfirst);
    return left;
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

Loader *runningloader = nullptr;
// What ended the program before: the merge workers of the pass, when there
// are any; stopped after these.
void (*stopbefore)() = nullptr;

}  // namespace

LoadCounts loadcounts;
// What the loads made ahead and the holders of runs handed over hold at once
// (their byte arrays and record places): 6 MB, some three runs of 32 KB
// buffers, which keeps run generation below the peak of the merge passes.
LoaderLimits loaderlimits = {0, 6L * 1024 * 1024};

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
    // The arrays of buffers and loads change hands: each holds the most.
    for (Int i = 0; i < first.size(); i++)
        if (!first.at(i)->makeroom(places)) return;
    l.slots.resize(size_t(slots));
    shareallocator();
    l.starts.reserve(size_t(n));
    for (int i = 0; i < n; i++) {
        char *block = allocateplain<char>(runblock);
        if (!block) break;
        l.blocks.push_back(block);
        l.starts.push_back(LoaderStart{&l, block});
        pthread_t t;
        if (!startthread(&t, runloader, &l.starts.back(), loaderstack)) break;
        l.threads.push_back(t);
    }
    runningloader = this;
    stopbefore = beforeend;
    beforeend = stopall;
    // The loaders make every slot's buffer before anything else.
    std::unique_lock<std::mutex> locked(l.lock);
    if (!l.threads.empty()) l.toready.wait(locked, [&] { return l.settled == l.slots.size(); });
}

Loader::~Loader() {
    stop();
    for (char *block : loads->blocks) free(block);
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
        beforeend = stopbefore;
    }
}

void Loader::stopall() {
    if (runningloader) runningloader->stop();
    if (beforeend != stopall && beforeend) beforeend();
}

// Pauses the loaders once they are done with what they cut, and gives the
// input back to the main thread as it stands after load k - 1, the last one
// taken: the bytes that loads k on read go back before what is left.
void Loader::giveback(size_t k) {
    Loads &l = *loads;
    std::unique_lock<std::mutex> locked(l.lock);
    if (l.paused) return;
    l.paused = true;
    l.toready.wait(locked, [&] { return l.working == 0; });
    std::vector<CHAR> back;
    for (size_t at : l.cutorder) {
        Slot &s = l.slots[at];
        if (s.buffer)
            back.insert(back.end(), s.buffer->readbytes(),
                        s.buffer->readbytes() + s.buffer->readcount());
        s.state = empty;
        l.freeslots.push_back(at);
    }
    l.cutorder.clear();
    InputPlace &place = l.place;
    back.insert(back.end(), place.back.begin() + long(place.backat), place.back.end());
    InputBuffer::input.back = std::move(back);
    InputBuffer::input.backat = 0;
    l.nextcut = l.taken = k;
}

// The loaders go on with loads cut for sizes (those of the buffers still to
// be refilled, in that order, as far as it is known), with the input where
// the main thread left it.
void Loader::plan(std::vector<Int> sizes) {
    Loads &l = *loads;
    std::lock_guard<std::mutex> locked(l.lock);
    l.plan = std::move(sizes);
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
    l.towork.notify_all();
}

void Loader::startrun(const InputHeap &current) {
    Loads &l = *loads;
    if (l.threads.empty()) return;
    l.order = leftin(current);
    l.refilled = 0;
    plan(cutsizes(l.order));
}

bool Loader::handover(InputHeap &current, OutStream &file) {
    Loads &l = *loads;
    Int size = current.size();
    if (l.threads.size() < 2 || size == 0) {
        l.lasthanded = false;
        return false;
    }
    std::vector<size_t> holders;
    {
        // Runs in flight give their holders back.
        std::unique_lock<std::mutex> locked(l.lock);
        l.toready.wait(locked,
                       [&] { return l.freeslots.size() >= size_t(size) || l.merging == 0; });
        if (l.freeslots.size() < size_t(size)) return l.lasthanded = false;
        for (Int i = 0; i < size; i++) {
            holders.push_back(l.freeslots.back());
            l.freeslots.pop_back();
            l.slots[holders.back()].state = holding;
        }
    }
    auto job = std::make_unique<RunJob>();
    job->entries = allocateplain<HeapEntry<LoadBuffer> >(size);
    job->size = size;
    job->at = Offset(file.tellp());
    job->fd = file.fd();
    job->holders = holders;
    job->dry.reserve(size_t(size));
    // Before the buffers give their records up: their greatest records tell.
    l.sure = sureplaces(l.order);
    Offset bytes = 0;
    for (Int i = 0; job->entries && i < size; i++) {
        InputBuffer *b = current.at(i);
        LoadBuffer *h = l.slots[holders[size_t(i)]].buffer.get();
        bytes += b->bytesleft();
        h->takeover(*b);
        job->entries[i] = HeapEntry<LoadBuffer>{current.keyat(i), h};
        job->held.push_back(h);
    }
    if (!job->entries) {
        std::lock_guard<std::mutex> locked(l.lock);
        for (size_t at : holders) {
            l.slots[at].state = empty;
            l.freeslots.push_back(at);
        }
        return l.lasthanded = false;
    }
    // The buffers, now empty, come back in the order of their refills.
    l.handed = current.release();
    l.stored.clear();
    for (const auto &b : l.handed) l.stored.push_back(b.get());
    l.storedat.clear();
    for (const InputBuffer *b : l.order)
        l.storedat.push_back(
            size_t(std::find(l.stored.begin(), l.stored.end(), b) - l.stored.begin()));
    l.handing = true;
    l.job = job.get();
    file.seekp(std::streamoff(job->at + bytes));
    {
        std::lock_guard<std::mutex> locked(l.lock);
        l.jobs.push_back(std::move(job));
        l.merging++;
        l.towork.notify_one();
    }
    loadcounts.handed++;
    l.lasthanded = true;
    return true;
}

std::unique_ptr<InputBuffer> Loader::refillnext() {
    Loads &l = *loads;
    if (l.refilled >= l.order.size()) {
        l.handing = false;
        l.handed.clear();
        return nullptr;
    }
    size_t j = l.refilled++;
    size_t at = l.storedat[j];
    if (!l.sure[j]) {
        // Which of buffers that tie ran dry first, the merge tells.
        std::unique_lock<std::mutex> locked(l.lock);
        l.toready.wait(locked, [&] { return l.job->dry.size() > j; });
        at = l.job->dry[j];
    }
    return std::move(l.handed[at]);
}

// The sizes of the loads left of a run handed over, from its place from on,
// as far as they are known: sure, or told by the merge.
std::vector<Int> Loader::handedsizes(size_t from) {
    Loads &l = *loads;
    std::vector<Int> sizes;
    std::lock_guard<std::mutex> locked(l.lock);
    for (size_t j = from; j < l.order.size(); j++) {
        if (l.sure[j])
            sizes.push_back(l.order[j]->heapsize);
        else if (j < l.job->dry.size())
            sizes.push_back(l.stored[l.job->dry[j]]->heapsize);
        else
            break;
    }
    return sizes;
}

void Loader::fill(InputBuffer &b, const InputHeap &current) {
    Loads &l = *loads;
    if (l.threads.empty()) {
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
        if (l.cancut()) l.towork.notify_one();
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
                if (l.cancut() && ++l.unwoken >= wakebatch) {
                    l.towork.notify_one();
                    l.unwoken = 0;
                }
                // A plan that ended at a tie goes on from the buffer that came.
                bool planned = l.taken < l.runfirst + l.plan.size();
                locked.unlock();
                if (!planned) plan(handedrun ? handedsizes(l.refilled) : cutsizes(leftin(current)));
                return;
            }
            loadcounts.refused++;
        }
    }
    if (locked.owns_lock()) locked.unlock();
    giveback(k);
    loadcounts.own++;
    b.fill();
    // The refills left: the rest of the run handed over (whose buffers are
    // empty: their order was settled when it went, or the merge tells it),
    // or the buffers still in current.
    plan(handedrun ? handedsizes(l.refilled) : cutsizes(leftin(current)));
}

void Loader::finish(OutStream &file) {
    Loads &l = *loads;
    if (l.threads.empty()) return;
    std::unique_lock<std::mutex> locked(l.lock);
    l.toready.wait(locked, [&] { return l.merging == 0; });
    bool failed = false;
    for (const auto &job : l.jobs) failed = failed || job->writefailed;
    if (failed) file.setstate(std::ios::badbit);
    if (l.lasthanded && !l.jobs.empty()) lastrecordlength = l.jobs.back()->lastlength;
    l.jobs.clear();
    l.nextjob = 0;
}
