// The run flow; the order of its calls is in runflow.h.
#include "tarvo/runflow.h"

#include "mergep/mergep.h"
#include "sbuffer/sbuffer.h"
#include "tarvo/intermediate.h"
#include "tarvo/merge.h"
#include "tarvo/runs.h"

namespace {

// Fills first until the input is exhausted, memory allows no further buffer
// or the heap is full. Returns whether the whole input is now in memory.
bool fillfirstheap(std::istream *in, Heap<InputBuffer *> &first, Int capacity) {
    for (;;) {
        InputBuffer *b = new InputBuffer(in, capacity);
        bool last = b->lastbuffer;
        bool room = last || b->enoughmemory();
        if (!b->isempty())
            first.insert(b);
        else
            delete b;  // nothing was left to read
        if (last) return true;
        if (!room || first.isfull()) return false;
    }
}

void sortexternally(FifoWithMark &fifo, Heap<InputBuffer *> &first, Heap<InputBuffer *> &second,
                    std::ostream *out) {
    ownintermediates();
    makeintermediate(fifo, first, second);
    while (fifo.leftbeforemark() > 2) mergepass(fifo);
    copyintermediate(*out, fifo.content()[fifo.leftbeforemark() - 1]);
}

}  // namespace

void runsort(std::istream *in, std::ostream *out) {
    Heap<InputBuffer *> first(heapsize);
    Heap<InputBuffer *> second(heapsize);
    FifoWithMark fifo;
    InputBuffer::carry = nullptr;
    Int capacity = choosebuffersize(1, "Not enough memory for a sort buffer");
    if (fillfirstheap(in, first, capacity))
        mergetooutput(first, *out);
    else
        sortexternally(fifo, first, second, out);
}
