// What a record is: the record description globals, the record finders that
// cut loaded bytes into records and fields, the escapes of option arguments,
// the pattern language of -E and the field lengths of -F.
//
// Record finder contract: f(start, count) is called nfields times per record
// with the same start (first unsplit byte) and count (bytes loaded from there;
// the byte at start[count] is 0). Call k returns boundary k of the record at
// start (just past field k-1); call nfields returns the record's end. The first
// call returns null when no complete record is present. Results lie within
// [start, start + count] and do not decrease within a record, with one kept
// exception: when a failed -E match still ends a record at the end of the
// data, its boundaries are those the attempts left and may decrease (a key
// field of negative length orders as empty).
#ifndef TARVO_SEARCH_SEARCH_H
#define TARVO_SEARCH_SEARCH_H

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/defs.h"

typedef CHAR *(*RecordFinder)(CHAR *start, Int count);

// Record description globals; set while the command line is read, before any
// input, except curfield and recordlengthestimate, which each thread that cuts
// records keeps for itself.
extern RecordFinder finder;                     // initially findchar
extern CHAR separator;                          // initially '\n'
extern Int nfields;                             // initially 1
extern bool lastfixed;                          // a separator was appended to the last record (below)
extern thread_local Int recordlengthestimate;   // initially 30
extern thread_local Int curfield;               // boundaries of the current record handed out
extern Int fieldsinrecord[fieldsinrecordsize];  // -F boundaries, entry 0 is 0

// The finder for a separator byte: just past the first separator, or null.
CHAR *findchar(CHAR *start, Int count);

// Just past the first separator in [p, end), or null: findchar's scan, inline
// for the split that cuts a whole load at separators in one pass.
inline CHAR *findseparator(CHAR *p, CHAR *end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor compares them at once.
    const __m128i sep16 = _mm_set1_epi8(char(separator));
    for (; end - p >= 16; p += 16) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        int hit = _mm_movemask_epi8(_mm_cmpeq_epi8(w, sep16));
        if (hit) return p + __builtin_ctz(unsigned(hit)) + 1;
    }
#endif
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time: records are short, and a library call per
    // record costs more than the scan.
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t seps = separator * ones;
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        uint64_t x = w ^ seps;
        // The lowest flagged byte is the first separator of the word.
        uint64_t hit = (x - ones) & ~x & (128 * ones);
        if (hit) return p + __builtin_ctzll(hit) / 8 + 1;
    }
#endif
    for (; p < end; p++)
        if (*p == separator) return p + 1;
    return nullptr;
}

// The separators among the 64 bytes from p on, as bit i for byte p[i]: for a
// split that takes a whole load, which finds them a block at a time rather
// than a record at a time. The 64 bytes must be readable.
inline uint64_t separatorbits(const CHAR *p) {
    uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128i sep16 = _mm_set1_epi8(char(separator));
    for (int i = 0; i < 4; i++) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        bits |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(w, sep16)))) << (16 * i);
    }
#else
    for (int i = 0; i < 64; i++) bits |= uint64_t(p[i] == separator) << i;
#endif
    return bits;
}

// The last-record fix, all of whose state is kept here, on its way from the
// split to the end of main. The split of the input's last load calls
// fixlastrecord, which appends separator at buf[*count] and counts it when the
// finder is findchar; it returns (and records in lastfixed) whether it did.
// The writer of records notes the length of each in lastrecordlength. Once the
// named output file is closed, main calls fixoutputsize, which takes the added
// separator back off it, unless the record written last is a separator alone:
// that is an empty record of the input, not the separator that was added, and
// taking it off would lose the record.
extern Int lastrecordlength;  // of the record written last; initially 0
bool fixlastrecord(CHAR *buf, Int *count);
void fixoutputsize(const char *name, bool binary);

// Reads one character of an option argument at cursor, resolving a backslash
// escape, and advances cursor past it. Returns 0 at the end of the argument.
CHAR nextescapedchar(const char *&cursor);

// -C: one character (or escape) becomes the separator; installs findchar.
void setseparator(const char *arg);

// -E: compiles the pattern (search/pattern.h), sets nfields, prepares the
// calling thread's matcher, installs findbypattern. Fatal on a faulty
// pattern, on one of more than maxclosures closures and where the memory
// budget cannot hold the matcher's memo.
void setpattern(const char *arg);
// The pattern finder. Every record search is bounded (each element tried and
// each byte a closure runs over counts one step): at most 2 * (elements +
// closures of the pattern) steps per byte available, and never more than 10
// million; a search that runs out answers as if no record were present.
CHAR *findbypattern(CHAR *start, Int count);
// Whether where a record ends can depend on the bytes after it: only a pattern
// can look past its last field mark. Other records split the same from the
// same bytes whatever follows them.
inline bool recordslookahead() { return finder == findbypattern; }
// Whether every record holds one byte 10, as its last byte: lines, which
// findchar ends at their first line feed (the last-record fix adds one).
inline bool recordsarelines() { return finder == findchar && separator == '\n'; }
// The calls of findbypattern on one thread from patternloadbegins() to
// patternloadends() on that thread cut one load of the sort buffer: its bytes do not change in between, and the
// calls keep the first call's end of data and never go back before its start.
// The finder may then keep what it learns about the bytes from one record to
// the next; outside such a bracket each search is on its own.
void patternloadbegins();
void patternloadends();

// Puts the record description back to plain text lines and frees the compiled
// pattern and the calling thread's matcher (giving its memory back to the
// budget): the state before the command line was read. For tests and fuzz
// targets that run the program in process more than once.
void resetsearch();

// -F: colon-separated field lengths; sets nfields and recordlengthestimate.
void setfieldlengths(const char *arg);
CHAR *findbylengths(CHAR *start, Int count);

// Listing of the compiled pattern on standard output.
void dumppattern();

#endif
