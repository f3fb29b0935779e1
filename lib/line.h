// The reference to one record in a sort buffer, and where its bytes stand in
// the input.
#ifndef TARVO_LIB_LINE_H
#define TARVO_LIB_LINE_H

#include <cstdint>

#include "lib/defs.h"

// Where the bytes of one block of memory stand in the sort's input, for the
// tie rule of the collating ordering: the byte at base stands at origin, the
// bytes after it count up from there, or down when backwards.
struct Placing {
    const CHAR *base;
    Offset origin;
    bool backwards;

    Offset of(const CHAR *p) const {
        Offset at = p - base;
        return backwards ? origin - at : origin + at;
    }
};

// start is the record's first byte; plen its nfields+1 boundary offsets,
// relative to start: plen[0] is 0, plen[nfields] the record's length including
// its separator. Field k is [start + plen[k], start + plen[k+1]). A Line owns
// nothing and is valid until its buffer is loaded again; a null start stands
// for no record. where is the placing of the block that holds it; a Line
// without one stands where its address says, which is input order within one
// block of memory.
struct Line {
    CHAR *start;
    Int *plen;
    const Placing *where;

    Line() {}  // left unset: record heaps are allocated without initialising
    Line(CHAR *s, Int *p) : start(s), plen(p), where(nullptr) {}
    Line(CHAR *s, Int *p, const Placing *w) : start(s), plen(p), where(w) {}

    // The place in the input of the byte at p, which lies in this record.
    Offset placeof(const CHAR *p) const {
        return where ? where->of(p) : Offset(reinterpret_cast<uintptr_t>(p));
    }
};

#endif
