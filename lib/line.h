// The reference to one record in a sort buffer.
#ifndef TARVO_LIB_LINE_H
#define TARVO_LIB_LINE_H

#include "lib/defs.h"

// start is the record's first byte; plen its nfields+1 boundary offsets,
// relative to start: plen[0] is 0, plen[nfields] the record's length including
// its separator. Field k is [start + plen[k], start + plen[k+1]). A Line owns
// nothing and is valid until its buffer is loaded again; a null start stands
// for no record.
struct Line {
    CHAR *start;
    Int *plen;

    Line() {}  // left unset: record heaps are allocated without initialising
    Line(CHAR *s, Int *p) : start(s), plen(p) {}
};

#endif
