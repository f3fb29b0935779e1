// The table of installed keys, the options that set it, and the one ordering
// predicate on records.
//
// Every key is resolved to an ordering function while the options are read,
// so that sorting walks the table without looking at option letters.
#include "compare/compare.h"

#include <iostream>
#include <sstream>

#include "lib/lib.h"

InstalledComparator installedcomparators[installedcomparatorssize];
Int ncomparators = 0;

void resetcomparators() {
    for (InstalledComparator &key : installedcomparators) key = InstalledComparator();
    installdefaultcomparator();
}

void installdefaultcomparator() {
    ncomparators = 1;
    installedcomparators[0].compare = compareascii;
    installedcomparators[0].reverse = false;
    installedcomparators[0].field = 0;
}

void installascii() {
    installedcomparators[0].compare = compareascii;
}

void installignorecase() {
    buildignorecasetable();
    installedcomparators[0].compare = compareignorecase;
}

void installcollating() {
    collatingtable = getcollatingtable();
    installedcomparators[0].compare = comparecollating;
}

void installnumeric() {
    installedcomparators[0].compare = comparenumeric;
}

void installreverse() {
    installedcomparators[0].reverse = true;
}

void installcolumn(const char *arg) {
    // With no base flag set, 010 reads as octal 8 and 0x10 as hexadecimal 16.
    std::istringstream ss(arg);
    ss.unsetf(std::ios::basefield);
    Int value;
    if (!(ss >> value)) std::cerr << "Want column specified in decimal :" << arg << amen;
    // Tested before the subtraction so that the lowest value cannot wrap.
    if (value < 1) std::cerr << "Column specified should be 1 (default) or more: " << value << amen;
    columnoffset = static_cast<Int>(value - 1);
    if (installedcomparators[0].compare == compareascii) {
        installedcomparators[0].compare = compareasciifrom;
    }
}

namespace {

// The ordering each -M letter chooses; R sets the direction instead.
const struct {
    char letter;
    Ordering compare;
} keyletters[] = {
    {'I', compareignorecase},
    {'L', comparecollating},
    {'N', comparenumeric},
    {'S', compareascii},
};

// Reads the field number at *p (16-bit, leading zeros allowed) and moves past it.
Int readkeyfield(const char *&p, const char *spec) {
    if (!isdigitbyte(*p)) std::cerr << "No digit were expected in -M option: " << spec << amen;
    int field = 0;
    while (isdigitbyte(*p)) {
        field = field * 10 + (*p++ - '0');
        if (field > INT16_MAX) std::cerr << "Field number too large in -M option: " << spec << amen;
    }
    return static_cast<Int>(field);
}

// Applies one letter of a key; only a to z are upper-cased.
void applykeyletter(InstalledComparator &key, char c, const char *spec) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'R') {
        key.reverse = true;
        return;
    }
    for (const auto &entry : keyletters) {
        if (entry.letter == c) {
            key.compare = entry.compare;
            return;
        }
    }
    std::cerr << "Invalid letter in -M option: " << spec << amen;
}

}  // namespace

void installmultiple(const char *arg) {
    // Both tables are fetched whatever the letters, so a host without a usable
    // collating table is reported even for a key list without L.
    buildignorecasetable();
    collatingtable = getcollatingtable();
    ncomparators = 0;
    const char *p = arg;
    while (*p != '\0') {
        if (ncomparators == installedcomparatorssize) {
            std::cerr << "Maximum number of comparisons handled is: " << installedcomparatorssize
                      << amen;
        }
        InstalledComparator &key = installedcomparators[ncomparators];
        key.compare = compareascii;
        key.reverse = false;
        key.field = readkeyfield(p, arg);
        if (*p == '\0') std::cerr << "No letter were expected in -M option: " << arg << amen;
        for (; *p != '\0' && !isdigitbyte(*p); p++) applykeyletter(key, *p, arg);
        ncomparators++;
    }
}

void checkkeyfields(Int nfields) {
    for (Int i = 0; i < ncomparators; i++) {
        if (installedcomparators[i].field >= nfields) {
            std::cerr << "Key field not in record description : " << installedcomparators[i].field
                      << amen;
        }
    }
}

bool tiesreversed() {
    for (Int i = 0; i < ncomparators; i++)
        if (installedcomparators[i].compare == comparecollating) return installedcomparators[i].reverse;
    return false;
}

Int compareinstalled(const Line &a, const Line &b) {
    return compareinstalledfrom(a, b, 0);
}

bool lessinstalled(const Line &a, const Line &b) {
    const InstalledComparator &key = installedcomparators[0];
    if (ncomparators != 1) return compareinstalledfrom(a, b, 0) < 0;
    Int r = key.compare(&a, &b, key.field);
    return key.reverse ? r > 0 : r < 0;
}

Int compareinstalledfrom(const Line &a, const Line &b, Int first) {
    // The orderings return small magnitudes, so negating never overflows.
    const InstalledComparator *key = installedcomparators + first;
    const InstalledComparator *end = installedcomparators + ncomparators;
    for (; key < end; key++) {
        // Byte-value keys inline, as in lessthan; the others through their pointer.
        Int r = key->compare == compareascii ? fieldbytesorder(&a, &b, key->field)
                                             : key->compare(&a, &b, key->field);
        if (r != 0) return key->reverse ? static_cast<Int>(-r) : r;
    }
    return 0;
}
