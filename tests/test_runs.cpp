// Run generation and merge passes driven in-process, with small buffers and a
// lowered memory budget, in a scratch directory made the current one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "platform/stream.h"
#include "platform/memory.h"
#include "search/search.h"
#include "tarvo/intermediate.h"
#include "tarvo/merge.h"
#include "tarvo/runflow.h"
#include "tarvo/runs.h"
#include "tests/support/run.h"
#include "tests/support/state.h"

namespace {

struct MergePassTest : ::testing::Test {
    TraceCapture trace;
    std::string home;
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        home = cwd;
        ASSERT_EQ(chdir(makescratchdir().c_str()), 0);
        resetsortstate();
    }
    void TearDown() override {
        chdir(home.c_str());
    }
    std::string taketrace() { return trace.take(); }
    // An intermediate file of the given runs, their boundaries in runs, marked.
    void writeruns(Runs &runs, const std::vector<std::string> &contents) {
        std::string file;
        for (const std::string &run : contents) {
            runs.bounds.put(file.size());
            file += run;
        }
        runs.bounds.put(file.size());
        runs.bounds.mark();
        // Made as the run makes it: a pass reads back only the file it made.
        OutStream out;
        createintermediate(out);
        out.write(file.data(), file.size());
        out.close();
        taketrace();
    }
};

std::vector<Offset> boundaries(Runs &runs) {
    const Offset *p = runs.bounds.content();
    return std::vector<Offset>(p, p + runs.bounds.leftbeforemark());
}

bool exists(const char *name) {
    return access(name, F_OK) == 0;
}

// Buffers of 9 bytes take two 4-byte records a load, so two buffers make
// runs of four records; a budget for two run buffers at a time then merges
// the three runs as two groups, the second a copy of the last run alone.
TEST_F(MergePassTest, ThreeRunsWithRoomForTwoBuffers) {
    std::istringstream in("k11\nb02\ng07\nd04\nl12\na01\nh08\nc03\nf06\ni09\ne05\nj10\n");
    Runs runs;
    InputHeap first(heapsize), second(heapsize);
    for (int i = 0; i < 2; i++) first.insert(std::make_unique<InputBuffer>(&in, 9));
    makeintermediate(runs, first, second);
    EXPECT_TRUE(first.isempty() && second.isempty());
    std::string t = taketrace();
    EXPECT_NE(t.find("Making an intermediate file\nnew mergepoint 0 0\n"), std::string::npos);
    EXPECT_NE(t.find("new mergepoint 3 48\nhad 10000 points, now 4\n"), std::string::npos);
    EXPECT_EQ(boundaries(runs), (std::vector<Offset>{0, 16, 32, 48}));
    EXPECT_EQ(readfile(intermediatewrite),
              "b02\nd04\ng07\nk11\n"  // the first two loads
              "a01\nc03\nh08\nl12\n"  // refilled while the first run was written
              "e05\nf06\ni09\nj10\n");

    // 2 * 44816 * 10 / 9 < 120000, but a third of the budget is too little
    // once two buffers of 32000 bytes are taken.
    recordlengthestimate = 30;
    setmemorybudget(120000);
    mergepass(runs);
    t = taketrace();
    EXPECT_NE(t.find("Merging 2-ways\n"), std::string::npos);
    EXPECT_NE(t.find("Merging 1-ways\n"), std::string::npos);
    EXPECT_LT(t.find("Merging 2-ways"), t.find("Merging 1-ways"));
    EXPECT_NE(t.find("had 4 points, now 3\n"), std::string::npos);
    EXPECT_EQ(boundaries(runs), (std::vector<Offset>{0, 32, 48}));
    EXPECT_EQ(readfile(intermediatewrite),
              "a01\nb02\nc03\nd04\ng07\nh08\nk11\nl12\n"
              "e05\nf06\ni09\nj10\n");
    EXPECT_FALSE(exists(intermediateread));
    EXPECT_EQ(freememory(), 120000);

    mergepass(runs);
    t = taketrace();
    EXPECT_NE(t.find("Merging 2-ways\n"), std::string::npos);
    EXPECT_EQ(t.find("Merging 1-ways"), std::string::npos);
    EXPECT_NE(t.find("had 3 points, now 2\n"), std::string::npos);
    EXPECT_EQ(boundaries(runs), (std::vector<Offset>{0, 48}));
    EXPECT_EQ(readfile(intermediatewrite),
              "a01\nb02\nc03\nd04\ne05\nf06\ng07\nh08\ni09\nj10\nk11\nl12\n");
    EXPECT_FALSE(exists(intermediateread));
}

// Each case leaves room for fewer than two buffers while more than one run is
// unread, or buffers smaller than a record of the runs.
TEST_F(MergePassTest, MemoryTooSmallForMerging) {
    struct Case {
        const char *what;
        Long budget;
        std::vector<std::string> runs;
        const char *message;
    } cases[] = {
        // No capacity passes the check for two buffers.
        {"no capacity",
         50,
         {"b\n", "a\n", "c\n"},
         "this is not enough\nnot enough memory for merging"},
        // Twelve records of 2 bytes lower the estimate, so the first buffer
        // leaves no room for a second one with its larger record heap.
        {"one buffer",
         120000,
         {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n", "m\n", "n\n"},
         "Merging 1-ways\nnot enough memory for merging"},
        // Room for buffers of 42 bytes only.
        {"small buffers",
         190,
         {std::string(49, 'x') + "\n", "a\n"},
         "Have read: 42\nRecords too big \\(>32K\\) or not according to description"},
    };
    for (const Case &c : cases) {
        Runs runs;
        writeruns(runs, c.runs);
        recordlengthestimate = 30;
        setmemorybudget(c.budget);
        trace.release();
        EXPECT_EXIT(mergepass(runs), ::testing::ExitedWithCode(1), c.message) << c.what;
        trace.resume();
    }
}

// A fatal error turned into an exception unwinds the interrupted sort: the
// heaps that own its buffers destroy them and give their memory back.
TEST_F(MergePassTest, BuffersOfAnInterruptedSortAreFreed) {
    endhook = [](int status) { throw status; };
    setfieldlengths("4");
    // Buffers full of records, then a last record that lacks a byte.
    std::istringstream in(std::string(40001, 'x'));
    std::ostringstream out;
    EXPECT_THROW(runsort(&in, &out), int);
    endhook = nullptr;
    EXPECT_NE(taketrace().find("Records do not correspond to description"), std::string::npos);
    EXPECT_EQ(freememory(), defaultmemorybudget);
}

}  // namespace
