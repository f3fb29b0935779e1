// Escapes of option arguments, the separator description (-C), the separator
// finder, the last-record fix and the field-length description (-F).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "search/search.h"
#include "tests/support/run.h"
#include "tests/support/state.h"

namespace {

TEST(Description, StartsAsTextLines) {
    // Must run before any test changes the globals.
    EXPECT_EQ(finder, findchar);
    EXPECT_EQ(separator, '\n');
    EXPECT_EQ(nfields, 1);
    EXPECT_EQ(recordlengthestimate, 30);
    EXPECT_FALSE(lastfixed);
    EXPECT_EQ(curfield, 0);
    EXPECT_EQ(fieldsinrecord[0], 0);
}

// Each case gives the value returned and how far the cursor moved. A value of 0 is ambiguous by
// itself: the end of the string gives 0 after one step, past the terminator, while the escape \00
// gives 0 after three. Bytes above 127 come back positive, as 160 for \A0, and a backslash before
// a character that starts no escape is returned alone, leaving that character unread.
TEST(Escapes, ReadsOneCharacter) {
    struct Case {
        const char *arg;
        int value;
        int consumed;
    } cases[] = {
        {"a", 'a', 1},    {"\\\\", 92, 2},   {"\\b", 8, 2},    {"\\f", 12, 2},   {"\\n", 10, 2},
        {"\\r", 13, 2},   {"\\t", 9, 2},     {"\\2C", ',', 3}, {"\\5C", 92, 3},  {"\\00", 0, 3},
        {"\\FF", 255, 3}, {"\\A0x", 160, 3}, {"\\x", '\\', 1}, {"\\a", '\\', 1}, {"\\$", '\\', 1},
        {"", 0, 1},       {"\\nx", 10, 2},
    };
    for (const Case &c : cases) {
        const char *cursor = c.arg;
        EXPECT_EQ(nextescapedchar(cursor), c.value) << c.arg;
        EXPECT_EQ(cursor - c.arg, c.consumed) << c.arg;
    }
}

// The cursor moves by one only, so \x takes two reads before the terminator is reached. This is
// why setseparator counts it as two characters and refuses it.
TEST(Escapes, ABackslashBeforeANonEscapeIsReadTwice) {
    const char *arg = "\\x";
    const char *cursor = arg;
    EXPECT_EQ(nextescapedchar(cursor), '\\');
    EXPECT_EQ(nextescapedchar(cursor), 'x');
    EXPECT_EQ(nextescapedchar(cursor), 0);
}

// Hex digits must be upper case, so \0a is wrong rather than 10. One digit at the end of the
// string is short, while a digit followed by a non-digit is wrong. The message quotes the rest of
// the argument after the backslash, as 4Gxyz shows.
TEST(EscapesDeathTest, ReportsBrokenEscapes) {
    struct Case {
        const char *arg;
        const char *message;
    } cases[] = {
        {"\\", "Command line has an empty \\-escape : "},
        {"ab\\", "Command line has an empty \\-escape : "},
        {"\\4", "Command line has a short \\-escape : 4"},
        {"\\4G", "Command line has a wrong \\-escape : 4G"},
        {"\\0a", "Command line has a wrong \\-escape : 0a"},
        {"\\4Gxyz", "Command line has a wrong \\-escape : 4Gxyz"},
    };
    for (const Case &c : cases) {
        EXPECT_FATAL(
            {
                const char *cursor = c.arg;
                while (nextescapedchar(cursor) != 0) {
                }
            }, c.message)
            << c.arg;
    }
}

TEST(Separator, OneCharacterOrEscape) {
    struct Case {
        const char *arg;
        int separator;
    } cases[] = {
        {",", ','},   {"\\t", 9},   {"\\r", 13}, {"\\2C", ','},
        {"\\\\", 92}, {"\\5C", 92}, {"\\00", 0}, {"/", '/'},
    };
    for (const Case &c : cases) {
        resetsortstate();
        // These values differ from the defaults, so the checks below can tell a setting that
        // setseparator leaves alone from one it sets back. Only the finder is expected to change
        // along with the separator.
        finder = findbylengths;
        nfields = 3;
        curfield = 2;
        recordlengthestimate = 12;
        setseparator(c.arg);
        EXPECT_EQ(separator, c.separator) << c.arg;
        EXPECT_EQ(finder, findchar) << c.arg;
        // -C keeps what an earlier -E or -F set.
        EXPECT_EQ(nfields, 3) << c.arg;
        EXPECT_EQ(curfield, 2) << c.arg;
        EXPECT_EQ(recordlengthestimate, 12) << c.arg;
    }
    resetsortstate();
}

// An argument is refused when anything is left after its first character or when it holds none.
// The last two cases fail earlier, while the escape is being read, and so carry the escape
// messages instead.
TEST(SeparatorDeathTest, RefusesAnythingButOneCharacter) {
    const char *message = "Specify one character as separator for C : ";
    EXPECT_FATAL(setseparator("ab"), std::string(message) + "ab");
    EXPECT_FATAL(setseparator("\\x"), std::string(message) + "\\x");
    EXPECT_FATAL(setseparator("\\2C,"), std::string(message) + "\\2C,");
    EXPECT_FATAL(setseparator(""), message);
    EXPECT_FATAL(setseparator("\\"), "Command line has an empty \\-escape : ");
    EXPECT_FATAL(setseparator("\\4"), "Command line has a short \\-escape : 4");
}

// Holds a copy of the text followed by one 0 byte that count() leaves out, so at(count()) is still
// a valid address to compare an end with. The pointers from at() stay good as long as the object
// lives, since data does not grow after construction.
struct Bytes {
    std::vector<CHAR> data;
    explicit Bytes(const std::string &s) : data(s.begin(), s.end()) { data.push_back(0); }
    CHAR *at(int k) { return data.data() + k; }
    Int count() const { return static_cast<Int>(data.size() - 1); }
};

// The result points one past the separator, so it is also the start of the next record: the
// newline at index 3 gives at(4), and searching 4 bytes from there gives at(8). The count is
// measured from the start passed in, not from the beginning of the buffer.
TEST(FindChar, EndsJustPastTheFirstSeparatorWithinCount) {
    resetsortstate();
    Bytes b("abc\ndef\n");
    EXPECT_EQ(findchar(b.at(0), b.count()), b.at(4));
    EXPECT_EQ(findchar(b.at(4), 4), b.at(8));
    EXPECT_EQ(findchar(b.at(4), 3), nullptr);  // the separator lies beyond count
    EXPECT_EQ(findchar(b.at(0), 0), nullptr);
    Bytes none("abcdef");
    EXPECT_EQ(findchar(none.at(0), none.count()), nullptr);

    // With nfields above 1 every call for a record gives the same end.
    nfields = 3;
    for (int k = 0; k < 3; k++) EXPECT_EQ(findchar(b.at(0), b.count()), b.at(4));
    resetsortstate();
}

TEST(FindChar, ZeroByteSeparatorIsAnOrdinaryByte) {
    resetsortstate();
    setseparator("\\00");
    // The length is given explicitly because the literal holds a 0 byte, at which the string would
    // otherwise end after "ab".
    Bytes b(std::string("ab\0cd", 5));
    EXPECT_EQ(findchar(b.at(0), b.count()), b.at(3));
    // The sentinel just past count is never taken for a separator.
    EXPECT_EQ(findchar(b.at(3), 2), nullptr);
    resetsortstate();
}

// The scan goes a word at a time: separators at every place of a word and of
// the tail, bytes one bit away from the separator, every separator value with
// its high bit set or not.
TEST(FindChar, AgreesWithAByteScanAtEveryPlace) {
    resetsortstate();
    for (const char *sep : {"\\n", ";", "\\00", "\\FF", "\\80"}) {
        setseparator(sep);
        for (int len = 0; len <= 20; len++) {
            // Place -1 stands for no separator at all, and it is the only place tried when len is
            // 0, which covers an empty scan.
            for (int at = -1; at < len; at++) {
                std::string s;
                // Each filler byte is the separator with one bit flipped, bit i % 8, so eight
                // neighbours in a row cover every single-bit difference.
                for (int i = 0; i < len; i++) s += char(separator ^ (1 << (i % 8)));
                if (at >= 0) s[at] = char(separator);
                // A second separator three bytes on must not win over the first: with at 5 and len
                // 20 they stand at 5 and 8, and the answer is still at(6).
                if (at >= 0 && at + 3 < len) s[at + 3] = char(separator);
                Bytes b(s);
                CHAR *want = at >= 0 ? b.at(at + 1) : nullptr;
                EXPECT_EQ(findchar(b.at(0), b.count()), want) << sep << " " << len << " " << at;
            }
        }
    }
    resetsortstate();
}

TEST(LastRecord, FixedOnlyForASeparatorDescription) {
    resetsortstate();
    setseparator(",");
    // The added separator is written at index count, so the buffer needs a spare byte past its
    // data; here count goes from 2 to 3.
    CHAR buf[8] = {'a', 'b', 0, 0};
    Int count = 2;
    EXPECT_TRUE(fixlastrecord(buf, &count));
    EXPECT_TRUE(lastfixed);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(buf[2], ',');

    // lastfixed is still true from the first half when this starts, so the check below also shows
    // that an old true does not survive into a description by lengths.
    setfieldlengths("4");
    CHAR other[8] = {'a', 'b', 0, 0};
    count = 2;
    EXPECT_FALSE(fixlastrecord(other, &count));
    EXPECT_FALSE(lastfixed);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(other[2], 0);
    resetsortstate();
}

TEST(LastRecord, OutputLosesTheAddedSeparator) {
    std::string dir = makescratchdir();
    std::string name = dir + "/out";
    struct Case {
        CHAR separator;
        bool fixed;
        bool binary;
        size_t length;
        Int lastlength;  // of the record written last
    } cases[] = {
        {'\n', true, false, 4, 2},  // text mode wrote 13 10
        {'\n', true, true, 5, 2},  {',', true, false, 5, 2},
        {',', true, true, 5, 2},   {'\n', false, false, 6, 2},
        // A separator alone written last is an empty record: it stays.
        {'\n', true, false, 6, 1},
    };
    for (const Case &c : cases) {
        // The file is written afresh for each case because fixoutputsize shortens it in place.
        // From 6 bytes, a newline in text mode takes off 2, and a newline in binary mode or
        // another separator takes off 1.
        writefile(name, "a\r\nb\r\n");
        separator = c.separator;
        lastfixed = c.fixed;
        lastrecordlength = c.lastlength;
        fixoutputsize(name.c_str(), c.binary);
        EXPECT_EQ(readfile(name).size(), c.length) << int(c.separator) << c.binary;
    }
    resetsortstate();
}

TEST(LastRecordDeathTest, ReportsAFileThatCannotBeCut) {
    lastfixed = true;
    // An empty file cannot lose the two bytes of a separator.
    std::string name = makescratchdir() + "/empty";
    writefile(name, "");
    // The call ends its process, so it runs in a child that sees lastfixed as set above; the
    // parent goes on and has to clear the flag itself at the end.
    EXPECT_EXIT(fixoutputsize(name.c_str(), false), ::testing::ExitedWithCode(1),
                ::testing::Eq("Changing file size of " + name + " by -2\n" +
                              fatalerror("Could not change size of output file : " + name)));
    // A device keeps the separator, as standard output does.
    EXPECT_EXIT(
        {
            fixoutputsize("/dev/null", false);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "Changing file size of /dev/null by -2");
    lastfixed = false;
}

// Boundaries are running sums of the lengths: 10:20:5 gives 10, 30 and 35. A colon at the end adds
// no field, a field may be empty as long as the total is at least 1, and 32767 is the largest
// total accepted.
TEST(FieldLengths, SetsBoundariesCountAndEstimate) {
    struct Case {
        const char *arg;
        std::vector<Int> boundaries;  // entries 1 to nfields
    } cases[] = {
        {"10:20:5", {10, 30, 35}},
        {"80", {80}},
        {"80:", {80}},
        {"0:4", {0, 4}},
        {"007:3", {7, 10}},
        {"32767", {32767}},
        {"16000:16767", {16000, 32767}},
    };
    for (const Case &c : cases) {
        resetsortstate();
        // A position left in the middle of a record would make the next search start at the wrong
        // field, so a new description has to set it back to 0.
        curfield = 5;
        setfieldlengths(c.arg);
        EXPECT_EQ(finder, findbylengths) << c.arg;
        EXPECT_EQ(curfield, 0) << c.arg;
        ASSERT_EQ(nfields, static_cast<Int>(c.boundaries.size())) << c.arg;
        EXPECT_EQ(fieldsinrecord[0], 0);
        for (Int k = 1; k <= nfields; k++) EXPECT_EQ(fieldsinrecord[k], c.boundaries[k - 1]);
        // With fixed lengths the last boundary is the exact size of a record, so the estimate is
        // no guess here.
        EXPECT_EQ(recordlengthestimate, c.boundaries.back()) << c.arg;
    }
    resetsortstate();
}

// Builds a list of n fields of length 1, for n of 1 or more, so that the number of fields is
// tested while the total stays far below the length limit.
std::string lengths(int n) {
    std::string s = "1";
    for (int k = 1; k < n; k++) s += ":1";
    return s;
}

TEST(FieldLengths, NinetyNineFieldsFit) {
    std::string arg = lengths(99);
    setfieldlengths(arg.c_str());
    EXPECT_EQ(nfields, 99);
    EXPECT_EQ(fieldsinrecord[99], 99);
    resetsortstate();
}

// The limit holds for the sum as well as for one field: 20000:20000 is refused at 40000 though
// each part would fit. In 0:0: the colon at the end is accepted and the zero total is what fails.
TEST(FieldLengthsDeathTest, RefusesBadLists) {
    std::string hundred = lengths(100);
    struct Case {
        std::string arg;
        const char *message;
    } cases[] = {
        {"::1", "No digit were expected in -F option: "},
        {":5", "No digit were expected in -F option: "},
        {"5::6", "No digit were expected in -F option: "},
        {"-5", "No digit were expected in -F option: "},
        {"5,6", "No colon were expected in -F option: "},
        {"5 6", "No colon were expected in -F option: "},
        {"5a", "No colon were expected in -F option: "},
        {"", "Record length of -F option should be 1 or more: "},
        {"0", "Record length of -F option should be 1 or more: "},
        {"0:0:", "Record length of -F option should be 1 or more: "},
        {hundred, "Too many fields in -F option: "},
        {"32768", "Record length of -F option too large: "},
        {"20000:20000", "Record length of -F option too large: "},
        {"65537", "Record length of -F option too large: "},  // would wrap to 1
        {"99999999999999999999", "Record length of -F option too large: "},
    };
    for (const Case &c : cases) {
        EXPECT_FATAL(setfieldlengths(c.arg.c_str()), c.message + c.arg)
            << c.arg;
    }
}

// The start of the record is passed on every call, not the end of the previous field; curfield
// remembers which boundary comes next. The count of 35 is just enough for a whole record.
TEST(FindByLengths, HandsOutBoundariesThenStartsANewRecord) {
    setfieldlengths("10:20:5");
    Bytes b(std::string(40, 'x'));
    EXPECT_EQ(findbylengths(b.at(0), 35), b.at(10));
    EXPECT_EQ(findbylengths(b.at(0), 35), b.at(30));
    EXPECT_EQ(findbylengths(b.at(0), 35), b.at(35));
    // The next call opens a new record, even at the same start.
    EXPECT_EQ(findbylengths(b.at(0), 35), b.at(10));
    resetsortstate();
}

TEST(FindByLengths, ShortDataHoldsNoRecord) {
    setfieldlengths("10:20:5");
    Bytes b(std::string(40, 'x'));
    // The whole record must fit before its first field is handed out: 34 bytes hold the first two
    // fields but not all 35. The failed call leaves curfield at 0, so the next one begins with the
    // first boundary, 5 + 10 = 15.
    EXPECT_EQ(findbylengths(b.at(0), 34), nullptr);
    EXPECT_EQ(curfield, 0);
    EXPECT_EQ(findbylengths(b.at(5), 35), b.at(15));

    // An empty first field ends where the record starts, so a result equal to the start is a valid
    // end and only a null pointer means that there is no record.
    setfieldlengths("0:4");
    EXPECT_EQ(findbylengths(b.at(0), 4), b.at(0));  // field 0 is empty
    EXPECT_EQ(findbylengths(b.at(0), 4), b.at(4));
    resetsortstate();
}

}  // namespace
