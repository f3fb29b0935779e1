// The radix sort of a load's records by their key prefixes.
#include "sbuffer/radix.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/memory.h"

namespace {

// Below this a comparison sort costs less than the passes over the counts.
const Int radixleast = 128;

// The counts of each value of each byte of a run of prefixes: count() takes
// those of the bytes 0 to bytes - 1 of a[0, n).
struct ByteCounts {
    uint32_t of[8][256];
    void count(const Record *a, Int n, int bytes) {
        memset(of, 0, sizeof of[0] * size_t(bytes));
        for (Int i = 0; i < n; i++) {
            uint64_t k = a[i].key;
            for (int b = 0; b < bytes; b++) of[b][(k >> (8 * b)) & 255]++;
        }
    }
};

// Room for the radix sort of one load, one per thread (loads may be sorted
// beside each other): the most records a load holds and the counts of the
// passes (8 KB, more than a small stack limit leaves a frame), taken at the
// first sort and kept until releasesortroom, outside the memory budget,
// which counts what the buffers themselves hold. Plain data: a thread-local
// object with a destructor is registered with the C library at its first
// use, and a refusal there aborts the program.
struct Scratch {
    Record *records;
    ByteCounts *counts;
};
thread_local Scratch scratch = {nullptr, nullptr};

// Sorts a[0, n) by the bytes from low to high - 1 of the prefixes, least
// significant first, each pass keeping the order of the one before (counts:
// those of a); a byte that all the records share takes no pass. to has room
// for n.
void bytepasses(Record *a, Int n, int low, int high, ByteCounts &counts, Record *to) {
    Record *from = a;
    for (int b = low; b < high; b++) {
        uint32_t *count = counts.of[b];
        if (count[(a[0].key >> (8 * b)) & 255] == uint32_t(n)) continue;
        uint32_t at = 0;
        for (int v = 0; v < 256; v++) {
            uint32_t c = count[v];
            count[v] = at;
            at += c;
        }
        for (Int i = 0; i < n; i++) to[count[(from[i].key >> (8 * b)) & 255]++] = from[i];
        std::swap(from, to);
    }
    if (from != a) memcpy(a, from, size_t(n) * sizeof *a);
}

// The lowest byte down to which the high bytes of the prefixes, from byte
// 7, take as many values between them as four for each record: below it
// few records still tie, and their groups are sorted on their own. 0 where
// no such byte is found.
int tellingbyte(const ByteCounts &counts, Int n) {
    uint64_t values = 1;
    for (int b = 7; b > 0; b--) {
        uint32_t seen = 0;
        for (int v = 0; v < 256; v++) seen += counts.of[b][v] != 0;
        values *= seen;
        if (values >= uint64_t(4) * uint64_t(n)) return b;
    }
    return 0;
}

// Sorts a group of records whose prefixes share their bytes from low up by
// the bytes below: by insertion where the group is small. Equal prefixes,
// as repeated records give, are left as they stand. counts is room for the
// counts of the group.
void sortgroup(Record *a, Int n, int low, ByteCounts &counts, Record *to) {
    if (n <= 16) {
        for (Int i = 1; i < n; i++) {
            Record r = a[i];
            Int j = i;
            for (; j > 0 && a[j - 1].key > r.key; j--) a[j] = a[j - 1];
            a[j] = r;
        }
        return;
    }
    Int same = 1;
    while (same < n && a[same].key == a[0].key) same++;
    if (same == n) return;
    counts.count(a, n, low);
    bytepasses(a, n, 0, low, counts, to);
}

}  // namespace

// Where the high bytes tell the records apart (as in most inputs), only they
// take passes over the records, and the few groups that tie on them are
// sorted apart.
bool sortbyprefix(Record *a, Int n) {
    if (n < radixleast) return false;
    if (!scratch.records) scratch.records = allocateplain<Record>(HeapClamp<Line>::value);
    if (!scratch.counts) scratch.counts = allocateplain<ByteCounts>(1);
    if (!scratch.records || !scratch.counts || n > HeapClamp<Line>::value) return false;
    ByteCounts &counts = *scratch.counts;
    counts.count(a, n, 8);
    int low = tellingbyte(counts, n);
    bytepasses(a, n, low, 8, counts, scratch.records);
    if (low == 0) return true;
    int shift = 8 * low;
    for (Int i = 0; i < n;) {
        Int j = i + 1;
        uint64_t high = a[i].key >> shift;
        while (j < n && a[j].key >> shift == high) j++;
        if (j - i > 1) sortgroup(a + i, j - i, low, counts, scratch.records);
        i = j;
    }
    return true;
}

void releasesortroom() {
    free(scratch.records);
    free(scratch.counts);
    scratch = Scratch{nullptr, nullptr};
}
