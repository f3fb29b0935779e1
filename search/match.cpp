// The matcher of -E and the record finder that hands a match's field ends out
// one call at a time.
//
// The search makes the attempts of plain backtracking in the same order
// (closures longest run first, a skip shortest first), but never makes an
// attempt whose failure it already knows. The rest of the expression after a
// closure or a skip depends only on the byte where it starts, never on what
// came before, so a failed attempt fails again wherever it is tried from. Each
// closure keeps a bitmap over the bytes of the search: bit i set when the rest
// after the closure failed from byte i. Each skip keeps the first byte from
// which every later start is known to fail. With those, a search tries each
// element at most once at each byte, and its effort is bounded by the
// elements of the pattern times the bytes it looks at.
//
// Two things the plain search does are kept without doing its work:
// - After the last field mark the rest only decides whether the record
//   matches; it writes nothing. It is answered in whatever order ends first,
//   and closures that only closures follow always match, so they are never run.
//   Within one load of the sort buffer, once the rest has cost as much as
//   answering it for every byte of the load, it is answered for all at once.
// - A failed search whose last field mark was reached exactly at the end of the
//   data still ends a record there, with the marks that the last attempt to
//   reach each one left. Those are found again by walking the attempts in the
//   opposite order and keeping the first position seen for each mark.
#include <cstring>
#include <iostream>
#include <new>

#include "lib/lib.h"
#include "platform/memory.h"
#include "search/pattern.h"

namespace {

// How the matcher treats an element.
enum Kind { KEND, KONE, KSTAR, KSKIP, KFIELD, KBAD };

struct Element {
    Kind kind;
    Int field;                // KFIELD: boundary number
    Int memo;                 // KSTAR: its bitmap, KSKIP: its floor; -1 without memo
    Int at;                   // word of patternE just after the code, for the error message
    unsigned char takes[32];  // KONE, KSTAR: the bytes taken, one bit each
};

// The failures of one closure in the current search, by byte offset from base.
struct Memo {
    unsigned char *bits;
    int lo, hi;  // range holding every set bit; lo > hi when clear
};

// Bytes of one bitmap: a bit for every offset an Int count allows.
const Long bitmapbytes = 4096;
// 256 KB of bitmaps; a pattern of up to 64 elements needs at most 62 (61
// closures, or 60 and the answers after the last mark).
const Int maxbitmaps = 64;
// The effort bound of one search. With the memo a search tries each element
// once at each byte and takes each byte of a run once per closure, and the walk
// in opposite order does the same again: stepsperbyte, twice (elements plus
// closures), for each byte available is what it can need at most. Without the
// memo the search backtracks plainly within maxsteps, as it always did.
const Long maxsteps = 10000000;
Long stepsperbyte = 0;

Element *program = nullptr;
Int nelements = 0;
Int lastmark = 0;  // the element that writes boundary nfields
Int restend = 0;   // the rest of the expression is matched once this element is reached
bool memoised = false;
Memo *memos = nullptr;
Int nmemos = 0;
Memo **touched = nullptr;  // the memos with a bit set in the current search
Int ntouched = 0;
unsigned char *bitmaps = nullptr;  // nmemos bitmaps, taken from the memory budget
CHAR **floors = nullptr;           // per skip: every start from here on failed
Int nfloors = 0;
bool *seen = nullptr;  // marks already kept by the walk in opposite order

// What the rest after the last mark answers at every byte of one load of the
// sort buffer: worked out once the rest has cost as much as that takes.
unsigned char *restanswers = nullptr;  // a bitmap from loadstart, taken from the budget
bool loadbegins = false;               // the next search opens a load
bool loaded = false;                   // the searches since keep to the bytes of one load
CHAR *loadstart;                       // the first search's start and dataend
CHAR *loadend;
Long restwork;   // steps the rest took in this load
bool restknown;  // restanswers holds the answers for this load

CHAR *base;  // start of the current search
Long stepsleft;
Long stepstaken;
bool markedatend;  // some attempt reached the last mark at dataend

inline bool takes(const Element &el, CHAR c) {
    return (el.takes[c >> 3] >> (c & 7)) & 1;
}

// True when the element e, which follows a closure, takes one byte and not the
// one at t: an attempt from t fails at its first step.
inline bool stopsat(Int e, CHAR *t) {
    const Element &next = program[e];
    return next.kind == KONE && (t >= dataend || !takes(next, *t));
}

inline bool failed(const Memo &m, CHAR *s) {
    int i = static_cast<int>(s - base);
    return (m.bits[i >> 3] >> (i & 7)) & 1;
}

inline void markfailed(Memo &m, CHAR *s) {
    int i = static_cast<int>(s - base);
    m.bits[i >> 3] |= static_cast<unsigned char>(1 << (i & 7));
    if (m.hi < 0) touched[ntouched++] = &m;
    if (i < m.lo) m.lo = i;
    if (i > m.hi) m.hi = i;
}

// Clears only the bytes of each bitmap that the last search touched.
void clearmemo() {
    for (Int k = 0; k < ntouched; k++) {
        Memo &m = *touched[k];
        memset(m.bits + (m.lo >> 3), 0, (m.hi >> 3) - (m.lo >> 3) + 1);
        m.lo = bitmapbytes * 8;
        m.hi = -1;
    }
    ntouched = 0;
    for (Int k = 0; k < nfloors; k++) floors[k] = dataend;
}

void badcode(const Element &el) {
    std::cerr << "Error in compiled expression at :" << el.at << amen;
}

Int search(CHAR *s, Int e);
Int rest(CHAR *s, Int e);

// The ends a closure at s may try, longest first: s + n - 1 down to s. A failed
// visit to the closure tried every end from its start to the end of the run, so
// within one run the failed ends are always the longest ones: the walk stops at
// the first failed end it meets.
Long closureends(const Element &el, CHAR *s) {
    CHAR *t = s;
    if (el.memo < 0 || s - base > memos[el.memo].hi) {
        while (t < dataend && takes(el, *t)) t++;
        return t - s + 1;
    }
    const Memo &m = memos[el.memo];
    for (;; t++) {
        if (failed(m, t)) return t - s;
        if (t >= dataend || !takes(el, *t)) return t - s + 1;
    }
}

// A closure before the last mark: the longest run first, then shorter ones.
Int greedy(CHAR *s, Int e) {
    const Element &el = program[e];
    Long n = closureends(el, s);
    stepsleft -= n - 1;
    for (Long k = n - 1; k >= 0; k--) {
        if (stepsleft < 0) return 0;
        if (stopsat(e + 1, s + k))
            stepsleft--;
        else if (search(s + k, e + 1))
            return 1;
        if (el.memo >= 0) markfailed(memos[el.memo], s + k);
    }
    return 0;
}

// A closure after the last mark: only whether some run lets the rest match
// counts, so the shortest is tried first.
Int lazy(CHAR *s, Int e) {
    const Element &el = program[e];
    for (CHAR *t = s;; t++) {
        if (el.memo >= 0 && failed(memos[el.memo], t)) return 0;
        if (stopsat(e + 1, t))
            stepsleft--;
        else if (rest(t, e + 1))
            return 1;
        if (el.memo >= 0) markfailed(memos[el.memo], t);
        if (t >= dataend || !takes(el, *t)) return 0;
        if (--stepsleft < 0) return 0;
    }
}

// The skip: the rest from s, then from each later byte before dataend.
Int skip(CHAR *s, Int e) {
    const Element &el = program[e];
    CHAR *end = el.memo >= 0 ? floors[el.memo] : dataend;
    for (CHAR *t = s; t < end; t++) {
        if (e + 1 > lastmark ? rest(t, e + 1) : search(t, e + 1)) return 1;
        if (stepsleft < 0) return 0;
    }
    if (el.memo >= 0 && s < end) floors[el.memo] = s;
    return 0;
}

// The rest's answers at every byte of the load, from the end backwards, one
// element at a time: row e at byte i from row e + 1 at i and i + 1 and row e at
// i + 1, in place.
void answerrest() {
    int n = static_cast<int>(loadend - loadstart);
    memset(restanswers, 255, (n >> 3) + 1);
    for (Int e = restend - 1; e > lastmark; e--) {
        const Element &el = program[e];
        bool after = false;  // row e + 1 at i + 1
        bool here = false;   // row e at i + 1
        for (int i = n; i >= 0; i--) {
            bool below = (restanswers[i >> 3] >> (i & 7)) & 1;  // row e + 1 at i
            bool taken = i < n && takes(el, loadstart[i]);
            switch (el.kind) {
                case KONE:
                    here = taken && after;
                    break;
                case KSTAR:
                    here = below || (taken && here);
                    break;
                case KSKIP:
                    here = i < n && (below || here);
                    break;
                default:
                    here = below;
                    break;
            }
            after = below;
            unsigned char bit = static_cast<unsigned char>(1 << (i & 7));
            if (here)
                restanswers[i >> 3] |= bit;
            else
                restanswers[i >> 3] &= static_cast<unsigned char>(~bit);
        }
    }
}

// 1 when the rest after the last mark matches at s. Within one load the
// answers at every byte are worked out once the rest has cost as much.
Int restmatches(CHAR *s) {
    if (restknown) {
        long i = s - loadstart;
        return (restanswers[i >> 3] >> (i & 7)) & 1;
    }
    Long before = stepsleft;
    Int matched = rest(s, lastmark + 1);
    if (loaded && restanswers) {
        restwork += before - stepsleft;
        restknown = restwork > Long(restend - lastmark) * (loadend - loadstart + 1);
        if (restknown) answerrest();
    }
    return matched;
}

// 1 when the expression from element e matches at s; records the field marks.
Int search(CHAR *s, Int e) {
    for (;;) {
        if (--stepsleft < 0) return 0;
        const Element &el = program[e];
        switch (el.kind) {
            case KEND:
                return 1;
            case KONE:
                if (s >= dataend || !takes(el, *s)) return 0;
                s++;
                e++;
                break;
            case KFIELD:
                fieldmarks[el.field] = s;
                if (e == lastmark) {
                    if (s == dataend) markedatend = true;
                    return restmatches(s);
                }
                e++;
                break;
            case KSTAR:
                return greedy(s, e);
            case KSKIP:
                return skip(s, e);
            default:
                badcode(el);
                return 0;
        }
    }
}

// 1 when the rest after the last mark matches at s.
Int rest(CHAR *s, Int e) {
    for (;;) {
        if (e == restend) return 1;
        if (--stepsleft < 0) return 0;
        const Element &el = program[e];
        switch (el.kind) {
            case KEND:
                return 1;
            case KONE:
                if (s >= dataend || !takes(el, *s)) return 0;
                s++;
                e++;
                break;
            case KFIELD:
                e++;
                break;
            case KSTAR:
                return lazy(s, e);
            case KSKIP:
                return skip(s, e);
            default:
                badcode(el);
                return 0;
        }
    }
}

// The attempts of search in the opposite order, up to the last mark: the first
// position this walk sees at a mark is the last one search left there. Needs
// the memo; its bits now mean "walked". 1 once the last mark is reached (or the
// effort bound, which the caller tells apart).
Int lastattempt(CHAR *s, Int e) {
    for (;;) {
        if (--stepsleft < 0) return 1;
        const Element &el = program[e];
        switch (el.kind) {
            case KONE:
                if (s >= dataend || !takes(el, *s)) return 0;
                s++;
                e++;
                break;
            case KFIELD:
                if (!seen[el.field]) {
                    seen[el.field] = true;
                    fieldmarks[el.field] = s;
                }
                if (e == lastmark) return 1;
                e++;
                break;
            case KSTAR: {
                Memo &m = memos[el.memo];
                for (CHAR *t = s;; t++) {
                    if (failed(m, t)) return 0;
                    if (stopsat(e + 1, t))
                        stepsleft--;
                    else if (lastattempt(t, e + 1))
                        return 1;
                    markfailed(m, t);
                    if (t >= dataend || !takes(el, *t)) return 0;
                    if (--stepsleft < 0) return 1;
                }
            }
            case KSKIP: {
                CHAR *&floor = floors[el.memo];
                for (CHAR *t = floor; t > s;)
                    if (lastattempt(--t, e + 1)) return 1;
                if (s < floor) floor = s;
                return 0;
            }
            default:
                return 0;  // search met it first
        }
    }
}

// The whole expression from start; true when it gives a record (a match, or a
// failure after the last mark at the end of the data). Sets fieldmarks.
bool matchrecord(CHAR *start, Int count) {
    base = start;
    Long bound = memoised ? stepsperbyte * (Long(count) + 1) : maxsteps;
    if (bound > maxsteps) bound = maxsteps;
    stepsleft = bound;
    markedatend = false;
    clearmemo();
    Int matched = search(start, 0);
    stepstaken = bound - stepsleft;
    if (matched) return true;
    if (stepsleft < 0) return false;
    // Without the memo the search made every attempt itself, and the marks are
    // those the last attempts left.
    if (!memoised) return fieldmarks[nfields] == dataend;
    if (!markedatend) return false;
    clearmemo();
    for (Int k = 0; k <= nfields; k++) seen[k] = false;
    lastattempt(start, 0);
    stepstaken = bound - stepsleft;
    return stepsleft >= 0 && fieldmarks[nfields] == dataend;
}

// The bytes the element's set takes; set points at its length word.
void takeset(Element &el, const Int *set, bool negated) {
    for (int c = 0; c < 256; c++) {
        bool in = inset(set, static_cast<CHAR>(c));
        if (negated) in = !in && c != 0;
        if (in) el.takes[c >> 3] |= static_cast<unsigned char>(1 << (c & 7));
    }
}

// Words of the element at p, its code included, when the matcher knows it and
// it lies within patternE; else 0.
Long elementwords(const Int *p) {
    Long left = patternE + lenpatternE - p;
    Long words = 0;
    switch (p[0]) {
        case OP_END:
        case OP_ANY:
        case OP_SKIP:
            words = 1;
            break;
        case OP_CHAR:
        case OP_CHARSTAR:
            words = 2;
            break;
        case OP_FIELD:
            // A boundary that fieldmarks has no entry for is a damaged word.
            words = left >= 2 && p[1] >= 0 && p[1] <= nfields ? 2 : 0;
            break;
        case OP_SET:
        case OP_SETSTAR:
        case OP_NOTSET:
        case OP_NOTSETSTAR:
            words = left >= 2 && p[1] >= 1 ? 1 + Long(p[1]) : 0;
            break;
    }
    return words <= left ? words : 0;
}

// Reads the element at p into el (when el is not null). Returns the words it
// takes, or 0 at the element the matcher stops at: OP_END or a damaged one.
Int readelement(const Int *p, Element *el) {
    Element dummy;
    if (!el) el = &dummy;
    memset(el, 0, sizeof *el);
    el->memo = -1;
    el->at = static_cast<Int>(p - patternE + 1);
    Int words = static_cast<Int>(elementwords(p));
    Int code = words ? p[0] : -1;
    switch (code) {
        case OP_END:
            el->kind = KEND;
            return 0;
        case OP_CHAR:
        case OP_CHARSTAR:
            el->kind = code == OP_CHAR ? KONE : KSTAR;
            el->takes[(p[1] & 255) >> 3] = static_cast<unsigned char>(1 << (p[1] & 7));
            return words;
        case OP_ANY:
            el->kind = KONE;
            memset(el->takes, 255, sizeof el->takes);
            el->takes[0] = 254;  // all but the zero byte
            return words;
        case OP_SET:
        case OP_SETSTAR:
        case OP_NOTSET:
        case OP_NOTSETSTAR:
            el->kind = code == OP_SET || code == OP_NOTSET ? KONE : KSTAR;
            takeset(*el, p + 1, code >= OP_NOTSET);
            return words;
        case OP_FIELD:
            el->kind = KFIELD;
            el->field = p[1];
            return words;
        case OP_SKIP:
            el->kind = KSKIP;
            return words;
        default:
            el->kind = KBAD;
            return 0;
    }
}

void releaseprogram() {
    budgetfree(restanswers, bitmapbytes);
    restanswers = nullptr;
    loaded = loadbegins = restknown = false;
    delete[] program;
    delete[] memos;
    delete[] touched;
    delete[] floors;
    delete[] seen;
    budgetfree(bitmaps, nmemos * bitmapbytes);
    program = nullptr;
    memos = nullptr;
    touched = nullptr;
    floors = nullptr;
    seen = nullptr;
    bitmaps = nullptr;
    nelements = nmemos = ntouched = nfloors = 0;
}

// Reads patternE into program, up to OP_END or the first damaged element.
bool readprogram() {
    Long n = 1;
    for (const Int *p = patternE; Int words = readelement(p, nullptr); p += words) n++;
    program = new (std::nothrow) Element[n];
    if (!program) return false;
    nelements = static_cast<Int>(n);
    const Int *p = patternE;
    for (Int e = 0; e < nelements; e++) p += readelement(p, &program[e]);
    return true;
}

// Finds the last mark and where the rest after it is done: closures that only
// closures follow up to the end always let the rest match.
void findrest() {
    lastmark = nelements;
    for (Int e = 0; e < nelements; e++)
        if (program[e].kind == KFIELD) lastmark = e;
    restend = nelements - 1;
    if (program[restend].kind != KEND) restend = nelements;
    while (restend - 1 > lastmark && program[restend - 1].kind == KSTAR) restend--;
}

// The answers after the last mark for a whole load, unless the rest is empty or
// holds an element that must be reported only when a search meets it.
void allocaterestanswers() {
    bool plain = restend > lastmark + 1 && restend < nelements;
    for (Int e = lastmark + 1; e < restend && plain; e++)
        plain = program[e].kind != KBAD && program[e].kind != KEND;
    if (plain) restanswers = static_cast<unsigned char *>(budgetalloc(bitmapbytes));
}

// Gives each closure that runs a bitmap and each skip a floor. False when the
// pattern has more closures than the memo allows or the budget cannot hold it.
bool allocatememo(Int closures, Int skips) {
    if (closures > maxbitmaps) return false;
    bitmaps = static_cast<unsigned char *>(budgetalloc(closures * bitmapbytes));
    memos = new (std::nothrow) Memo[closures];
    touched = new (std::nothrow) Memo *[closures];
    floors = new (std::nothrow) CHAR *[skips];
    if (!bitmaps || !memos || !touched || !floors) {
        budgetfree(bitmaps, closures * bitmapbytes);
        bitmaps = nullptr;
        return false;
    }
    memset(bitmaps, 0, closures * bitmapbytes);
    nmemos = closures;
    nfloors = skips;
    closures = skips = 0;
    for (Int e = 0; e < restend && e < nelements; e++) {
        if (program[e].kind == KSTAR) {
            memos[closures].bits = bitmaps + closures * bitmapbytes;
            memos[closures].lo = bitmapbytes * 8;
            memos[closures].hi = -1;
            program[e].memo = closures++;
        }
        if (program[e].kind == KSKIP) program[e].memo = skips++;
    }
    return true;
}

}  // namespace

bool preparepattern() {
    releaseprogram();
    seen = new (std::nothrow) bool[nfields + 1];
    if (!seen || !readprogram()) return false;
    findrest();
    Int closures = 0, skips = 0;
    for (Int e = 0; e < restend && e < nelements; e++) {
        if (program[e].kind == KSTAR) closures++;
        if (program[e].kind == KSKIP) skips++;
    }
    stepsperbyte = 2 * (Long(nelements) + closures);
    allocaterestanswers();
    // Without the memo the search backtracks plainly within maxsteps.
    memoised = allocatememo(closures, skips);
    return true;
}

void releasepattern() { releaseprogram(); }

Long lastsearchsteps() {
    return stepstaken;
}

void patternloadbegins() {
    loadbegins = true;
    loaded = restknown = false;
}

void patternloadends() {
    loadbegins = loaded = restknown = false;
}

CHAR *findbypattern(CHAR *start, Int count) {
    dataend = start + count;
    if (curfield == nfields) curfield = 0;
    if (curfield == 0) {
        if (loadbegins) {
            loadbegins = false;
            loaded = true;
            loadstart = start;
            loadend = dataend;
            restwork = 0;
        } else if (loaded && (dataend != loadend || start < loadstart)) {
            loaded = restknown = false;
        }
        fieldmarks[nfields] = nullptr;
        if (!matchrecord(start, count)) return nullptr;
        // An empty record would never let the sort buffer advance.
        if (fieldmarks[nfields] == start) return nullptr;
    }
    curfield++;
    return fieldmarks[curfield];
}
