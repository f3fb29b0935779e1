// The matcher of -E.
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
//
// The three walks (the search, the rest, the opposite order) differ only at a
// field mark, a closure, a skip and the end, so they share one loop.
#include <cstring>
#include <iostream>

#include "lib/lib.h"
#include "platform/memory.h"
#include "search/pattern.h"

namespace {

// Bytes of one bitmap: a bit for every offset an Int count allows. Every
// closure that runs has one, however many the pattern holds: without it the
// search would backtrack plainly, and the ways k closures can share n bytes
// grow as k to the power n.
const Long bitmapbytes = 4096;
// The effort bound of one search. A search tries each element once at each
// byte and takes each byte of a run once per closure, and the walk in opposite
// order does the same again: stepsperbyte, twice (elements plus closures), for
// each byte available is what it can need at most. No search goes on past
// maxsteps, the bound the search had before it had the memo.
const Long maxsteps = 10000000;

void badcode(Int at) {
    std::cerr << "Error in compiled expression at :" << at << amen;
}

// The bytes of a set; set points at its length word.
void takeset(unsigned char *takes, const Int *set, bool negated) {
    for (int c = 0; c < 256; c++) {
        bool in = inset(set, static_cast<CHAR>(c));
        if (negated) in = !in && c != 0;
        if (in) takes[c >> 3] |= static_cast<unsigned char>(1 << (c & 7));
    }
}

}  // namespace

// True when the element e, which follows a closure, takes one byte and not the
// one at t: an attempt from t fails at its first step.
inline bool Matcher::stopsat(Int e, CHAR *t) const {
    const Element &next = program[e];
    return next.kind == KONE && (t >= dataend || !takes(next, *t));
}

inline bool Matcher::failed(const Memo &m, CHAR *s) const {
    int i = static_cast<int>(s - base);
    return (m.bits[i >> 3] >> (i & 7)) & 1;
}

inline void Matcher::markfailed(Memo &m, CHAR *s) {
    int i = static_cast<int>(s - base);
    m.bits[i >> 3] |= static_cast<unsigned char>(1 << (i & 7));
    if (m.hi < 0) touched[ntouched++] = &m;
    if (i < m.lo) m.lo = i;
    if (i > m.hi) m.hi = i;
}

// Clears only the bytes of each bitmap that the last search touched.
void Matcher::clearmemo() {
    for (Int k = 0; k < ntouched; k++) {
        Memo &m = *touched[k];
        memset(m.bits + (m.lo >> 3), 0, (m.hi >> 3) - (m.lo >> 3) + 1);
        m.lo = bitmapbytes * 8;
        m.hi = -1;
    }
    ntouched = 0;
    for (Int k = 0; k < nfloors; k++) floors[k] = dataend;
}

// The ends a closure at s may try, longest first: s + n - 1 down to s. A failed
// visit to the closure tried every end from its start to the end of the run, so
// within one run the failed ends are always the longest ones: the walk stops at
// the first failed end it meets.
inline Long Matcher::closureends(const Element &el, CHAR *s) const {
    CHAR *t = s;
    if (s - base > memos[el.memo].hi) {
        while (t < dataend && takes(el, *t)) t++;
        return t - s + 1;
    }
    const Memo &m = memos[el.memo];
    for (;; t++) {
        if (failed(m, t)) return t - s;
        if (t >= dataend || !takes(el, *t)) return t - s + 1;
    }
}

// 1 when the expression from element e matches at s, walked as how says. The
// search records the field marks; the walk in opposite order keeps the first
// position it sees at each mark, and answers 1 at the last mark (or when the
// effort bound is reached, which its caller tells apart).
Int Matcher::walk(CHAR *s, Int e, Walk how) {
    for (;;) {
        if (how == REST && e == restend) return 1;
        if (--stepsleft < 0) return how == LAST;
        const Element &el = program[e];
        switch (el.kind) {
            case KONE:
                if (s >= dataend || !takes(el, *s)) return 0;
                s++;
                e++;
                break;
            case KFIELD:
                if (how == SEARCH) {
                    fieldmarks[el.field] = s;
                    if (e == lastmark) {
                        if (s == dataend) markedatend = true;
                        // Nothing after the mark, or only closures, always matches.
                        return restend == e + 1 || restmatches(s);
                    }
                } else if (how == LAST) {
                    if (!seen[el.field]) {
                        seen[el.field] = true;
                        fieldmarks[el.field] = s;
                    }
                    if (e == lastmark) return 1;
                }
                e++;
                break;
            case KSTAR:
                return how == SEARCH ? greedy(s, e) : shortest(s, e, how);
            case KSKIP:
                return how == LAST ? skipback(s, e) : skip(s, e);
            case KEND:
                return how != LAST;  // the walk in opposite order: the search met it first
            default:
                if (how != LAST) badcode(el.at);
                return 0;
        }
    }
}

// A closure before the last mark: the longest run first, then shorter ones.
Int Matcher::greedy(CHAR *s, Int e) {
    const Element &el = program[e];
    Long n = closureends(el, s);
    stepsleft -= n - 1;
    for (Long k = n - 1; k >= 0; k--) {
        if (stepsleft < 0) return 0;
        if (stopsat(e + 1, s + k))
            stepsleft--;
        else if (walk(s + k, e + 1, SEARCH))
            return 1;
        markfailed(memos[el.memo], s + k);
    }
    return 0;
}

// A closure after the last mark, where only whether some run lets the rest
// match counts, or in the walk in opposite order: the shortest run first.
Int Matcher::shortest(CHAR *s, Int e, Walk how) {
    const Element &el = program[e];
    Memo &m = memos[el.memo];
    for (CHAR *t = s;; t++) {
        if (failed(m, t)) return 0;
        if (stopsat(e + 1, t))
            stepsleft--;
        else if (walk(t, e + 1, how))
            return 1;
        markfailed(m, t);
        if (t >= dataend || !takes(el, *t)) return 0;
        if (--stepsleft < 0) return how == LAST;
    }
}

// The skip: the rest from s, then from each later byte before dataend.
Int Matcher::skip(CHAR *s, Int e) {
    CHAR *&floor = floors[program[e].memo];
    CHAR *end = floor;
    Walk how = e + 1 > lastmark ? REST : SEARCH;
    for (CHAR *t = s; t < end; t++) {
        if (walk(t, e + 1, how)) return 1;
        if (stepsleft < 0) return 0;
    }
    if (s < end) floor = s;
    return 0;
}

// The skip in opposite order: the latest start first.
Int Matcher::skipback(CHAR *s, Int e) {
    CHAR *&floor = floors[program[e].memo];
    for (CHAR *t = floor; t > s;)
        if (walk(--t, e + 1, LAST)) return 1;
    if (s < floor) floor = s;
    return 0;
}

// The rest's answers at every byte of the load, from the end backwards, one
// element at a time: row e at byte i from row e + 1 at i and i + 1 and row e at
// i + 1, in place.
void Matcher::answerrest() {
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
Int Matcher::restmatches(CHAR *s) {
    if (restknown) {
        long i = s - loadstart;
        return (restanswers[i >> 3] >> (i & 7)) & 1;
    }
    Long before = stepsleft;
    Int matched = walk(s, lastmark + 1, REST);
    if (loaded && restanswers) {
        restwork += before - stepsleft;
        restknown = restwork > Long(restend - lastmark) * (loadend - loadstart + 1);
        if (restknown) answerrest();
    }
    return matched;
}

// The whole expression from start; true when it gives a record (a match, or a
// failure after the last mark at the end of the data). Sets fieldmarks.
bool Matcher::matchrecord(CHAR *start, Int count) {
    base = start;
    Long bound = stepsperbyte * (Long(count) + 1);
    if (bound > maxsteps) bound = maxsteps;
    stepsleft = bound;
    markedatend = false;
    clearmemo();
    Int matched = walk(start, 0, SEARCH);
    stepstaken = bound - stepsleft;
    if (matched) return true;
    if (stepsleft < 0 || !markedatend) return false;
    clearmemo();
    for (Int k = 0; k <= nfields; k++) seen[k] = false;
    walk(start, 0, LAST);
    stepstaken = bound - stepsleft;
    return stepsleft >= 0 && fieldmarks[nfields] == dataend;
}

bool Matcher::findrecord(CHAR *start, Int count) {
    dataend = start + count;
    if (loadbegun) {
        loadbegun = false;
        loaded = true;
        loadstart = start;
        loadend = dataend;
        restwork = 0;
    } else if (loaded && (dataend != loadend || start < loadstart)) {
        loaded = restknown = false;
    }
    fieldmarks[nfields] = nullptr;
    if (!matchrecord(start, count)) return false;
    // An empty record would never let the sort buffer advance.
    return fieldmarks[nfields] != start;
}

void Matcher::loadbegins() {
    loadbegun = true;
    loaded = restknown = false;
}

void Matcher::loadends() { loadbegun = loaded = restknown = false; }

// Reads the element at p into el. Returns the words it takes, or 0 at the
// element the matcher stops at: OP_END or a damaged one.
Int Matcher::readelement(const Int *p, Element *el) const {
    memset(el, 0, sizeof *el);
    el->memo = -1;
    el->at = static_cast<Int>(p - patternE + 1);
    ElementLayout layout = elementlayout(p, patternE + lenpatternE);
    Int code = layout.sound ? p[0] : -1;
    switch (code) {
        case OP_END:
            el->kind = KEND;
            return 0;
        case OP_CHAR:
        case OP_CHARSTAR:
            el->kind = code == OP_CHAR ? KONE : KSTAR;
            el->takes[(p[1] & 255) >> 3] = static_cast<unsigned char>(1 << (p[1] & 7));
            break;
        case OP_ANY:
            el->kind = KONE;
            memset(el->takes, 255, sizeof el->takes);
            el->takes[0] = 254;  // all but the zero byte
            break;
        case OP_SET:
        case OP_SETSTAR:
        case OP_NOTSET:
        case OP_NOTSETSTAR:
            el->kind = code == OP_SET || code == OP_NOTSET ? KONE : KSTAR;
            takeset(el->takes, p + 1, code >= OP_NOTSET);
            break;
        case OP_FIELD:
            el->kind = KFIELD;
            el->field = p[1];
            break;
        case OP_SKIP:
            el->kind = KSKIP;
            break;
        default:
            el->kind = KBAD;
            return 0;
    }
    return static_cast<Int>(layout.words);
}

// Reads patternE into program, up to OP_END or the first damaged element.
bool Matcher::readprogram() {
    Element scratch;
    Long n = 1;
    for (const Int *p = patternE; Int words = readelement(p, &scratch); p += words) n++;
    program = allocateplain<Element>(n);
    if (!program) return false;
    nelements = static_cast<Int>(n);
    const Int *p = patternE;
    for (Int e = 0; e < nelements; e++) p += readelement(p, &program[e]);
    return true;
}

// Finds the last mark and where the rest after it is done: closures that only
// closures follow up to the end always let the rest match.
void Matcher::findrest() {
    lastmark = nelements;
    for (Int e = 0; e < nelements; e++)
        if (program[e].kind == KFIELD) lastmark = e;
    restend = nelements - 1;
    if (program[restend].kind != KEND) restend = nelements;
    while (restend - 1 > lastmark && program[restend - 1].kind == KSTAR) restend--;
}

// The answers after the last mark for a whole load, unless the rest is empty or
// holds an element that must be reported only when a search meets it.
void Matcher::allocaterestanswers() {
    bool plain = restend > lastmark + 1 && restend < nelements;
    for (Int e = lastmark + 1; e < restend && plain; e++)
        plain = program[e].kind != KBAD && program[e].kind != KEND;
    if (plain) restanswers = static_cast<unsigned char *>(budgetalloc(bitmapbytes));
}

// Gives each closure that runs a bitmap and each skip a floor. False when the
// budget cannot hold them.
bool Matcher::allocatememo(Int closures, Int skips) {
    bitmaps = static_cast<unsigned char *>(budgetalloc(closures * bitmapbytes));
    memos = allocateplain<Memo>(closures);
    touched = allocateplain<Memo *>(closures);
    floors = allocateplain<CHAR *>(skips);
    if (!bitmaps || !memos || !touched || !floors) {
        budgetfree(bitmaps, closures * bitmapbytes);
        bitmaps = nullptr;
        return false;
    }
    memset(bitmaps, 0, size_t(closures) * bitmapbytes);
    nfloors = skips;
    closures = skips = 0;
    for (Int e = 0; e < restend && e < nelements; e++) {
        if (program[e].kind == KSTAR) {
            memos[closures].bits = bitmaps + Long(closures) * bitmapbytes;
            memos[closures].lo = bitmapbytes * 8;
            memos[closures].hi = -1;
            program[e].memo = closures++;
        }
        if (program[e].kind == KSKIP) program[e].memo = skips++;
    }
    return true;
}

void Matcher::release() {
    budgetfree(restanswers, bitmapbytes);
    budgetfree(bitmaps, nmemos * bitmapbytes);
    free(program);
    free(memos);
    free(touched);
    free(floors);
    free(seen);
    free(fieldmarks);
    *this = Matcher();
}

bool Matcher::prepare() {
    release();
    fieldmarks = allocateplain<CHAR *>(nfields + 1);
    seen = allocateplain<bool>(nfields + 1);
    if (!fieldmarks || !seen || !readprogram()) return false;
    memset(fieldmarks, 0, sizeof(CHAR *) * (nfields + 1));
    findrest();
    Int skips = 0;
    for (Int e = 0; e < restend && e < nelements; e++) {
        if (program[e].kind == KSTAR) nmemos++;
        if (program[e].kind == KSKIP) skips++;
    }
    stepsperbyte = 2 * (Long(nelements) + nmemos);
    if (nmemos > maxclosures || !allocatememo(nmemos, skips)) return false;
    allocaterestanswers();
    return true;
}
