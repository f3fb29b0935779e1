// The merge passes on several threads; who does what is in groups.h.
#include "tarvo/groups.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "platform/cpus.h"
#include "platform/memory.h"
#include "search/search.h"
#include "tarvo/intermediate.h"
#include "tarvo/pieces.h"
#include "tarvo/replay.h"
#include "tarvo/workers.h"

GroupCounts groupcounts;
// A pass runs on threads only when the budget holds a whole group of buffers
// of the largest kind many times over, so that the memory checks of the
// replay come out as they do for one thread. What the groups in the
// workers' hands may hold at once (their buffers and hand-backs) sets how
// many there may be: the whole program stays within about twice the budget
// of one thread. The last pass is cut in pieces of about piecebytes bytes
// when it holds at least that many.
ThreadLimits threadlimits = {4L * 1024 * 1024, 4L * 1024 * 1024, 2L * 1024 * 1024};

namespace {

const int mostthreads = 8;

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
    fprintf(
        stderr,
        "groups: replayed %d, worker gave up %d, replay disagreed %d, last passes %d (%.3f s)\n",
        groupcounts.replayed, groupcounts.gaveup, groupcounts.disagreed, groupcounts.lastpasses,
        at);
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
    long pergroup = long(nruns) * buffersizes(capacity).budget +
                    long(3 * groupbytes / recordlengthestimate) + workerblock;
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

void startpass(Pass &pass, const RunHeap &current, const OutStream &out, Int capacity,
               size_t workers) {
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
    // The replay holds the pieces that some run has not left yet, and a
    // load may reach a piece or two beyond them: workers may go that much
    // further (and the replay gives up rather than wait for more).
    startpass(pass, current, out, capacity, streams.size() + 3);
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

bool mergegroupsonthreads(Runs &runs, RunHeap &current, InStream &in, OutStream &out,
                          Int capacity) {
    FifoWithMark &fifo = runs.bounds;
    Int nruns = Int(fifo.leftbeforemark() - 1);
    if (current.capacity() > mostruns) return false;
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
        bool merged = waitfor(pass, k);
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
