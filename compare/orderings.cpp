// The five orderings of one record field, and the tables two of them use.
//
// These run in the innermost loop of every sort and merge step, so they read
// the records in place through their offset arrays and do no setup beyond two
// lengths and two positions. Lengths are held in int: after the column offset
// they can be negative, and the sign of their difference must not wrap.
#include "compare/orderings.h"

#include <cstdint>
#include <cstring>
#include <iostream>

#include "lib/lib.h"
#include "platform/country.h"

Int columnoffset = 0;
CHAR ignorecasetable[256];
const CHAR *collatingtable = nullptr;

void resetorderings() {
    columnoffset = 0;
    memset(ignorecasetable, 0, sizeof ignorecasetable);
    collatingtable = nullptr;
}

namespace {

inline Int sign(int d) {
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Field n of r from the column offset on. The position is only formed when
// something is left to read, so a field shorter than the offset never yields a
// pointer past its record.
inline int fieldfrom(const Line *r, Int n, int offset, const CHAR **p) {
    int len = r->plen[n + 1] - r->plen[n] - offset;
    *p = len > 0 ? r->start + r->plen[n] + offset : r->start + r->plen[n];
    return len;
}

// Plain byte order over the remaining lengths; ties go to the length rule.
// Negative lengths (a field shorter than the column offset) count as empty.
inline Int comparebytes(const CHAR *pa, int lena, const CHAR *pb, int lenb) {
    if (lena > 0 && lenb > 0) return bytesorder(pa, lena, pb, lenb);
    return sign(lena - lenb);
}

// The first difference of the two fields' bytes weighed by table, or 0 when
// one runs out first; the lengths are left at what the scan did not reach.
inline int weightorder(const CHAR *table, const CHAR *pa, int *lena, const CHAR *pb, int *lenb) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The same bytes weigh the same: a word of eight that the two share is
    // passed at once (records that tie share long stretches).
    while (*lena >= 8 && *lenb >= 8) {
        uint64_t x, y;
        std::memcpy(&x, pa, 8);
        std::memcpy(&y, pb, 8);
        if (x != y) {
            // So are the bytes of this word before the first that differs.
            int same = __builtin_ctzll(x ^ y) / 8;
            pa += same;
            pb += same;
            *lena -= same;
            *lenb -= same;
            break;
        }
        pa += 8;
        pb += 8;
        *lena -= 8;
        *lenb -= 8;
    }
#endif
    for (; *lena > 0 && *lenb > 0; --*lena, --*lenb) {
        int d = table[*pa++] - table[*pb++];
        if (d != 0) return d;
    }
    return 0;
}

}  // namespace

Int compareascii(const Line *a, const Line *b, Int n) {
    return fieldbytesorder(a, b, n);
}

Int compareasciifrom(const Line *a, const Line *b, Int n) {
    const CHAR *pa, *pb;
    int lena = fieldfrom(a, n, columnoffset, &pa);
    int lenb = fieldfrom(b, n, columnoffset, &pb);
    return comparebytes(pa, lena, pb, lenb);
}

Int compareignorecase(const Line *a, const Line *b, Int n) {
    const CHAR *pa, *pb;
    int lena = fieldfrom(a, n, columnoffset, &pa);
    int lenb = fieldfrom(b, n, columnoffset, &pb);
    int d = weightorder(ignorecasetable, pa, &lena, pb, &lenb);
    return d != 0 ? static_cast<Int>(d) : sign(lena - lenb);
}

// Never ties: fields that collate equal are ordered by where they stand in the
// input, so that equal records keep their input order across buffers and runs.
Int comparecollating(const Line *a, const Line *b, Int n) {
    const CHAR *pa, *pb;
    int lena = fieldfrom(a, n, columnoffset, &pa);
    int lenb = fieldfrom(b, n, columnoffset, &pb);
    int d = weightorder(collatingtable, pa, &lena, pb, &lenb);
    if (d != 0) return static_cast<Int>(d);
    if ((lena <= 0) != (lenb <= 0)) return sign(lena - lenb);
    Offset placea = a->placeof(a->start + a->plen[n]);
    Offset placeb = b->placeof(b->start + b->plen[n]);
    return placea > placeb ? 1 : -1;
}

namespace {

// Moves to the next digit of the field, or uses up its length.
inline void nextdigit(const CHAR **p, int *len) {
    (*len)--;
    while (*len > 0) {
        (*p)++;
        if (isdigitbyte(**p)) return;
        (*len)--;
    }
}

}  // namespace

Int comparenumeric(const Line *a, const Line *b, Int n) {
    const CHAR *pa, *pb;
    int lena = fieldfrom(a, n, columnoffset, &pa);
    int lenb = fieldfrom(b, n, columnoffset, &pb);
    // Leading zeros and non-digits do not count: stand on the first significant digit.
    while (lena > 0 && !(*pa >= '1' && *pa <= '9')) pa++, lena--;
    while (lenb > 0 && !(*pb >= '1' && *pb <= '9')) pb++, lenb--;
    int r = 0;  // first difference between digits in the same place
    while (lena > 0 && lenb > 0) {
        if (r == 0) r = *pa - *pb;
        nextdigit(&pa, &lena);
        nextdigit(&pb, &lenb);
    }
    if (lena > 0 || lenb > 0) return sign(lena - lenb);
    return static_cast<Int>(r);
}

namespace {

// Up to 8 bytes at p, each weighed by table (null: as they are), big-endian.
inline uint64_t weighedprefix(const CHAR *table, const CHAR *p, int len) {
    uint64_t k = 0;
    int n = len < 8 ? len : 8;
    if (!table && n == 8) {
        std::memcpy(&k, p, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return __builtin_bswap64(k);
#else
        k = 0;
#endif
    }
    if (n == 0) return 0;  // a shift by 64 would be undefined
    for (int i = 0; i < n; i++) k = k << 8 | (table ? table[p[i]] : p[i]);
    return k << (8 * (8 - n));
}

// The eight bytes of a word as ignorecasetable weighs them, all at once:
// each of A to Z gets the bit that makes it a to z. Sums within a byte's
// low seven bits never carry into the next byte.
inline uint64_t lowercased(uint64_t x) {
    const uint64_t ones = 0x0101010101010101ull, high = 0x80 * ones;
    uint64_t low = x & ~high;
    uint64_t fromA = low + (0x80 - 'A') * ones;      // high bit: at least A
    uint64_t pastZ = low + (0x80 - 'Z' - 1) * ones;  // high bit: past Z
    return x | (fromA & ~pastZ & ~x & high) >> 2;
}

// The significant digits of the field (from its first digit 1 to 9 on, every
// digit counts, non-digits do not) as comparenumeric weighs them: their count
// first, then the number the first 17 of them write (below 10^17 < 2^57).
// With as many digits, the first difference lies among those 17 or nowhere;
// counts of 127 or more tie.
uint64_t numericprefix(const CHAR *p, int len) {
    while (len > 0 && !(*p >= '1' && *p <= '9')) p++, len--;
    uint64_t value = 0;
    int count = 0;
    for (; len > 0; p++, len--) {
        unsigned d = unsigned(*p) - '0';
        if (d > 9) continue;
        if (count < numericexactdigits) value = value * 10 + d;
        count++;
    }
    if (count >= 127) return uint64_t(127) << 57;
    return uint64_t(count) << 57 | value;
}

}  // namespace

uint64_t fieldprefix(Ordering ordering, const Line *r, Int n) {
    const CHAR *p;
    if (ordering == compareascii) return fieldbytesprefix(r, n);
    int len = fieldfrom(r, n, columnoffset, &p);
    if (ordering == comparenumeric) return numericprefix(p, len);
    // A field shorter than the column offset sorts before every longer one:
    // 0 is the least number.
    if (len <= 0) return 0;
    if (ordering == compareasciifrom) return weighedprefix(nullptr, p, len);
    if (ordering == compareignorecase) {
        if (len < 8) return weighedprefix(ignorecasetable, p, len);
        return lowercased(weighedprefix(nullptr, p, 8));
    }
    if (ordering == comparecollating) return weighedprefix(collatingtable, p, len);
    return 0;
}

void buildignorecasetable() {
    for (int v = 0; v < 256; v++) ignorecasetable[v] = static_cast<CHAR>(v);
    for (int c = 'A'; c <= 'Z'; c++) ignorecasetable[c] = static_cast<CHAR>(c - 'A' + 'a');
}

const CHAR *getcollatingtable() {
    CHAR answer[5];
    if (!requestcollatingtable(answer) || answer[0] != 6) {
        std::cerr << " geen goede return code\n" << amen;
    }
    const CHAR *table = locatetable(answer + 1);
    uint16_t length;
    std::memcpy(&length, table, sizeof length);
    if (length != 256) std::cerr << " wat moeten we nu weer\n" << amen;
    return table + sizeof length;
}
