// The run flow; the order of its calls is in runflow.h.
#include "tarvo/runflow.h"

#include <memory>
#include <utility>

#include "mergep/mergep.h"
#include "sbuffer/sbuffer.h"
#include "tarvo/intermediate.h"
#include "tarvo/merge.h"
#include "tarvo/passes.h"
#include "tarvo/runs.h"

namespace {

// Fills first until the input is exhausted, memory allows no further buffer
// or the heap is full. Returns whether the whole input is now in memory.
bool fillfirstheap(std::istream *in, InputHeap &first, Int capacity) {
    for (;;) {
        std::unique_ptr<InputBuffer> b = std::make_unique<InputBuffer>(in, capacity);
        bool last = b->lastbuffer;
        bool room = last || b->enoughmemory();
        // A buffer that found nothing left to read goes at once.
        if (!b->isempty()) first.insert(std::move(b));
        if (last) return true;
        if (!room || first.isfull()) return false;
    }
}

void sortexternally(Runs &runs, std::istream *in, Int capacity, InputHeap &first,
                    InputHeap &second, std::ostream *out) {
    ownintermediates();
    makeintermediate(runs, in, capacity, first, second);
    while (runs.bounds.leftbeforemark() > 2) mergepass(runs);
    copyintermediate(*out, runs.bounds.content()[runs.bounds.leftbeforemark() - 1]);
}

}  // namespace

void runsort(std::istream *in, std::ostream *out) {
    InputHeap first(heapsize);
    InputHeap second(heapsize);
    // The run boundaries and their checks take some 160 KB: on the free
    // store, so that a small stack limit still sorts. Not value-initialised
    // (make_unique would zero it all): every entry is written before it is
    // read, and the pages of a sort that stays in memory are never touched.
    std::unique_ptr<Runs> runs(new Runs);
    InputBuffer::startinput();
    Int capacity = choosebuffersize(1, "Not enough memory for a sort buffer");
    if (fillfirstheap(in, first, capacity))
        mergetooutput(first, *out);
    else
        sortexternally(*runs, in, capacity, first, second, out);
}
