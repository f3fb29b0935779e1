// The worker threads of a pass on threads, and what they share with the main
// thread: the groups (or pieces) they merge, each with its hand-back, and
// the calls by which a group goes from one thread to the other (pass.h
// says who does what).
#ifndef TARVO_TARVO_THREADS_WORKERS_H
#define TARVO_TARVO_THREADS_WORKERS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/defs.h"
#include "platform/stream.h"
#include "tarvo/threads/crew.h"

// A group's runs are fewer than 32 (heapsize); a length of 255 or more is
// noted as 255 and kept in full in longlengths.
const Int mostruns = 32;
const uint8_t longmark = 255;

// What a worker hands back about the records of one run of its group, in
// run order (the order it wrote them): their lengths and, in a piece of the
// last pass, their ranks (the classes of equal records, counted from the
// piece's first record in the order written, a record that compares equal
// to the one written before it sharing its class) as the differences from
// the rank before, 7 bits a byte, low bits first.
struct RunHandBack {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> longlengths;
    std::vector<uint8_t> ranks;
};

// What a hand-back holds a record but for long lengths and ranks of 128
// or more: a length and a tag, and in a piece of the last pass a rank.
inline long handbackbytes(bool piece) {
    return piece ? 3 : 2;
}

enum GroupState { planned, taken, merged, failed };

class PieceOrder;

// One group of a pass, or one piece of the last pass's single group: the
// part of each of its runs it merges, and what the worker that took it found.
struct Group {
    Int nruns;
    std::vector<Offset> bounds;  // run i's part is [bounds[2i], bounds[2i+1])
    Offset begin;                // where its bytes go in the new file
    Offset end;
    GroupState state = planned;
    // The run of every record in the order written; in a piece, the order
    // one thread's merge takes them once PieceOrder has worked it out.
    std::vector<uint8_t> tags;
    std::vector<RunHandBack> runs;
    bool writefailed = false;  // a write into the new file failed
    long held = 0;             // what its hand-back holds of the pass's bound
    long spare = 0;            // of that, what the worker has not used yet
    // The bytes a record its plan counts with, where the cut found its
    // records shorter than the pass's estimate says (0: the estimate).
    Offset perrecord = 0;
};

// Whether run i has nothing in g (a piece may hold nothing of a run), and
// whether no run has anything: known from the plan, before any worker.
inline bool emptypart(const Group &g, Int i) {
    return g.bounds[2 * size_t(i)] == g.bounds[2 * size_t(i) + 1];
}
inline bool emptygroup(const Group &g) {
    for (Int i = 0; i < g.nruns; i++)
        if (!emptypart(g, i)) return false;
    return true;
}

// What the workers of one pass share with the main thread.
struct Pass {
    Int capacity;      // the buffers' size
    Int heapcapacity;  // the heap of buffers' capacity
    int outfd;         // the new file, written with pwrite
    Int estimate;      // the estimate the workers start from
    Long budget;       // the memory budget each worker starts with
    std::vector<Group> groups;
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;      // the next group a worker takes
    size_t skipped = 0;   // groups before next that no worker took
    size_t replayed = 0;  // groups the main thread is done with
    size_t ahead = 0;     // how far beyond replayed a worker may take groups
    std::atomic<bool> stop{false};
    bool onegroup = false;              // the pieces of the last pass's one group
    std::shared_ptr<PieceOrder> order;  // theirs (handback.h)
    std::atomic<bool> lost{false};      // the pass will not be taken: no more work
    std::atomic<int> ties{0};           // groups given up for ties of different records
    // What the threads hold at once (the workers' buffers and hand-backs,
    // the main thread's captured trace) stays within bound bytes.
    long bound = 0;
    long basehold = 0;  // what the main thread holds for the pass's life
    std::atomic<long> held{0};
    std::atomic<long> peak{0};
    int running = 0;  // worker threads
    int starved = 0;  // workers waiting for the bound to have room
    int merging = 0;  // workers that hold a group
    int growing = 0;  // of them, those whose hand-back waits for room to grow
};

// Takes bytes from what the threads of pass may hold; false, with nothing
// taken, when that would pass the bound.
bool hold(Pass &pass, long bytes);
// Gives back bytes taken by hold.
void letgo(Pass &pass, long bytes);
// Frees the hand-back of group g and gives back what it held.
void forget(Pass &pass, Group &g);

// Bytes a worker gathers before it writes them out.
const long workerblock = 128 * 1024;
// A worker's stack: what its merge needs with room to spare (no record is
// held on it), and little enough that eight of them fit where an address
// space limit is tight.
const size_t workerstack = 512 * 1024;

// Waits until a worker is done with group k; false when no worker will be.
bool waitfor(Pass &pass, size_t k);

// The main thread is done with group k: its hand-back goes, and the workers
// may take a group further on.
void release(Pass &pass, size_t k);

// The main thread needs group k: the workers may take groups as far as k
// (the bound still decides what they hold).
void widen(Pass &pass, size_t k);

// What one worker thread is started with.
struct WorkerStart {
    Pass *pass;
    InStream *in;
};

// The worker threads of one pass, one for each of streams (each its own
// read stream of the read side), taking the groups of pass in order. Each
// runs on a stack of workerstack bytes, with every signal blocked from its
// first instruction, at its creator's nice value plus a few steps. They
// stop (each at its next refill at the latest) and are joined when this goes,
// also when a fatal end unwinds the main thread, and before the program ends
// (crew.h).
class Workers {
  public:
    Workers(Pass &pass, std::vector<std::unique_ptr<InStream> > &streams);
    ~Workers() { stop(); }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // The threads that could be started (fewer than asked when the system
    // refuses one).
    size_t count() const { return crew.threads.size(); }
    // Stops and joins them; more calls do nothing.
    void stop();

  private:
    std::vector<WorkerStart> starts;  // what each thread was started with
    Crew crew;
};

#endif
