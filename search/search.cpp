// The record description globals, the separator finder, the pattern finder, the
// last-record fix, the escapes of option arguments and the reset of it all.
#include "search/pattern.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <type_traits>

#include "lib/lib.h"
#include "platform/files.h"

RecordFinder finder = findchar;
CHAR separator = '\n';
Int nfields = 1;
bool lastfixed = false;
Int lastrecordlength = 0;
thread_local Int recordlengthestimate = 30;
thread_local Int curfield = 0;
Int fieldsinrecord[fieldsinrecordsize] = {0};

Int *patternE = nullptr;
Int lenpatternE = 0;

// What a split learns while it cuts records stays with the thread that cuts.
// Plain data that starts out empty: no construction, nothing to run at the
// thread's end.
namespace {

thread_local Matcher patternmatcher;

}  // namespace

static_assert(std::is_trivially_destructible<Matcher>::value);

void resetsearch() {
    releasepattern();
    free(patternE);
    patternE = nullptr;
    lenpatternE = 0;
    finder = findchar;
    separator = '\n';
    nfields = 1;
    lastfixed = false;
    lastrecordlength = 0;
    recordlengthestimate = 30;
    curfield = 0;
    for (Int &boundary : fieldsinrecord) boundary = 0;
}

bool preparepattern() { return patternmatcher.prepare(); }

void releasepattern() { patternmatcher.release(); }

Long lastsearchsteps() { return patternmatcher.steps(); }

Int patternclosures() { return patternmatcher.closures(); }

void patternloadbegins() { patternmatcher.loadbegins(); }

void patternloadends() { patternmatcher.loadends(); }

CHAR *findbypattern(CHAR *start, Int count) {
    if (curfield == nfields) curfield = 0;
    if (curfield == 0 && !patternmatcher.findrecord(start, count)) return nullptr;
    curfield++;
    return patternmatcher.mark(curfield);
}

CHAR *findchar(CHAR *start, Int count) {
    if (count <= 0) return nullptr;
    return findseparator(start, start + count);
}

bool fixlastrecord(CHAR *buf, Int *count) {
    // Only a separator description can be completed by a byte; a pattern or a
    // field-length record that the input's end cuts short stays an error.
    lastfixed = finder == findchar;
    if (lastfixed) {
        buf[*count] = separator;
        ++*count;
    }
    return lastfixed;
}

void fixoutputsize(const char *name, bool binary) {
    if (!lastfixed || lastrecordlength == 1) return;
    // Text mode wrote the added line feed as two bytes.
    Int correction = (binary || separator != '\n') ? -1 : -2;
    // A device or a pipe has no length to take back; like standard output it
    // keeps the added separator.
    if (!changefilesize(name, correction) && isregularfile(name))
        std::cerr << "Could not change size of output file : " << name << amen;
}

namespace {

int hexdigit(CHAR c) {
    static const char digits[] = "0123456789ABCDEF";
    if (c == 0) return -1;
    const char *hit = strchr(digits, c);
    return hit ? static_cast<int>(hit - digits) : -1;
}

}  // namespace

CHAR nextescapedchar(const char *&cursor) {
    CHAR c = static_cast<CHAR>(*cursor++);
    if (c != '\\') return c;
    const char *afterbackslash = cursor;
    CHAR e = static_cast<CHAR>(*cursor++);
    switch (e) {
        case 0:
            std::cerr << "Command line has an empty \\-escape : " << amen;
            break;
        case '\\':
            return '\\';
        case 'b':
            return 8;
        case 'f':
            return 12;
        case 'n':
            return 10;
        case 'r':
            return 13;
        case 't':
            return 9;
    }
    int high = hexdigit(e);
    if (high < 0) {
        // Not an escape: the backslash stands for itself and the byte after
        // it is read again as an ordinary character.
        cursor--;
        return '\\';
    }
    if (*cursor == 0)
        std::cerr << "Command line has a short \\-escape : " << afterbackslash << amen;
    int low = hexdigit(static_cast<CHAR>(*cursor++));
    if (low < 0) std::cerr << "Command line has a wrong \\-escape : " << afterbackslash << amen;
    return static_cast<CHAR>(16 * high + low);
}

void setseparator(const char *arg) {
    // The escape reader steps past the terminator of an empty argument, so
    // the end test below would look beyond it.
    if (*arg == 0)
        std::cerr << "Specify one character as separator for C : "
                  << "" << amen;
    const char *cursor = arg;
    separator = nextescapedchar(cursor);
    if (*cursor != 0) std::cerr << "Specify one character as separator for C : " << arg << amen;
    finder = findchar;
}
