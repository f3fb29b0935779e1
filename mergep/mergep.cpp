// The run-boundary queue. One array serves both generations: get reads
// the old points upwards while put writes the new ones from the start, always
// below the reader; mark makes the new points the readable ones.
#include "mergep/mergep.h"

#include <iostream>

#include "lib/lib.h"
#include "platform/tassert.h"

// Nothing is readable yet, and the reader's index sits past the whole array so
// that the first generation may use all of it.
FifoWithMark::FifoWithMark() : filledput(0), filledget(fifosize), inuse(fifosize) {}

void FifoWithMark::put(Offset point) {
    if (filledput >= fifosize) std::cerr << "Too many records for available memory" << amen;
    tasserttext(filledput < filledget, "filledput<filledget");
    mergepoint[filledput] = point;
    filledput++;
    trace("new mergepoint %d %lld\n", filledput - 1, (long long)point);
}

Offset FifoWithMark::get() {
    tasserttext(filledget < inuse, "filledget<inuse");
    trace("got mergepoint %d : %lld\n", filledget, (long long)mergepoint[filledget]);
    return mergepoint[filledget++];
}

// The merge pass leaves the end of its input file unread; the mark drops it
// together with anything else the pass did not get.
void FifoWithMark::mark() {
    filledget = inuse;
    tasserttext(inuse != 0, "filledget=inuse");
    trace("had %d points, now %d\n", filledget, filledput);
    inuse = filledput;
    filledget = 0;
    filledput = 0;
}

const Offset *FifoWithMark::content() {
    tasserttext(filledget >= filledput, "filledget>=filledput");
    return &mergepoint[filledget];
}
