// Run generation beside the main thread, in process: loads cut ahead by
// loader threads and runs merged by them give every trace line, byte and
// figure of one thread's sort, whatever the shape of the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "search/search.h"
#include "tarvo/options.h"
#include "tarvo/runflow.h"
#include "tarvo/threads/loader.h"
#include "tests/support/lines.h"
#include "tests/support/refuse.h"
#include "tests/support/run.h"
#include "tests/support/state.h"

namespace {

// What a sort leaves: its trace, its output, and the state after it.
struct Sorted {
    std::string trace;
    std::string out;
    Int estimate;
    Long budget;
    Int lastlength;
    bool operator==(const Sorted &o) const {
        return trace == o.trace && out == o.out && estimate == o.estimate && budget == o.budget &&
               lastlength == o.lastlength;
    }
};

struct LoaderTest : ::testing::Test {
    TraceCapture trace;
    std::string home;
    LoaderLimits saved = loaderlimits;
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        home = cwd;
        ASSERT_EQ(chdir(makescratchdir().c_str()), 0);
    }
    void TearDown() override {
        loaderlimits = saved;
        EXPECT_EQ(chdir(home.c_str()), 0);
    }

    // The whole sort of input with option (or none), on one CPU or with
    // three loaders beside the main thread on two, with a budget that makes
    // runs of a few 32 KB buffers.
    // The input comes from source instead when it is given.
    Sorted sort(const std::string &input, const char *option, bool loaders,
                std::istream *source = nullptr) {
        resetsortstate();
        setmemorybudget(300 * 1024);
        installdefaultcomparator();
        std::vector<std::string> args{"tarvo", "in", "out"};
        if (option) args.insert(args.begin() + 1, option);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        const char *inname, *outname;
        readcommandline(int(argv.size()), argv.data(), &inname, &outname);
        loaderlimits.threads = 3;
        OnCpus on(loaders ? 2 : 1);
        std::istringstream in(input);
        std::ostringstream out;
        // A fatal end, where the test turned it into an exception, ends
        // the trace with its message.
        try {
            runsort(source ? source : &in, &out);
        } catch (int) {
        }
        return Sorted{trace.take(), out.str(), recordlengthestimate, freememory(),
                      lastrecordlength};
    }
};

// An input whose reads fail after its bytes, as those of a failing disk do:
// they lie in this process's memory just before a page that no read can
// bring in (past the end of the file mapped there), and are read through
// /proc/self/mem.
struct FailingInput {
    InStream in;
    char *map = nullptr;
    size_t size = 0;
    explicit FailingInput(const std::string &bytes) {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_t filed = (bytes.size() + page - 1) / page * page;
        int backing = memfd_create("input", 0);
        if (backing < 0 || ftruncate(backing, off_t(filed)) != 0) return;
        void *m = mmap(nullptr, filed + page, PROT_READ | PROT_WRITE, MAP_SHARED, backing, 0);
        close(backing);
        if (m == MAP_FAILED) return;
        map = static_cast<char *>(m);
        size = filed + page;
        char *start = map + filed - bytes.size();
        memcpy(start, bytes.data(), bytes.size());
        int fd = open("/proc/self/mem", O_RDONLY);
        if (fd >= 0 && lseek(fd, off_t(reinterpret_cast<uintptr_t>(start)), SEEK_SET) < 0) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) in.adopt(fd, true);
    }
    ~FailingInput() {
        in.close();
        if (map) munmap(map, size);
    }
};

std::string lines(unsigned seed, size_t bytes,
                  const std::function<std::string(std::mt19937 &)> &make) {
    std::mt19937 g(seed);
    std::string s;
    while (s.size() < bytes) s += make(g) + "\n";
    return s;
}

std::string word(std::mt19937 &g, int least, int most, const char *from) {
    std::string s(size_t(least + int(g() % unsigned(most - least + 1))), ' ');
    for (char &c : s) c = from[g() % strlen(from)];
    return s;
}

}  // namespace

// Each shape against one thread; the counts show which roads it took: loads
// taken, refills the main thread did itself, runs handed over, loads cut for
// sizes that a run's merge told.
TEST_F(LoaderTest, RunGenerationBesideTheMainThreadAsOnOneThread) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    struct Case {
        const char *what;
        const char *option;
        std::string input;
        bool handed;  // runs go to the loaders
        bool own;     // some refills stay the main thread's
        bool told = false;
    } cases[] = {
        {"random lines", nullptr, join(randomlines(41, 1000000, 70)), true, false},
        // Many buffers end in the same greatest record while their sizes
        // differ (lengths that drift move the estimate): which comes next is
        // open until the run's merge tells, and the loaders cut it once told
        // (the main thread fills it in a run it merges itself).
        {"greatest records that tie", nullptr,
         lines(42, 1000000,
               [](std::mt19937 &g) {
                   return g() % 8 == 0 ? std::string("~") : word(g, 1, 20 + int(g() % 60), "abc");
               }),
         true, true, true},
        // Equal keys of different bytes: the runs' merges must follow the
        // heap to the tie.
        {"numbers with leading zeros", "-N",
         lines(43, 1000000,
               [](std::mt19937 &g) { return word(g, 0, 3, "0") + word(g, 1, 4, "0123456789"); }),
         true, false},
        {"letters of either case", "-I",
         lines(44, 1000000, [](std::mt19937 &g) { return word(g, 1, 12, "aAbBcCdDeE"); }), true,
         false},
        {"long records", nullptr,
         lines(45, 1000000, [](std::mt19937 &g) { return word(g, 1, 9000, "xyz"); }), true, false},
        // Runs of one record repeated in many buffers, at their greatest
        // records too: the merges go round circles of the heap.
        {"a few lines repeated", nullptr,
         lines(48, 1000000,
               [](std::mt19937 &g) {
                   unsigned k = g() % 8;
                   return k < 3   ? std::string()
                          : k < 5 ? std::string("~")
                                  : word(g, 1, 20 + int(g() % 60), "abc");
               }),
         true, true, true},
        {"mostly empty lines", nullptr,
         lines(46, 600000,
               [](std::mt19937 &g) { return g() % 50 ? std::string() : word(g, 1, 30, "qr"); }),
         false, false},
        // The last record has no line feed: its load is the main thread's,
        // which fixes it.
        {"no line feed at the end", nullptr, join(randomlines(47, 1000000, 70)) + "zz", true, true},
    };
    for (const Case &c : cases) {
        Sorted one = sort(c.input, c.option, false);
        LoadCounts before = loadcounts;
        Sorted two = sort(c.input, c.option, true);
        EXPECT_TRUE(one == two) << c.what;
        EXPECT_EQ(one.trace, two.trace) << c.what;
        EXPECT_GT(loadcounts.taken - before.taken, 0) << c.what;
        if (c.handed) {
            EXPECT_GT(loadcounts.handed - before.handed, 0) << c.what;
        }
        if (c.own) {
            EXPECT_GT(loadcounts.own - before.own, 0) << c.what;
        }
        if (c.told) {
            EXPECT_GT(loadcounts.told - before.told, 0) << c.what;
        }
    }
}

// The main thread fills a buffer itself from the bytes that the last load it
// took carried over, which stay in that load's arrays. When they go to a
// holder with the run handed over, a loader may load the holder again once
// the run is merged, before the main thread fills: so at the end of an input
// whose last record, with no line feed and longer than half a buffer, is all
// the first load of a run handed over holds, with room for one run's loads
// (none is free for that load until the run is merged).
TEST_F(LoaderTest, BytesCarriedOverOutliveTheRunHandedOver) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    // The fixture's budget makes runs of 7 buffers of 32000 bytes, each with
    // room for 1068 records.
    long runloads = 7 * LoadBuffer::bytesfor(32000, 1068);
    std::mt19937 g(50);
    std::string last = "~" + word(g, 20000, 20000, "abcdefghijklmnopqrstuvwxyz");
    long handed = 0;
    for (size_t end = 0; end < 8; end++) {
        // Lines in order: the buffer that takes the load before the last
        // record stays last in the heap, and its holder is loaded first.
        std::string input;
        for (int i = 0; input.size() < 200000 + end * 1013; i++) {
            char number[16];
            snprintf(number, sizeof number, "%08d", i);
            input += number + word(g, 5, 60, "klmn") + "\n";
        }
        input += last;
        loaderlimits.loadbytes = runloads;
        Sorted one = sort(input, nullptr, false);
        LoadCounts before = loadcounts;
        Sorted two = sort(input, nullptr, true);
        handed += loadcounts.handed - before.handed;
        EXPECT_TRUE(one == two) << "input of " << input.size() << " bytes";
    }
    EXPECT_GT(handed, 0);
}

// A read of the input that fails on a loader thread ends the run where a
// failed read of one thread's does, never as the end of the input.
TEST_F(LoaderTest, AReadThatFailsFailsWhereOneThreadFails) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    std::string input = join(randomlines(49, 1500000, 70));
    endhook = [](int status) { throw status; };
    Sorted one, two;
    {
        FailingInput failing(input.substr(0, 1100000));
        ASSERT_TRUE(failing.in.is_open());
        one = sort("", nullptr, false, &failing.in);
    }
    {
        FailingInput failing(input.substr(0, 1100000));
        two = sort("", nullptr, true, &failing.in);
    }
    endhook = nullptr;
    EXPECT_NE(one.trace.find("Read error, cause unknown"), std::string::npos);
    EXPECT_EQ(one.trace, two.trace);
}

// A file that cannot grow past a limit: the intermediate file meets it while
// the runs are made. Runs go to the loaders while the limit leaves room for
// them and the main thread writes the rest, in blocks where one thread's
// stand: the write that fails, and every trace line before it, are one
// thread's, wherever the limit falls.
TEST_F(LoaderTest, AFileSizeLimitFailsTheWriteThatOneThreadFails) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    loaderlimits.sparebytes = 0;
    std::string input = join(randomlines(48, 1500000, 70));
    struct sigaction ignore = {}, signalwas;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &signalwas), 0);
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    endhook = [](int status) { throw status; };
    long handed = 0;
    for (rlim_t limit = 300000; limit < 1500000; limit += 40000) {
        struct rlimit size = {limit, was.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &size), 0);
        Sorted one = sort(input, "-B", false);
        LoadCounts before = loadcounts;
        Sorted two = sort(input, "-B", true);
        handed += loadcounts.handed - before.handed;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
        EXPECT_NE(one.trace.find("Write error, probably disk full"), std::string::npos) << limit;
        EXPECT_EQ(one.trace, two.trace) << limit;
    }
    endhook = nullptr;
    sigaction(SIGXFSZ, &signalwas, nullptr);
    EXPECT_GT(handed, 0);
}

// A run handed over is forgotten once merged and its refills are over: what
// run generation keeps of the runs stays within those in flight (a few
// slots' worth), however many the input makes.
TEST_F(LoaderTest, WhatIsKeptOfTheRunsHandedOverStaysWithinThoseInFlight) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    std::string input = join(randomlines(49, 8000000, 70));
    Sorted one = sort(input, nullptr, false);
    LoadCounts before = loadcounts;
    loadcounts.mostkept = 0;
    Sorted two = sort(input, nullptr, true);
    EXPECT_TRUE(one == two);
    EXPECT_GT(loadcounts.handed - before.handed, 20);
    EXPECT_LT(loadcounts.mostkept, (loadcounts.handed - before.handed) / 2);
}

// An allocation refused on a loader thread ends that thread's work, never
// the program, and the main thread meets what one thread meets. The
// fixture's runs make 21 slots, whose buffers the loaders allocate first:
// with some of them refused the loaders go on with fewer, with all but one
// the main thread goes on alone; once they are made, what the loaders
// allocate next is their own note of the loads they cut, under the lock.
TEST_F(LoaderTest, AnAllocationRefusedOnALoaderEndsAsOneThreadEnds) {
    if (cpusofmask() < 2) GTEST_SKIP() << "one CPU";
    std::string input = join(randomlines(52, 3000000, 70));
    Sorted one = sort(input, nullptr, false);
    struct Case {
        long allowed;
        bool loads;  // loads are cut ahead
    } cases[] = {{21, true}, {20, true}, {1, false}, {0, false}};
    for (const Case &c : cases) {
        LoadCounts before = loadcounts;
        RefuseOnThreads refuse(c.allowed);
        Sorted two = sort(input, nullptr, true);
        EXPECT_TRUE(one == two) << c.allowed << " allowed";
        EXPECT_EQ(loadcounts.taken > before.taken, c.loads) << c.allowed << " allowed";
    }
}
