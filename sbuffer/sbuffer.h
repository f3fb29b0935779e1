// Sort buffers: one chunk of records in memory, handed out in sorted order.
//
// A SortBuffer keeps the raw bytes of its chunk in charbuf, the field
// boundaries of every record in lenbuf, and its records in the order in which
// they leave.
// InputBuffer fills it from the sort's input; RunBuffer from one run of an
// intermediate file. Buffers are sized against the memory budget. A buffer
// belongs to one owner at a time (a std::unique_ptr, or a heap of them), which
// destroys it also when a fatal error ends the sort by unwinding, as in the
// unit tests and fuzz targets.
#ifndef TARVO_SBUFFER_SBUFFER_H
#define TARVO_SBUFFER_SBUFFER_H

#include <cstdint>
#include <istream>
#include <memory>

#include "compare/compare.h"
#include "lib/defs.h"
#include "lib/line.h"
#include "platform/tassert.h"
#include "sbuffer/sheap.h"
#include "search/search.h"

// Would nbuffers more buffers of charbufsize bytes fit in the free memory with
// a tenth to spare? Writes the four trace lines of the memory check.
bool enoughmemory(Int charbufsize, Int nbuffers);

// What a buffer of charbufsize bytes takes, from recordlengthestimate: the
// record places allocated, the most records a load may hold (fewer when
// their boundaries would overflow lenbuf: adjusted), the offsets of lenbuf
// and the bytes taken from the memory budget.
struct BufferSizes {
    Int allocated;
    Int heapsize;
    bool adjusted;
    Long lenlen;
    Long budget;
};
BufferSizes buffersizes(Int charbufsize);

// The trace lines of a buffer's life, written by the buffers and by the main
// thread when it writes those of a merge another thread did (tarvo/threads/pass.h):
// the sizes, in two parts (the first before any memory is checked); the three
// lines of a run buffer's refill (refilldone with eun as count); and the
// revision of recordlengthestimate after a load of nlines records of bytes
// bytes, with its line.
enum Tracepart { sizesfirst, sizesrest, refillstart, refillread, refilldone };
void tracebuffersizes(const BufferSizes &s, Int charbufsize, Tracepart part);
void tracerefill(Tracepart part, Offset begin, Int count);
void reviseestimate(Int nlines, Int bytes, Int charbufsize);

// A record as a buffer keeps it: the prefix of its first key (keyprefix) and
// where its bytes and its boundaries lie in the buffer's charbuf and lenbuf.
struct Record {
    uint64_t key;
    uint32_t start;  // offset of its first byte in charbuf
    uint32_t plen;   // offset of its boundaries in lenbuf
};

// A SortBuffer hands out its records one by one in the order in which a
// Heap<Line> filled with them in input order would yield them (the exact heap,
// ties and all). That order is settled once per load: when no two records
// compare equal unless their bytes and boundaries are identical, every correct
// sort gives the same bytes in the same order, so the records are sorted (or
// found in order already, as the records of a run are); otherwise the exact
// heap is run over them. Handing out is then a step along an array.
class SortBuffer {
public:
    bool isempty() const { return nlines == 0; }
    bool isfull() const { return nlines == heapsize; }
    // Removes and returns the least record. Requires a record.
    Line extract() {
        tassert(nlines!=0);
        nlines--;
        return line(*head++);
    }
    // The least record, as it stands in the array.
    const Record &least() const { return *head; }
    Line line(const Record &r) const {
        return Line(charbuf + r.start, lenbuf + r.plen, &placing);
    }
    // Adds the bytes of the records not yet handed out to *bytes, and the
    // bytes 10 among them to *linefeeds.
    void measure(Offset *bytes, Offset *linefeeds) const;

    // Would one more buffer like this one fit?
    bool enoughmemory() const { return ::enoughmemory(charbufsize, 1); }
    SortBuffer(const SortBuffer &) = delete;
    SortBuffer &operator=(const SortBuffer &) = delete;

    Int nlines;    // records not yet handed out
    Int heapsize;  // the most records one load may hold

protected:
    // An empty buffer; only the derived kinds construct one, and load at once.
    SortBuffer(std::istream *source, Int charbufsize);
    // Gives the memory back, records and all; only as the kind it was made.
    ~SortBuffer();

    // Takes the next record of the loaded bytes into the buffer, its
    // boundaries stored in lenbuf; false when none can be taken now.
    bool takerecord();
    // Takes the records of the loaded bytes as takerecord would until the
    // buffer is full, for the default description.
    void takelines();
    // Splits the loaded bytes into records until the buffer is full or no
    // record can be taken, and puts them in the order they are handed out in;
    // handles the last record of the input; revises recordlengthestimate.
    void split();
    // Starts a load: the len carried-over bytes at from move to the start of
    // charbuf and are all that is loaded yet.
    void startload(const CHAR *from, Int len);
    // This load's charbuf[0] stands at offset at of the input (or run file).
    void placeload(Offset at);

    std::istream *source;
    CHAR *charbuf;  // charbufsize + 1 bytes
    Int charbufsize;
    Int *lenbuf;    // heapsize * (nfields + 1) offsets
    Int *plenbuf;   // next free offset in lenbuf
    Int bun;        // first byte not yet split
    Int eun;        // just past the loaded bytes
    bool atend;     // the source has nothing more for this buffer
    bool nomatch;   // the last record search found no record
    Int *lenbufend;
    // Where a record stands in the input: the place of charbuf[0] of this
    // load plus its place there. Records of input buffers count in the bytes
    // read from the sort's input; records of run buffers by their offset in
    // the intermediate file, whose runs lie in input order. Within a run the
    // records already stand sorted, ties in the order their places ask for;
    // when ties come out in reverse input order (tiesreversed), that is
    // against the offsets, so a run buffer's places are mirrored within the
    // run's range, which keeps the runs in input order among themselves.
    Placing placing;
    Offset mirror;  // run buffers under reversed ties: places count back from it (else 0)
    bool sortable;  // records may come in any order (else they come sorted, as in a run)

private:
    void nomemory();
    // The prefixes decide inline, and so do equal ones that hold the whole
    // of the only key; other equal ones go to the records (lesstied).
    bool less(const Record &a, const Record &b) const {
        if (a.key != b.key) return a.key < b.key;
        if (ncomparators == 1 && firstkeyties(a.key)) return false;
        return lesstied(a, b);
    }
    bool lesstied(const Record &a, const Record &b) const;
    bool inorder() const;
    void heaporder();
    void sortrecords();
    void inputorder();
    bool prefixesdecide() const;
    void order();

    Record *records;  // the records of this load, in the order they leave
    Record *head;     // the next record to leave
    Long budget;      // bytes taken from the memory budget
    Int allocated;    // places of the record array as allocated
    // The last load held ties of different records, which only the exact
    // heap orders: the next goes to it without a sort first.
    bool tiedlast;
};

class InputBuffer : public SortBuffer {
public:
    // Constructs and fills at once.
    InputBuffer(std::istream *source, Int charbufsize);
    // Loads the next part of the input after the carried-over bytes and splits it.
    void fill();
    // Starts a sort's input: nothing read from it and nothing carried over.
    // Called before the first buffer of each sort.
    static void startinput();

    bool lastbuffer;  // the input is exhausted and nothing is carried over

    // The carry-over that all input buffers share: bytes after the last
    // record of the buffer filled last, moved to the start of the next fill.
    static CHAR *carry;
    static Int carrylen;

private:
    void readin();

    static Offset inputread;  // bytes the input buffers have read from the input
};

// A cheap fingerprint of a sequence of records: their count and every field
// boundary, in order. When records may depend on what follows them
// (recordslookahead), the writer of a run chains the records it writes and the
// run buffer that reads the run back chains the records it splits.
const uint64_t chainstart = 14695981039346656037ull;
inline uint64_t chainrecord(uint64_t chain, const Int *plen) {
    for (Int k = 1; k <= nfields; k++) chain = (chain ^ uint16_t(plen[k])) * 1099511628211ull;
    return chain;
}

class RunBuffer : public SortBuffer {
public:
    // Reads the run [range[0], range[1]) of file; constructs and refills at once.
    RunBuffer(std::istream *file, const Offset *range, Int charbufsize);
    // Loads the next part of the run after this buffer's carried-over bytes.
    void refill();

    uint64_t splitcheck;    // chain of the records split from the run so far
    uint64_t writtencheck;  // chain of the records written into it (set by the merge)
    Int run;                // the run's place in the group a worker merges (tarvo/threads/pass.h)

private:
    void readin();

    Offset begin;
    Offset end;
    CHAR *carry;  // this run's bytes after its last whole record, for the next load
    Int carrylen;
};

// A buffer in a heap of buffers, with the key prefix of its least record
// kept beside it: most steps of the merge are settled by the prefixes alone,
// without a visit to the buffers. Only buffers holding a record stand in a
// heap.
template <class Buffer>
struct HeapEntry {
    uint64_t key;  // least().key of buffer
    Buffer *buffer;
};

// Buffers ordered by their least record: the key prefixes decide when they
// differ, the records themselves when not.
template <class Buffer>
inline bool lessthan(const HeapEntry<Buffer> &a, const HeapEntry<Buffer> &b) {
    if (a.key != b.key) return a.key < b.key;
    return lessbeyondprefix(a.key, a.buffer->line(a.buffer->least()),
                            b.buffer->line(b.buffer->least()));
}

// Clamped as a heap of buffer pointers, which is what it orders.
template <class Buffer>
struct HeapClamp<HeapEntry<Buffer> > {
    static const Int value = HeapClamp<Buffer *>::value;
};

// A heap of buffers that owns them: a buffer inserted belongs to the heap
// until it is extracted, and those left in it when it goes are destroyed with
// it. Inside, the heap moves plain entries, so the merge step costs what it
// does on a heap of pointers.
template <class Buffer>
class BufferHeap {
public:
    // Capacity size (clamped); writes the trace "heapsize N".
    explicit BufferHeap(Int size) : heap(size) {}
    ~BufferHeap() {
        for (Int i = 0; i < heap.nlines; i++) delete heap.lines[i].buffer;
    }
    BufferHeap(const BufferHeap &) = delete;
    BufferHeap &operator=(const BufferHeap &) = delete;

    bool isempty() const { return heap.isempty(); }
    bool isfull() const { return heap.isfull(); }
    Int size() const { return heap.nlines; }
    Int capacity() const { return heap.heapsize; }
    // The bytes of all the records left in the buffers, and the bytes 10
    // among them (SortBuffer::measure).
    void measure(Offset *bytes, Offset *linefeeds) const {
        for (Int i = 0; i < heap.nlines; i++) heap.lines[i].buffer->measure(bytes, linefeeds);
    }
    void insert(std::unique_ptr<Buffer> b) {
        Buffer *p = b.release();
        heap.insert(HeapEntry<Buffer>{p->least().key, p});
    }
    // The buffer with the least record, left in the heap. Requires a buffer.
    Buffer *least() const { return heap.lines[0].buffer; }
    // Takes the buffer with the least record out of the heap: the caller's
    // now. Requires a buffer.
    std::unique_ptr<Buffer> take() { return std::unique_ptr<Buffer>(heap.extract().buffer); }
    // After the least buffer gave up its least record: takes it out and
    // puts it back while it holds records (the steps of extract and insert,
    // which never compare the buffer they move); returns it when it ran dry,
    // else null.
    std::unique_ptr<Buffer> settleleast() {
        HeapEntry<Buffer> e = heap.extract();
        if (e.buffer->isempty()) return std::unique_ptr<Buffer>(e.buffer);
        e.key = e.buffer->least().key;
        heap.insert(e);
        return nullptr;
    }

private:
    Heap<HeapEntry<Buffer> > heap;
};

// The heaps of the merges.
typedef BufferHeap<InputBuffer> InputHeap;
typedef BufferHeap<RunBuffer> RunHeap;

#endif
