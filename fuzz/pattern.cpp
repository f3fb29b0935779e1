// Fuzz target: the pattern compiler and the matcher of -E. The input is a
// flag byte, a pattern up to the first zero byte, and the data after it (zero
// bytes included), in a block of its own that ends in the zero byte the sort
// buffer puts after its data.
//
// The pattern is compiled as -E compiles it; a fatal error must have the
// system's form. A compiled pattern must hold only the codes the compiler
// writes, end within its words and count its fields. Then records are
// searched as the sort buffer searches them: at the start of the data alone,
// or (flag bit 0) one record after another through the whole data, inside the
// load bracket of the sort buffer. Each search is done again by the
// reference matcher of the tests (plain backtracking, one million steps):
// when that one finds a record, or finds that there is none, the matcher must
// answer the same with the same field ends; and its steps stay within the
// bound it documents, 2 x (elements + closures) steps per byte available
// and never more than 10 million, however many closures the pattern holds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "search/pattern.h"
#include "tests/support/refmatch.h"
#include "tests/support/state.h"

extern const char usage[];
const char usage[] =
    "\nUsage:\n TARVO [-{H|?|R|B}] [-{I|L|N|S}] [-{C|F|E} SEP] [-O COL] [-M SPEC] [IN [OUT]]\n";

namespace {

const Long maxsteps = 10000000;

// The reference is given a tenth of the design's budget: a search it cannot
// finish is not compared at all, and the ones that need between one and ten
// million steps show nothing that smaller data does not, at ten times the cost.
const Long refcheckbudget = refbudget / 10;

// The fields a pattern text gives: its "$" and "@" outside sets, or 1. Only
// for patterns without escapes and sets, where counting is plain.
Int plainfields(const std::string &pattern) {
    Int n = 0;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] == '$') n++;
        if (pattern[i] == '@') n++, i++;
    }
    return n ? n : 1;
}

std::string where(CHAR *data, CHAR *p) { return p ? std::to_string(p - data) : "null"; }

// One record search at start, by the matcher and by the reference. Returns
// the record's end (null: none).
CHAR *searchboth(CHAR *data, CHAR *start, Int count, Long bound) {
    std::vector<CHAR *> marks(nfields + 1, nullptr);
    RefResult ref = refsearch(patternE, nfields, start, count, marks.data(), refcheckbudget);
    std::vector<CHAR *> got;
    curfield = 0;
    for (Int k = 0; k < nfields; k++) {
        got.push_back(findbypattern(start, count));
        if (!got.back()) break;
    }
    // A search that runs out of ten million steps charges the closure run it
    // was in when it noticed, which may take it past them by that run (the
    // matcher's tests pin this too); the bound of the memo is never reached.
    Long steps = lastsearchsteps();
    Long allowed = bound == maxsteps ? bound + count + 1 : bound;
    fuzzcheck(steps <= allowed, std::to_string(steps) + " steps, bound " + std::to_string(bound));
    CHAR *end = got.back() ? got.back() : nullptr;
    if (ref.exhausted) return end;
    std::string at = "search at " + where(data, start) + " of " + std::to_string(count) + " bytes";
    fuzzcheck(end == ref.end, at + ": end " + where(data, end) + ", reference " + where(data, ref.end));
    if (end) {
        for (Int k = 1; k <= nfields; k++)
            fuzzcheck(got[k - 1] == marks[k], at + ": boundary " + std::to_string(k) + " at " +
                                                  where(data, got[k - 1]) + ", reference " +
                                                  where(data, marks[k]));
        // Within the data and, for a match, in order. A record that a failed
        // match ends at the end of the data keeps the marks the last attempt
        // to reach each one left, as the reference does, and those may
        // decrease: the one exception the finder contract in search.h allows.
        for (Int k = 1; k <= nfields; k++)
            fuzzcheck(start <= got[k - 1] && got[k - 1] <= start + count, at + ": boundary outside the data");
        if (ref.matched)
            for (Int k = 1; k < nfields; k++) fuzzcheck(got[k - 1] <= got[k], at + ": boundaries out of order");
        fuzzcheck(start < end, at);
    }
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzhooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size == 0) return 0;
    uint8_t flags = input[0];
    const uint8_t *rest = input + 1, *stop = input + size;
    const uint8_t *zero = static_cast<const uint8_t *>(memchr(rest, 0, stop - rest));
    std::string pattern(reinterpret_cast<const char *>(rest), (zero ? zero : stop) - rest);
    size_t n = zero ? stop - zero - 1 : 0;
    if (n > 32000) n = 32000;
    fuzzcontext = "pattern of " + std::to_string(pattern.size()) + " bytes, data of " + std::to_string(n);

    bool compiled = false;
    {
        Captured streams;
        try {
            setpattern(pattern.c_str());
            compiled = true;
        } catch (const ProgramEnd &e) {
            fuzzcheck(e.status == 1 && fatalform(streams.err(), usage), streams.err());
        }
        if (compiled) fuzzcheck(streams.err().empty(), streams.err());
    }
    if (compiled) {
        checkcompiled();
        if (pattern.find_first_of("\\[") == std::string::npos)
            fuzzcheck(nfields == plainfields(pattern), std::to_string(nfields));
        Long elements = refelements(patternE), closures = refclosures(patternE);
        Long perbyte = 2 * (elements + closures);
        CHAR *data = new CHAR[n + 1];
        if (n) memcpy(data, zero + 1, n);
        data[n] = 0;
        auto bound = [&](Int count) {
            Long b = perbyte * (Long(count) + 1);
            return b < maxsteps ? b : maxsteps;
        };
        if (flags & 1) {
            // One record after another, as one load of a sort buffer is cut.
            patternloadbegins();
            for (CHAR *s = data; s < data + n;) {
                CHAR *end = searchboth(data, s, Int(data + n - s), bound(Int(data + n - s)));
                if (!end) break;
                s = end;
            }
            patternloadends();
        } else {
            searchboth(data, data, Int(n), bound(Int(n)));
        }
        delete[] data;
    }
    resetsortstate();
    return 0;
}
