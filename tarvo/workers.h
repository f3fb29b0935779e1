// The worker threads of a pass on threads, and what they share with the main
// thread: the groups (or pieces) they merge, each with its hand-back, and
// the calls by which a group goes from one thread to the other (groups.h
// says who does what).
#ifndef TARVO_TARVO_WORKERS_H
#define TARVO_TARVO_WORKERS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/defs.h"
#include "platform/stream.h"

// What a worker hands back about each record it wrote, in order: the run it
// came from (below 32: a group has at most heapsize runs) and whether it
// compares equal to the record before; its length in lengths, where 255
// sends to the next entry of longlengths.
const uint8_t runmask = 31;
const uint8_t equalbit = 32;
const uint8_t longmark = 255;

enum GroupState { planned, taken, merged, failed };

// One group of a pass, or one piece of the last pass's single group: the
// part of each of its runs it merges, and what the worker that took it found.
struct Group {
    Int nruns;
    std::vector<Offset> bounds;  // run i's part is [bounds[2i], bounds[2i+1])
    Offset begin;                // where its bytes go in the new file
    Offset end;
    GroupState state = planned;
    std::vector<uint8_t> tags;
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> longlengths;
    bool crossties = false;  // equal records came from different runs
};

// What the workers of one pass share with the main thread.
struct Pass {
    Int capacity;          // the buffers' size
    Int heapcapacity;      // the heap of buffers' capacity
    int outfd;             // the new file, written with pwrite
    Int estimate;          // the estimate the workers start from
    Long budget;           // the memory budget each worker starts with
    std::vector<Group> groups;
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;      // the next group a worker takes
    size_t replayed = 0;  // groups the main thread is done with
    size_t ahead = 0;     // how far beyond replayed a worker may take groups
    std::atomic<bool> stop{false};
};

// Bytes a worker gathers before it writes them out.
const long workerblock = 128 * 1024;

// Waits until a worker is done with g; false when no worker will be.
bool waitfor(Pass &pass, const Group &g);

// The main thread is done with group k: its hand-back goes, and the workers
// may take a group further on.
void release(Pass &pass, size_t k);


// The worker threads of one pass, one for each of streams (each its own
// read stream of the read side), taking the groups of pass in order. They
// stop (each at its next refill at the latest) and are joined when this goes,
// also when a fatal end unwinds the main thread, and before the program ends
// (lib.h, beforeend).
class Workers {
public:
    Workers(Pass &pass, std::vector<std::unique_ptr<InStream> > &streams);
    ~Workers() { stop(); }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // The threads that could be started (fewer than asked when the system
    // refuses one).
    size_t count() const { return threads.size(); }
    // Stops and joins them; more calls do nothing.
    void stop();

private:
    static void stopall();
    static Workers *running;

    Pass &pass;
    std::vector<std::thread> threads;
};

#endif
