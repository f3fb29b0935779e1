// The queue of run boundaries between run generation and the merge passes.
//
// Both generations of boundaries share one array inside the queue: the points
// still to be read sit in its upper part, new points are written from its
// start, and the writer always stays strictly below the reader. mark() ends a
// generation: the points just written become the readable ones.
#ifndef TARVO_MERGEP_MERGEP_H
#define TARVO_MERGEP_MERGEP_H

#include "lib/defs.h"

class FifoWithMark {
public:
    FifoWithMark();

    // Appends a point; fatal "Too many records for available memory" after
    // fifosize points in one generation. Traces "new mergepoint I V".
    void put(Offset point);
    // Returns the next unread point. Traces "got mergepoint I : V".
    Offset get();
    // Drops the unread points and makes the written ones readable.
    // Traces "had N points, now M".
    void mark();
    // The unread points, in order.
    const Offset *content();
    Int leftbeforemark() const { return inuse - filledget; }

    // Whether get, put and mark would pass their consistency checks, for
    // callers (queueprobe) that must refuse a command instead. A put of the
    // fifosize+1st point passes the check and then meets the fatal error.
    bool canget() const { return filledget < inuse; }
    bool canput() const { return filledput >= fifosize || filledput < filledget; }
    bool canmark() const { return inuse != 0; }

private:
    // Inside the object, so that a queue allocates nothing and two queues
    // never share their points.
    Offset mergepoint[fifosize];
    Int filledput;
    Int filledget;
    Int inuse;
};

#endif
