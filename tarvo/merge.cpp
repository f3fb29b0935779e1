// Records out of heaps of sort buffers, and the sizing of the buffers.
#include "tarvo/merge.h"

#include <iostream>

#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"
#include "tarvo/userfiles.h"

using std::cerr;

namespace {

// The bytes of the whole output: in text mode each byte 10 takes two.
Offset outputlength(const InputHeap &heap, const std::ostream &stream) {
    Offset bytes = 0;
    Offset linefeeds = 0;
    heap.measure(&bytes, &linefeeds);
    return translateslinefeeds(stream) ? bytes + linefeeds : bytes;
}

}  // namespace

void mergetooutput(InputHeap &heap, std::ostream &stream) {
    lockoutput(stream);
    if (wouldcut(stream)) protectoutput(stream, outputlength(heap, stream));
    // A buffer that runs dry is destroyed at once.
    FdBuf *block = fdbufof(stream);
    bool lines = recordsarelines();
    while (!heap.isempty()) writeleast(heap, stream, block, nullptr, lines);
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
