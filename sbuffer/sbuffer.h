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
#include <vector>

#include "compare/compare.h"
#include "lib/defs.h"
#include "lib/line.h"
#include "platform/tassert.h"
#include "sbuffer/sheap.h"
#include "search/search.h"

// Whether records that tie are the same bytes: the only key is the bytes of
// the whole record. Any order of such ties writes the same bytes, and a sort
// by lessthan leaves them in the one order there is.
inline bool tiesarealike() {
    const InstalledComparator &key = installedcomparators[0];
    return ncomparators == 1 && key.compare == compareascii && key.field == 0 && nfields == 1;
}

// Whether the runs this program writes hold their records in order with no
// tie of different records: ties are alike, and each run is cut again into
// the records written into it (no pattern looks past a record).
inline bool ownrunsareexact() {
    return tiesarealike() && !recordslookahead();
}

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

// Where the reading of a sort's input stands: the bytes after the last record
// of the load cut last (carried over to the start of the next load), the
// bytes read from the input so far, whether the input has ended (a read found
// fewer bytes than it asked for, which is when a stream finds its end), and
// bytes already read from the input by loads that went unused (threads/loader.h),
// which come before the rest of it. Whoever cuts loads owns it.
struct InputPlace {
    const CHAR *carry = nullptr;
    Int carrylen = 0;
    Offset read = 0;
    bool ended = false;
    std::vector<CHAR> back;  // bytes read ahead and given back, from backat on
    size_t backat = 0;
};

// Reads up to want bytes of the input at place into into: first the bytes
// given back, then from source. Every byte that comes is added to *landed
// and to place.read as it lands; place.ended is set when fewer came than
// asked. A failed read is "Read error, cause unknown" (the bytes that did
// come counted).
void readinput(std::istream *source, InputPlace &place, CHAR *into, Int want, Int *landed);

class LoadBuffer;

// The bytes a sort buffer keeps after its bytes and their sentinel, which
// reads of a fixed length may pass over where a record or a load ends: the
// split finds separators 64 bytes at a time, and an output block copies a
// short record as a stretch of FdBuf::shortcopy bytes.
const Int sparebytes = 64;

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
    // The greatest record, the last to leave. Requires a record.
    const Record &greatest() const { return head[nlines - 1]; }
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
    // An empty buffer; only the derived kinds construct one, and load at
    // once. Its record places come from recordlengthestimate, or are places
    // when that is not 0.
    SortBuffer(std::istream *source, Int charbufsize, Int places = 0);
    // Gives the memory back, records and all; only as the kind it was made.
    ~SortBuffer();

    // Takes the next record of the loaded bytes into the buffer, its
    // boundaries stored in lenbuf; false when none can be taken now.
    bool takerecord();
    // Takes the records of the loaded bytes as takerecord would until the
    // buffer is full, for the default description; their key prefixes are
    // left 0 unless keys.
    void takelines(bool keys);
    // Splits the loaded bytes into records until the buffer is full or no
    // record can be taken, and puts them in the order they are handed out in;
    // handles the last record of the input; revises recordlengthestimate.
    void split();
    // split's first step: the records of the loaded bytes, in input order,
    // and their key prefixes; those of the default description may be left
    // for later unless keys (keysdeferred tells).
    void cut(bool keys = true);
    // split's last step: the records in the order they leave.
    void order();
    // Loads the next bytes of the sort's input at place after its carry,
    // without splitting them, and moves place past them.
    void readfrom(InputPlace &place);
    // Whether from's byte array is as large as this one's, its other arrays
    // hold as many records as this buffer may take, and it holds no more
    // records than that.
    bool fits(const SortBuffer &from) const;
    // Takes over the load of from, which fits: the two buffers exchange
    // their arrays, and from is left empty.
    void adopt(SortBuffer &from);
    // Gives back to the memory budget what the construction took: the
    // buffer is outside it.
    void offbudget();

public:
    // Makes the record and boundary arrays hold at least places records,
    // outside the memory budget; false where the system refuses (the arrays
    // then as they were).
    bool makeroom(Int places);
    // The bytes of the records not yet handed out.
    Offset bytesleft() const;
    // What the buffer takes from the memory budget.
    Long budgeted() const { return budget; }

protected:
    // Starts a load: the len carried-over bytes at from move to the start of
    // charbuf and are all that is loaded yet.
    void startload(const CHAR *from, Int len);
    // This load's charbuf[0] stands at offset at of the input (or run file).
    void placeload(Offset at);

    std::istream *source;
    CHAR *charbuf;  // charbufsize + 1 + sparebytes bytes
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
    bool keysdeferred = false;  // the last cut left the key prefixes 0
    bool sortable;  // records may come in any order (else they come sorted, as in a run)
    // A run that this program wrote, cut into the records written into it
    // unless a pattern looks past them: sorted, with no tie of different
    // records where ties are alike.
    bool ownrun = false;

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
    void sortties(Record *a, Int n, Int at);
    void inputorder();
    bool prefixesdecide() const;

protected:
    Record *records;  // the records of this load, in the order they leave
    Record *head;     // the next record to leave
    Int allocated;    // places of the record array as allocated

private:
    Long budget;      // bytes taken from the memory budget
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
    // Fills the buffer with l, a load cut ahead at the place where this
    // buffer's fill would load, when it holds the records that fill would
    // take (l may have been cut for another number of records), and writes
    // the trace line of the load; false, with nothing changed, when not.
    bool takeload(LoadBuffer &l);
    // Starts a sort's input: nothing read from it and nothing carried over.
    // Called before the first buffer of each sort.
    static void startinput();

    bool lastbuffer;  // the input is exhausted and nothing is carried over

    // Where the input buffers stand in the sort's input; its carry is the
    // bytes after the last record of the buffer filled last, moved to the
    // start of the next fill.
    static InputPlace input;
};

// A load of the sort's input cut on another thread ahead of the input buffer
// that will take it (tarvo/threads/loader.h): from the same place of the
// input, the same bytes, records and order that InputBuffer::fill gives a
// buffer of heapsize records. Outside the memory budget; its trace lines and
// failures are those of the thread that cuts it.
class LoadBuffer : public SortBuffer {
public:
    // Empty, with room for the load of any buffer of charbufsize bytes and
    // at most places records.
    LoadBuffer(std::istream *source, Int charbufsize, Int places);
    // The bytes one takes.
    static long bytesfor(Int charbufsize, Int places);

    enum Outcome {
        taken,      // records taken, to be put in order (sort)
        inputover,  // the input had nothing more: no load
        odd         // no record could be taken: the buffer's own fill settles it
    };
    // Reads the next load at place for a buffer of heap records and takes
    // its records, moving place past it.
    Outcome load(InputPlace &place, Int heap);
    // Puts the records in the order they leave in, their key prefixes
    // first where the cut left them.
    void sort();
    // Takes over the records of from, a buffer of the same size whose record
    // arrays are as large: the two exchange their arrays, from left empty.
    void takeover(SortBuffer &from) { adopt(from); }
    // The bytes this load read from the input (after the carry): where they
    // stand and how many.
    const CHAR *readbytes() const { return charbuf + readstart; }
    Int readcount() const { return eun - readstart; }

    Offset readto;     // place.read after this load
    bool inputended;  // place.ended after this load

private:
    Int places;  // the most records a load may hold
    Int readstart = 0;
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

// Where a run buffer's next load begins: the next byte of its run to read,
// the run's end, the bytes it carries over, the mirror of its places, and
// whether the run is the program's own (SortBuffer::ownrun).
struct RunPlace {
    Offset begin;
    Offset end;
    const CHAR *carry;
    Int carrylen;
    Offset mirror;
    bool ownrun;
};

class RunAhead;

class RunBuffer : public SortBuffer {
public:
    // Where the next refill loads.
    RunPlace nextplace() const { return RunPlace{begin, end, carry, carrylen, mirror, ownrun}; }
    // Refills the buffer with a, its next load cut ahead (RunAhead::load, at
    // nextplace() and for heapsize records), writing the lines of the refill
    // as refill does.
    void takeahead(RunAhead &a);
    // Reads the run [range[0], range[1]) of file; constructs and refills at
    // once. ownrun: the run is one that this program's merge wrote.
    RunBuffer(std::istream *file, const Offset *range, Int charbufsize, bool ownrun = false);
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

// The next load of a run buffer cut on another thread while the main thread
// merges (tarvo/threads/prefetch.h): the bytes, records and order that the
// buffer's refill gives, read by their offsets. Outside the memory budget;
// its trace lines and failures are those of the thread that cuts it.
class RunAhead : public SortBuffer {
public:
    // Empty, for a buffer of charbufsize bytes and heap records.
    RunAhead(Int charbufsize, Int heap);
    // Reads the load at place from the file fd and takes and orders its
    // records; false where the buffer's own refill must settle it: nothing
    // to read, a read that fails or comes short, no record.
    bool load(int fd, const RunPlace &place);

    Offset begin;   // the next byte of the run after this load
    Int toberead;   // the bytes it read
};

// A buffer in a heap of buffers, with the key prefix of its least record
// kept beside it: most steps of the merge are settled by the prefixes alone,
// without a visit to the buffers. Where the key table is one byte-value key
// (fieldkeyonly), the entry also keeps where that record's key field lies:
// prefixes that tie are then settled from the bytes without a visit to the
// buffer and its record places either. Only buffers holding a record stand
// in a heap.
template <class Buffer>
struct HeapEntry {
    uint64_t key;  // least().key of buffer
    Buffer *buffer;
    const CHAR *field;  // fieldkeyonly: the key field of least(), and its length
    Int fieldlength;
};

// The entry of buffer, which holds a record.
template <class Buffer>
inline HeapEntry<Buffer> entryof(Buffer *buffer) {
    const Record &r = buffer->least();
    HeapEntry<Buffer> e;
    e.key = r.key;
    e.buffer = buffer;
    if (fieldkeyonly()) {
        Line line = buffer->line(r);
        const Int *at = line.plen + installedcomparators[0].field;
        e.field = line.start + at[0];
        e.fieldlength = at[1] - at[0];
    } else {
        e.field = nullptr;
        e.fieldlength = 0;
    }
    return e;
}

// Buffers ordered by their least record: the key prefixes decide when they
// differ, the key field's bytes or the records themselves when not.
template <class Buffer>
inline bool lessthan(const HeapEntry<Buffer> &a, const HeapEntry<Buffer> &b) {
    if (a.key != b.key) return a.key < b.key;
    if (fieldkeyonly()) {
        Int r = bytesorder(a.field, a.fieldlength, b.field, b.fieldlength);
        return installedcomparators[0].reverse ? r > 0 : r < 0;
    }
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
        heap.insert(entryof(p));
    }
    // The buffer with the least record, left in the heap. Requires a buffer.
    Buffer *least() const { return heap.lines[0].buffer; }
    // The buffers in the heap's order of storage, i from 0 to size() - 1.
    Buffer *at(Int i) const { return heap.lines[i].buffer; }
    // Takes the buffers out, the heap left empty, in its order of storage.
    std::vector<std::unique_ptr<Buffer> > release() {
        std::vector<std::unique_ptr<Buffer> > all;
        for (Int i = 0; i < heap.nlines; i++) all.emplace_back(heap.lines[i].buffer);
        heap.nlines = 0;
        return all;
    }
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
        heap.insert(entryof(e.buffer));
        return nullptr;
    }

    // The heap of entries itself, for a merge that goes round a circle
    // (tarvo/circle.h).
    Heap<HeapEntry<Buffer> > &entries() { return heap; }

private:
    Heap<HeapEntry<Buffer> > heap;
};

// The heaps of the merges.
typedef BufferHeap<InputBuffer> InputHeap;
typedef BufferHeap<RunBuffer> RunHeap;

#endif
