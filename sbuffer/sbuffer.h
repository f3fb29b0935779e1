// Sort buffers: one chunk of records in memory, handed out in sorted order.
//
// A SortBuffer keeps the raw bytes of its chunk in charbuf, the field
// boundaries of every record in lenbuf, and is itself the heap of its records.
// InputBuffer fills it from the sort's input; RunBuffer from one run of an
// intermediate file. Buffers are sized against the memory budget.
#ifndef TARVO_SBUFFER_SBUFFER_H
#define TARVO_SBUFFER_SBUFFER_H

#include <istream>

#include "compare/compare.h"
#include "lib/defs.h"
#include "lib/line.h"
#include "sbuffer/sheap.h"
#include "search/search.h"

// Would nbuffers more buffers of charbufsize bytes fit in the free memory with
// a tenth to spare? Writes the four trace lines of the memory check.
bool enoughmemory(Int charbufsize, Int nbuffers);

class SortBuffer : public Heap<Line> {
public:
    // Would one more buffer like this one fit?
    bool enoughmemory() const { return ::enoughmemory(charbufsize, 1); }
    // Requires an empty heap. Virtual for resetbuffers, which destroys
    // buffers of either kind.
    virtual ~SortBuffer();

protected:
    // An empty buffer; only the derived kinds construct one, and load at once.
    SortBuffer(std::istream *source, Int charbufsize);

    // The next record of the loaded bytes, its boundaries stored in lenbuf;
    // a Line with null start when none can be taken now.
    Line nextrecord();
    // Splits the loaded bytes into records until the heap is full or no record
    // can be taken; handles the last record of the input; revises
    // recordlengthestimate.
    void split();
    // Starts a load: the len carried-over bytes at from move to the start of
    // charbuf and are all that is loaded yet.
    void startload(const CHAR *from, Int len);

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
    Offset origin;  // where charbuf[0] of this load stands in the input (or run file)

private:
    friend Offset placeinbuffers(const CHAR *p);
    Long budget;  // bytes taken from the memory budget
    Int allocated;  // places of the record array as allocated
};

// Where the byte at p stands in the input: the origin of the live buffer that
// holds it plus its place there (its address when no buffer holds it).
// Records of input buffers count in the bytes read from the sort's input;
// records of run buffers by their offset in the intermediate file, whose runs
// lie in input order.
Offset placeinbuffers(const CHAR *p);

// For unit tests and fuzz targets, which sort many times in one process: a
// sort that a fatal error interrupted leaves its buffers alive out of any
// heap. This destroys every live buffer, records and all, and forgets the
// input read so far. The program sorts once and never calls it.
void resetbuffers();

class InputBuffer : public SortBuffer {
public:
    // Constructs and fills at once.
    InputBuffer(std::istream *source, Int charbufsize);
    // Loads the next part of the input after the carried-over bytes and splits it.
    void fill();

    bool lastbuffer;  // the input is exhausted and nothing is carried over

    // The carry-over that all input buffers share: bytes after the last
    // record of the buffer filled last, moved to the start of the next fill.
    static CHAR *carry;
    static Int carrylen;

private:
    void readin();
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

private:
    void readin();

    Offset begin;
    Offset end;
    CHAR *carry;  // this run's bytes after its last whole record, for the next load
    Int carrylen;
};

// Buffers ordered by their least record. Only buffers holding a record may
// stand in a heap.
inline bool lessthan(SortBuffer *const &a, SortBuffer *b) {
    return lessthan(a->lines[0], b->lines[0]);
}

#endif
