// Records out of heaps of sort buffers, and the sizing of the buffers.
#include "tarvo/merge.h"

#include <iostream>

#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"

using std::cerr;

Int lastrecordlength = 0;

std::ostream &writerecord(std::ostream &stream, Line record) {
    std::streamsize n = record.plen[nfields];
    if (stream.good() && stream.rdbuf()->sputn(reinterpret_cast<char *>(record.start), n) != n)
        stream.setstate(std::ios::badbit);
    lastrecordlength = Int(n);
    return stream;
}

namespace {

// An existing output is cut only once the space for all of it is had: a full
// disk must not leave the user with less than they had.
void reservefor(const Heap<InputBuffer *> &heap, std::ostream &stream) {
    if (!wouldcut(stream)) return;
    Offset bytes = 0;
    Offset linefeeds = 0;
    for (Int i = 0; i < heap.nlines; i++) heap.lines[i]->measure(&bytes, &linefeeds);
    if (translateslinefeeds(stream)) bytes += linefeeds;
    if (!reserveoutput(stream, bytes)) writeerror();
}

}  // namespace

void mergetooutput(Heap<InputBuffer *> &heap, std::ostream &stream) {
    reservefor(heap, stream);
    while (!heap.isempty()) delete writeleast(heap, stream, nullptr);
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
