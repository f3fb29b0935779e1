// The pattern language of -E: the compiler, the set test and the decoder of
// the compiled words.
#include <cstring>
#include <iostream>
#include <cstdlib>

#include "lib/lib.h"
#include "platform/memory.h"
#include "platform/tassert.h"
#include "search/pattern.h"

// Every array stays within one block of 65280 bytes, as the design assumes.
namespace {

const Long maxpatternwords = 65280 / sizeof(Int);

void checkcapacity(const Int *ep) {
    tasserttext(ep < patternE + lenpatternE, "ep<patternE+lenpatternE");
}

// Reads the members of a set up to its "]" and writes them after the length
// word; cursor stands just after "[" (and the "^" of a negated set).
Int *compileset(const char *pattern, const char *&cursor, Int *ep) {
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

// Appends the mark that ends field n of the match.
Int *markfield(Int *ep, Int n) {
    *ep++ = OP_FIELD;
    *ep++ = n;
    return ep;
}

// "@x": any bytes but x, then x itself, then the end of the next field.
Int *compileupto(CHAR x, Int *ep) {
    *ep++ = OP_NOTSETSTAR;
    *ep++ = 2;
    *ep++ = x;
    *ep++ = OP_CHAR;
    *ep++ = x;
    return markfield(ep, ++nfields);
}

// A byte that stands for itself.
Int *compilechar(CHAR c, Int *ep) {
    *ep++ = OP_CHAR;
    *ep++ = c;
    return ep;
}

}  // namespace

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
                ep = markfield(ep, ++nfields);
                break;
            case '^':
                // Only the typed first byte anchors; an escape for it never does.
                if (here != pattern || *pattern != '^')
                    std::cerr << "'^' only allowed at start of expression:" << pattern << amen;
                lastep = nullptr;
                ep = markfield(ep, 0);
                break;
            case '@': {
                if (*cursor == 0) std::cerr << "Expect a character after @ : " << pattern << amen;
                lastep = nullptr;
                ep = compileupto(nextescapedchar(cursor), ep);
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
                ep = compilechar(quoted, ep);
                break;
            }
            default:
                lastep = ep;
                ep = compilechar(c, ep);
                break;
        }
    }
    if (nfields == 0) {
        // The whole match is one field.
        nfields = 1;
        ep = markfield(ep, 1);
    }
    checkcapacity(ep);
    *ep = OP_END;
}

void setpattern(const char *arg) {
    Long words = 4 * static_cast<Long>(strlen(arg)) + 10;
    free(patternE);
    patternE = nullptr;
    if (words <= maxpatternwords) patternE = allocateplain<Int>(words);
    if (!patternE) std::cerr << "Not enough memory for expression : " << arg << amen;
    lenpatternE = static_cast<Int>(words);
    compilepattern(arg);
    if (!preparepattern()) {
        if (patternclosures() > maxclosures)
            std::cerr << "Too many closures in expression : " << arg << amen;
        std::cerr << "Not enough memory for expression : " << arg << amen;
    }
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

ElementLayout elementlayout(const Int *p, const Int *end) {
    if (p >= end) return {1, false};
    bool operand = end - p >= 2;
    switch (p[0]) {
        case OP_END:
        case OP_ANY:
        case OP_SKIP:
            return {1, true};
        case OP_CHAR:
        case OP_CHARSTAR:
            return {2, operand};
        case OP_FIELD:
            // A boundary that the marks have no entry for is a damaged word.
            return {2, operand && p[1] >= 0 && p[1] <= nfields};
        case OP_SET:
        case OP_SETSTAR:
        case OP_NOTSET:
        case OP_NOTSETSTAR: {
            if (!operand) return {2, false};
            // A damaged length word still moves a walk forward.
            Long words = p[1] > 1 ? 1 + Long(p[1]) : 2;
            return {words, p[1] >= 1 && words <= end - p};
        }
        default:
            return {1, false};
    }
}
