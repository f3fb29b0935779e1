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

}  // namespace
