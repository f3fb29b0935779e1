#include "tarvo/runflow.h"

#include <cstdlib>
#include <iostream>

#include "lib/lib.h"
#include "mergep/mergep.h"
#include "platform/files.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"
#include "tarvo/intermediate.h"
#include "tarvo/merge.h"

using std::cerr;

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
    Offset length = fifo.content()[fifo.leftbeforemark() - 1];
    InStream final;
    openintermediate(final, intermediatewrite);
    // A copy shorter than the runs written means the file was cut behind our back.
    if (convertfrombinary(final, *out) != length) cerr << "Read error, cause unknown" << amen;
    final.close();
    deletefile(intermediatewrite);
}

}  // namespace

void runsort(std::istream *in, std::ostream *out, InStream *namedin, OutStream *namedout,
             const char *outname, bool binary) {
    Heap<InputBuffer *> first(heapsize);
    Heap<InputBuffer *> second(heapsize);
    FifoWithMark fifo;
    carry = nullptr;
    Int capacity = choosebuffersize(1, "Not enough memory for a sort buffer");
    if (fillfirstheap(in, first, capacity))
        mergetooutput(first, *out);
    else
        sortexternally(fifo, first, second, out);
    if (namedin) namedin->close();
    if (namedout) {
        namedout->close();
        if (!namedout->good()) cerr << "Write error, probably disk full" << amen;
    }
    // A last record that is only a separator is an empty record of the input,
    // not the separator that was added: taking that off would lose the record.
    if (outname && lastrecordlength != 1) fixoutputsize(outname, binary);
    exit(0);
}
