/*
 * Checks string copying, the fatal end of a program and the resizing of a file. The fatal end is
 * run in two ways: in a child process whose exit status and error text are matched, and in process
 * with a hook that throws instead. The resizing tests share a fixture that gives a path and
 * captures standard error around the call, so result, trace and file content can be compared
 * separately.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "lib/lib.h"
#include "platform/stream.h"
#include "tests/support/run.h"

namespace {

TEST(Heapc, CopiesWithTheTerminatingZero) {
    for (const char *s : {"", "x", "a longer text with\ttabs\n"}) {
        STRING copy = heapc(s);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, s);
        // The extra byte takes in the terminating zero, so even the empty string compares one
        // byte.
        EXPECT_EQ(memcmp(copy, s, strlen(s) + 1), 0);
        delete[] copy;
    }
}

TEST(Amen, WritesUsageAndEndsWithStatus1) {
    ASSERT_STREQ(usage, "\nUsage:\n test\n");
    EXPECT_EXIT(std::cerr << "Bad thing: " << 42 << amen, ::testing::ExitedWithCode(1),
                "^Bad thing: 42\nUsage:\n test\n\n$");
    // As the programs run it: over the text-mode error stream.
    EXPECT_EXIT(
        {
            initstandardstreams();
            std::cerr << "Bad thing: " << 'c' << amen;
        },
        ::testing::ExitedWithCode(1), "^Bad thing: c\r\nUsage:\r\n test\r\n\r\n$");
}

// With the end hook set, a fatal error or the help option returns to the
// caller through the hook's exception, after the same output.
TEST(Amen, EndHookTurnsTheEndIntoAnException) {
    endhook = [](int status) { throw status; };
    ::testing::internal::CaptureStderr();
    // No end passes -1, so a hook that never ran would show.
    int status = -1;
    try {
        std::cerr << "Bad thing: " << 42 << amen;
    } catch (int s) {
        status = s;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Bad thing: 42\nUsage:\n test\n\n");
    EXPECT_EQ(status, 1);
    try {
        endprogram(0);
    } catch (int s) {
        status = s;
    }
    // The first end left 1 here, so 0 can only come from the second throw.
    EXPECT_EQ(status, 0);
    // The hook is global: left set, it would make later tests throw where they expect an exit.
    endhook = nullptr;
}

class ChangeFileSize : public ::testing::Test {
  protected:
    void SetUp() override { path = makescratchdir() + "/file"; }
    // Runs the change with standard error captured.
    bool change(Int correction, std::string *trace) {
        ::testing::internal::CaptureStderr();
        bool ok = changefilesize(path.c_str(), correction);
        *trace = ::testing::internal::GetCapturedStderr();
        return ok;
    }
    std::string path;
};

TEST_F(ChangeFileSize, ShortensExtendsAndTraces) {
    struct {
        Int correction;
        const char *after;
        const char *trace;
    } cases[] = {
        {-2, "abcd", "Changing file size of FILE by -2\n"},
        {0, "abcdef", "Changing file size of FILE by 0\n"},
        {3, "abcdef\0\0\0", "Changing file size of FILE by 3\n"},
    };
    for (auto c : cases) {
        writefile(path, "abcdef");
        std::string trace;
        EXPECT_TRUE(change(c.correction, &trace));
        std::string want = c.trace;
        want.replace(want.find("FILE"), 4, path);
        EXPECT_EQ(trace, want);
        // The length is explicit because the expected bytes may hold zeros: a correction of 3
        // gives 9, where a plain C string would stop at 6.
        size_t len = 6 + c.correction;
        EXPECT_EQ(readfile(path), std::string(c.after, len)) << c.correction;
    }
}

TEST_F(ChangeFileSize, MissingFileFailsAndIsNotCreated) {
    std::string trace;
    EXPECT_FALSE(change(-1, &trace));
    EXPECT_EQ(trace, "Changing file size of " + path + " by -1\n");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(ChangeFileSize, CorrectionBelowZeroLengthFails) {
    // One byte corrected by -2 would give length -1, so the call must fail and leave the byte in
    // place.
    writefile(path, "a");
    std::string trace;
    EXPECT_FALSE(change(-2, &trace));
    EXPECT_EQ(readfile(path), "a");
}

}  // namespace
