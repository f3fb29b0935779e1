// A merge pass: the groups in order, each replayed from the workers' merge
// or merged here.
#include "tarvo/passes.h"

#include "lib/lib.h"
#include "platform/stream.h"
#include "sbuffer/sbuffer.h"
#include "tarvo/intermediate.h"
#include "tarvo/merge.h"
#include "tarvo/threads/pass.h"
#include "tarvo/threads/release.h"

void mergepass(Runs &runs) {
    FifoWithMark &fifo = runs.bounds;
    RunHeap current(heapsize);
    readbackintermediate();
    InStream in;
    openintermediate(in, intermediateread);
    OutStream out;
    createintermediate(out);
    runs.startfile();
    Int capacity = choosebuffersize(2, "not enough memory for merging");
    {
        // The workers are joined before the file is closed.
        PassOnThreads threads(runs, current, in, out, capacity);
        do
            if (!threads.replaynext(runs, out)) mergegroup(runs, current, in, out, capacity);
        while (fifo.leftbeforemark() != 1);
    }
    endfile(fifo, out);
    if (!in.good()) readerror();
    closeandremove(in, intermediateread);
}
