/*
 * Matches a compiled expression by recursive backtracking within a step budget. refsearch sets the
 * three file-level variables that match and backoff share, so only one search can run at a time.
 * match walks the elements in a loop and recurses where a length must be chosen: through backoff
 * for a closure, directly for a skip. Once stepsleft is negative, the levels still open return 0
 * in turn.
 */
#include "tests/support/refmatch.h"

#include <cstdlib>

#include "search/search.h"

namespace {

CHAR **refmarks;
CHAR *refend;
Long stepsleft;

// Words of the element at p, its code included; 0 for a code the compiler
// never writes.
Int size(const Int *p) {
    switch (p[0]) {
        case OP_END:
        case OP_ANY:
        case OP_SKIP:
            return 1;
        case OP_CHAR:
        case OP_CHARSTAR:
        case OP_FIELD:
            return 2;
        case OP_SET:
        case OP_SETSTAR:
        case OP_NOTSET:
        case OP_NOTSETSTAR:
            // p[1] counts itself and the set's words but not the code: with 3 there, the element
            // takes 4 words.
            return static_cast<Int>(1 + p[1]);
        default:
            return 0;
    }
}

Int match(CHAR *s, const Int *p);

Int backoff(CHAR *from, CHAR *s, const Int *p) {
    // The bytes run over are paid for at once, then the longest run is tried first. A run of 2
    // bytes costs 2 steps here and leaves up to three tries, at lengths 2, 1 and 0.
    stepsleft -= s - from;
    for (;;) {
        if (stepsleft < 0) return 0;
        if (match(s, p)) return 1;
        if (s == from) return 0;
        s--;
    }
}

Int match(CHAR *s, const Int *p) {
    for (;;) {
        if (--stepsleft < 0) return 0;
        Int code = *p++;
        switch (code) {
            case OP_END:
                return 1;
            case OP_CHAR:
                if (s >= refend || *s != *p) return 0;
                s++;
                p++;
                break;
            case OP_ANY:
                if (s >= refend || *s == 0) return 0;
                s++;
                break;
            case OP_SET:
                if (s >= refend || !inset(p, *s)) return 0;
                s++;
                p += p[0];
                break;
            case OP_NOTSET:
                if (s >= refend || *s == 0 || inset(p, *s)) return 0;
                s++;
                p += p[0];
                break;
            case OP_FIELD:
                // A mark is not taken back when the attempt fails later: refsearch reads the last
                // one written even after a failed match.
                refmarks[*p] = s;
                p++;
                break;
            case OP_CHARSTAR: {
                CHAR *from = s;
                while (s < refend && *s == *p) s++;
                return backoff(from, s, p + 1);
            }
            case OP_SETSTAR: {
                CHAR *from = s;
                while (s < refend && inset(p, *s)) s++;
                return backoff(from, s, p + p[0]);
            }
            case OP_NOTSETSTAR: {
                CHAR *from = s;
                while (s < refend && *s != 0 && !inset(p, *s)) s++;
                return backoff(from, s, p + p[0]);
            }
            case OP_SKIP:
                // The shortest skip is tried first. The rest is never tried at refend, so a skip
                // with no data left fails.
                for (; s < refend; s++) {
                    if (match(s, p)) return 1;
                    if (stepsleft < 0) return 0;
                }
                return 0;
            default:
                // The yardstick knows only what the compiler writes.
                abort();
        }
    }
}

}  // namespace

RefResult refsearch(const Int *words, Int nfields, CHAR *start, Int count, CHAR **m, Long budget) {
    refmarks = m;
    refend = start + count;
    stepsleft = budget;
    // Cleared so that a mark from an earlier call cannot pass for this search's.
    refmarks[nfields] = nullptr;
    RefResult r;
    r.matched = match(start, words);
    r.exhausted = stepsleft < 0;
    // More than budget when it ran out: stepsleft at -1 gives budget + 1.
    r.steps = budget - stepsleft;
    // A failed match whose last field mark lies exactly at the end of the data
    // still ends a record there; a match that ends at start is no record.
    bool record = !r.exhausted && (r.matched || refmarks[nfields] == refend);
    r.end = record && refmarks[nfields] != start ? refmarks[nfields] : nullptr;
    return r;
}

Int refelements(const Int *words) {
    Int n = 1;
    for (const Int *p = words; *p != OP_END; p += size(p)) n++;
    return n;
}

Int refclosures(const Int *words) {
    Int n = 0;
    for (const Int *p = words; *p != OP_END; p += size(p))
        if (*p == OP_CHARSTAR || *p == OP_SETSTAR || *p == OP_NOTSETSTAR) n++;
    return n;
}
