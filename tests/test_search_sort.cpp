// Sorts through the record descriptions: patterns (-E), field lengths (-F) and
// separator characters (-C), with the files they end in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run.h"

namespace {

struct Sorted {
    RunResult run;
    std::string out;  // the output file's bytes
};

// Sorts input (written to a scratch file "in") into the scratch file "out".
Sorted sortfile(const std::vector<std::string> &options, const std::string &input) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", input);
    std::vector<std::string> args = options;
    args.push_back("in");
    args.push_back("out");
    Sorted s;
    s.run = runprogram(TARVO_BIN, args, "", dir, 20);
    s.out = s.run.status == 0 ? readfile(dir + "/out") : "";
    return s;
}

bool reports(const RunResult &r, const std::string &message) {
    return r.err.find(message) != std::string::npos;
}

TEST(SearchSort, SortsByTheFieldsOfADescription) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string output;
    } cases[] = {
        // Field 1 of a pattern, numeric; the output file is in text mode.
        {{"-E", "@,@\\n", "-M", "1N"}, "b,2\nc,1\na,3\n", crlf("c,1\nb,2\na,3\n")},
        // Without -M only field 0 counts; the skipped bytes of an unanchored
        // pattern belong to it.
        {{"-E", "=@;"}, "b=1;a=2;", "a=2;b=1;"},
        // Fixed lengths in a binary file.
        {{"-F", "2:2", "-M", "1S"}, "aa03bb01cc02", "bb01cc02aa03"},
        {{"-F", "3"}, "zzzaaammm", "aaammmzzz"},
        // A separator character; the record without one at the end is
        // completed for the sort and the output loses the added byte.
        {{"-C", ","}, "b,a", "a,b"},
        {{"-C", "\\2C"}, "c,a,b,", "a,b,c,"},
    };
    for (const Case &c : cases) {
        Sorted s = sortfile(c.options, c.input);
        EXPECT_EQ(s.run.status, 0) << c.options[1] << "\n" << s.run.err;
        EXPECT_EQ(s.out, c.output) << c.options[1];
    }
}

TEST(SearchSort, RecordsThatDoNotFitTheDescription) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string message;
    } cases[] = {
        {{"-F", "4"}, "0123456789", "Records do not correspond to description"},
        {{"-E", "@,@\\n"}, "a,b\nc,d", "Records do not correspond to description"},
        // A pattern that matches no bytes never yields a record.
        {{"-E", "x*$"}, "abc\n", "Records do not correspond to description"},
        // Data on which plain backtracking would take hours holds no record.
        {{"-E", "a*a*a*a*b$"},
         std::string(40000, 'a'),
         "Records too big (>32K) or not according to description"},
        {{"-E", ".*.*.*x$"},
         std::string(40000, 'y'),
         "Records too big (>32K) or not according to description"},
    };
    for (const Case &c : cases) {
        Sorted s = sortfile(c.options, c.input);
        EXPECT_EQ(s.run.status, 1) << c.options[1];
        EXPECT_TRUE(reports(s.run, c.message)) << c.options[1] << "\n" << s.run.err;
    }
}

TEST(SearchSort, DescriptionsRefusedOnTheCommandLine) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"-F", ""}, "Record length of -F option should be 1 or more: "},
        {{"-F", "0:0"}, "Record length of -F option should be 1 or more: 0:0"},
        {{"-F", "40000"}, "Record length of -F option too large: 40000"},
        {{"-F", "4,4"}, "No colon were expected in -F option: 4,4"},
        {{"-C", "ab"}, "Specify one character as separator for C : ab"},
        {{"-E", "[ab"}, "Missing ] in set of expression : [ab"},
        {{"-E", "a^"}, "'^' only allowed at start of expression:a^"},
    };
    for (const Case &c : cases) {
        Sorted s = sortfile(c.options, "a\n");
        EXPECT_EQ(s.run.status, 1) << c.options[1];
        EXPECT_TRUE(reports(s.run, c.message + "\r\nUsage:")) << c.options[1] << "\n" << s.run.err;
    }
}

}  // namespace
