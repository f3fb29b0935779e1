// The pattern language of -E: compiled words, set membership, the matcher as
// seen through its record finder, the effort bound, and the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "search/search.h"
#include "tests/support/run.h"

namespace {

std::string fatal(const std::string &message) {
    return "^" + regexliteral(message + usage) + "\n$";
}

// The first n words of patternE; operands may be 0 too, so the end is known
// only from the expected words.
std::vector<Int> compiled(size_t n) {
    if (n > static_cast<size_t>(lenpatternE)) n = lenpatternE;
    return std::vector<Int>(patternE, patternE + n);
}

TEST(Compiler, WritesTheWordsOfEachElement) {
    struct Case {
        const char *pattern;
        std::vector<Int> words;
        Int nfields;
    } cases[] = {
        {"abc", {12, 2, 97, 2, 98, 2, 99, 10, 1, 0}, 1},
        {"@,@\\n", {12, 9, 2, 44, 2, 44, 10, 1, 9, 2, 10, 2, 10, 10, 2, 0}, 2},
        {"^[A-Z]*$", {10, 0, 7, 4, 65, 45, 90, 10, 1, 0}, 1},
        {"a.*b$", {12, 2, 97, 12, 2, 98, 10, 1, 0}, 1},
        {"x$y$", {12, 2, 120, 10, 1, 2, 121, 10, 2, 0}, 2},
        {"[]a]", {12, 6, 3, 93, 97, 10, 1, 0}, 1},
        {"[a-z0-9]*,$", {12, 7, 7, 97, 45, 122, 48, 45, 57, 2, 44, 10, 1, 0}, 1},
        {".*,$", {12, 12, 2, 44, 10, 1, 0}, 1},
        {"@$", {12, 9, 2, 36, 2, 36, 10, 1, 0}, 1},
        // Escapes resolve before the compiler sees the byte.
        {"a\\2A", {12, 3, 97, 10, 1, 0}, 1},
        {"\\$", {12, 2, 36, 10, 1, 0}, 1},
        {"\\5C$", {12, 2, 36, 10, 1, 0}, 1},
        {"\\\\n", {12, 2, 110, 10, 1, 0}, 1},
        {"\\\\\\", {12, 2, 92, 10, 1, 0}, 1},
        {"\\n\\t", {12, 2, 10, 2, 9, 10, 1, 0}, 1},
        {"\\.*", {12, 3, 46, 10, 1, 0}, 1},
        {"a\\00b$", {12, 2, 97, 10, 1, 0}, 1},
        // Sets.
        {"[^a]", {12, 8, 2, 97, 10, 1, 0}, 1},
        {"[^]a]*", {12, 9, 3, 93, 97, 10, 1, 0}, 1},
        {"[a\\]]", {12, 6, 3, 97, 92, 2, 93, 10, 1, 0}, 1},
        {"[\\5D]", {12, 6, 2, 93, 10, 1, 0}, 1},
        {"[$*.@^]", {12, 6, 6, 36, 42, 46, 64, 94, 10, 1, 0}, 1},
        {"[\\00\\FF]", {12, 6, 3, 0, 255, 10, 1, 0}, 1},
        {"[a\\5D", {12, 6, 2, 97, 10, 1, 0}, 1},
        // Fields and anchors.
        {"^", {10, 0, 10, 1, 0}, 1},
        {"^a$", {10, 0, 2, 97, 10, 1, 0}, 1},
        {"$$", {12, 10, 1, 10, 2, 0}, 2},
        {"@\\00", {12, 9, 2, 0, 2, 0, 10, 1, 0}, 1},
        {"x$y\\n", {12, 2, 120, 10, 1, 2, 121, 2, 10, 0}, 1},
        {"", {12, 10, 1, 0}, 1},
    };
    for (const Case &c : cases) {
        setpattern(c.pattern);
        EXPECT_EQ(compiled(c.words.size()), c.words) << c.pattern;
        EXPECT_EQ(nfields, c.nfields) << c.pattern;
        EXPECT_EQ(lenpatternE, static_cast<Int>(4 * strlen(c.pattern) + 10)) << c.pattern;
        EXPECT_EQ(finder, findbypattern);
        EXPECT_EQ(curfield, 0);
    }
}

TEST(Compiler, LeavesSeparatorAndEstimateAlone) {
    separator = ',';
    recordlengthestimate = 77;
    curfield = 3;
    setpattern("@,@\\n");
    EXPECT_EQ(separator, ',');
    EXPECT_EQ(recordlengthestimate, 77);
    EXPECT_EQ(curfield, 0);
    separator = '\n';
    recordlengthestimate = 30;
}

TEST(CompilerDeathTest, ReportsFaultyPatterns) {
    struct Case {
        const char *pattern;
        const char *message;  // the pattern follows as detail
    } cases[] = {
        {"*a", "No expression for closure : "},
        {"a**", "No expression for closure : "},
        {"a$*", "No expression for closure : "},
        {"^*", "No expression for closure : "},
        {"@,*", "No expression for closure : "},
        {"\\2Aa", "No expression for closure : "},
        {"a^", "'^' only allowed at start of expression:"},
        {"\\5Ea", "'^' only allowed at start of expression:"},
        {"ab\\\\", "Expect a character after escape: "},
        {"[abc", "Missing ] in set of expression : "},
        {"[", "Missing ] in set of expression : "},
        {"[^", "Missing ] in set of expression : "},
        {"[]", "Missing ] in set of expression : "},
        {"a@", "Expect a character after @ : "},
        {"$@", "Expect a character after @ : "},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(setpattern(c.pattern), ::testing::ExitedWithCode(1),
                    fatal(std::string(c.message) + c.pattern))
            << c.pattern;
    }
    // The escape reader's own errors carry their own detail.
    EXPECT_EXIT(setpattern("ab\\"), ::testing::ExitedWithCode(1),
                fatal("Command line has an empty \\-escape : "));
    EXPECT_EXIT(setpattern("[a\\4]"), ::testing::ExitedWithCode(1),
                fatal("Command line has a wrong \\-escape : 4]"));
    // A pattern whose compiled form would not fit one block of memory.
    std::string huge(9000, 'a');
    EXPECT_EXIT(setpattern(huge.c_str()), ::testing::ExitedWithCode(1),
                fatal("Not enough memory for expression : " + huge));
}

TEST(InSet, RangesAndSingleMembers) {
    struct Case {
        std::vector<Int> members;
        int byte;
        bool in;
    } cases[] = {
        {{'a', '-', 'c'}, 'a', true},
        {{'a', '-', 'c'}, 'b', true},
        {{'a', '-', 'c'}, 'c', true},
        {{'a', '-', 'c'}, 'd', false},
        {{'a', '-', 'c'}, '-', false},
        {{'-', 'a'}, '-', true},
        {{'a', '-'}, '-', true},
        {{'a', '-'}, 'b', false},
        {{'c', '-', 'a'}, 'b', false},  // a reversed range holds nothing
        {{'c', '-', 'a'}, 'c', false},
        {{'a', '-', 'c', '-', 'e'}, 'b', true},
        {{'a', '-', 'c', '-', 'e'}, 'd', false},
        {{'a', '-', 'c', '-', 'e'}, '-', true},
        {{'a', '-', 'c', '-', 'e'}, 'e', true},
        {{'x', 'a', '-', 'c'}, 'b', true},
        {{0}, 0, true},
        {{0x80, '-', 0xff}, 0xc0, true},  // compared as unsigned bytes
        {{0x80, '-', 0xff}, 'a', false},
        {{}, 'a', false},
    };
    for (const Case &c : cases) {
        std::vector<Int> set;
        set.push_back(static_cast<Int>(c.members.size() + 1));
        set.insert(set.end(), c.members.begin(), c.members.end());
        EXPECT_EQ(inset(set.data(), static_cast<CHAR>(c.byte)), c.in)
            << c.byte << " in set of " << c.members.size();
    }
}

// Data as the sort buffer leaves it: a zero byte just past the available bytes.
struct Data {
    std::vector<CHAR> bytes;
    explicit Data(const std::string &s) : bytes(s.begin(), s.end()) { bytes.push_back(0); }
    CHAR *start() { return bytes.data(); }
    Int count() const { return static_cast<Int>(bytes.size() - 1); }
};

// Offsets of the results of nfields calls, -1 for null.
std::vector<int> calls(const char *pattern, const std::string &text) {
    setpattern(pattern);
    Data d(text);
    std::vector<int> results;
    for (Int k = 0; k < nfields; k++) {
        CHAR *r = findbypattern(d.start(), d.count());
        results.push_back(r ? static_cast<int>(r - d.start()) : -1);
    }
    return results;
}

TEST(Matcher, FindsTheFieldEndsOfARecord) {
    struct Case {
        const char *pattern;
        std::string data;
        std::vector<int> results;
    } cases[] = {
        {"@,@\\n", "abc,def\nxyz,1\n", {4, 8}},
        {"abc", "xxabcyy", {5}},
        {"^abc", "xxabcyy", {-1}},
        {"^abc", "abcyy", {3}},
        {"a.*b$", "xaxxbyb", {5}},
        {"[a-z]*,$", "ab1,cd,", {4}},
        {"x$y$", "axyb", {2, 3}},
        {"a$b", "a", {1}},
        {"@,@\\n", "abc,def", {-1, -1}},
        {"a*$", "aaab", {3}},       // greedy
        {"a*b$", "aaab", {4}},      // gives back nothing it needs
        {"a*ab$", "aaab", {4}},     // backs off by one
        {"[ab]*b$", "abab", {4}},   // longest run first
        {"[^,]*,$", "xy,z,", {3}},  // the negated set stops at the first comma
        {"a$", "ba", {2}},          // unanchored: skipped bytes belong to field 0
        {"^a$", "ba", {-1}},
        {"bc", "abcd", {3}},  // no field mark: one field ends where the match does
        {"@,$", "a,b", {2, 2}},
        {"@,", "ab", {-1}},
        {"a.b", "axb", {3}},
        {"\\$$", "a$", {2}},
        {"x", "", {-1}},
        // A match that ends at start would be an empty record.
        {"x*$", "abc", {-1}},
        {"^", "abc", {-1}},
    };
    for (const Case &c : cases) EXPECT_EQ(calls(c.pattern, c.data), c.results) << c.pattern;
}

TEST(Matcher, ZeroBytesInTheData) {
    struct Case {
        const char *pattern;
        std::string data;
        std::vector<int> results;
    } cases[] = {
        {"a.b", std::string("a\0b", 3), {-1}},        // "." stops at zero
        {"a[^x]b", std::string("a\0b", 3), {-1}},     // so does a negated set
        {"^@,", std::string("a\0,", 3), {-1}},        // and its closure
        {"a[\\00]b", std::string("a\0b", 3), {3}},    // a set compares it
        {"a[\\00]*$", std::string("a\0\0", 3), {3}},  // ...but not the sentinel
        {"a[\\00]$", "a", {-1}},                      // never past the data
        {"@\\00", std::string("ab\0c", 4), {3}},      // "@" with a zero byte
        {"@\\00", "ab", {-1}},                        // ...not the sentinel
        {"a.*b$", std::string("a\0\0b", 4), {4}},     // the skip itself passes zeros
    };
    for (const Case &c : cases) EXPECT_EQ(calls(c.pattern, c.data), c.results) << c.pattern;
}

TEST(Matcher, CountOfHandedOutBoundaries) {
    setpattern("x$y$");
    Data d("axyb");
    EXPECT_EQ(findbypattern(d.start(), d.count()), d.start() + 2);
    EXPECT_EQ(curfield, 1);
    EXPECT_EQ(findbypattern(d.start(), d.count()), d.start() + 3);
    // After the last boundary the next call opens a new record at the same start.
    EXPECT_EQ(findbypattern(d.start(), d.count()), d.start() + 2);

    setpattern("@,@\\n");
    Data part("abc,def");
    EXPECT_EQ(findbypattern(part.start(), part.count()), nullptr);
    EXPECT_EQ(curfield, 0);
    Data whole("abc,def\n");
    EXPECT_EQ(findbypattern(whole.start(), whole.count()), whole.start() + 4);
    EXPECT_EQ(findbypattern(whole.start(), whole.count()), whole.start() + 8);
}

TEST(Matcher, HopelessSearchesEndWithoutARecord) {
    // Several closures over a full buffer without a match, which plain
    // backtracking would take hours over: no record.
    struct Case {
        const char *pattern;
        char fill;
    } cases[] = {{"a*a*a*a*b$", 'a'}, {".*.*.*x$", 'y'}, {"[a-z]*[a-z]*[a-z]*,$", 'q'}};
    for (const Case &c : cases) {
        EXPECT_EQ(calls(c.pattern, std::string(32000, c.fill)), std::vector<int>{-1}) << c.pattern;
    }
    // Each search starts afresh: its memo holds nothing of the last one.
    EXPECT_EQ(calls("a*a*a*a*b$", std::string(2000, 'a') + "b"), std::vector<int>{2001});
}

TEST(Matcher, LongRecordsAreFoundInFull) {
    std::string line(31999, 'a');
    EXPECT_EQ(calls("@\\n", line + "\n"), std::vector<int>{32000});
    EXPECT_EQ(calls("[a-z]*,$", std::string(31000, 'k') + ",rest"), std::vector<int>{31001});
    EXPECT_EQ(calls("a.*b$", "a" + std::string(31000, 'c') + "b"), std::vector<int>{31002});
}

TEST(MatcherDeathTest, CodesTheCompilerNeverWrites) {
    for (Int code : {1, 5, 11, 13}) {
        setpattern("ab");
        patternE[1] = code;  // the element after the leading skip
        preparepattern();
        Data d("ab");
        EXPECT_EXIT(findbypattern(d.start(), d.count()), ::testing::ExitedWithCode(1),
                    fatal("Error in compiled expression at :2"))
            << code;
    }
}

// Captures what f writes on std::cout.
template <typename F>
std::string listing(F f) {
    std::stringstream out;
    std::streambuf *saved = std::cout.rdbuf(out.rdbuf());
    f();
    std::cout.rdbuf(saved);
    std::cout << std::dec;
    return out.str();
}

TEST(Listing, RawWordsThenSymbols) {
    struct Case {
        const char *pattern;
        std::string text;
    } cases[] = {
        {"abc", "0c 02 61 02 62 02 63 0a 01     ... 'a' 'b' 'c'  $ \n"},
        {"@,@\\n",
         "0c 09 02 2c 02 2c 0a 01 09 02 0a 02 0a 0a 02     ... ~[',' ]* ','  $ "
         "~['\\n' ]* '\\n'  $ \n"},
        {"^[A-Z]*$", "0a 00 07 04 41 2d 5a 0a 01     ^ ['A' '-' 'Z' ]*  $ \n"},
        {"x$y\\n", "0c 02 78 0a 01 02 79 02 0a     ... 'x'  $ 'y' '\\n' \n"},
        {"\\$$", "0c 02 24 0a 01     ... '\\$'  $ \n"},
        {"a.*b.[^*@]",
         "0c 02 61 0c 02 62 04 08 03 2a 40 0a 01     ... 'a'  ... 'b'  . "
         "~['\\*' '\\@' ] $ \n"},
        {"[\\r\\t]x*", "0c 06 03 0d 09 03 78 0a 01     ... ['\r' '\\t' ]'x' *  $ \n"},
    };
    for (const Case &c : cases) {
        setpattern(c.pattern);
        EXPECT_EQ(listing(dumppattern), c.text) << c.pattern;
    }
}

TEST(Listing, DamagedWords) {
    Int words[] = {OP_SET, 1, 13, OP_SETSTAR, 0, OP_ANYSTAR, OP_END};
    Int *saved = patternE;
    Int savedlen = lenpatternE;
    patternE = words;
    lenpatternE = sizeof words / sizeof words[0];
    EXPECT_EQ(listing(dumppattern),
              "06 01 0d 07 00 05    [illegal length in set\n]wrong format\n"
              "[illegal length in set\n]*  . * \n");
    patternE = saved;
    lenpatternE = savedlen;
}

TEST(Listing, CharacterForms) {
    struct Case {
        int byte;
        const char *text;
    } cases[] = {
        {8, "'\\b' "},  {9, "'\\t' "},  {10, "'\\n' "},  {12, "'\\f' "},
        {36, "'\\$' "}, {42, "'\\*' "}, {64, "'\\@' "},  {0, "No character where expected\n"},
        {13, "'\r' "},  {'a', "'a' "},  {'\\', "'\\' "}, {255, "'\xff' "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(listing([&] { dumpchar(static_cast<CHAR>(c.byte)); }), c.text) << c.byte;
    }
}

}  // namespace
