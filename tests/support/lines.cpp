/*
 * Makes repeatable test input and the expected result of sorting it. Lines carry their own line
 * feeds, so join adds nothing and gives back what splitlines took apart.
 */
#include "tests/support/lines.h"

#include <algorithm>
#include <random>

Lines randomlines(unsigned seed, size_t bytes, int maxlen, int low, int high) {
    std::mt19937 rng(seed);
    Lines lines;
    size_t n = 0;
    while (n < bytes) {
        std::string l;
        int len = rng() % maxlen;
        for (int i = 0; i < len; i++) {
            char c = char(low + rng() % (high - low + 1));
            // A line feed drawn here would split the line in two, so 'n' takes its place.
            l += c == '\n' ? 'n' : c;
        }
        l += '\n';
        n += l.size();
        lines.push_back(l);
    }
    return lines;
}

std::string join(const Lines &lines) {
    std::string s;
    for (const std::string &l : lines) s += l;
    return s;
}

Lines splitlines(const std::string &s) {
    Lines lines;
    size_t from = 0;
    while (from < s.size()) {
        size_t nl = s.find('\n', from);
        // Without a final line feed the last byte ends the line: in "a\nbc", from 2 gives nl 3 and
        // the line "bc".
        if (nl == std::string::npos) nl = s.size() - 1;
        lines.push_back(s.substr(from, nl + 1 - from));
        from = nl + 1;
    }
    return lines;
}

bool bytesless(const std::string &a, const std::string &b) {
    // Where char is signed, bytes from 128 up would otherwise sort before ASCII.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (unsigned char)x < (unsigned char)y;
    });
}

std::string sorted(Lines lines, const Less &less) {
    std::stable_sort(lines.begin(), lines.end(), less);
    return join(lines);
}
