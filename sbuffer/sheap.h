// Heap<T>: a binary heap of fixed capacity whose top is the least element.
//
// "Least" is the free function lessthan(a, b) for T. Ties are broken exactly:
// sift-up exchanges only with a strictly greater parent; on the way down the
// left child rises only when strictly less than the right one. Nothing is
// allocated after construction.
#ifndef TARVO_SBUFFER_SHEAP_H
#define TARVO_SBUFFER_SHEAP_H

#include <new>

#include "lib/defs.h"
#include "platform/tassert.h"
#include "lib/line.h"
#include "lib/lib.h"

// Capacity clamps: every element array is one block of at most 65280 bytes in
// the original layout (8 bytes per Line, 4 per buffer pointer).
template <class T>
struct HeapClamp {
    static const Int value = 16320;
};
template <>
struct HeapClamp<Line> {
    static const Int value = 8160;
};

template <class T>
class Heap {
public:
    // Capacity size (clamped); writes the trace "heapsize N" unless quiet
    // (a heap that stands in for one already traced).
    explicit Heap(Int size, bool quiet = false) {
        heapsize = size >= HeapClamp<T>::value ? HeapClamp<T>::value : size;
        lines = new (std::nothrow) T[heapsize > 0 ? heapsize : 1];
        if (!quiet) trace("heapsize %d\n", heapsize);
        tassert(lines);
        nlines = 0;
    }
    // A heap over the first size places of storage, which the caller owns
    // and keeps while the heap lives; it writes no trace.
    Heap(T *storage, Int size) : nlines(0), lines(storage), heapsize(size), owned(false) {}
    ~Heap() {
        if (owned) delete[] lines;
    }
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    bool isempty() const { return nlines == 0; }
    bool isfull() const { return nlines == heapsize; }

    void insert(T x) {
        tassert(nlines < heapsize);
        lines[nlines] = x;
        siftup(nlines++);
    }

    // Removes and returns the least element.
    T extract() {
        if (nlines == 0) trace("nlines %d\n", nlines);
        tassert(nlines!=0);
        T top = lines[0];
        remove(0);
        return top;
    }

    Int nlines;
    T *lines;
    Int heapsize;  // SortBuffer may lower it after construction

private:
    bool owned = true;

    // Stops at the first parent that is not greater: the part of the array
    // above k already satisfies the invariant, so walking on to the root
    // would exchange nothing more.
    void siftup(int k) {
        T x = lines[k];
        while (k != 0) {
            int p = (k + 1) / 2 - 1;
            if (!lessthan(x, lines[p])) break;
            lines[k] = lines[p];
            k = p;
        }
        lines[k] = x;
    }

    // The hole descends to a leaf, then the last element fills it. Which
    // child rises is as likely one as the other: added, not branched on.
    void remove(int k) {
        int n = nlines;
        int c;
        while ((c = 2 * k + 1) < n) {
            if (c != n - 1) c += !lessthan(lines[c], lines[c + 1]);
            lines[k] = lines[c];
            k = c;
        }
        nlines--;
        if (k != nlines) {
            lines[k] = lines[nlines];
            siftup(k);
        }
    }
};

#endif
