// Sort buffers: the memory check, loading and splitting, and the places of
// records in the input. A buffer takes its whole size from the memory budget
// at construction and gives it back when destroyed.
#include "sbuffer/sbuffer.h"

#include <cstring>
#include <iostream>
#include <new>

#include "lib/lib.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/tassert.h"
#include "search/search.h"

using std::cerr;

CHAR *InputBuffer::carry = nullptr;
Int InputBuffer::carrylen = 0;

namespace {

const Int linebytes = 8;  // a Line as the memory check counts it
const Int maxlenbuf = 32640;

// The live buffers, for placeinbuffers. A buffer that finds the table full is
// not entered; its records are then placed by address.
const int maxlive = 64;
SortBuffer *live[maxlive];
int nlive = 0;

// Bytes the input buffers have read from the sort's input so far.
Offset inputread = 0;

// The record places a buffer of charbufsize bytes is given.
Int estimatedrecords(Int charbufsize) { return charbufsize / recordlengthestimate + 2; }

}  // namespace

bool enoughmemory(Int charbufsize, Int nbuffers) {
    Int h = estimatedrecords(charbufsize);
    if (h > HeapClamp<Line>::value) h = HeapClamp<Line>::value;
    int64_t need = charbufsize + int64_t(h) * (2 * (nfields + 1) + linebytes);
    Long have = freememory();
    bool enough = need * nbuffers * 10 / 9 < have;
    cerr << "charbufsize            " << charbufsize << "\n";
    cerr << "recordlengthestimate" << recordlengthestimate << "\n";
    cerr << "need: " << need * nbuffers << "   have: " << have << "\n";
    cerr << "this is " << (enough ? "" : "not ") << "enough\n";
    return enough;
}

SortBuffer::SortBuffer(std::istream *src, Int size) : Heap<Line>(estimatedrecords(size)) {
    allocated = heapsize;
    Long lenlen = Long(heapsize) * (nfields + 1);
    if (lenlen > maxlenbuf) {
        heapsize = unsigned(maxlenbuf) / unsigned(nfields + 1);
        lenlen = Long(heapsize) * (nfields + 1);
        cerr << "Heapsize adjusted to " << heapsize << "\n";
    }
    source = src;
    lenbuf = new (std::nothrow) Int[lenlen > 0 ? lenlen : 1];
    lenbufend = lenbuf + lenlen;
    charbuf = new (std::nothrow) CHAR[size + 1];
    charbufsize = size;
    cerr << "lenght of lenbuf :" << lenlen << "\n";
    cerr << "lenght of charbuf :" << charbufsize << "\n";
    tassert(lines);
    tassert(lenbuf);
    tassert(charbuf);
    budget = Long(allocated) * linebytes + 2 * lenlen + size + 1;
    takememory(budget);
    plenbuf = lenbuf;
    bun = eun = 0;
    atend = nomatch = false;
    origin = 0;
    if (nlive < maxlive) live[nlive++] = this;
    placeininput = placeinbuffers;
}

SortBuffer::~SortBuffer() {
    tassert(nlines==0);
    for (int i = 0; i < nlive; i++)
        if (live[i] == this) live[i] = live[--nlive];
    delete[] lenbuf;
    delete[] charbuf;
    givememory(budget);
}

void resetbuffers() {
    while (nlive > 0) {
        SortBuffer *b = live[nlive - 1];
        b->nlines = 0;
        delete b;  // takes itself out of live
    }
    inputread = 0;
}

Offset placeinbuffers(const CHAR *p) {
    for (int i = 0; i < nlive; i++) {
        const SortBuffer *b = live[i];
        // A record may end one byte past charbufsize: the separator added to
        // the last record.
        if (p >= b->charbuf && p <= b->charbuf + b->charbufsize + 1) return b->origin + (p - b->charbuf);
    }
    return Offset(reinterpret_cast<uintptr_t>(p));
}

Line SortBuffer::nextrecord() {
    CHAR *start = charbuf + bun;
    Int count = eun - bun;
    Int *first = plenbuf;
    CHAR *end = finder(start, count);
    nomatch = end == nullptr;
    if (nomatch) return Line(nullptr, nullptr);
    // Checked before the offsets are stored, so that a broken finder cannot
    // write past lenbuf.
    tasserttext(plenbuf + nfields + 1 <= lenbufend, "plenbuf <= lenbufend");
    *plenbuf++ = 0;
    for (Int k = 0;;) {
        ptrdiff_t len = end - start;
        tasserttext(0 <= len && len <= count, "0<=len && len<=eun-bun");
        *plenbuf++ = Int(len);
        if (++k == nfields) break;
        end = finder(start, count);
    }
    Int len = plenbuf[-1];
    if (bun + len == eun && !atend) {
        // More bytes may belong to this record: split it again after the next load.
        plenbuf = first;
        return Line(nullptr, nullptr);
    }
    bun += len;
    return Line(start, first);
}

void SortBuffer::split() {
    if (eun == 0) return;
    charbuf[eun] = 0;  // the sentinel the pattern finder relies on
    plenbuf = lenbuf;
    // The bytes stay as they are while they are cut: the pattern finder may
    // carry what it learns from one record to the next.
    patternloadbegins();
    while (!isfull()) {
        Line ss = nextrecord();
        if (!ss.start) break;
        insert(ss);
    }
    patternloadends();
    if (isempty() && atend) {
        if (!fixlastrecord(charbuf, &eun)) cerr << "Records do not correspond to description" << amen;
        Line ss = nextrecord();
        tassert(ss.start);
        insert(ss);
        cerr << "WARNING: Last record fixed by temporarily adding separator\n";
    }
    if (isempty() && charbufsize == eun)
        cerr << "Records too big (>32K) or not according to description" << amen;
    if (nlines > 10 || (nlines > 0 && bun > charbufsize / 3)) recordlengthestimate = bun / nlines;
    cerr << "New recordlengthestimate " << recordlengthestimate << "\n";
}

InputBuffer::InputBuffer(std::istream *src, Int size) : SortBuffer(src, size) { fill(); }

void SortBuffer::startload(const CHAR *from, Int len) {
    bun = 0;
    // The bytes may lie in this very buffer, after the records just taken.
    if (len != 0) memmove(charbuf, from, len);
    eun = len;
}

void InputBuffer::readin() {
    startload(carry, carrylen);
    origin = inputread - carrylen;
    Int toberead = charbufsize - eun;
    if (source->eof()) {
        toberead = 0;
    } else {
        source->read(reinterpret_cast<char *>(charbuf + eun), toberead);
        // A short read must be the end of the data, never a failure passed
        // over as one.
        if (shortread(*source, toberead)) readerror();
        toberead = Int(source->gcount());
    }
    inputread += toberead;
    eun += toberead;
    atend = source->eof();
}

void InputBuffer::fill() {
    readin();
    split();
    carry = charbuf + bun;
    carrylen = eun - bun;
    lastbuffer = source->eof() && carrylen == 0;
}

RunBuffer::RunBuffer(std::istream *file, const Offset *range, Int size) : SortBuffer(file, size) {
    begin = range[0];
    end = range[1];
    carry = nullptr;
    carrylen = 0;
    splitcheck = chainstart;
    writtencheck = chainstart;
    refill();
}

void RunBuffer::readin() {
    startload(carry, carrylen);
    origin = begin - carrylen;
    Offset want = charbufsize - eun;
    if (want > end - begin) want = end - begin;
    Int toberead = Int(want);
    if (toberead != 0) {
        source->seekg(begin);
        source->read(reinterpret_cast<char *>(charbuf + eun), toberead);
        // The run's bytes are all in the file; fewer means a failure or a file
        // cut shorter than its recorded runs.
        if (source->gcount() != toberead) readerror();
    }
    cerr << "Have read: " << toberead << "\n";
    begin += toberead;
    eun += toberead;
    atend = begin == end;
}

void RunBuffer::refill() {
    cerr << "refilling from " << begin << "\n";
    readin();
    plenbuf = lenbuf;
    split();
    // The records of this load stand in lenbuf in file order.
    if (recordslookahead())
        for (const Int *p = lenbuf; p < plenbuf; p += nfields + 1)
            splitcheck = chainrecord(splitcheck, p);
    carry = charbuf + bun;
    carrylen = eun - bun;
    cerr << "refilled up to " << begin << " eun =" << eun << "\n";
}
