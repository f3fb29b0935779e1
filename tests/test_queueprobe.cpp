#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"

namespace {

const std::string ask = "\nPut, Get, Content, Mark or Quit?\nPut\n";
const std::string putwhat = "\nput what\n.\n";

struct Session {
    const char *name;
    const char *input;
    std::string out;  // before the text-mode line ends
    std::string err;
};

TEST(Queueprobe, Sessions) {
    const Session sessions[] = {
        {"content first", "C\nQ\n", ask + "\n" + ask, ""},
        {"put put mark content get content", "P\n10\nP\n20\nM\nC\nG\nC\nQ\n",
         ask + putwhat + ask + putwhat + ask + ask + " 10 20\n" + ask + "Got: 10\n" + ask +
             " 20\n" + ask,
         "new mergepoint 0 10\nnew mergepoint 1 20\nhad 10000 points, now 2\n"
         "got mergepoint 0 : 10\n"},
        {"lower case words, empty answer is put, negative value", "put\n-7\n\n3\ncontent\nq\n",
         // nothing is readable before a mark, so the content line is empty
         ask + putwhat + ask + putwhat + ask + "\n" + ask,
         "new mergepoint 0 -7\nnew mergepoint 1 3\n"},
        {"unknown command and a value asked again", "x\nP\nabc\n\n4\nQuit\n",
         ask + "No hit, same players shoots again\n" + ask + putwhat + putwhat + putwhat + ask,
         "new mergepoint 0 4\n"},
        {"mark first", "M\nC\nQ\n", ask + ask + "\n" + ask, "had 10000 points, now 0\n"},
        {"refusals",
         // get on a fresh queue; put straight after a mark; mark of an empty generation
         "G\nP\n1\nM\nP\n2\nG\nM\nM\nG\nP\n3\nC\nQ\n",
         ask + "Nothing to get\n" + ask + putwhat + ask + ask + putwhat + "Get before you put\n" +
             ask + "Got: 1\n" + ask + ask + "Nothing to mark\n" + ask + "Nothing to get\n" + ask +
             putwhat + "Get before you put\n" + ask + "\n" + ask,
         "new mergepoint 0 1\nhad 10000 points, now 1\ngot mergepoint 0 : 1\n"
         "had 1 points, now 0\n"},
    };
    for (const Session &s : sessions) {
        SCOPED_TRACE(s.name);
        RunResult r = runprogram(QUEUEPROBE_BIN, {}, s.input, "", 10);
        EXPECT_EQ(crlf(s.out), r.out);
        EXPECT_EQ(crlf(s.err), r.err);
        EXPECT_EQ(0, r.status);
    }
}

// Nobody is left to answer: the program must end, not ask forever.
TEST(Queueprobe, EndOfInputEndsTheProgram) {
    const struct {
        const char *input;
        std::string out;
    } cases[] = {
        // The command question has a default (Put), the value question has none;
        // the last one would spin if a refused put did not ask for its value.
        {"", ask + putwhat},
        {"P\n", ask + putwhat},
        {"P\nabc\n", ask + putwhat + putwhat},
        {"P\n8\nM\nC", ask + putwhat + ask + ask + " 8\n" + ask + putwhat},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        RunResult r = runprogram(QUEUEPROBE_BIN, {}, c.input, "", 5);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(crlf(c.out), r.out);
    }
}

TEST(Queueprobe, TheFirstGenerationTakesTenThousandPoints) {
    std::string input;
    for (int i = 0; i <= 10000; i++) input += "P\n" + std::to_string(i % 30000) + "\n";
    RunResult r = runprogram(QUEUEPROBE_BIN, {}, input + "C\nQ\n", "", 30);
    EXPECT_EQ(1, r.status);
    const std::string last = "new mergepoint 9999 9999\r\n";
    const std::string fatal = "Too many records for available memoryFully interactive\r\n";
    EXPECT_EQ(last + fatal, r.err.substr(r.err.size() - last.size() - fatal.size()));
    // The refused put is the last thing the program did.
    EXPECT_EQ(crlf(putwhat), r.out.substr(r.out.size() - crlf(putwhat).size()));
}

// Where its reader has gone (SIGPIPE ignored), a failed write says so; a
// full disk is still a full disk.
TEST(Queueprobe, AFailedWriteSaysWhereItWent) {
    const struct {
        const char *to;
        std::string err;
    } cases[] = {
        {">/dev/full", "Write error, probably disk full"},
        {"| head -c 10 >/dev/null", "Write error, pipe closed by its reader"},
    };
    std::string dir = makescratchdir();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.to);
        std::string script = "trap '' PIPE; yes P 2>/dev/null | head -c 200000 | " +
                             std::string(QUEUEPROBE_BIN) + " 2>err " + c.to +
                             "; echo \"${PIPESTATUS[2]}\"";
        RunResult r = runprogram("/bin/bash", {"-c", script}, "", dir, 30);
        EXPECT_EQ("1\n", r.out);
        EXPECT_EQ(c.err, readfile(dir + "/err").substr(0, c.err.size()));
    }
}

}  // namespace
