// Records out of heaps of sort buffers, and the sizing of the buffers.
#include "tarvo/merge.h"

#include <iostream>

#include "lib/lib.h"
#include "search/search.h"

using std::cerr;

void mergetooutput(InputHeap &heap, std::ostream &stream) {
    // A buffer that runs dry is destroyed at once.
    while (!heap.isempty()) writeleast(heap, stream, nullptr);
    checkwritten(stream);
}

Int choosebuffersize(Int nbuffers, const char *failure) {
    Int capacity = normalbufsize;
    while (!enoughmemory(capacity, nbuffers)) {
        capacity = Int(Long(3) * capacity / 4);
        if (capacity == 0) cerr << failure << amen;
    }
    return capacity;
}
