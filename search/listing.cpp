// The listing of a compiled expression: raw words, then a symbolic rendering.
#include <iomanip>
#include <iostream>

#include "search/pattern.h"

// Writes one literal operand or set member in quotes. Backspace, tab, newline, form feed and the
// operators $, * and @ get a backslash, while any other nonzero byte goes out raw, even if
// unprintable.
void dumpchar(CHAR c) {
    switch (c) {
        case 8:
            std::cout << "'\\b' ";
            break;
        case 9:
            std::cout << "'\\t' ";
            break;
        case 10:
            std::cout << "'\\n' ";
            break;
        case 12:
            std::cout << "'\\f' ";
            break;
        case '$':
            std::cout << "'\\$' ";
            break;
        case '*':
            std::cout << "'\\*' ";
            break;
        case '@':
            std::cout << "'\\@' ";
            break;
        case 0:
            std::cout << "No character where expected\n";
            break;
        default:
            std::cout << '\'' << static_cast<char>(c) << "' ";
            break;
    }
}

namespace {

// p stands at the length word, which counts itself: [ab] is stored as 3, 'a', 'b', so members run
// from p[1] to p[2] and a length of 1 means none. A range such as a-z appears as its three stored
// members.
void dumpset(const Int *p) {
    std::cout << "[";
    if (p[0] <= 1) {
        std::cout << "illegal length in set\n";
    } else {
        for (Int k = 1; k < p[0]; k++) dumpchar(static_cast<CHAR>(p[k]));
    }
    std::cout << "]";
}

void dumpelement(const Int *p) {
    switch (p[0]) {
        case OP_CHAR:
            dumpchar(static_cast<CHAR>(p[1]));
            break;
        case OP_CHARSTAR:
            dumpchar(static_cast<CHAR>(p[1]));
            std::cout << "* ";
            break;
        case OP_ANY:
            std::cout << " . ";
            break;
        case OP_ANYSTAR:
            std::cout << " . "
                      << "* ";
            break;
        case OP_SET:
            dumpset(p + 1);
            break;
        case OP_SETSTAR:
            dumpset(p + 1);
            std::cout << "* ";
            break;
        case OP_NOTSET:
            std::cout << "~";
            dumpset(p + 1);
            break;
        case OP_NOTSETSTAR:
            std::cout << "~";
            dumpset(p + 1);
            std::cout << "* ";
            break;
        // Mark 0 comes from a leading "^"; a higher number ends that field, and the number itself
        // isn't shown.
        case OP_FIELD:
            std::cout << (p[1] != 0 ? " $ " : " ^ ");
            break;
        // Both an unanchored start and ".*" compile to this code, so they look alike here.
        case OP_SKIP:
            std::cout << " ... ";
            break;
        default:
            std::cout << "wrong format\n";
            break;
    }
}

}  // namespace

// Both passes step by elementlayout, which returns at least one word even for damaged elements, so
// they finish. For "^a*" the symbolic part shows ^, 'a' * and the $ that the compiler appends.
void dumppattern() {
    // The walk also stops at the end of the array, should OP_END be missing.
    const Int *end = patternE + lenpatternE;
    const Int *p;
    std::cout << std::hex << std::setfill('0');
    for (p = patternE; p < end && *p != OP_END; p += elementlayout(p, end).words) {
        const Int *next = p + elementlayout(p, end).words;
        // A damaged set length can put next beyond the array, hence the second bound.
        for (const Int *w = p; w < next && w < end; w++)
            std::cout << std::setw(2) << static_cast<unsigned>(static_cast<uint16_t>(*w)) << ' ';
    }
    // The fill character persists on the stream, so it is put back to a space.
    std::cout << std::setfill(' ') << "   ";
    for (p = patternE; p < end && *p != OP_END; p += elementlayout(p, end).words) dumpelement(p);
    std::cout << "\n";
}
