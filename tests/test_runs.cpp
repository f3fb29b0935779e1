// Run generation and merge passes driven in-process, with small buffers and a
// lowered memory budget, in a scratch directory made the current one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <random>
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
#include "tarvo/threads/handback.h"
#include "tarvo/threads/pass.h"
#include "tarvo/threads/release.h"
#include "tarvo/threads/workers.h"
#include "tarvo/options.h"
#include "tarvo/passes.h"
#include "tarvo/runs.h"
#include "tests/support/run.h"
#include "tests/support/state.h"

namespace {

struct MergePassTest : ::testing::Test {
  public:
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
        EXPECT_EQ(chdir(home.c_str()), 0);
    }
    std::string taketrace() { return trace.take(); }
    // An intermediate file of the given runs, their boundaries in runs, marked.
    void writeruns(Runs &runs, const std::vector<std::string> &contents) {
        std::string file;
        runs.startfile();
        for (const std::string &run : contents) {
            runs.bounds.put(file.size());
            runs.putcheck(chainstart);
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
    makeintermediate(runs, &in, 9, first, second);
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

// Runs of lines, each run sorted by less; line k of run r is made by make.
std::vector<std::string> makeruns(int nruns, int perrun, std::function<std::string(int, int)> make,
                                  std::function<bool(const std::string &, const std::string &)> less) {
    std::vector<std::string> runs;
    for (int r = 0; r < nruns; r++) {
        std::vector<std::string> lines;
        for (int k = 0; k < perrun; k++) lines.push_back(make(r, k) + "\n");
        std::stable_sort(lines.begin(), lines.end(), less);
        std::string run;
        for (const std::string &l : lines) run += l;
        runs.push_back(run);
    }
    return runs;
}

bool byteless(const std::string &a, const std::string &b) { return a < b; }

bool caseless(const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::string letters(std::mt19937 &g, int n, const char *from) {
    std::string s;
    for (int i = 0; i < n; i++) s += from[g() % strlen(from)];
    return s;
}

// Eight runs of perrun lines, run r keeping to the key range of its letter
// but for every every-th line, which may sort anywhere: random letters of 1
// to longest bytes after it.
std::vector<std::string> keyrangeruns(std::mt19937 &g, int perrun, int every, int longest) {
    return makeruns(
        8, perrun,
        [&](int r, int k) {
            return (k % every ? std::string(1, char('a' + r)) : std::string()) +
                   letters(g, 1 + int(g() % unsigned(longest)), "abcdefgh");
        },
        byteless);
}

// What a merge pass leaves: the trace, the new file, its run boundaries, and
// the state that the next pass starts from.
struct PassResult {
    std::string trace;
    std::string file;
    std::vector<Offset> bounds;
    Int estimate;
    Long budget;
    Int lastlength;
    bool operator==(const PassResult &o) const {
        return trace == o.trace && file == o.file && bounds == o.bounds && estimate == o.estimate &&
               budget == o.budget && lastlength == o.lastlength;
    }
};

struct PassCase {
    const char *what;
    const char *option;  // an ordering, or null
    std::vector<std::string> runs;
    bool replayed;       // the workers' merges are taken (else the main thread merges)
};

// One merge pass over the case's runs, on one CPU or on two, from the state
// a new sort starts with (or with the given budget and record length
// estimate, as run generation leaves them).
PassResult mergeon(MergePassTest &t, const PassCase &c, int cpus, Long budget = 0,
                   Int estimate = 0) {
    resetsortstate();
    if (budget) setmemorybudget(budget);
    if (estimate) recordlengthestimate = estimate;
    installdefaultcomparator();
    if (c.option) {
        std::vector<std::string> args{"tarvo", c.option, "in", "out"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        const char *inname, *outname;
        readcommandline(int(argv.size()), argv.data(), &inname, &outname);
    }
    Runs runs;
    t.writeruns(runs, c.runs);
    OnCpus on(cpus);
    mergepass(runs);
    PassResult r{t.taketrace(), readfile(intermediatewrite), boundaries(runs), recordlengthestimate,
                 freememory(), lastrecordlength};
    unlink(intermediatewrite);
    return r;
}

// A pass over 45 runs (three groups, the last of five runs) on threads gives
// exactly what it gives on one: every trace line, byte and figure. The
// worker's records are replayed where no two different records tie (equal
// records across runs included, whose ties the replay must break as the
// heap does), and merged again by the main thread where they do.
TEST_F(MergePassTest, GroupsOnThreadsAsOnOneThread) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    std::mt19937 g(5);
    PassCase cases[] = {
        {"random lines", nullptr,
         makeruns(45, 900, [&](int, int) { return letters(g, 1 + g() % 60, "abcdefghij"); }, byteless),
         true},
        {"equal lines across runs", nullptr,
         makeruns(45, 1500, [&](int, int) { return letters(g, 1 + g() % 2, "ab"); }, byteless), true},
        {"lengths that drift", nullptr,
         makeruns(45, 300, [&](int r, int) { return letters(g, 2 + r * 6 + g() % 4, "xyz"); }, byteless),
         true},
        {"records longer than 255 bytes", nullptr,
         makeruns(45, 60, [&](int, int) { return letters(g, 200 + g() % 400, "pq"); }, byteless), true},
        {"ties of different records", "-I",
         makeruns(45, 900, [&](int, int) { return letters(g, 1 + g() % 3, "aAbB"); }, caseless), false},
        // A load orders its ties by a heap of its own: where runs take
        // several loads, a worker's loads would break them otherwise.
        {"ties of different records across loads", "-I",
         makeruns(45, 12000, [&](int, int) { return letters(g, 2 + g() % 4, "aAbB"); }, caseless),
         false},
    };
    for (const PassCase &c : cases) {
        GroupCounts before = groupcounts;
        PassResult one = mergeon(*this, c, 1), two = mergeon(*this, c, 2);
        EXPECT_EQ(one.bounds.size(), 4u) << c.what;
        EXPECT_TRUE(one == two) << c.what;
        EXPECT_EQ(one.trace, two.trace) << c.what;
        if (c.replayed) {
            EXPECT_EQ(groupcounts.replayed - before.replayed, 3) << c.what;
        } else {
            EXPECT_GT(groupcounts.gaveup - before.gaveup, 0) << c.what;
        }
        EXPECT_EQ(groupcounts.disagreed, before.disagreed) << c.what;
    }
}

// The last pass, one group of 8 runs and about 5 MB, is merged in pieces cut
// by key: the same again. Equal records that straddle the cuts, and equal
// records of several runs (which make the replay follow the heap), included.
TEST_F(MergePassTest, LastPassInPiecesAsOnOneThread) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    std::mt19937 g(7);
    PassCase cases[] = {
        {"random lines", nullptr,
         makeruns(
             8, 16000, [&](int, int) { return letters(g, 1 + g() % 70, "abcdefghij"); }, byteless),
         true},
        {"few distinct lines", nullptr,
         makeruns(
             8, 60000, [&](int, int) { return letters(g, 1 + g() % 12, "a"); }, byteless),
         true},
        // Every cut falls before the one record: all pieces but the last
        // hold nothing, and the replay leaves them before a worker may.
        {"one record repeated", nullptr,
         makeruns(
             8, 80000, [&](int, int) { return std::string("abc"); }, byteless),
         true},
        {"lines of every length to 4000", nullptr,
         makeruns(
             8, 300, [&](int, int) { return letters(g, 1 + g() % 4000, "mn"); }, byteless),
         true},
        // A run has nothing in most pieces, and its loads reach pieces ahead
        // of the others' records.
        {"each run in a key range of its own, a few records in the others'", nullptr,
         keyrangeruns(g, 16000, 40, 70), true},
        {"ties of different records", "-I",
         makeruns(
             8, 15000, [&](int, int) { return letters(g, 1 + g() % 9, "aAbB"); }, caseless),
         false},
    };
    for (const PassCase &c : cases) {
        GroupCounts before = groupcounts;
        PassResult one = mergeon(*this, c, 1), two = mergeon(*this, c, 2);
        EXPECT_EQ(one.bounds.size(), 2u) << c.what;
        EXPECT_TRUE(one == two) << c.what;
        EXPECT_EQ(one.trace, two.trace) << c.what;
        EXPECT_EQ(groupcounts.lastpasses - before.lastpasses, c.replayed ? 1 : 0) << c.what;
    }
}

// A pass before the last whose whole groups would hand back more than the
// workers may hold (few groups of many short records) merges each group in
// pieces in its turn: the same again, equal records across runs included.
// Where ties of different records show among a group's samples, that group
// and the rest of the pass are the main thread's.
TEST_F(MergePassTest, GroupsOfAnEarlierPassInPiecesAsOnOneThread) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    ThreadLimits saved = threadlimits;
    // Room for two groups in pieces (their buffers), not for two whole
    // groups (their buffers and hand-backs).
    threadlimits = ThreadLimits{0, 6000L * 1024, 16 * 1024, 8L * 1024 * 1024, 16 * 1024};
    std::mt19937 g(23);
    struct {
        PassCase c;
        int inpieces;  // groups merged in pieces and replayed
    } cases[] = {
        {{"short lines", nullptr,
          makeruns(
              45, 20000, [&](int, int) { return letters(g, 1 + g() % 6, "abcdefghij"); }, byteless),
          true},
         3},
        {{"equal lines across runs", nullptr,
          makeruns(
              45, 20000, [&](int, int) { return letters(g, 1 + g() % 3, "ab"); }, byteless),
          true},
         3},
        {{"ties of different records", "-I",
          makeruns(
              45, 6000, [&](int, int) { return letters(g, 1 + g() % 6, "aAbB"); }, caseless),
          false},
         0},
    };
    for (const auto &k : cases) {
        // The estimate as run generation leaves it: the hand-back of a whole
        // group is planned from it.
        size_t bytes = 0, records = 0;
        for (const std::string &run : k.c.runs) {
            bytes += run.size();
            records += size_t(std::count(run.begin(), run.end(), '\n'));
        }
        Int estimate = Int(bytes / records);
        GroupCounts before = groupcounts;
        PassResult one = mergeon(*this, k.c, 1, 0, estimate),
                   two = mergeon(*this, k.c, 2, 0, estimate);
        EXPECT_EQ(one.bounds.size(), 4u) << k.c.what;
        EXPECT_TRUE(one == two) << k.c.what;
        EXPECT_EQ(one.trace, two.trace) << k.c.what;
        EXPECT_EQ(groupcounts.piecedgroups - before.piecedgroups, k.inpieces) << k.c.what;
        EXPECT_EQ(groupcounts.replayed, before.replayed) << k.c.what;
    }
    threadlimits = saved;
}

// Where each run keeps to a key range of its own, a buffer's load reaches
// pieces far ahead of the least record left: the workers go as far as the
// replay needs while the bound has room, and the replay is taken. Pieces of
// 16 KB, so that a load spans many.
TEST_F(MergePassTest, LastPassWhoseLoadsReachFarAheadIsReplayed) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    ThreadLimits saved = threadlimits;
    threadlimits = ThreadLimits{0, 64L * 1024 * 1024, 16 * 1024, 8L * 1024 * 1024, 16 * 1024};
    std::mt19937 g(19);
    PassCase c{"runs in key ranges of their own", nullptr, keyrangeruns(g, 8000, 25, 40), true};
    GroupCounts before = groupcounts;
    PassResult one = mergeon(*this, c, 1), two = mergeon(*this, c, 2);
    threadlimits = saved;
    EXPECT_TRUE(one == two);
    EXPECT_EQ(one.trace, two.trace);
    EXPECT_EQ(groupcounts.lastpasses - before.lastpasses, 1);
}

// With threads allowed under any budget (as the fuzz target allows them),
// memory for two buffers only: one thread merges the last pass's four runs
// as two groups, and so must the pass on threads when its replay finds the
// memory short.
TEST_F(MergePassTest, LastPassWithLittleMemoryAsOnOneThread) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    ThreadLimits saved = threadlimits;
    threadlimits = ThreadLimits{0, 64L * 1024 * 1024, 16 * 1024, 64L * 1024 * 1024, 512 * 1024};
    std::mt19937 g(9);
    PassCase c{"little memory", nullptr,
               makeruns(4, 800, [&](int, int) { return letters(g, 20 + g() % 20, "abcdef"); }, byteless),
               false};
    PassResult one = mergeon(*this, c, 1, 120000), two = mergeon(*this, c, 2, 120000);
    threadlimits = saved;
    EXPECT_EQ(one.bounds.size(), 3u);
    EXPECT_TRUE(one == two);
    EXPECT_EQ(one.trace, two.trace);
}

}  // namespace

namespace {

// Limits under which small passes take the threads and meet the bounds:
// pieces of 16 KB, and what the threads hold at most 1 MB, of it 16 KB of
// a replay's trace.
const ThreadLimits tightlimits{0, 64L * 1024 * 1024, 16 * 1024, 1024L * 1024, 16 * 1024};

}  // namespace

// What the threads hold never passes its bound, whatever the shape: long
// records (the samples of the cut are whole records), records far shorter
// than the estimate the pass starts from (hand-backs outgrow their plan),
// equal records that keep one piece far larger than planned. Where the
// shape needs more, fewer groups go ahead or the main thread merges: the
// bytes and the trace stay one thread's.
TEST_F(MergePassTest, WhatTheThreadsHoldStaysWithinItsBound) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    ThreadLimits saved = threadlimits;
    threadlimits = tightlimits;
    std::mt19937 g(11);
    PassCase cases[] = {
        {"long records", nullptr,
         makeruns(
             8, 150, [&](int, int) { return letters(g, 2000 + g() % 3000, "uvw"); }, byteless),
         true},
        {"records far shorter than the estimate", nullptr,
         makeruns(
             8, 120000, [&](int, int) { return letters(g, 1, "abcdefghij"); }, byteless),
         true},
        {"one key in most records", nullptr,
         makeruns(
             8, 60000, [&](int, int) { return g() % 8 ? "" : letters(g, 10, "abc"); }, byteless),
         true},
        {"groups of short records", nullptr,
         makeruns(
             45, 6000, [&](int, int) { return letters(g, 1 + g() % 2, "abcdef"); }, byteless),
         true},
    };
    for (const PassCase &c : cases) {
        groupcounts.heldpeak = 0;
        PassResult one = mergeon(*this, c, 1), two = mergeon(*this, c, 2);
        EXPECT_TRUE(one == two) << c.what;
        EXPECT_EQ(one.trace, two.trace) << c.what;
        EXPECT_GT(groupcounts.heldpeak, 0) << c.what;
        EXPECT_LE(groupcounts.heldpeak, tightlimits.holdbytes) << c.what;
    }
    threadlimits = saved;
}

// A replay whose trace passes what may be kept writes its first lines out;
// when it then meets ties of different records (here only among the last
// keys, in the last piece), the main thread merges the pass again and
// writes each line once.
TEST_F(MergePassTest, TraceWrittenAheadIsWrittenOnce) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    ThreadLimits saved = threadlimits;
    threadlimits = ThreadLimits{0, 64L * 1024 * 1024, 512 * 1024, 4096L * 1024, 1024};
    std::mt19937 g(13);
    PassCase c{"ties of different records among the last keys", "-I",
               makeruns(
                   8, 20000,
                   [&](int, int k) {
                       return k % 50 ? letters(g, 1 + g() % 30, "abcdefgh") : letters(g, 3, "zZ");
                   },
                   caseless),
               false};
    GroupCounts before = groupcounts;
    PassResult one = mergeon(*this, c, 1), two = mergeon(*this, c, 2);
    threadlimits = saved;
    EXPECT_EQ(groupcounts.disagreed - before.disagreed, 1);
    EXPECT_TRUE(one == two);
    EXPECT_EQ(one.trace, two.trace);
}

// Threads that cannot help cost nothing: where ties of different records
// show among the samples of the last pass, no worker takes a piece; where
// the first groups of a pass hold them, no more groups are handed out than
// the workers had taken by then (one a worker, with two CPUs). The bytes and
// the trace stay one thread's.
TEST_F(MergePassTest, PassesThatWillNotBeTakenStopEarly) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    ThreadLimits saved = threadlimits;
    threadlimits = ThreadLimits{0, 64L * 1024 * 1024, 16 * 1024, 4096L * 1024, 16 * 1024};
    std::mt19937 g(17);
    struct {
        PassCase c;
        int most;  // groups or pieces whose work may go unused
    } cases[] = {
        {{"ties in the samples of the last pass", "-I",
          makeruns(
              8, 20000, [&](int, int) { return letters(g, 1 + g() % 4, "aAbB"); }, caseless),
          false},
         0},
        {{"ties in every group", "-I",
          makeruns(
              100, 600, [&](int, int) { return letters(g, 1 + g() % 3, "aAbB"); }, caseless),
          false},
         2},
    };
    for (const auto &k : cases) {
        PassResult one = mergeon(*this, k.c, 1);
        GroupCounts before = groupcounts;
        PassResult two = mergeon(*this, k.c, 2);
        EXPECT_TRUE(one == two) << k.c.what;
        EXPECT_EQ(one.trace, two.trace) << k.c.what;
        EXPECT_LE(groupcounts.thrownaway - before.thrownaway, k.most) << k.c.what;
        EXPECT_EQ(groupcounts.replayed + groupcounts.lastpasses,
                  before.replayed + before.lastpasses)
            << k.c.what;
    }
    threadlimits = saved;
}

// Where no worker came by since a piece was merged, the main thread works
// the order of the last pass out itself, but no further than the piece its
// replay needs: beyond, it would wait for pieces that no worker can take
// while the hand-backs ahead fill the bound (here no worker runs at all),
// and give the whole pass up. Three pieces of two runs, each run one record
// in each piece, the third not merged until the replay needs it.
TEST(PieceOrderTest, TheMainThreadOrdersNoFurtherThanItsReplayNeeds) {
    Pass pass;
    pass.onegroup = true;
    for (Offset p = 0; p < 3; p++) {
        Group g;
        g.nruns = 2;
        g.bounds = {20 * p, 20 * p + 10, 20 * p + 10, 20 * p + 20};
        g.begin = 20 * p;
        g.end = 20 * p + 20;
        g.tags.assign(2, 9);
        g.runs.resize(2);
        for (uint8_t r = 0; r < 2; r++) {
            g.runs[r].lengths = {10};
            g.runs[r].ranks = {r};
        }
        g.state = p < 2 ? merged : planned;
        pass.groups.push_back(std::move(g));
    }
    PieceOrder order(pass, 2);
    EXPECT_TRUE(order.known(0));
    pass.groups[2].state = merged;
    EXPECT_TRUE(order.known(1));
    EXPECT_TRUE(order.known(2));
    for (const Group &g : pass.groups) EXPECT_EQ(g.tags, (std::vector<uint8_t>{0, 1}));
}

// The read side of a pass, once it is read for the last time, is gone at
// once, and its descriptor is closed soon after (on a thread of its own,
// where its space then comes back): nothing of it stays open.
TEST_F(MergePassTest, TheReadSideOfAPassIsRemovedAndClosed) {
    writefile(intermediateread, std::string(1 << 20, 'x'));
    InStream in;
    ASSERT_TRUE(in.open(intermediateread, true));
    closeandremove(in, intermediateread);
    EXPECT_FALSE(in.is_open());
    EXPECT_NE(access(intermediateread, F_OK), 0);
    auto stillopen = [] {
        for (int fd = 0; fd < 1024; fd++) {
            char link[64], target[PATH_MAX];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            if (n > 0 && std::string(target, size_t(n)).find(intermediateread) != std::string::npos)
                return true;
        }
        return false;
    };
    for (int i = 0; i < 2000 && stillopen(); i++) usleep(1000);
    EXPECT_FALSE(stillopen());
}
