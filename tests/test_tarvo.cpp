// tarvo end to end: the command line, its messages, the in-memory road and the
// bytes that reach the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/lines.h"
#include "tests/support/run.h"

namespace {

// The trace of a run whose input fits in one buffer from the start.
std::string onebuffertrace(int estimate = 30) {
    // Only the last line depends on the argument. The trace is compared whole, so a changed word
    // or number in any of these messages breaks the tests that use it.
    return crlf("heapsize 20\nheapsize 20\n"
                "charbufsize            32000\nrecordlengthestimate30\n"
                "need: 44816   have: 16777216\nthis is enough\n"
                "heapsize 1068\nlenght of lenbuf :2136\nlenght of charbuf :32000\n"
                "New recordlengthestimate " + std::to_string(estimate) + "\n");
}

// The arguments after the help word would be errors by themselves: -Q is a wrong option and c is a
// third file name. Status 0 with an empty standard error shows that they are not acted on.
TEST(Tarvo, HelpBannerEndsAtOnce) {
    for (const char *word : {"-H", "/h", "-?", "-Hxyz"}) {
        RunResult r = tarvo({word, "-Q", "a", "b", "c"});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, 41), "                 TARVO: BRELLIX UTILITY\r\n") << word;
        EXPECT_NE(r.out.find("\r\n                       VERSION: 0.2\r\n"), std::string::npos);
        EXPECT_NE(r.out.find("\r\n                      SEE TARVO.TXT\r\n\r\n TARVO [-{H|?|R|B}]"),
                  std::string::npos);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 22);
        const std::string last = "\r\n      -M SPEC multiple sorting, each field treated separately\r\n";
        // Were the output shorter than last, the subtraction would wrap round and substr would
        // throw std::out_of_range, which also fails the test.
        EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    }
}

// Arguments are handled from left to right and the first error ends the run: with a, b, c and -H,
// the third name is reported and no help appears. A lower-case option is named in upper case, as
// -m shows.
TEST(Tarvo, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-Q"}, "Wrong option"},
        {{"-"}, "Wrong option"},
        {{"/"}, "Wrong option"},
        {{"-Q", "-H"}, "Wrong option"},  // the argument of -Q is consumed
        {{"-C"}, "Specify argument for option C"},
        {{"-m"}, "Specify argument for option M"},
        {{"-O"}, "Specify argument for option O"},
        {{"-E"}, "Specify argument for option E"},
        {{"-F"}, "Specify argument for option F"},
        {{"a", "b", "c", "-H"}, "Too many file spec's : c"},
        {{"no-such-file"}, "Could not open input file : no-such-file"},
        {{"/no-such-dir/x"}, "Could not open input file : /no-such-dir/x"},
    };
    for (const Case &c : cases) {
        RunResult r = tarvo(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "");
        // Equality, not a search, proves that no heapsize or buffer trace came before the message,
        // so the run ended before sorting began.
        EXPECT_EQ(r.err, c.message + usagetext);
    }
}

TEST(Tarvo, OutputThatCannotBeCreatedIsReportedBeforeReading) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", "b\na\n");
    RunResult r = tarvo({dir + "/in", dir + "/no-dir/out"});
    EXPECT_EQ(r.status, 1);
    // The input exists and is readable, so the output name alone causes the failure. The exact
    // match leaves no room for the trace lines that a started sort writes.
    EXPECT_EQ(r.err, "Could not create output file : " + dir + "/no-dir/out" + usagetext);
}

TEST(Tarvo, SortsStandardInputToStandardOutputInTextMode) {
    // Text mode reads \r\n as a single line end and stops at byte 0x1a, so "ignored" is not a
    // record. On the way out each line feed becomes \r\n, also for apple and fig, which came in
    // without a carriage return.
    RunResult r = tarvo({}, "pear\r\napple\nfig\n\x1a" "ignored\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "apple\r\nfig\r\npear\r\n");
    EXPECT_EQ(r.err, onebuffertrace());
}

TEST(Tarvo, EmptyInputGivesEmptyOutput) {
    RunResult r = tarvo({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // This is the trace of onebuffertrace without its last line: with no records, no new estimate
    // is reported.
    EXPECT_EQ(r.err, crlf("heapsize 20\nheapsize 20\n"
                          "charbufsize            32000\nrecordlengthestimate30\n"
                          "need: 44816   have: 16777216\nthis is enough\n"
                          "heapsize 1068\nlenght of lenbuf :2136\nlenght of charbuf :32000\n"));
}

TEST(Tarvo, NamedFilesTextAndBinary) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", "b\r\nc\na\n");
    // Options after the file names still apply to them.
    RunResult r = tarvo({dir + "/in", dir + "/out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(dir + "/out"), "a\r\nb\r\nc\r\n");
    // In binary mode the carriage return of "b\r\n" is part of the record and nothing is
    // translated, so the three records keep their different line ends.
    r = tarvo({dir + "/in", dir + "/out", "-b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(dir + "/out"), "a\nb\r\nc\n");
    // One name: to standard output, which stays in text mode under -B.
    r = tarvo({"/B", dir + "/in"});
    // The binary input keeps the \r of "b\r\n", and the text-mode output then turns its \n into
    // \r\n, which gives "b\r\r\n".
    EXPECT_EQ(r.out, "a\r\nb\r\r\nc\r\n");
}

TEST(Tarvo, UnterminatedLastRecordIsFixedAndTakenBack) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", "b\na");
    // Running inside dir allows relative names, so the size message holds plain "out" and not a
    // path that changes with each run.
    RunResult r = tarvo({"in", "out"}, "", dir);
    EXPECT_EQ(r.status, 0);
    // The separator is cut from the end of the output file, whichever record stands there. Here
    // "a" lacked one in the input, yet after sorting "a" has it and "b" goes without. Text mode
    // takes back two bytes, \r\n, and binary mode one.
    EXPECT_EQ(readfile(dir + "/out"), "a\r\nb");
    EXPECT_NE(r.err.find("WARNING: Last record fixed by temporarily adding separator\r\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("Changing file size of out by -2\r\n"), std::string::npos);

    r = tarvo({"-B", "in", "out"}, "", dir);
    EXPECT_EQ(readfile(dir + "/out"), "a\nb");
    EXPECT_NE(r.err.find("Changing file size of out by -1\r\n"), std::string::npos);

    // Standard output keeps the added separator.
    r = tarvo({"in"}, "", dir);
    EXPECT_EQ(r.out, "a\r\nb\r\n");
    EXPECT_EQ(r.err.find("Changing file size"), std::string::npos);
}

// The plain order is by byte value: A is 65, B 66, _ 95, a 97 and b 98. Giving -R twice still
// reverses once. -N goes by the numbers 2, 9, 10, 11 with the numberless _x first, and 0NR gives
// exactly the mirror image of that. The argument of -O may be separate or attached.
TEST(Tarvo, OrderingOptions) {
    const std::string input = "b10\nB9\na2\n_x\nA11\n";
    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{}, "A11\nB9\n_x\na2\nb10\n"},
        {{"-R"}, "b10\na2\n_x\nB9\nA11\n"},
        {{"-r", "-R"}, "b10\na2\n_x\nB9\nA11\n"},
        {{"-N"}, "_x\na2\nB9\nb10\nA11\n"},
        {{"-O", "2"}, "b10\nA11\na2\nB9\n_x\n"},
        {{"-O2", "-S"}, "A11\nB9\n_x\na2\nb10\n"},
        {{"-M", "0NR"}, "A11\nb10\nB9\na2\n_x\n"},
    };
    for (const Case &c : cases) {
        RunResult r = tarvo(c.args, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, crlf(c.output)) << c.args.size();
    }
}

// Without -C, -E or -F the only key field accepted here is 0, so 1 is refused, and before any
// trace is written.
TEST(Tarvo, KeyBeyondTheRecordDescriptionIsRejected) {
    RunResult r = tarvo({"-M", "1S"}, "a\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Key field not in record description : 1" + usagetext);
}

// A slash can also start an option, as in /h and /B, so a path that begins with one must still be
// recognised as a file name.
TEST(Tarvo, AbsolutePathsAreFilesNotOptions) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", "2\n1\n");
    RunResult r = tarvo({dir + "/in"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\r\n2\r\n");
}

TEST(Tarvo, WriteErrorOnTheOutputIsReported) {
    RunResult r = tarvo({"-", "/dev/full"}, "b\na\n");  // "-" is a wrong option first
    EXPECT_EQ(r.status, 1);
    std::string dir = makescratchdir();
    writefile(dir + "/in", "b\na\n");
    // On Linux /dev/full opens normally and refuses every write for lack of space, so the failure
    // comes after the sort has started. The message therefore follows trace lines and is searched
    // for, not compared whole.
    r = tarvo({dir + "/in", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Write error, probably disk full" + usagetext), std::string::npos);
}

TEST(Tarvo, ReadErrorOnTheInputIsFatal) {
    // The process's own memory file fails to read at offset 0.
    RunResult r = tarvo({"/proc/self/mem"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Read error, cause unknown" + usagetext), std::string::npos);
    r = tarvo({"/tmp/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open input file : /tmp/" + usagetext);
}

// Random lines, sorted by tarvo through several buffers in memory, against an
// independent byte-value sort.
TEST(Tarvo, AgreesWithAnIndependentSortAcrossBuffers) {
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    std::string input;
    size_t bytes = 0;
    // 500000 bytes fill more than fifteen buffers of 32000, enough to need a merge, yet few enough
    // to stay in memory. The check for the intermediate file message guards this; a larger input
    // could take the other road.
    while (bytes < 500000) {
        std::string l;
        int len = rng() % 60;
        // The characters run from 32 to 126, so a line holds no \r, \n or 0x1a that text mode
        // would change or stop at. A length of 0 is possible, so empty lines are sorted too.
        for (int i = 0; i < len; i++) l += char(32 + rng() % 95);
        l += '\n';
        bytes += l.size();
        lines.push_back(l);
        input += l;
    }
    RunResult r = tarvo({}, input);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("Making an intermediate file"), std::string::npos);
    // The line feed is part of each string and takes part in the comparison: "ab\n" comes before
    // "ab \n" because 10 is less than 32.
    std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) {
                                                return (unsigned char)x < (unsigned char)y;
                                            });
    });
    std::string expected;
    for (const std::string &l : lines) expected += l;
    EXPECT_EQ(r.out, crlf(expected));
}

// The merge of the buffers where equal records are the same bytes: equal
// records in many buffers, records that differ only after their first eight
// bytes, and (reversed) records whose key prefix is the greatest there is.
TEST(Tarvo, MergesBuffersOfTiesAndLongPrefixes) {
    // Two of three draws in the first case give the line "same", the others a number from 0 to
    // 996. The last case has only six different lines: 8, 9 or 10 zero bytes followed by a or b.
    struct Case {
        const char *what;
        bool reverse;
        std::function<std::string(unsigned)> line;  // the line for a draw
    } cases[] = {
        {"equal lines in every buffer", false,
         [](unsigned d) { return d % 3 ? std::string("same\n") : std::to_string(d % 997) + "\n"; }},
        {"a shared prefix of twelve bytes", false,
         [](unsigned d) { return "common prefix" + std::to_string(d % 5000) + "\n"; }},
        {"zero bytes, reversed", true,
         [](unsigned d) { return std::string(8 + d % 3, '\0') + char('a' + d % 2) + "\n"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same seed for each case makes a failure repeatable.
        std::mt19937 rng(11);
        Lines lines;
        size_t bytes = 0;
        while (bytes < 300000) {
            lines.push_back(c.line(rng()));
            bytes += lines.back().size();
        }
        RunResult r = tarvo(c.reverse ? std::vector<std::string>{"-R"} : std::vector<std::string>{},
                            join(lines));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("Making an intermediate file"), std::string::npos);
        // std::sort may reorder equal lines, which does no harm here: they hold the same bytes, so
        // the joined text is the same whatever their order. For the same reason a plain reversal
        // serves as the expected -R result.
        std::sort(lines.begin(), lines.end(), bytesless);
        if (c.reverse) std::reverse(lines.begin(), lines.end());
        EXPECT_TRUE(r.out == crlf(join(lines)));
    }
}

}  // namespace
