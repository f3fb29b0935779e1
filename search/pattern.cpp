// The pattern language of -E: compiler, set test, backtracking matcher and the
// record finder that hands a match's field ends out one call at a time.
#include <cstring>
#include <iostream>
#include <new>

#include "lib/lib.h"
#include "platform/tassert.h"
#include "search/search.h"

// A search that never matches can cost time that multiplies with every closure
// of the pattern. Past this many steps (elements tried plus bytes a closure
// runs over) the search gives up as if no record were present. An ordinary
// record costs a few steps per byte, so every record the sort buffer can hold
// is found well within it, and a hopeless search ends within a fraction of a
// second.
static const Long matchbudget = 10000000;
static Long stepsleft = matchbudget;

// Every array stays within one block of 65280 bytes, as the design assumes.
static const Long maxpatternwords = 65280 / sizeof(Int);

static void checkcapacity(const Int *ep) {
    tasserttext(ep < patternE + lenpatternE, "ep<patternE+lenpatternE");
}

// Reads the members of a set up to its "]" and writes them after the length
// word; cursor stands just after "[" (and the "^" of a negated set).
static Int *compileset(const char *pattern, const char *&cursor, Int *ep) {
    Int *lengthword = ep++;
    *lengthword = 0;
    Int count = 1;
    // The reader steps past the terminator, so the end of the text must be
    // seen before each member is read.
    if (*cursor == 0) std::cerr << "Missing ] in set of expression : " << pattern << amen;
    CHAR member = nextescapedchar(cursor);
    do {
        *ep++ = member;
        count++;
        checkcapacity(ep);
        if (*cursor == 0) std::cerr << "Missing ] in set of expression : " << pattern << amen;
        member = nextescapedchar(cursor);
    } while (member != ']');
    *lengthword = count;
    return ep;
}

void compilepattern(const char *pattern) {
    Int *ep = patternE;
    Int *lastep = nullptr;  // the element a "*" would apply to
    const char *cursor = pattern;
    nfields = 0;
    if (*pattern != '^') *ep++ = OP_SKIP;
    for (;;) {
        const char *here = cursor;
        CHAR c = nextescapedchar(cursor);
        if (c == 0) break;
        checkcapacity(ep);
        switch (c) {
            case '.':
                lastep = ep;
                *ep++ = OP_ANY;
                break;
            case '*':
                if (!lastep) std::cerr << "No expression for closure : " << pattern << amen;
                if (*lastep == OP_ANY)
                    *lastep = OP_SKIP;
                else
                    *lastep |= 1;
                lastep = nullptr;
                break;
            case '$':
                lastep = nullptr;
                nfields++;
                *ep++ = OP_FIELD;
                *ep++ = nfields;
                break;
            case '^':
                // Only the typed first byte anchors; an escape for it never does.
                if (here != pattern || *pattern != '^')
                    std::cerr << "'^' only allowed at start of expression:" << pattern << amen;
                lastep = nullptr;
                *ep++ = OP_FIELD;
                *ep++ = 0;
                break;
            case '@': {
                if (*cursor == 0) std::cerr << "Expect a character after @ : " << pattern << amen;
                CHAR x = nextescapedchar(cursor);
                lastep = nullptr;
                *ep++ = OP_NOTSETSTAR;
                *ep++ = 2;
                *ep++ = x;
                *ep++ = OP_CHAR;
                *ep++ = x;
                nfields++;
                *ep++ = OP_FIELD;
                *ep++ = nfields;
                break;
            }
            case '[':
                lastep = ep;
                if (*cursor == '^') {
                    cursor++;
                    *ep++ = OP_NOTSET;
                } else {
                    *ep++ = OP_SET;
                }
                ep = compileset(pattern, cursor, ep);
                break;
            case '\\': {
                CHAR quoted = static_cast<CHAR>(*cursor);
                if (quoted == 0)
                    std::cerr << "Expect a character after escape: " << pattern << amen;
                cursor++;
                lastep = ep;
                *ep++ = OP_CHAR;
                *ep++ = quoted;
                break;
            }
            default:
                lastep = ep;
                *ep++ = OP_CHAR;
                *ep++ = c;
                break;
        }
    }
    if (nfields == 0) {
        // The whole match is one field.
        nfields = 1;
        *ep++ = OP_FIELD;
        *ep++ = 1;
    }
    checkcapacity(ep);
    *ep = OP_END;
}

void setpattern(const char *arg) {
    Long words = 4 * static_cast<Long>(strlen(arg)) + 10;
    delete[] patternE;
    delete[] fieldmarks;
    patternE = nullptr;
    fieldmarks = nullptr;
    if (words <= maxpatternwords) patternE = new (std::nothrow) Int[words];
    if (!patternE) std::cerr << "Not enough memory for expression : " << arg << amen;
    lenpatternE = static_cast<Int>(words);
    compilepattern(arg);
    fieldmarks = new (std::nothrow) CHAR *[nfields + 1]();
    if (!fieldmarks) std::cerr << "Not enough memory for expression : " << arg << amen;
    finder = findbypattern;
    curfield = 0;
}

bool inset(const Int *set, CHAR c) {
    Int left = set[0] - 1;
    const Int *m = set + 1;
    while (left > 0) {
        if (left >= 3 && m[1] == '-') {
            if (m[0] <= c && c <= m[2]) return true;
            m += 3;
            left -= 3;
        } else {
            if (m[0] == c) return true;
            m++;
            left--;
        }
    }
    return false;
}

// After a closure has taken its longest run [from, s): tries the rest from
// each end, longest first, down to the empty run.
static Int backoff(CHAR *from, CHAR *s, const Int *p) {
    stepsleft -= s - from;
    for (;;) {
        if (stepsleft < 0) return 0;
        if (matchpattern(s, p)) return 1;
        if (s == from) return 0;
        s--;
    }
}

// Elements that take a byte never take the one at dataend: it is the sentinel
// zero, and a literal or set that matches zero must not run past it.
Int matchpattern(CHAR *s, const Int *p) {
    for (;;) {
        if (--stepsleft < 0) return 0;
        Int code = *p++;
        switch (code) {
            case OP_END:
                return 1;
            case OP_CHAR:
                if (s >= dataend || *s != *p) return 0;
                s++;
                p++;
                break;
            case OP_ANY:
                if (s >= dataend || *s == 0) return 0;
                s++;
                break;
            case OP_SET:
                if (s >= dataend || !inset(p, *s)) return 0;
                s++;
                p += p[0];
                break;
            case OP_NOTSET:
                if (s >= dataend || *s == 0 || inset(p, *s)) return 0;
                s++;
                p += p[0];
                break;
            case OP_FIELD:
                fieldmarks[*p] = s;
                p++;
                break;
            case OP_CHARSTAR: {
                CHAR *from = s;
                while (s < dataend && *s == *p) s++;
                return backoff(from, s, p + 1);
            }
            case OP_SETSTAR: {
                CHAR *from = s;
                while (s < dataend && inset(p, *s)) s++;
                return backoff(from, s, p + p[0]);
            }
            case OP_NOTSETSTAR: {
                CHAR *from = s;
                while (s < dataend && *s != 0 && !inset(p, *s)) s++;
                return backoff(from, s, p + p[0]);
            }
            case OP_SKIP:
                for (; s < dataend; s++) {
                    if (matchpattern(s, p)) return 1;
                    if (stepsleft < 0) return 0;
                }
                return 0;
            default:
                std::cerr << "Error in compiled expression at :" << (p - patternE) << amen;
                return 0;
        }
    }
}

CHAR *findbypattern(CHAR *start, Int count) {
    dataend = start + count;
    if (curfield == nfields) curfield = 0;
    if (curfield == 0) {
        fieldmarks[nfields] = nullptr;
        stepsleft = matchbudget;
        if (!matchpattern(start, patternE)) {
            // A match that failed only after its last field mark, exactly at
            // the end of the data, still ends a record there.
            if (stepsleft < 0 || fieldmarks[nfields] != start + count) return nullptr;
        }
        // An empty record would never let the sort buffer advance.
        if (fieldmarks[nfields] == start) return nullptr;
    }
    curfield++;
    return fieldmarks[curfield];
}
