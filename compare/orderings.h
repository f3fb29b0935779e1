// The five orderings of one record field, and the tables two of them use.
//
// Every ordering compares field n of records a and b and returns a value whose
// sign alone matters: negative when a's field sorts first, 0 on a tie, positive
// when b's sorts first.
#ifndef TARVO_COMPARE_ORDERINGS_H
#define TARVO_COMPARE_ORDERINGS_H

#include <cstdint>
#include <cstring>

#include "lib/defs.h"
#include "lib/line.h"

typedef Int (*Ordering)(const Line *a, const Line *b, Int n);

// Leading bytes of a field that the offset-aware orderings skip (-O COL sets COL-1).
extern Int columnoffset;
// Identity except 'A'..'Z' -> 'a'..'z'.
extern CHAR ignorecasetable[256];
// The 256 collating weights where the host keeps them; null until fetched.
extern const CHAR *collatingtable;

Int compareascii(const Line *a, const Line *b, Int n);      // bytes, whole field
Int compareasciifrom(const Line *a, const Line *b, Int n);  // bytes from columnoffset
Int compareignorecase(const Line *a, const Line *b, Int n);
Int comparecollating(const Line *a, const Line *b, Int n);  // never 0: ties by Line::placeof
Int comparenumeric(const Line *a, const Line *b, Int n);    // digits only

#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order of the eight bytes at pa and at pb, read as words: -1, 0 or 1.
inline Int wordorder(const CHAR *pa, const CHAR *pb) {
    uint64_t x, y;
    std::memcpy(&x, pa, 8);
    std::memcpy(&y, pb, 8);
    if (x == y) return 0;
    return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
}
// The four to seven bytes at p as a number in their order: the first four
// above the last four (which overlap them below eight).
inline uint64_t shortword(const CHAR *p, int n) {
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    return uint64_t(__builtin_bswap32(first)) << 32 | __builtin_bswap32(last);
}
#endif

// Byte order of two byte strings, the shorter first on a common prefix: the
// sign of memcmp over the common length, then of the length difference. Inline
// and eight bytes at a time, because most keys differ in their first bytes and
// a library call per comparison would cost more than the comparison itself.
inline Int bytesorder(const CHAR *pa, int lena, const CHAR *pb, int lenb) {
    int common = lena < lenb ? lena : lenb;
    int i = 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (common >= 8) {
        for (; i + 8 <= common; i += 8)
            if (Int r = wordorder(pa + i, pb + i)) return r;
        // The last bytes in one word that ends with them: those before i,
        // which it reads again, are equal.
        if (i < common) {
            if (Int r = wordorder(pa + common - 8, pb + common - 8)) return r;
        }
        i = common;
    } else if (common >= 4) {
        uint64_t x = shortword(pa, common), y = shortword(pb, common);
        if (x != y) return x < y ? -1 : 1;
        i = common;
    }
#endif
    for (; i < common; i++) {
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
    return lena < lenb ? -1 : (lena > lenb ? 1 : 0);
}

// compareascii in the header, for the comparison loop to inline. Field 0
// starts at the record's start (plen[0] is always 0): the bytes can then be
// fetched while the lengths are still on their way from memory.
inline Int fieldbytesorder(const Line *a, const Line *b, Int n) {
    if (n == 0) return bytesorder(a->start, a->plen[1], b->start, b->plen[1]);
    const Int *la = a->plen + n, *lb = b->plen + n;
    return bytesorder(a->start + la[0], la[1] - la[0], b->start + lb[0], lb[1] - lb[0]);
}

// The leading bytes of field n of r under ordering as an unsigned number:
// whenever the numbers of two fields differ, the one that is less belongs to
// the field that sorts first (ordering's result is nonzero with that sign).
// Equal numbers say nothing. Byte-value orderings give the first 8 bytes (from
// the column offset for all but compareascii), big-endian and padded with 0;
// -I and -L weigh them by their tables first. comparenumeric gives the count
// of significant digits in the top 7 bits (127 for 127 or more, the rest then
// 0) and the number their first 17 digits write below it. An ordering this
// does not know gives 0.
uint64_t fieldprefix(Ordering ordering, const Line *r, Int n);

// fieldprefix under compareascii, inline for the split, which takes the
// prefix of every record it cuts.
inline uint64_t fieldbytesprefix(const Line *r, Int n) {
    const CHAR *p = r->start + r->plen[n];
    int len = r->plen[n + 1] - r->plen[n];
    uint64_t k = 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (len >= 8) {
        std::memcpy(&k, p, 8);
        return __builtin_bswap64(k);
    }
#endif
    if (len <= 0) return 0;  // a shift by 64 would be undefined
    if (len > 8) len = 8;
    for (int i = 0; i < len; i++) k = k << 8 | p[i];
    return k << (8 * (8 - len));
}

// Under comparenumeric a number of fieldprefix holds the whole value of a
// field of at most this many significant digits, which the count in it shows:
// two fields whose numbers are equal and exact tie.
const int numericexactdigits = 17;
inline bool numericprefixexact(uint64_t prefix) {
    return prefix >> 57 <= uint64_t(numericexactdigits);
}

void buildignorecasetable();

// For unit tests and fuzz targets, which sort many times in one process: puts
// the column offset and both tables back as the program starts with them.
void resetorderings();
// Returns the 256 weights, or ends the program with " geen goede return code\n"
// or " wat moeten we nu weer\n" when the host's answer is unusable.
const CHAR *getcollatingtable();

#endif
