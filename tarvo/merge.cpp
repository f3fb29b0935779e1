// Records out of heaps of sort buffers, and the sizing of the buffers.
#include "tarvo/merge.h"

#include <iostream>

#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"

using std::cerr;

namespace {

// An existing output is cut only once the space for all of it is had: a full
// disk must not leave the user with less than they had.
void reservefor(const InputHeap &heap, std::ostream &stream) {
    if (!wouldcut(stream)) return;
    Offset bytes = 0;
    Offset linefeeds = 0;
    heap.measure(&bytes, &linefeeds);
    if (translateslinefeeds(stream)) bytes += linefeeds;
    if (!reserveoutput(stream, bytes)) writeerror();
}

}  // namespace

void mergetooutput(InputHeap &heap, std::ostream &stream) {
    reservefor(heap, stream);
    // A buffer that runs dry is destroyed at once.
    FdBuf *block = fdbufof(stream);
    while (!heap.isempty()) writeleast(heap, stream, block, nullptr);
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
