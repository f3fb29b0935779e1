// patternprobe sessions through standard input: the exact bytes it writes and
// its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run.h"

namespace {

RunResult probe(const std::string &input, const std::vector<std::string> &args = {}) {
    return runprogram(PATTERNPROBE_BIN, args, input);
}

const std::string xyheading =
    "\nTesting: x$y$\n"
    "0c 02 78 0a 01 02 79 0a 02     ... 'x'  $ 'y'  $ \n";
// One line per field, with a $ where the field ends: after 2 bytes for x$ and after 3 for y$.
// Built from xyheading at start-up, so it must stay below it; within one file such constants are
// initialised in order.
const std::string xysession = xyheading +
                              "With string __axyb__\n"
                              "__ax$yb__\n"
                              "__axy$b__\n";

TEST(PatternProbe, EmptyInputOrEmptyFirstLineEndsAtOnce) {
    // The third input has a complete session after its empty first line, and none of it may be
    // run.
    for (const char *input : {"", "\n", "\nx$y$\naxyb\n"}) {
        RunResult r = probe(input);
        EXPECT_EQ(r.status, 0) << input;
        EXPECT_EQ(r.out, "") << input;
        EXPECT_EQ(r.err, "") << input;
    }
}

TEST(PatternProbe, ShowsEachBoundaryOfATestString) {
    // A last line without a line feed is still read; carriage returns vanish
    // in text mode; arguments are ignored.
    for (const char *input : {"x$y$\naxyb\n", "x$y$\naxyb\n\n", "x$y$\naxyb", "x$y$\r\naxyb\r\n"}) {
        RunResult r = probe(input, {"ignored"});
        EXPECT_EQ(r.status, 0) << input;
        // The program writes standard output in text mode, so each line feed of the expected text
        // arrives as CR LF.
        EXPECT_EQ(r.out, crlf(xysession)) << input;
        EXPECT_EQ(r.err, "");
    }
}

// The heading repeats the string as typed, with its !, while the result lines hold the real line
// feed and therefore break in the middle. Boundaries fall after 4 and 8 bytes. Without the ! the
// second field has no end, so the record is not found at all and both fields report that.
TEST(PatternProbe, ExclamationMarkStandsForALineFeed) {
    RunResult r = probe("@,@\\n\nabc,def!\nabc,def\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, crlf("\nTesting: @,@\\n\n"
                          "0c 09 02 2c 02 2c 0a 01 09 02 0a 02 0a 0a 02     ... ~[',' ]* ','  $ "
                          "~['\\n' ]* '\\n'  $ \n"
                          "With string __abc,def!__\n"
                          "__abc,$def\n__\n"
                          "__abc,def\n$__\n"
                          "With string __abc,def__\n"
                          "No separator found\n"
                          "No separator found\n"));
}

// In a result line a bare $ is a boundary, so dollars that belong to the data get a backslash. In
// x$a$ the match ends after 3 bytes, between the a and the last dollar.
TEST(PatternProbe, DollarsOfTheStringAreQuoted) {
    RunResult r = probe("a$\nx$a$\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, crlf("\nTesting: a$\n"
                          "0c 02 61 0a 01     ... 'a'  $ \n"
                          "With string __x$a$__\n"
                          "__x\\$a$\\$__\n"));
}

// An empty line ends the strings of one pattern, and the line after it is the next pattern. The
// failed search before it must leave nothing behind: the second session reads exactly as if it
// were run alone.
TEST(PatternProbe, EachPatternStartsAfresh) {
    RunResult r = probe("@,@\\n\nabc\n\nx$y$\naxyb\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, crlf("\nTesting: @,@\\n\n"
                          "0c 09 02 2c 02 2c 0a 01 09 02 0a 02 0a 0a 02     ... ~[',' ]* ','  $ "
                          "~['\\n' ]* '\\n'  $ \n"
                          "With string __abc__\n"
                          "No separator found\n"
                          "No separator found\n" +
                          xysession));
}

// 1030 bytes come as a piece of 1023 and one of 7, each tested as a string of its own. The line of
// exactly 1023 must not leave an empty piece behind, since that would count as the empty line that
// ends the strings, and ab would then be taken for a pattern.
TEST(PatternProbe, LongLinesAreReadInPieces) {
    std::string b(1030, 'b'), c(1023, 'c');
    RunResult r = probe("a$\n" + b + "\n" + c + "\nab\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, crlf("\nTesting: a$\n"
                          "0c 02 61 0a 01     ... 'a'  $ \n"
                          "With string __" +
                          std::string(1023, 'b') +
                          "__\n"
                          "No separator found\n"
                          "With string __bbbbbbb__\n"
                          "No separator found\n"
                          "With string __" +
                          c +
                          "__\n"
                          "No separator found\n"
                          "With string __ab__\n"
                          "__a$b__\n"));
}

TEST(PatternProbe, AFaultyPatternEndsTheProgram) {
    RunResult r = probe("x$y$\naxyb\n\n*a\nxyz\n");
    EXPECT_EQ(r.status, 1);
    // The session before the faulty pattern still arrives in full, but the faulty one gets no
    // heading and xyz is never tried.
    EXPECT_EQ(r.out, crlf(xysession));
    // The usage text follows the pattern directly, with no space or line break between them.
    EXPECT_EQ(r.err, "No expression for closure : *ano parameters needed\r\n");

    r = probe("ab\\\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Command line has an empty \\-escape : no parameters needed\r\n");

    r = probe("[ab\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Missing ] in set of expression : [abno parameters needed\r\n");
}

}  // namespace
