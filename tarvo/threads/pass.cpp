// The merge passes on several threads; who does what is in pass.h.
#include "tarvo/threads/pass.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "platform/cpus.h"
#include "platform/disk.h"
#include "platform/memory.h"
#include "search/search.h"
#include "tarvo/intermediate.h"
#include "tarvo/threads/handback.h"
#include "tarvo/threads/loader.h"
#include "tarvo/threads/pieces.h"
#include "tarvo/threads/replay.h"
#include "tarvo/threads/workers.h"

GroupCounts groupcounts;
// A pass runs on threads only when the budget holds a whole group of buffers
// of the largest kind many times over, so that the memory checks of the
// replay come out as they do for one thread. What the groups in the
// workers' hands are planned to hold at once (their buffers and hand-backs,
// at the estimate the pass starts with) sets how many threads there may be.
// The last pass is cut in pieces of about piecebytes bytes when it holds at
// least that many. What the threads hold at once never passes holdbytes
// (8 MB, which keeps real text below 16 MB at its peak with all the main
// thread holds): the plan leaves room for hand-backs that outgrow their
// estimate, and a worker whose group would pass it waits or gives the group
// back. Of it, tracebytes for the trace of a replay.
ThreadLimits threadlimits = {4L * 1024 * 1024, 4L * 1024 * 1024, 2L * 1024 * 1024,
                             8L * 1024 * 1024, 512L * 1024};

namespace {

const int mostthreads = 8;
// Under an address-space limit, room for the mappings that grow outside the
// memory budget (stream buffers, the C library's own) beside it.
const long addressslack = 4L * 1024 * 1024;
// What a worker maps beside what the bound counts: its stack, its read
// stream's buffer.
const long workermapping = long(workerstack) + 128 * 1024;
// The space a worker may fill ahead of the main thread is checked before
// the main thread writes beside it; this much more is kept free.
const long diskslack = 1024 * 1024;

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

// A build with -DTARVO_GROUPCOUNTS writes the counts so far to standard
// error at the end of each pass, for bench/.
void reportcounts() {
#ifdef TARVO_GROUPCOUNTS
    static auto start = std::chrono::steady_clock::now();
    double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fprintf(stderr,
            "groups: replayed %d, worker gave up %d, replay disagreed %d, last passes %d, groups "
            "in pieces %d, held at most %ld (%.3f s)\n",
            groupcounts.replayed, groupcounts.gaveup, groupcounts.disagreed, groupcounts.lastpasses,
            groupcounts.piecedgroups, groupcounts.heldpeak, at);
    fprintf(stderr, "loads: taken %ld, refused %ld, own %ld, told %ld, runs handed over %ld\n",
            loadcounts.taken, loadcounts.refused, loadcounts.own, loadcounts.told,
            loadcounts.handed);
#endif
}

// The threads a pass may use for groups of groupbytes bytes of nruns runs:
// the CPUs, and what the groups in flight may hold; fewer than 2 when the
// pass is one thread's.
int threadsfor(Offset groupbytes, Int nruns, Int capacity, bool pieces) {
    int threads = usablecpus(mostthreads);
    if (threads < 2 || recordslookahead() || freememory() < threadlimits.leastbudget) return 1;
    long pergroup = long(nruns) * buffersizes(capacity).budget +
                    long(handbackbytes(pieces) * groupbytes / recordlengthestimate) + workerblock;
    long most = threadlimits.workersmemory / pergroup;
    if (most < threads) threads = int(most);
    // Under an address-space limit the main thread keeps room for all that
    // one thread would take (what its budget has left), and what the threads
    // hold comes on top; fewer threads where that does not fit.
    long room = addressroom() - freememory() - threadlimits.holdbytes - addressslack;
    long fit = room < 0 ? 0 : room / workermapping;
    return threads < fit ? threads : int(fit);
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

void startpass(Pass &pass, Int heapcapacity, const OutStream &out, Int capacity, size_t workers) {
    pass.capacity = capacity;
    pass.heapcapacity = heapcapacity;
    pass.outfd = out.fd();
    pass.estimate = recordlengthestimate;
    pass.budget = freememory();
    pass.ahead = workers;
    pass.bound = threadlimits.holdbytes;
}

// Whether the file system of fd has room for what the main thread is about
// to write of group k and for all that workers may write meanwhile (the
// groups as far ahead as they may go), so that it fails nowhere one thread
// would not.
bool roomformain(const Pass &pass, size_t k, int fd) {
    Offset need = diskslack;
    for (size_t j = k; j < pass.groups.size() && j <= k + pass.ahead; j++)
        need += pass.groups[j].end - pass.groups[j].begin;
    return spaceonfilesystem(fd) >= need;
}

}  // namespace

PassOnThreads::PassOnThreads(Runs &runs, const RunHeap &current, InStream &in, OutStream &out,
                             Int capacity)
    : capacity(capacity), heapcapacity(current.capacity()), infd(in.fd()) {
    Int nruns = Int(runs.bounds.leftbeforemark() - 1);
    if (heapcapacity > mostruns) return;
    const Offset *points = runs.bounds.content();
    if (nruns <= heapcapacity) {
        // The last pass, its one group merged in pieces.
        startpieces(points, nruns, out);
        return;
    }
    // The groups are of about one size; the first is the largest. Where
    // whole groups would hold too much, each is merged in pieces in turn.
    int threads = threadsfor(points[heapcapacity] - points[0], heapcapacity, capacity, false);
    if (threads < 2) {
        middleinpieces = true;
        return;
    }
    std::unique_ptr<Pass> planned = std::make_unique<Pass>();
    startpass(*planned, heapcapacity, out, capacity, 0);
    plangroups(*planned, points, nruns);
    startworkers(std::move(planned), threads);
}

bool PassOnThreads::startpieces(const Offset *points, Int nruns, const OutStream &out) {
    Offset bytes = points[nruns] - points[0];
    Offset piecebytes = threadlimits.piecebytes;
    if (nruns < 2 || !splittable() || bytes < piecebytes) return false;
    int npieces = int((bytes + piecebytes - 1) / piecebytes);
    int threads = threadsfor(bytes / npieces, nruns, capacity, true);
    if (threads < 2) return false;
    if (npieces < threads) npieces = threads;
    std::unique_ptr<Pass> planned = std::make_unique<Pass>();
    startpass(*planned, heapcapacity, out, capacity, 0);
    if (!planpieces(*planned, points, nruns, npieces, infd, threadlimits.holdbytes / 2))
        return false;
    planned->onegroup = true;
    planned->order = std::make_shared<PieceOrder>(*planned, nruns);
    inpieces = true;
    agreedlast = false;
    return startworkers(std::move(planned), threads);
}

bool PassOnThreads::startworkers(std::unique_ptr<Pass> planned, int threads) {
    streams = openstreams(threads);
    if (streams.empty()) return false;
    // In the last pass the replay holds the pieces that some run has not
    // left yet, and a load usually reaches a piece or two beyond them:
    // workers may go that much further from the start, and further where a
    // load reaches further (widen).
    planned->ahead = streams.size() + (inpieces ? 3 : 0);
    hold(*planned, threadlimits.tracebytes);
    planned->basehold = threadlimits.tracebytes;
    trace.reserve(threadlimits.tracebytes + 256);
    pass = std::move(planned);
    workers = std::make_unique<Workers>(*pass, streams);
    if (workers->count() == 0) {
        workers.reset();
        return false;
    }
    reportcounts();
    return true;
}

PassOnThreads::~PassOnThreads() {
    stop();
}

void PassOnThreads::stop() {
    if (!workers) return;
    workers->stop();
    workers.reset();
    // What workers wrote beyond the main thread's bytes goes, so that the
    // file system holds what it holds for one thread.
    cutahead(pass->outfd);
    if (pass->peak > groupcounts.heldpeak) groupcounts.heldpeak = pass->peak;
    size_t taken = pass->next - pass->skipped;
    size_t used = inpieces ? (agreedlast ? taken : 0) : size_t(replayed);
    groupcounts.thrownaway += int(taken - used);
    reportcounts();
}

bool PassOnThreads::replaynext(Runs &runs, OutStream &out) {
    if (middleinpieces) return middlegroup(runs, out);
    if (!workers) return false;
    return inpieces ? replaypieces(runs, out) : earlierpass(runs, out);
}

bool PassOnThreads::replaypieces(Runs &runs, OutStream &out) {
    bool agreed =
        replaygroup(runs, *pass, 0, pass->groups.size(), out, trace, threadlimits.tracebytes);
    agreedlast = agreed;
    if (middleinpieces)
        groupcounts.piecedgroups += agreed;
    else
        groupcounts.lastpasses += agreed;
    groupcounts.disagreed += !agreed;
    // No worker may write into the file while the main thread does. With
    // little memory one thread may find more than one group there.
    stop();
    return agreed;
}

bool PassOnThreads::middlegroup(Runs &runs, OutStream &out) {
    FifoWithMark &fifo = runs.bounds;
    Int left = Int(fifo.leftbeforemark() - 1);
    Int nruns = left < heapcapacity ? left : heapcapacity;
    const Offset *points = fifo.content();
    // The main thread writes nothing while the workers write the group, but
    // the end of the group before may still wait in its block of output:
    // the disk must hold both, so that it fails where one thread's does.
    // A group that will not go in pieces (ties of different records among
    // the samples, say) or whose replay does not agree tells of the groups
    // after it: the rest of the pass is the main thread's.
    Offset need = points[nruns] - points[0] + diskslack;
    middleinpieces = spaceonfilesystem(out.fd()) >= need && startpieces(points, nruns, out);
    if (!middleinpieces) return false;
    middleinpieces = replaypieces(runs, out);
    return middleinpieces;
}

bool PassOnThreads::earlierpass(Runs &runs, OutStream &out) {
    FifoWithMark &fifo = runs.bounds;
    // The driver merged the group before. When memory ran short of a whole
    // group, the plan no longer holds, and the rest of the pass is the main
    // thread's. So it is when most groups hold ties of different records
    // (-N on numbers with leading zeros, say): the workers would only double
    // the work.
    if (next > 0 && driverhad) {
        if (leftbefore - fifo.leftbeforemark() != pass->groups[next - 1].nruns ||
            notreplayed > replayed + 1) {
            stop();
            return false;
        }
    }
    if (next >= pass->groups.size()) {
        stop();
        return false;
    }
    size_t k = next++;
    leftbefore = fifo.leftbeforemark();
    bool merged = waitfor(*pass, k);
    bool agreed = merged && replaygroup(runs, *pass, k, k + 1, out, trace, threadlimits.tracebytes);
    groupcounts.replayed += agreed;
    groupcounts.gaveup += !merged;
    groupcounts.disagreed += merged && !agreed;
    replayed += agreed;
    notreplayed += !agreed;
    bool writefailed = pass->groups[k].writefailed;
    release(*pass, k);
    driverhad = !agreed;
    // Workers found that the pass will not be taken: the rest is the main
    // thread's at once.
    if (!agreed && pass->lost) stop();
    // The main thread writes the group: where a worker's write failed, or
    // where the disk may not hold what workers write beside it, the rest of
    // the pass is its own, on the disk as one thread leaves it.
    if (!agreed && (writefailed || !roomformain(*pass, k, pass->outfd))) stop();
    return agreed;
}
