// Circles of a merge: records of the same bytes taken from several buffers
// in a turn that comes round again, gone round many times at once.
//
// Where the least records of a heap of buffers are the same bytes as the
// record just written (real text repeats many of its lines), each step of
// the heap takes one of them and puts the same bytes back in its place: such
// a record stays the least, and the other buffers move only as the steps
// move them. The steps then depend on where the buffers stand in the heap
// alone, and once the heap stands as it stood before, they come round
// again. A circle is that turn of steps, found on a copy of the heap; going
// round it m times takes m times its records, as the steps one by one
// would, where every buffer it takes from holds records of those bytes for
// all of its takes and one more: no buffer runs dry, and the heap stands as
// before. Nothing of the merge can tell the circle from its steps: not the
// bytes written, not the order in which buffers run dry, not the heap.
#ifndef TARVO_TARVO_CIRCLE_H
#define TARVO_TARVO_CIRCLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/defs.h"
#include "sbuffer/sbuffer.h"
#include "sbuffer/sheap.h"
#include "search/search.h"

// Same bytes and same boundaries: nothing can tell the two records apart.
// Inline and eight bytes at a time: it runs for every record a circle or a
// piece's repeats take, and most are short.
inline bool identical(const Line &a, const Line &b) {
    Int n = a.plen[nfields];
    if (n != b.plen[nfields]) return false;
    // plen[0] is 0 in every record.
    for (Int k = 1; k < nfields; k++)
        if (a.plen[k] != b.plen[k]) return false;
    const CHAR *p = a.start, *q = b.start;
    if (n >= 8) {
        uint64_t x, y;
        for (Int i = 0; i + 8 <= n; i += 8) {
            memcpy(&x, p + i, 8);
            memcpy(&y, q + i, 8);
            if (x != y) return false;
        }
        // The last bytes in one word that ends with them.
        memcpy(&x, p + n - 8, 8);
        memcpy(&y, q + n - 8, 8);
        return x == y;
    }
    for (Int i = 0; i < n; i++)
        if (p[i] != q[i]) return false;
    return true;
}

// The most steps of a turn, and the most buffers in a heap that is looked
// at for one.
const size_t mostturn = 64;
const Int mostcircling = 32;

// When a merge looks for a circle: every firstlook steps, and after a look
// that found none, twice as far on (at most lastlook), since a merge of
// records that repeat little would pay for the looks and find nothing.
struct CircleLooks {
    static const size_t firstlook = 64;
    static const size_t lastlook = 4096;
    size_t since = 0;
    size_t every = firstlook;
    // After a step: whether to look now.
    bool due() { return ++since >= every; }
    void looked(bool found) {
        since = 0;
        every = found ? firstlook : (every < lastlook ? 2 * every : every);
    }
};

// A turn of a heap: the buffers its steps take from, in order, and the
// times it may be gone round (0: no circle).
template <class Buffer>
struct Circle {
    Buffer *turn[mostturn];
    size_t length = 0;
    size_t turns = 0;
};

// The records from the least one of b on that are the same as x, whose key
// prefix is key.
template <class Buffer>
size_t repeatsof(const Buffer &b, const Line &x, uint64_t key) {
    size_t k = 0;
    for (const Record *r = &b.least(); k < size_t(b.nlines); r++, k++)
        if (r->key != key || !identical(b.line(*r), x)) break;
    return k;
}

// The circle of heap (every buffer that holds a record stands in it) through
// records that are the same as x, just written, whose key prefix is key: at
// most most turns.
template <class Buffer>
Circle<Buffer> findcircle(const Heap<HeapEntry<Buffer> > &heap, const Line &x, uint64_t key,
                          size_t most) {
    Circle<Buffer> c;
    Int n = heap.nlines;
    if (n == 0 || n > mostcircling) return c;
    const HeapEntry<Buffer> &top = heap.lines[0];
    if (top.key != key || !identical(top.buffer->line(top.buffer->least()), x)) return c;
    HeapEntry<Buffer> start[mostcircling], sim[mostcircling];
    for (Int i = 0; i < n; i++) start[i] = sim[i] = heap.lines[i];
    Heap<HeapEntry<Buffer> > copy(sim, heap.heapsize);
    copy.nlines = n;
    auto same = [&] {
        for (Int i = 0; i < n; i++)
            if (sim[i].buffer != start[i].buffer) return false;
        return true;
    };
    // Each step takes a record the same as x, and puts its buffer back with
    // the next one, which compares as it did.
    do {
        HeapEntry<Buffer> e = copy.extract();
        if (e.key != key || !identical(e.buffer->line(e.buffer->least()), x)) return c;
        c.turn[c.length++] = e.buffer;
        copy.insert(e);
    } while (c.length < mostturn && !same());
    if (!same()) return c;
    size_t turns = most;
    for (size_t i = 0; i < c.length && turns > 0; i++) {
        size_t takes = 0;
        for (size_t j = 0; j < c.length; j++) takes += c.turn[j] == c.turn[i];
        size_t left = repeatsof(*c.turn[i], x, key) - 1;
        if (left / takes < turns) turns = left / takes;
    }
    c.turns = turns;
    return c;
}

// Goes round c: each buffer gives up the records its takes take, and the
// heap's entries follow their buffers' least records. The caller writes the
// records (c.turns times c.length, each the same as x).
template <class Buffer>
void goround(Heap<HeapEntry<Buffer> > &heap, const Circle<Buffer> &c) {
    for (size_t t = 0; t < c.turns; t++)
        for (size_t i = 0; i < c.length; i++) c.turn[i]->extract();
    for (Int i = 0; i < heap.nlines; i++) heap.lines[i] = entryof(heap.lines[i].buffer);
}

#endif
