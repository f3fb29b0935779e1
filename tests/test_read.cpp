/*
 * Checks how the terminal readers turn typed lines into numbers, yes or no answers and strings,
 * and how text-mode streams translate line ends. A fixture opens the terminal on a temporary file
 * of answers and on a memory stream that collects the prompts, so a test compares both the values
 * returned and the exact questions asked. Successive reads consume one shared input in order.
 * Cases that end the program run as death tests, and the stream tests work on files in scratch
 * directories.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/read.h"
#include "platform/textfile.h"
#include "tests/support/run.h"

namespace {

// The readers' terminal: answers from a string, questions into memory.
class Term : public ::testing::Test {
  protected:
    // The rewind goes back to the first answer and is also what lets a stream just written be
    // read.
    void answer(const std::string &input) {
        FILE *in = tmpfile();
        ASSERT_NE(nullptr, in);
        fwrite(input.data(), 1, input.size(), in);
        rewind(in);
        answerfrom(in);
    }
    // open_memstream keeps the addresses of outbuf and outsize and updates them as it writes; the
    // buffer it allocates is the caller's to free.
    void answerfrom(FILE *in) {
        free(outbuf);
        outbuf = nullptr;
        out = open_memstream(&outbuf, &outsize);
        ASSERT_NE(nullptr, out);
        open_term(out, in);
    }
    // outbuf and outsize are only up to date after a flush, so the flush has to come before the
    // copy.
    std::string asked() {
        fflush(out);
        return std::string(outbuf, outsize);
    }
    void TearDown() override {
        if (out) close_term();
        free(outbuf);
    }

  private:
    FILE *out = nullptr;
    char *outbuf = nullptr;
    size_t outsize = 0;
};

std::string times(int n, const std::string &s) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

TEST_F(Term, ReadiConvertsLikeScanfAndAsksAgainOtherwise) {
    const Int five = 5;
    struct Case {
        const char *input;
        const Int *def;
        Int want;
        int prompts;
    } cases[] = {
        {"12abc\n", nullptr, 12, 1},
        {"  +42 tail\n", nullptr, 42, 1},
        {"-32768\n", nullptr, -32768, 1},
        {"abc\n\n-7\n", nullptr, -7, 3},
        // Beyond 16 bits is no answer, rather than a wrapped one.
        {"40000\n-40000\n99999999999999999999\n7\n", nullptr, 7, 4},
        {"\n", &five, 5, 1},
        {"x\n8\n", &five, 8, 2},
    };
    // "abc", an empty line, then -7 makes three prompts without a default. With default 5, "x" is
    // asked again rather than taken as 5, so 8 comes at the second prompt.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        answer(c.input);
        EXPECT_EQ(c.want, readi("put what", c.def));
        EXPECT_EQ(times(c.prompts, c.def ? "\nput what\n5\n" : "\nput what\n.\n"), asked());
        close_term();
    }
}

TEST_F(Term, ReadfShowsItsDefaultInSixDecimals) {
    const float def = 2.5f;
    // The empty line takes 2.5; the second call refuses "x" and an empty line, then reads 32.5 and
    // ignores " kg".
    answer("\nx\n\n3.25e1 kg\n");
    EXPECT_EQ(2.5f, readf("how far", &def));
    EXPECT_EQ(32.5f, readf("how far", nullptr));
    EXPECT_EQ("\nhow far\n2.500000\n" + times(3, "\nhow far\n.\n"), asked());
}

TEST_F(Term, ReadbTakesTheFirstLetterOnly) {
    // The byte f9 is 'y' with the top bit set, so a reader that dropped that bit would wrongly
    // accept it.
    answer("\nyes\nNo\nmaybe\n\xf9\n\nn\n");
    EXPECT_TRUE(readb("sure", "Y"));
    EXPECT_TRUE(readb("sure", "Y"));
    EXPECT_FALSE(readb("sure", "Y"));
    // maybe, a byte above 127 and an empty answer without a default are all refused.
    EXPECT_FALSE(readb("sure", nullptr));
    EXPECT_EQ(times(3, "\nsure\nY\n") + times(4, "\nsure\n...\n"), asked());
}

// The empty answer stands for "x", which is neither yes nor no, so a second prompt follows.
TEST_F(Term, ReadbAsksAgainWhenTheDefaultIsNoAnswer) {
    answer("\ny\n");
    EXPECT_TRUE(readb("sure", "x"));
    EXPECT_EQ(times(2, "\nsure\nx\n"), asked());
}

// An empty line without a default is a valid answer here, unlike for the numbers. The caller owns
// each returned array and frees it with delete[].
TEST_F(Term, ReadsReturnsTheLineWithoutItsNewline) {
    answer("\nget\n\n");
    STRING a = reads("what", "Put");
    STRING b = reads("what", "Put");
    STRING c = reads("what", nullptr);
    EXPECT_STREQ("Put", a);
    EXPECT_STREQ("get", b);
    EXPECT_STREQ("", c);
    delete[] a;
    delete[] b;
    delete[] c;
    EXPECT_EQ("\nwhat\nPut\n\nwhat\nPut\n\nwhat\n...\n", asked());
}

TEST_F(Term, LongLinesAreTakenInPieces) {
    // A piece holds at most 255 characters: 300 split into 255 and 45. The 7 and its 254 x's fill
    // one piece exactly, leaving 8 as the next answer.
    answer(std::string(300, 'a') + "\n7" + std::string(254, 'x') + "8\n");
    STRING first = reads("what", nullptr);
    STRING rest = reads("what", nullptr);
    EXPECT_EQ(std::string(255, 'a'), first);
    EXPECT_EQ(std::string(45, 'a'), rest);
    delete[] first;
    delete[] rest;
    EXPECT_EQ(7, readi("n", nullptr));
    EXPECT_EQ(8, readi("n", nullptr));
}

TEST_F(Term, EndOfInputGivesTheDefault) {
    const Int i = 3;
    const float f = 1.5f;
    answer("abc");  // an unfinished, unconvertible answer, then the end
    EXPECT_EQ(3, readi("n", &i));
    EXPECT_EQ(3, readi("n", &i));
    EXPECT_EQ(1.5f, readf("f", &f));
    EXPECT_FALSE(readb("b", "no"));
    STRING s = reads("s", "Put");
    EXPECT_STREQ("Put", s);
    delete[] s;
}

// Without a default the program has no answer to go on with: it ends, with
// status 0, instead of asking forever.
TEST_F(Term, EndOfInputWithoutADefaultEndsTheProgram) {
    // Each statement runs in a child process, so its exit and its terminal leave the fixture here
    // untouched. The comma joins set-up and read into one statement.
    EXPECT_EXIT((answer("abc\n"), readi("n", nullptr)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT((answer(""), readf("n", nullptr)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT((answer("maybe\n"), readb("b", nullptr)), ::testing::ExitedWithCode(0), "");
    // A default that is no answer cannot end the questions, so it counts as none at the end of
    // input.
    EXPECT_EXIT((answer(""), readb("b", "x")), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT((answer(""), reads("s", nullptr)), ::testing::ExitedWithCode(0), "");
    // The prompts written before the end still reach the terminal.
    std::string dir = makescratchdir();
    std::string path = dir + "/out";
    EXPECT_EXIT(
        {
            open_term(fopen(path.c_str(), "w"), fopen("/dev/null", "r"));
            readi("n", nullptr);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ("\nn\n.\n", readfile(path));
}

TEST_F(Term, ReadErrorCountsAsTheEnd) {
    std::string path = makescratchdir() + "/in";
    writefile(path, "1\n");
    // Append mode cannot read, so the read fails with an error although the file holds a usable 1;
    // getting 4 shows the default was taken.
    FILE *writeonly = fopen(path.c_str(), "a");
    ASSERT_NE(nullptr, writeonly);
    answerfrom(writeonly);
    const Int i = 4;
    EXPECT_EQ(4, readi("n", &i));
    EXPECT_EXIT(readi("n", nullptr), ::testing::ExitedWithCode(0), "");
}

// The translation the readers rely on for the standard streams.
TEST(TextModeFile, WritingTurnsLineFeedsIntoPairs) {
    std::string path = makescratchdir() + "/w";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string body;
    // Every seventh item has two line feeds in a row and a lone return, which must pass through
    // unpaired.
    for (int i = 0; i < 5000; i++) body += i % 7 ? "abc\n" : "\n\n\r";
    std::string want = "x\r\ny\r\n\r\n" + crlf(body);
    FILE *f = textmodefile(fd, true);
    ASSERT_NE(nullptr, f);
    fputs("x\ny\n\n", f);
    fwrite(body.data(), 1, body.size(), f);  // larger than any block
    EXPECT_EQ(0, fclose(f));
    // The descriptor outlives the FILE.
    EXPECT_EQ(1, write(fd, "z", 1));
    close(fd);
    EXPECT_EQ(want + "z", readfile(path));
}

TEST(TextModeFile, ReadingDropsReturnsAndStopsAtControlZ) {
    std::string path = makescratchdir() + "/r";
    // The literal is split after \x1a because the "af" of "after" would otherwise be read as
    // further hex digits.
    writefile(path,
              "\r\r\r\ra\r\nb\r\r\n\r\xff\x1a"
              "after");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FILE *f = textmodefile(fd, false);
    ASSERT_NE(nullptr, f);
    // A tiny buffer makes whole reads of nothing but carriage returns.
    char tiny[2];
    // Must precede the first read. The first two fills hold only returns, and yielding no
    // characters must not pass for end of file. The buffer has to outlive the stream.
    setvbuf(f, tiny, _IOFBF, sizeof tiny);
    std::string got;
    int c;
    while ((c = fgetc(f)) != EOF) got += (char)c;
    // Returns go even without a line feed after them, and byte ff arrives as 255, distinct from
    // EOF because c is an int.
    EXPECT_EQ("a\nb\n\xff", got);
    // The end is lasting: reading again does not go on to "after".
    EXPECT_EQ(EOF, fgetc(f));
    fclose(f);
    // The descriptor outlives the FILE.
    EXPECT_EQ(0, lseek(fd, 0, SEEK_SET));
    close(fd);
}

}  // namespace
