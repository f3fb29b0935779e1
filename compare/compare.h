// The table of installed keys, the options that set it, and the one ordering
// predicate on records.
#ifndef TARVO_COMPARE_COMPARE_H
#define TARVO_COMPARE_COMPARE_H

#include "compare/orderings.h"
#include "lib/defs.h"
#include "lib/line.h"

struct InstalledComparator {
    Ordering compare;
    bool reverse;
    Int field;  // record field the key looks at, from 0
};

extern InstalledComparator installedcomparators[installedcomparatorssize];
extern Int ncomparators;

// One key on field 0, byte values, ascending. Called once, before any option.
void installdefaultcomparator();
// For unit tests and fuzz targets, which sort many times in one process: the
// table as the program starts it, the default key alone.
void resetcomparators();
// The single-letter setters change entry 0 only.
void installascii();       // -S
void installignorecase();  // -I
void installcollating();   // -L
void installnumeric();     // -N
void installreverse();     // -R
void installcolumn(const char *arg);    // -O COL; fatal on a bad argument
void installmultiple(const char *spec); // -M SPEC; replaces the whole table

// Rejects, as a fatal error, any key whose field is not below nfields. The
// driver calls it once all options are read.
void checkkeyfields(Int nfields);

// The combined result of all keys: the first key that does not tie decides.
Int compareinstalled(const Line &a, const Line &b);
// The same over the keys from first on (none when first >= ncomparators: 0).
Int compareinstalledfrom(const Line &a, const Line &b, Int first);
// compareinstalled(a, b) < 0, a single key called at once.
bool lessinstalled(const Line &a, const Line &b);

// Whether the ties that the collating ordering settles by place come out in
// reverse input order: its first key in the table is reversed. No key after
// a collating key is ever consulted, as that ordering never ties.
bool tiesreversed();

// The prefix of the first key of r (fieldprefix, inverted for a reversed
// key): when the prefixes of two records differ, the lesser belongs to the
// record that sorts first under lessthan. All records tie without keys.
inline uint64_t keyprefix(const Line &r) {
    if (ncomparators == 0) return 0;
    const InstalledComparator &key = installedcomparators[0];
    uint64_t k = key.compare == compareascii ? fieldbytesprefix(&r, key.field)
                                             : fieldprefix(key.compare, &r, key.field);
    return key.reverse ? ~k : k;
}

// Whether the key table is one byte-value key (ascending or not): two
// records are then ordered by the bytes of that field alone.
inline bool fieldkeyonly() {
    return ncomparators == 1 && installedcomparators[0].compare == compareascii;
}

// A single byte-value key, the default and most common table, is compared
// inline; any other table goes through compareinstalled. Same sign either way.
inline bool lessthan(const Line &a, const Line &b) {
    const InstalledComparator &key = installedcomparators[0];
    if (ncomparators == 1 && key.compare == compareascii) {
        Int r = fieldbytesorder(&a, &b, key.field);
        return key.reverse ? r > 0 : r < 0;
    }
    return lessinstalled(a, b);
}

// Whether two records whose keyprefix is prefix, both, tie on the first key:
// the prefix holds all of it (a numeric key of few digits).
inline bool firstkeyties(uint64_t prefix) {
    const InstalledComparator &key = installedcomparators[0];
    return key.compare == comparenumeric && numericprefixexact(key.reverse ? ~prefix : prefix);
}

// lessthan(a, b) for two records whose keyprefix is prefix, both: the first
// key is not compared again when its prefix already says it ties.
inline bool lessbeyondprefix(uint64_t prefix, const Line &a, const Line &b) {
    if (firstkeyties(prefix)) return ncomparators > 1 && compareinstalledfrom(a, b, 1) < 0;
    return lessthan(a, b);
}

#endif
