// Sort buffers: the memory check, loading and splitting, the order in which
// records leave, and the places of records in the input. A buffer takes its
// whole size from the memory budget at construction and gives it back when
// destroyed.
#include "sbuffer/sbuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include <unistd.h>

#include "lib/lib.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/tassert.h"
#include "platform/textmode.h"
#include "sbuffer/radix.h"
#include "search/search.h"

InputPlace InputBuffer::input;

namespace {

const Int linebytes = 8;  // a Line as the memory check counts it
const Int maxlenbuf = 32640;

// The record places a buffer of charbufsize bytes is given.
Int estimatedrecords(Int charbufsize) { return charbufsize / recordlengthestimate + 2; }

}  // namespace

BufferSizes buffersizes(Int charbufsize) {
    BufferSizes s;
    Int places = estimatedrecords(charbufsize);
    s.allocated = places >= HeapClamp<Line>::value ? HeapClamp<Line>::value : places;
    s.heapsize = s.allocated;
    s.lenlen = Long(s.heapsize) * (nfields + 1);
    s.adjusted = s.lenlen > maxlenbuf;
    if (s.adjusted) {
        s.heapsize = unsigned(maxlenbuf) / unsigned(nfields + 1);
        s.lenlen = Long(s.heapsize) * (nfields + 1);
    }
    s.budget = Long(s.allocated) * linebytes + 2 * s.lenlen + charbufsize + 1;
    return s;
}

void tracebuffersizes(const BufferSizes &s, Int charbufsize, Tracepart part) {
    if (part == sizesfirst) {
        trace("heapsize %d\n", s.allocated);
        return;
    }
    if (s.adjusted) trace("Heapsize adjusted to %d\n", s.heapsize);
    trace("lenght of lenbuf :%ld\n", long(s.lenlen));
    trace("lenght of charbuf :%d\n", charbufsize);
}

void reviseestimate(Int nlines, Int bytes, Int charbufsize) {
    if (nlines > 10 || (nlines > 0 && bytes > charbufsize / 3)) recordlengthestimate = bytes / nlines;
    trace("New recordlengthestimate %d\n", recordlengthestimate);
}

void tracerefill(Tracepart part, Offset begin, Int count) {
    if (part == refillstart)
        trace("refilling from %lld\n", (long long)begin);
    else if (part == refillread)
        trace("Have read: %d\n", count);
    else
        trace("refilled up to %lld eun =%d\n", (long long)begin, count);
}

bool enoughmemory(Int charbufsize, Int nbuffers) {
    Int h = estimatedrecords(charbufsize);
    if (h > HeapClamp<Line>::value) h = HeapClamp<Line>::value;
    int64_t need = charbufsize + int64_t(h) * (2 * (nfields + 1) + linebytes);
    Long have = freememory();
    bool enough = need * nbuffers * 10 / 9 < have;
    trace("charbufsize            %d\n", charbufsize);
    trace("recordlengthestimate%d\n", recordlengthestimate);
    trace("need: %lld   have: %ld\n", (long long)(need * nbuffers), long(have));
    trace("this is %senough\n", enough ? "" : "not ");
    return enough;
}

SortBuffer::SortBuffer(std::istream *src, Int size, Int places) {
    // Sized, clamped and traced as a Heap<Line> of its records would be.
    BufferSizes sizes = buffersizes(size);
    if (places != 0) {
        sizes.allocated = sizes.heapsize = places;
        sizes.lenlen = Long(places) * (nfields + 1);
    }
    allocated = sizes.allocated;
    records = allocateplain<Record>(allocated);
    tracebuffersizes(sizes, size, sizesfirst);
    lenbuf = nullptr;
    charbuf = nullptr;
    if (!records) nomemory();
    nlines = 0;
    head = records;
    heapsize = sizes.heapsize;
    source = src;
    lenbuf = allocateplain<Int>(sizes.lenlen);
    lenbufend = lenbuf + sizes.lenlen;
    charbuf = allocateplain<CHAR>(Long(size) + 1 + sparebytes);
    charbufsize = size;
    tracebuffersizes(sizes, size, sizesrest);
    if (!lenbuf || !charbuf) nomemory();
    budget = sizes.budget;
    takememory(budget);
    plenbuf = lenbuf;
    bun = eun = 0;
    atend = nomatch = false;
    mirror = 0;
    placeload(0);
    sortable = true;
    tiedlast = false;
}

// The budget may allow a buffer that the system then refuses (a limit on the
// process): a fatal error like the budget's own, not a failed check.
void SortBuffer::nomemory() {
    free(records);
    free(lenbuf);
    free(charbuf);
    errs() << "Not enough memory for a sort buffer" << amen;
}

SortBuffer::~SortBuffer() {
    free(records);
    free(lenbuf);
    free(charbuf);
    givememory(budget);
}

void SortBuffer::placeload(Offset at) {
    placing.base = charbuf;
    placing.origin = mirror ? mirror - at : at;
    placing.backwards = mirror != 0;
}

void SortBuffer::measure(Offset *bytes, Offset *linefeeds) const {
    for (const Record *r = head; r < head + nlines; r++) {
        Line record = line(*r);
        long n = record.plen[nfields];
        *bytes += n;
        *linefeeds += countlinefeeds(reinterpret_cast<const char *>(record.start), n);
    }
}

bool SortBuffer::takerecord() {
    CHAR *start = charbuf + bun;
    Int count = eun - bun;
    Int *first = plenbuf;
    CHAR *end = finder(start, count);
    nomatch = end == nullptr;
    if (nomatch) return false;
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
        return false;
    }
    bun += len;
    tassert(nlines < heapsize);
    Record &r = records[nlines++];
    r.key = keyprefix(Line(start, first));
    r.start = uint32_t(start - charbuf);
    r.plen = uint32_t(first - lenbuf);
    return true;
}

// takerecord's steps for the default description (records end at a
// separator byte and are one field), with no call through the finder per
// record: the same records, boundaries and stopping point.
// Reads past a record's end stay within the spare bytes.
static_assert(sparebytes >= FdBuf::shortcopy && sparebytes >= 64);

namespace {

// The separators of the block of 64 bytes at base that lie before end.
inline uint64_t blockseparators(const CHAR *base, const CHAR *end) {
    uint64_t bits = separatorbits(base);
    return end - base >= 64 ? bits : bits & ((uint64_t(1) << (end - base)) - 1);
}

}  // namespace

void SortBuffer::takelines(bool keys) {
    CHAR *start = charbuf + bun;
    CHAR *end = charbuf + eun;
    tasserttext(plenbuf + 2 * (heapsize - nlines) <= lenbufend, "plenbuf <= lenbufend");
    // The separators are found 64 bytes at a time: bits holds those of the
    // block at base not taken yet. The last block may reach past end into
    // the spare bytes; its bits from end on are dropped.
    CHAR *base = start;
    uint64_t bits = blockseparators(base, end);
    while (nlines < heapsize) {
        while (bits == 0 && end - base > 64) {
            base += 64;
            bits = blockseparators(base, end);
        }
        if (bits == 0) break;
        CHAR *next = base + __builtin_ctzll(bits) + 1;
        bits &= bits - 1;
        // More bytes may belong to a record that ends the load: split it
        // again after the next load.
        if (next == end && !atend) break;
        plenbuf[0] = 0;
        plenbuf[1] = Int(next - start);
        Record &r = records[nlines++];
        r.key = keys ? keyprefix(Line(start, plenbuf)) : 0;
        r.start = uint32_t(start - charbuf);
        r.plen = uint32_t(plenbuf - lenbuf);
        plenbuf += 2;
        start = next;
    }
    bun = Int(start - charbuf);
}

void SortBuffer::cut(bool keys) {
    nlines = 0;
    head = records;
    if (eun == 0) return;
    charbuf[eun] = 0;  // the sentinel the pattern finder relies on
    plenbuf = lenbuf;
    // The bytes stay as they are while they are cut: the pattern finder may
    // carry what it learns from one record to the next.
    patternloadbegins();
    keysdeferred = !keys && finder == findchar && nfields == 1;
    if (finder == findchar && nfields == 1) {
        takelines(keys);
    } else {
        while (!isfull() && takerecord()) {
        }
    }
    patternloadends();
}

void SortBuffer::split() {
    cut();
    if (eun == 0) return;
    if (isempty() && atend) {
        if (!fixlastrecord(charbuf, &eun)) errs() << "Records do not correspond to description" << amen;
        bool taken = takerecord();
        tassert(taken);
        errs() << "WARNING: Last record fixed by temporarily adding separator\n";
    }
    if (isempty() && charbufsize == eun)
        errs() << "Records too big (>32K) or not according to description" << amen;
    reviseestimate(nlines, bun, charbufsize);
    order();
}

void SortBuffer::adopt(SortBuffer &from) {
    std::swap(charbuf, from.charbuf);
    std::swap(records, from.records);
    std::swap(allocated, from.allocated);
    std::swap(lenbuf, from.lenbuf);
    std::swap(lenbufend, from.lenbufend);
    plenbuf = from.plenbuf;
    from.plenbuf = from.lenbuf;
    head = from.head;
    from.head = from.records;
    nlines = from.nlines;
    from.nlines = 0;
    bun = from.bun;
    eun = from.eun;
    atend = from.atend;
    nomatch = from.nomatch;
    placing = from.placing;
    placing.base = charbuf;
    from.placing.base = from.charbuf;
}

bool SortBuffer::fits(const SortBuffer &from) const {
    return from.charbufsize == charbufsize && from.nlines <= heapsize && from.allocated >= heapsize &&
           from.lenbufend - from.lenbuf >= lenbufend - lenbuf;
}

void SortBuffer::offbudget() {
    givememory(budget);
    budget = 0;
}

// The record order of lessthan, the key prefixes first. A record is never
// less than itself, as a sort requires: the collating ordering, which never
// ties, would call it less by its own place.
bool SortBuffer::lesstied(const Record &a, const Record &b) const {
    if (a.start == b.start) return false;
    return lessbeyondprefix(a.key, line(a), line(b));
}

// Whether the records stand in the one order that every sort of them gives:
// each is less than the next, or equal to it and the same bytes with the same
// boundaries (nothing can tell two such records apart). When the only key is
// the bytes of one field (the default table), one comparison of a pair whose
// key prefixes are equal tells both less(a, b) and less(b, a).
bool SortBuffer::inorder() const {
    Int k = nfields;
    const InstalledComparator &key = installedcomparators[0];
    bool bytekey = ncomparators == 1 && key.compare == compareascii;
    // Records that tie on the bytes of the whole record are the same bytes.
    bool alike = tiesarealike();
    for (Int i = 1; i < nlines; i++) {
        const Record &a = records[i - 1], &b = records[i];
        if (a.key != b.key) {
            if (a.key > b.key) return false;
            continue;
        }
        int r;
        if (bytekey) {
            Line x = line(a), y = line(b);
            r = fieldbytesorder(&x, &y, key.field);
            if (key.reverse) r = -r;
        } else {
            r = less(a, b) ? -1 : less(b, a) ? 1 : 0;
        }
        if (r < 0 || (r == 0 && alike)) continue;
        if (r > 0) return false;
        const Int *pa = lenbuf + a.plen, *pb = lenbuf + b.plen;
        if (memcmp(pa, pb, (k + 1) * sizeof *pa) != 0) return false;
        if (memcmp(charbuf + a.start, charbuf + b.start, pa[k]) != 0) return false;
    }
    return true;
}

namespace {

// Moves a[k] up past every strictly greater parent.
template <class Less>
void siftup(Record *a, int k, Less less) {
    Record x = a[k];
    while (k != 0) {
        int p = (k + 1) / 2 - 1;
        if (!less(x, a[p])) break;
        a[k] = a[p];
        k = p;
    }
    a[k] = x;
}

// The steps of Heap, inserting a[0..n) in turn and extracting them all: each
// extraction leaves its record in the place the heap gives up, so the array
// ends in descending order.
template <class Less>
void heapsteps(Record *a, int n, Less less) {
    for (int m = 0; m < n; m++) siftup(a, m, less);
    for (int m = n; m > 0; m--) {
        Record top = a[0];
        // The hole descends to a leaf, then the last record fills it.
        int k = 0, c;
        while ((c = 2 * k + 1) < m) {
            if (c != m - 1) c += !less(a[c], a[c + 1]);
            a[k] = a[c];
            k = c;
        }
        if (k != m - 1) {
            a[k] = a[m - 1];
            siftup(a, k, less);
        }
        a[m - 1] = top;
    }
}

}  // namespace

// Whether the prefixes alone give less for every two records of this load:
// the only key is numeric and every prefix holds the whole of it.
bool SortBuffer::prefixesdecide() const {
    if (ncomparators != 1 || installedcomparators[0].compare != comparenumeric) return false;
    for (Int i = 0; i < nlines; i++)
        if (!firstkeyties(records[i].key)) return false;
    return true;
}

// The order of a Heap<Line> into which the records were inserted in input
// order and then all extracted: the same steps and tie rules as Heap, on the
// array itself, turned round at the end.
void SortBuffer::heaporder() {
    inputorder();
    if (prefixesdecide()) {
        heapsteps(records, nlines, [](const Record &a, const Record &b) { return a.key < b.key; });
    } else {
        heapsteps(records, nlines, [this](const Record &a, const Record &b) { return less(a, b); });
    }
    std::reverse(records, records + nlines);
}

// Puts the records back in the order they were taken in, which is the order
// of their boundaries in lenbuf; each exchange brings one record home.
void SortBuffer::inputorder() {
    Int step = Int(nfields + 1);
    for (Int i = 0; i < nlines; i++) {
        for (;;) {
            Int j = Int(records[i].plen / unsigned(step));
            if (j == i) break;
            std::swap(records[i], records[j]);
        }
    }
}

namespace {

// Ties of a prefix are sorted by the next eight bytes from deepleast of
// them on, down to the bytes before deepest.
const Int deepleast = 32;
const Int deepest = 64;

}  // namespace

// The records in the order of less: by their prefixes, and where those are
// equal by the records themselves.
void SortBuffer::sortrecords() {
    auto byless = [this](const Record &a, const Record &b) { return less(a, b); };
    if (!sortbyprefix(records, nlines)) {
        std::sort(records, records + nlines, byless);
        return;
    }
    for (Int i = 0; i < nlines;) {
        Int j = i + 1;
        while (j < nlines && records[j].key == records[i].key) j++;
        if (j - i > 1) sortties(records + i, j - i, 8);
        i = j;
    }
}

// Sorts a[0, n), records whose key prefixes are equal and, where ties are
// alike (the key is the whole record), share their first at bytes. Many
// such records (real text repeats its starts) are sorted by the next eight
// bytes as a prefix first, kept in their key for the while, and each group
// that ties there the same way, up to a depth; fewer, or other keys, by
// comparisons. Records that end within the bytes taken and tie there are
// the same record but for their length. The prefixes are as they were at
// the end.
void SortBuffer::sortties(Record *a, Int n, Int at) {
    auto byless = [this](const Record &x, const Record &y) { return less(x, y); };
    if (n < deepleast || !tiesarealike()) {
        std::sort(a, a + n, byless);
        return;
    }
    uint64_t common = a[0].key;
    bool reverse = installedcomparators[0].reverse;
    bool same = true, ending = true;
    for (; at < deepest; at += 8) {
        same = ending = true;
        for (Int i = 0; i < n; i++) {
            // The record's bytes from at on, as a field of their own.
            Line r = line(a[i]);
            Int rest[2] = {0, Int(r.plen[1] - r.plen[0] - at)};
            Line from(r.start + r.plen[0] + at, rest);
            uint64_t k = fieldbytesprefix(&from, 0);
            a[i].key = reverse ? ~k : k;
            same = same && a[i].key == a[0].key;
            ending = ending && rest[1] <= 8;
        }
        if (!same || ending) break;
    }
    if (same) {
        // Past the depth the records are compared whole; within it, alike
        // but for their lengths (zeros at the end) they are too.
        bool alike = ending && at < deepest;
        for (Int i = 1; alike && i < n; i++) alike = line(a[i]).plen[1] == line(a[0]).plen[1];
        if (!alike) std::sort(a, a + n, byless);
    } else {
        if (!sortbyprefix(a, n))
            std::sort(a, a + n, [](const Record &x, const Record &y) { return x.key < y.key; });
        for (Int i = 0; i < n;) {
            Int j = i + 1;
            while (j < n && a[j].key == a[i].key) j++;
            if (j - i > 1) sortties(a + i, j - i, at + 8);
            i = j;
        }
    }
    for (Int i = 0; i < n; i++) a[i].key = common;
}

void SortBuffer::order() {
    // Runs, and sorted input, are in order as they stand. A run that is not
    // holds ties of different records, which no sort settles; the program's
    // own runs hold none where ties are alike, so nothing is checked there.
    if (ownrun && ownrunsareexact()) return;
    if (inorder()) return;
    if (sortable && !tiedlast) {
        sortrecords();
        if (tiesarealike() || inorder()) return;
    }
    heaporder();
    // Sorted now: whether ties of different records stand among them.
    if (sortable) tiedlast = !inorder();
}

InputBuffer::InputBuffer(std::istream *src, Int size) : SortBuffer(src, size) { fill(); }

void SortBuffer::startload(const CHAR *from, Int len) {
    bun = 0;
    // The bytes may lie in this very buffer, after the records just taken.
    if (len != 0) memmove(charbuf, from, len);
    eun = len;
}

void readinput(std::istream *source, InputPlace &place, CHAR *into, Int want, Int *landed) {
    if (place.ended) return;
    size_t back = place.back.size() - place.backat;
    Int n = 0;
    if (back != 0) {
        n = back < size_t(want) ? Int(back) : want;
        memcpy(into, place.back.data() + place.backat, size_t(n));
        place.backat += size_t(n);
        if (place.backat == place.back.size()) {
            place.back.clear();
            place.backat = 0;
        }
        *landed += n;
        place.read += n;
        if (n == want) return;
    }
    // Given-back bytes came from a source that found its end after them, or
    // whose read failed there (on a loader thread, which left the failure to
    // whoever reads on).
    if (source->eof()) {
        if (readfailed(*source)) readerror();
        place.ended = true;
        return;
    }
    Int rest = want - n;
    source->read(reinterpret_cast<char *>(into + n), rest);
    Int got = Int(source->gcount());
    *landed += got;
    place.read += got;
    // A short read must be the end of the data, never a failure passed
    // over as one.
    if (shortread(*source, rest)) readerror();
    place.ended = source->eof();
}

void SortBuffer::readfrom(InputPlace &place) {
    startload(place.carry, place.carrylen);
    placeload(place.read - place.carrylen);
    readinput(source, place, charbuf + eun, charbufsize - eun, &eun);
    atend = place.ended;
}

void InputBuffer::startinput() { input = InputPlace(); }

void InputBuffer::fill() {
    readfrom(input);
    split();
    input.carry = charbuf + bun;
    input.carrylen = eun - bun;
    lastbuffer = input.ended && input.carrylen == 0;
}

bool InputBuffer::takeload(LoadBuffer &l) {
    // A load that stopped short of its places stopped for want of bytes, and
    // so would this buffer's when it has as many places; a load that filled
    // them would have filled this buffer's only as many.
    bool same = l.nlines < l.heapsize ? l.nlines <= heapsize : l.heapsize == heapsize;
    if (!same || !fits(l)) return false;
    adopt(l);
    input.carry = charbuf + bun;
    input.carrylen = eun - bun;
    input.read = l.readto;
    input.ended = l.inputended;
    lastbuffer = input.ended && input.carrylen == 0;
    reviseestimate(nlines, bun, charbufsize);
    return true;
}

LoadBuffer::LoadBuffer(std::istream *src, Int size, Int most) : SortBuffer(src, size, most) {
    offbudget();
    places = most;
    readto = 0;
    inputended = false;
}

bool SortBuffer::makeroom(Int most) {
    Long bounds = Long(most) * (nfields + 1);
    if (allocated < most) {
        Record *more = allocateplain<Record>(most);
        if (!more) return false;
        memcpy(more, records, size_t(allocated) * sizeof *records);
        head = more + (head - records);
        free(records);
        records = more;
        allocated = most;
    }
    if (lenbufend - lenbuf < bounds) {
        Int *more = allocateplain<Int>(bounds);
        if (!more) return false;
        memcpy(more, lenbuf, size_t(lenbufend - lenbuf) * sizeof *lenbuf);
        plenbuf = more + (plenbuf - lenbuf);
        free(lenbuf);
        lenbuf = more;
        lenbufend = lenbuf + bounds;
    }
    return true;
}

Offset SortBuffer::bytesleft() const {
    Offset bytes = 0;
    for (const Record *r = head; r < head + nlines; r++) bytes += lenbuf[r->plen + nfields];
    return bytes;
}

void LoadBuffer::sort() {
    if (keysdeferred)
        for (Int i = 0; i < nlines; i++) records[i].key = keyprefix(line(records[i]));
    order();
}

long LoadBuffer::bytesfor(Int size, Int most) {
    return long(size) + 1 + long(most) * long(sizeof(Record) + (nfields + 1) * sizeof(Int));
}

LoadBuffer::Outcome LoadBuffer::load(InputPlace &place, Int heap) {
    readstart = eun = 0;
    if (heap > places) places = heap;
    if (!makeroom(places)) throw std::bad_alloc();
    heapsize = heap;
    // A failed read leaves what did come counted, for whoever reads on.
    readstart = place.carrylen;
    readfrom(place);
    readto = place.read;
    inputended = place.ended;
    if (eun == 0) return inputover;
    cut(false);
    if (isempty() && (atend || charbufsize == eun)) return odd;
    place.carry = charbuf + bun;
    place.carrylen = eun - bun;
    return taken;
}

RunBuffer::RunBuffer(std::istream *file, const Offset *range, Int size, bool own)
    : SortBuffer(file, size) {
    sortable = false;
    ownrun = own;
    begin = range[0];
    end = range[1];
    if (tiesreversed()) mirror = begin + end;
    carry = nullptr;
    carrylen = 0;
    splitcheck = chainstart;
    writtencheck = chainstart;
    run = 0;
    refill();
}

void RunBuffer::readin() {
    startload(carry, carrylen);
    placeload(begin - carrylen);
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
    tracerefill(refillread, 0, toberead);
    begin += toberead;
    eun += toberead;
    atend = begin == end;
}

void RunBuffer::refill() {
    trace("refilling from %lld\n", (long long)begin);
    readin();
    plenbuf = lenbuf;
    split();
    // The records of this load stand in lenbuf in file order.
    if (recordslookahead())
        for (const Int *p = lenbuf; p < plenbuf; p += nfields + 1)
            splitcheck = chainrecord(splitcheck, p);
    carry = charbuf + bun;
    carrylen = eun - bun;
    tracerefill(refilldone, begin, eun);
}

void RunBuffer::takeahead(RunAhead &a) {
    tracerefill(refillstart, begin, 0);
    tracerefill(refillread, 0, a.toberead);
    adopt(a);
    begin = a.begin;
    reviseestimate(nlines, bun, charbufsize);
    carry = charbuf + bun;
    carrylen = eun - bun;
    tracerefill(refilldone, begin, eun);
}

RunAhead::RunAhead(Int size, Int heap) : SortBuffer(nullptr, size, heap) {
    offbudget();
    sortable = false;
    begin = 0;
    toberead = 0;
}

bool RunAhead::load(int fd, const RunPlace &place) {
    mirror = place.mirror;
    ownrun = place.ownrun;
    startload(place.carry, place.carrylen);
    placeload(place.begin - place.carrylen);
    Offset want = charbufsize - eun;
    if (want > place.end - place.begin) want = place.end - place.begin;
    toberead = Int(want);
    // The run's bytes are all in the file: fewer is the buffer's own
    // refill's to meet.
    for (Int got = 0; got < toberead;) {
        ssize_t n = pread(fd, charbuf + eun + got, size_t(toberead - got), off_t(place.begin + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += Int(n);
    }
    begin = place.begin + toberead;
    eun += toberead;
    atend = begin == place.end;
    if (eun == 0) return false;
    cut();
    if (isempty()) return false;
    order();
    return true;
}
