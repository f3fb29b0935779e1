#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"

namespace {

TEST(Charlist, EveryTextLineByteOnItsOwnLine) {
    RunResult r = runprogram(CHARLIST_BIN, {"ignored", "-x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.size(), 756u);
    std::string want;
    for (int v = 1; v < 256; v++) {
        if (v == 10 || v == 13 || v == 26) continue;
        want += char(v);
        want += "\r\n";
    }
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.out[0], 1);
    EXPECT_EQ(static_cast<unsigned char>(r.out[753]), 255);
}

// Under a limit on the address space too small for the streams and their
// blocks, charlist says so and ends with status 1, however little it got
// (it was ended by an uncaught exception, or took the refused block for a
// full disk). Below the limits that reach the program at all, the C
// library's own start-up fails, saying nothing: those are passed.
TEST(Charlist, TooLittleMemoryIsSaidSo) {
    auto limited = [](int kb) {
        return runprogram("/bin/bash", {"-c", "ulimit -v " + std::to_string(kb) + "; exec " +
                                                  std::string(CHARLIST_BIN) + " >/dev/null"});
    };
    int start = 0;
    for (int kb = 1000; kb <= 8000 && !start; kb += 50)
        if (limited(kb).status == 0) start = kb;
    if (!start) GTEST_SKIP() << "this build does not start under 8 MB";
    bool reached = false;
    int said = 0;
    for (int kb = start - 400; kb < start; kb += 25) {
        RunResult r = limited(kb);
        if (!reached && r.status > 128 && r.err.empty()) continue;
        reached = true;
        EXPECT_TRUE(r.status == 0 ||
                    (r.status == 1 && r.err == "Not enough memory for the program to go on\r\n"))
            << kb << " KB: status " << r.status << ": " << r.err;
        said += r.status == 1;
    }
    EXPECT_GT(said, 0);
}

}  // namespace
