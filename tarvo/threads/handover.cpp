// The runs handed over to the loader threads: their holders, their merge on
// a loader and the order in which their buffers run dry; see handover.h.
#include "tarvo/threads/handover.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/memory.h"
#include "search/search.h"
#include "tarvo/circle.h"
#include "tarvo/merge.h"
#include "tarvo/threads/loader.h"

namespace {

// The order in which buffers run dry: that of their greatest records, by the
// heap's comparison.
bool runsdryfirst(const InputBuffer *a, const InputBuffer *b) {
    const Record &x = a->greatest(), &y = b->greatest();
    if (x.key != y.key) return x.key < y.key;
    return lessbeyondprefix(x.key, a->line(x), b->line(y));
}

// Neither runs dry before the other.
bool tie(const InputBuffer *a, const InputBuffer *b) {
    return !runsdryfirst(a, b) && !runsdryfirst(b, a);
}

// The buffers of left (in the order they run dry) from first on that tie
// with it, their greatest records comparing equal: end, past the last.
size_t tiesend(const std::vector<const InputBuffer *> &left, size_t first) {
    size_t end = first + 1;
    while (end < left.size() && tie(left[first], left[end])) end++;
    return end;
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
    auto put = [&](const char *bytes, size_t n) {
        if (job.writefailed) return;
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
    };
    CircleLooks looks;
    while (!heap.isempty()) {
        Line record = takeleast(*heap.lines[0].buffer);
        size_t n = size_t(record.plen[nfields]);
        put(reinterpret_cast<const char *>(record.start), n);
        job.lastlength = Int(n);
        HeapEntry<LoadBuffer> e = heap.extract();
        if (e.buffer->isempty()) {
            size_t at =
                size_t(std::find(job.held.begin(), job.held.end(), e.buffer) - job.held.begin());
            std::unique_lock<std::mutex> locked(loads.lock);
            job.dry.push_back(at);
            // The loaders may cut the refill of that buffer at once.
            bool more = false;
            if (loads.planjob == &job) {
                toldsizes(loads);
                more = loads.cancut();
            }
            locked.unlock();
            if (more) loads.wakeloaders();
            loads.toready.notify_one();
            continue;
        }
        heap.insert(entryof(e.buffer));
        if (!looks.due()) continue;
        Circle<LoadBuffer> c = findcircle(heap, record, e.key, ~size_t(0));
        looks.looked(c.turns != 0);
        if (c.turns == 0) continue;
        goround(heap, c);
        for (size_t k = c.turns * c.length; k > 0; k--)
            put(reinterpret_cast<const char *>(record.start), n);
    }
    if (!job.writefailed && used != 0) job.writefailed = !writeat(fd, block, used, at);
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

}  // namespace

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
    loads.unwritten -= job.bytes;
    bool more = loads.cancut();
    locked.unlock();
    if (more) loads.wakeloaders();
    loads.toready.notify_one();
    locked.lock();
}

std::vector<Int> tiedsizes(const std::vector<const InputBuffer *> &left) {
    std::vector<Int> sizes;
    sizes.reserve(left.size());
    for (size_t first = 0; first < left.size();) {
        size_t end = tiesend(left, first);
        Int size = left[first]->heapsize;
        for (size_t i = first + 1; i < end; i++)
            if (left[i]->heapsize != size) size = 0;
        sizes.insert(sizes.end(), end - first, size);
        first = end;
    }
    return sizes;
}

std::vector<const InputBuffer *> leftin(const InputHeap &current) {
    std::vector<const InputBuffer *> left;
    for (Int i = 0; i < current.size(); i++) left.push_back(current.at(i));
    std::sort(left.begin(), left.end(), runsdryfirst);
    return left;
}

std::vector<Int> handedsizes(Loads &l, size_t from) {
    if (from >= l.sizes.size()) return std::vector<Int>();
    return std::vector<Int>(l.sizes.begin() + long(from), l.sizes.end());
}

void toldsizes(Loads &l) {
    const RunJob &job = *l.planjob;
    for (size_t i = 0; i < l.plan.size(); i++) {
        size_t j = l.planfrom + i;
        if (j >= job.dry.size()) break;
        if (l.plan[i] != 0) continue;
        l.plan[i] = job.sizes[job.dry[j]];
        l.told++;
    }
}

namespace {

// Whether the file, whose end is at end with the runs in flight, and its
// disk have room for those runs, the next two of bytes each and
// loaderlimits.sparebytes: under the process's file-size limit and within
// what the disk has free.
bool roomtospare(int fd, Offset end, Offset unwritten, Offset bytes) {
    Offset need = 2 * bytes + loaderlimits.sparebytes;
    struct rlimit size;
    if (getrlimit(RLIMIT_FSIZE, &size) != 0) return false;
    if (size.rlim_cur != RLIM_INFINITY && Offset(size.rlim_cur) < end + need) return false;
    struct statvfs disk;
    if (fstatvfs(fd, &disk) != 0) return false;
    return Offset(disk.f_bavail) * Offset(disk.f_frsize) >= unwritten + need;
}

// Whether the run of bytes may go to a loader. One thread's writes fill a
// disk, or reach the file-size limit, in the order of the file and fail at
// a block of their own; loaders writing runs side by side would fail
// elsewhere. So runs are handed over only while there is room to spare for
// all they write: once there is not, none is handed over again, and those
// in flight are written before the main thread writes on, as one thread
// would.
bool roomforrun(Loads &l, OutStream &file, Offset bytes) {
    std::unique_lock<std::mutex> locked(l.lock);
    if (!l.shortroom)
        l.shortroom = !roomtospare(file.fd(), Offset(file.tellp()), l.unwritten, bytes);
    if (l.shortroom) l.toready.wait(locked, [&] { return l.merging == 0; });
    return !l.shortroom;
}

}  // namespace

bool Loader::handover(InputHeap &current, OutStream &file) {
    Loads &l = *loads;
    Int size = current.size();
    if (l.crew.threads.size() < 2 || size == 0) {
        l.lasthanded = false;
        return false;
    }
    Offset bytes = 0;
    for (Int i = 0; i < size; i++) bytes += current.at(i)->bytesleft();
    if (!roomforrun(l, file, bytes)) return l.lasthanded = false;
    std::vector<size_t> holders;
    holders.reserve(size_t(size));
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
    job->bytes = bytes;
    job->fd = file.fd();
    job->holders = holders;
    job->dry.reserve(size_t(size));
    // Before the buffers give their records up: their greatest records tell.
    l.sure = sureplaces(l.order);
    l.sizes = tiedsizes(l.order);
    // The main thread's own fill starts from the bytes that the last load it
    // took carried over, which stand in the arrays of the buffer that took
    // it: those may be about to go to a holder, which a loader loads again
    // once the run is merged, maybe before the main thread's next fill.
    InputPlace &input = InputBuffer::input;
    if (input.carrylen != 0 && input.carry != l.carried) {
        memcpy(l.carried, input.carry, size_t(input.carrylen));
        input.carry = l.carried;
    }
    for (Int i = 0; job->entries && i < size; i++) {
        InputBuffer *b = current.at(i);
        LoadBuffer *h = l.slots[holders[size_t(i)]].buffer.get();
        h->takeover(*b);
        job->entries[i] = entryof(h);
        job->held.push_back(h);
        job->sizes.push_back(b->heapsize);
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
    // The main thread's writes go on after the run in the blocks of one
    // thread's, should it write again.
    if (!fdbufof(file)->skipto(job->at + bytes)) file.setstate(std::ios::badbit);
    // The plan of the refills, cut where buffers of different sizes tie,
    // goes on past them: the merge tells their sizes.
    std::vector<Int> sizes = handedsizes(l, 0);
    bool extended;
    {
        std::lock_guard<std::mutex> locked(l.lock);
        extended = !l.paused;
        if (extended) {
            l.plan.swap(sizes);
            l.planjob = l.job;
            l.planfrom = 0;
            toldsizes(l);
        }
        l.unwritten += bytes;
        // Runs merged are done with (their refills are over): what is kept
        // is the runs in flight, each holding a holder.
        size_t kept = 0;
        for (size_t i = 0; i < l.jobs.size(); i++) {
            if (!l.jobs[i]->done) {
                l.jobs[kept++] = std::move(l.jobs[i]);
                continue;
            }
            l.writefailed = l.writefailed || l.jobs[i]->writefailed;
            l.nextjob--;
        }
        l.jobs.resize(kept);
        l.jobs.push_back(std::move(job));
        loadcounts.mostkept = std::max(loadcounts.mostkept, long(l.jobs.size()));
        l.merging++;
    }
    // The run to merge, and the loads the plan went on to.
    l.wakeloaders(extended);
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

void Loader::finish(OutStream &file) {
    Loads &l = *loads;
    if (l.crew.threads.empty()) return;
    std::unique_lock<std::mutex> locked(l.lock);
    l.toready.wait(locked, [&] { return l.merging == 0; });
    bool failed = l.writefailed;
    l.writefailed = false;
    for (const auto &job : l.jobs) failed = failed || job->writefailed;
    if (failed) file.setstate(std::ios::badbit);
    if (l.lasthanded && !l.jobs.empty()) lastrecordlength = l.jobs.back()->lastlength;
    l.jobs.clear();
    l.nextjob = 0;
}
