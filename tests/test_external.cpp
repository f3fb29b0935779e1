// tarvo end to end on the external road: inputs too large for the sort
// buffers go through sorted runs in intermediate files and merge passes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/lines.h"
#include "tests/support/run.h"

namespace {

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The value written by the digits of a line: leading zeros and every
// non-digit do not count; more significant digits make a larger number.
std::string digitsof(const std::string &l) {
    std::string d;
    for (char c : l)
        if (c >= '0' && c <= '9' && !(d.empty() && c == '0')) d += c;
    return d;
}

bool numericless(const std::string &a, const std::string &b) {
    std::string x = digitsof(a), y = digitsof(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

// Standard error without the text-mode line ends, one entry a line.
Lines tracelines(const std::string &err) {
    std::string s;
    for (char c : err)
        if (c != '\r') s += c;
    Lines lines = splitlines(s);
    for (std::string &l : lines) l.pop_back();
    return lines;
}

bool startswith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

TEST(External, TextFromStandardInputToStandardOutput) {
    Lines lines = randomlines(11, 3000000);
    std::string dir = makescratchdir();
    RunResult r = tarvo({}, join(lines), dir);
    ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
    EXPECT_NE(r.err.find("Making an intermediate file\r\n"), std::string::npos);
    EXPECT_NE(r.err.find("\r\nMerging "), std::string::npos);
    EXPECT_TRUE(r.out == crlf(sorted(lines)));
    EXPECT_FALSE(exists(dir + "/" + intermediateone));
    EXPECT_FALSE(exists(dir + "/" + intermediatetwo));
}

// Every byte but the line feed, carriage returns and byte 26 included, passes
// unchanged through the intermediate files, ordered as unsigned values.
TEST(External, BinaryBetweenNamedFiles) {
    Lines lines = randomlines(12, 3000000, 60, 0, 255);
    std::string dir = makescratchdir();
    writefile(dir + "/in", join(lines));
    RunResult r = tarvo({"-B", "in", "out"}, "", dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Making an intermediate file\r\n"), std::string::npos);
    EXPECT_TRUE(readfile(dir + "/out") == sorted(lines));
}

TEST(External, OrderingsOnTheExternalRoad) {
    struct Case {
        std::vector<std::string> args;
        Less less;
        bool tiesbroken;  // equal keys are equal lines, so the output is exact
    } cases[] = {
        {{"-R"}, [](const std::string &a, const std::string &b) { return bytesless(b, a); }, true},
        {{"-N"}, numericless, false},
        {{"-N", "-R"},
         [](const std::string &a, const std::string &b) { return numericless(b, a); },
         false},
    };
    // Short numbers give many ties, leading zeros and stray letters included.
    Lines lines = randomlines(13, 1000000, 8, '0', 'c');
    for (const Case &c : cases) {
        std::string dir = makescratchdir();
        RunResult r = tarvo(c.args, join(lines), dir);
        ASSERT_EQ(r.status, 0) << c.args[0];
        EXPECT_NE(r.err.find("\r\nMerging "), std::string::npos);
        std::string text = r.out;
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        if (c.tiesbroken) {
            EXPECT_TRUE(text == sorted(lines, c.less)) << c.args[0];
            continue;
        }
        Lines got = splitlines(text);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), c.less)) << c.args.size();
        Lines want = lines;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_TRUE(got == want) << c.args.size();
    }
}

// About 45 runs of some 625000 bytes: the first pass merges them in groups
// of at most 20 (20 + 20 + 5), the second merges the three runs left.
TEST(External, TwoMergePassesAndTheirTrace) {
    Lines lines = randomlines(14, 28300000, 200);
    std::string input = join(lines);
    std::string dir = makescratchdir();
    RunResult r = tarvo({}, input, dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == crlf(sorted(lines)));
    EXPECT_FALSE(exists(dir + "/" + intermediateone));
    EXPECT_FALSE(exists(dir + "/" + intermediatetwo));

    Lines trace = tracelines(r.err);
    Lines merging, marks, tail;
    std::vector<std::vector<long long>> points(1);  // the points put, per generation
    bool making = false;
    for (const std::string &l : trace) {
        if (l == "Making an intermediate file") {
            EXPECT_FALSE(making);
            making = true;
        } else if (startswith(l, "Merging ")) {
            merging.push_back(l);
        } else if (startswith(l, "had ")) {
            marks.push_back(l);
            points.emplace_back();
        } else if (startswith(l, "new mergepoint ")) {
            ASSERT_TRUE(making) << l;
            long long index, value;
            ASSERT_EQ(sscanf(l.c_str(), "new mergepoint %lld %lld", &index, &value), 2);
            EXPECT_EQ(index, (long long)points.back().size());
            points.back().push_back(value);
        } else if (marks.size() == 3) {
            tail.push_back(l);
        }
    }
    EXPECT_EQ(merging,
              (Lines{"Merging 20-ways", "Merging 20-ways", "Merging 5-ways", "Merging 3-ways"}));
    EXPECT_EQ(marks,
              (Lines{"had 10000 points, now 46", "had 46 points, now 4", "had 4 points, now 2"}));
    ASSERT_EQ(points.size(), 4u);
    EXPECT_TRUE(points[3].empty());
    for (int g = 0; g < 3; g++) {
        const std::vector<long long> &p = points[g];
        ASSERT_GE(p.size(), 2u);
        EXPECT_EQ(p.front(), 0) << g;
        EXPECT_EQ(p.back(), (long long)input.size()) << g;
        EXPECT_TRUE(std::adjacent_find(p.begin(), p.end(), std::greater_equal<long long>()) ==
                    p.end())
            << g;
    }
    // The runs of the first pass end where its groups of 20 input runs end.
    ASSERT_EQ(points[0].size(), 46u);
    ASSERT_EQ(points[1].size(), 4u);
    EXPECT_EQ(points[1][1], points[0][20]);
    EXPECT_EQ(points[1][2], points[0][40]);
    EXPECT_EQ(tail, (Lines{"Converting from binary using a buffer of length 32000"}));
}

// A big enough input for the external road, with the bytes of lines.
std::string externalinput(unsigned seed) {
    return join(randomlines(seed, 1500000));
}

TEST(External, IntermediateFileThatCannotBeCreated) {
    std::string input = externalinput(15);
    // A directory in the way stops the creation even for the superuser.
    for (const char *name : {intermediateone, intermediatetwo}) {
        std::string dir = makescratchdir();
        ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
        RunResult r = tarvo({}, input, dir);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "");
        // Refused before the first run is written, and left where it stands.
        std::string tail =
            r.err.substr(r.err.rfind("\r\n", r.err.size() - usagetext.size() - 1) + 2);
        EXPECT_EQ(tail,
                  std::string("Intermediate file is not a regular file : ") + name + usagetext);
        struct stat st;
        EXPECT_TRUE(stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
}

TEST(External, CurrentDirectoryWithoutWritePermission) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    std::string dir = makescratchdir();
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    RunResult r = tarvo({}, externalinput(16), dir);
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not create intermediate file : 2$$$$$$$.$$$" + usagetext),
              std::string::npos);
}

TEST(External, WriteErrorOnTheOutput) {
    std::string dir = makescratchdir();
    writefile(dir + "/in", externalinput(17));
    for (const char *mode : {"-b", "-s"}) {
        RunResult r = tarvo({mode, "in", "/dev/full"}, "", dir);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_NE(r.err.find("Converting from binary"), std::string::npos) << mode;
        const std::string message = "Write error, probably disk full" + usagetext;
        EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message) << mode;
    }
}

// A line longer than a buffer, met while the runs are written.
TEST(External, RecordLongerThanTheBuffers) {
    Lines lines = randomlines(18, 1500000);
    lines.insert(lines.begin() + lines.size() / 2, std::string(40000, 'x') + "\n");
    std::string dir = makescratchdir();
    RunResult r = tarvo({}, join(lines), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Making an intermediate file"), std::string::npos);
    const std::string message =
        "Records too big (>32K) or not according to description" + usagetext;
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
}

TEST(External, LeftoversOfAFailedRunDoNotDisturb) {
    Lines lines = randomlines(19, 1500000);
    std::string dir = makescratchdir();
    // Longer than the input, so that a file not cut to length would show.
    writefile(dir + "/" + intermediateone, std::string(2000000, 'z') + "\n");
    writefile(dir + "/" + intermediatetwo, std::string(2000000, 'y') + "\n");
    RunResult r = tarvo({}, join(lines), dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == crlf(sorted(lines)));
    EXPECT_FALSE(exists(dir + "/" + intermediateone));
    EXPECT_FALSE(exists(dir + "/" + intermediatetwo));
}

TEST(External, UnterminatedLastRecordIntoANamedFile) {
    Lines lines = randomlines(20, 1500000);
    lines.back() = "last record without separator";
    std::string input = join(lines);
    lines.back() += "\n";
    std::string fixed = sorted(lines);
    std::string dir = makescratchdir();
    writefile(dir + "/in", input);
    RunResult r = tarvo({"in", "out"}, "", dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\r\nMerging "), std::string::npos);
    EXPECT_NE(r.err.find("WARNING: Last record fixed by temporarily adding separator\r\n"),
              std::string::npos);
    std::string text = crlf(fixed);
    EXPECT_TRUE(readfile(dir + "/out") == text.substr(0, text.size() - 2));

    r = tarvo({"-B", "in", "out"}, "", dir);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(readfile(dir + "/out") == fixed.substr(0, fixed.size() - 1));
}

}  // namespace
