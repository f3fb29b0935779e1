// The collating-table request, answered from a fixed table of our own in the
// five-byte form the sort expects of its host.
#include "platform/country.h"

#include <cstdint>
#include <cstring>

namespace {

// The table lives in a small arena addressed the host's way, by a segment and
// an offset (linear address segment * 16 + offset), so that the answer keeps
// the form of a far address.
const int tablesegment = 1;
const int tableoffset = 4;
alignas(2) CHAR arena[tablesegment * 16 + tableoffset + 2 + 256];

// Code page 437 letters 128 to 165 and the capital each one weighs as; 0
// marks the signs among them, which weigh themselves.
const char accented[] =
    "CUEAAAACEEEIIIAAEAAOOOUUYOU"  // 128-154
    "\0\0\0\0\0"                   // 155-159
    "AIOUNN";                      // 160-165

void buildtable(CHAR *weights) {
    for (int v = 0; v < 256; v++) weights[v] = static_cast<CHAR>(v);
    for (int c = 'a'; c <= 'z'; c++) weights[c] = static_cast<CHAR>(c - 'a' + 'A');
    for (int v = 128; v <= 165; v++) {
        if (accented[v - 128]) weights[v] = static_cast<CHAR>(accented[v - 128]);
    }
}

}  // namespace

bool requestcollatingtable(CHAR answer[5]) {
    CHAR *table = arena + tablesegment * 16 + tableoffset;
    uint16_t length = 256;
    memcpy(table, &length, 2);
    buildtable(table + 2);
    answer[0] = 6;
    answer[1] = tableoffset & 0xff;
    answer[2] = tableoffset >> 8;
    answer[3] = tablesegment & 0xff;
    answer[4] = tablesegment >> 8;
    return true;
}

const CHAR *locatetable(const CHAR *locator) {
    long offset = locator[0] | (locator[1] << 8);
    long segment = locator[2] | (locator[3] << 8);
    long linear = segment * 16 + offset;
    if (linear < 0 || linear + 258 > long(sizeof arena)) return nullptr;
    return arena + linear;
}
