// The merge passes on threads against one thread, end to end, where the
// system refuses something: an address-space limit, a disk that fills.
// Each case runs the program on one CPU and on all the mask holds and wants
// the same output, trace and status.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/lines.h"
#include "tests/support/run.h"

namespace {

struct Outcome {
    RunResult run;
    std::string out;
};

void expectsame(const Outcome &one, const Outcome &all, const std::string &what) {
    EXPECT_EQ(one.run.status, all.run.status) << what;
    EXPECT_TRUE(one.run.err == all.run.err) << what << ": the traces differ";
    EXPECT_TRUE(one.out == all.out) << what << ": the outputs differ";
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Wherever one thread sorts under an address-space limit, the threads sort
// the same (they need room for a thread, a stack, buffers, or they are
// fewer); where one thread fails, they fail alike.
TEST(Threads, AddressSpaceLimitsAsOnOneThread) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    std::string dir = makescratchdir();
    writefile(dir + "/in", join(randomlines(31, 19000000, 90)));
    auto limited = [&](int kb, const std::string &args) {
        return runprogram("/bin/bash",
                          {"-c", "ulimit -v " + std::to_string(kb) + "; exec " + TARVO_BIN + args},
                          "", dir);
    };
    // Just above the least limit at which one thread sorts, its main thread
    // needs all the room there is: a thread that maps any of it makes the
    // run fail.
    std::vector<int> limits;
    auto sorts = [&](int kb) {
        OnCpus cpus(1);
        bool sorted = limited(kb, " -B in out").status == 0;
        unlink((dir + "/out").c_str());
        return sorted;
    };
    int fails = 1000, sorted = 11500;
    if (sorts(sorted)) {
        while (sorted - fails > 50) {
            int kb = (fails + sorted) / 2;
            (sorts(kb) ? sorted : fails) = kb;
        }
        for (int kb = sorted; kb <= sorted + 500; kb += 100) limits.push_back(kb);
    }
    limits.insert(limits.end(), {11500, 12000, 20000, 100000});
    for (int kb : limits) {
        // A sanitized build does not start in so little.
        if (limited(kb, " -H").status != 0) continue;
        Outcome r[2];
        for (int all = 0; all < 2; all++) {
            OnCpus cpus(all ? cpusofmask() : 1);
            r[all].run = limited(kb, " -B in out");
            r[all].out = readfile(dir + "/out");
            unlink((dir + "/out").c_str());
        }
        expectsame(r[0], r[1], "ulimit -v " + std::to_string(kb));
        EXPECT_LT(r[1].run.status, 128) << kb;
    }
}

// A disk that fills during a merge pass, in a pass of many groups or in the
// last pass in pieces, at several moments: workers that wrote ahead of the
// main thread must not make it fail earlier, and the trace (positions
// included) is one thread's.
TEST(Threads, FullDiskAtMomentsOfAPassAsOnOneThread) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    std::string dir = makescratchdir();
    writefile(dir + "/many", join(randomlines(32, 19000000, 90)));
    writefile(dir + "/last", join(randomlines(33, 8000000, 90)));
    std::string small = dir + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    struct {
        const char *input;
        const char *size;
    } cases[] = {
        {"many", "size=30m"}, {"many", "size=33m"}, {"last", "size=11m"}, {"last", "size=14m"}};
    for (const auto &c : cases) {
        Outcome r[2];
        for (int all = 0; all < 2; all++) {
            if (mount("tmpfs", small.c_str(), "tmpfs", 0, c.size) != 0)
                GTEST_SKIP() << "no tmpfs can be mounted here";
            OnCpus cpus(all ? cpusofmask() : 1);
            r[all].run = tarvo({"-B", std::string("../") + c.input, "../out"}, "", small);
            r[all].out = readfile(dir + "/out");
            EXPECT_FALSE(exists(small + "/1$$$$$$$.$$$") || exists(small + "/2$$$$$$$.$$$"));
            umount(small.c_str());
            unlink((dir + "/out").c_str());
        }
        std::string what = std::string(c.input) + " in " + c.size;
        expectsame(r[0], r[1], what);
        EXPECT_EQ(r[0].run.status, 1) << what;
    }
}
