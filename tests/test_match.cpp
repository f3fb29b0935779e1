// The matcher of -E against the plain backtracking search it stands for: the
// same records and field ends on random patterns and data, and an effort that
// stays within elements times bytes on patterns that make backtracking explode.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "search/pattern.h"
#include "tests/support/refmatch.h"
#include "tests/support/run.h"

namespace {

// Data as the sort buffer leaves it: a zero byte just past the available bytes.
struct Data {
    std::vector<CHAR> bytes;
    explicit Data(const std::string &s) : bytes(s.begin(), s.end()) { bytes.push_back(0); }
    CHAR *at(size_t k) { return bytes.data() + k; }
    Int count() const { return static_cast<Int>(bytes.size() - 1); }
};

// What a search costs at most with the memo: each element once and each
// closure's run once at every byte, for the search and for the walk that finds
// the marks of a record that ends with the data.
Long stepbound(Int count) {
    return 2 * Long(refelements(patternE) + refclosures(patternE)) * (count + 1);
}

// How the records of one data string came out.
struct Tally {
    int records = 0;    // matches
    int atend = 0;      // failed matches that still end a record at the end of the data
    int none = 0;       // searches without a record
    int exhausted = 0;  // searches the design's budget gave up on (not compared)
};

// Cuts the data into records the way the sort buffer does, with the matcher
// and with the reference, and compares every boundary of every record.
void cutandcompare(const std::string &pattern, Data &d, Tally &tally, Long budget = refbudget) {
    const std::string text(d.bytes.begin(), d.bytes.end() - 1);
    std::vector<CHAR *> marks(nfields + 1);
    for (Int pos = 0; pos <= d.count();) {
        CHAR *start = d.at(pos);
        Int count = static_cast<Int>(d.count() - pos);
        RefResult ref = refsearch(patternE, nfields, start, count, marks.data(), budget);
        std::vector<CHAR *> got;
        for (Int k = 0; k < nfields; k++) {
            got.push_back(findbypattern(start, count));
            if (!got.back()) break;
        }
        ASSERT_LE(lastsearchsteps(), stepbound(count))
            << pattern << " on " << text << " at " << pos;
        if (ref.exhausted) {
            tally.exhausted++;
            return;
        }
        std::vector<CHAR *> want;
        if (ref.end) {
            want.assign(marks.begin() + 1, marks.end());
            (ref.matched ? tally.records : tally.atend)++;
        } else {
            want.push_back(nullptr);
            tally.none++;
        }
        ASSERT_EQ(got, want) << pattern << " on \"" << text << "\" at " << pos;
        if (!ref.end) return;
        pos = static_cast<Int>(ref.end - d.at(0));
    }
}

// With load, the matcher is told that the data is one load, as the sort buffer
// does. The reference gives up after budget steps.
void compare(const std::string &pattern, const std::string &text, Tally &tally, bool load,
             Long budget = refbudget) {
    Data d(text);
    if (load) patternloadbegins();
    cutandcompare(pattern, d, tally, budget);
    patternloadends();
}

// A random pattern of up to eight elements over the letters a and b.
std::string randompattern(std::mt19937 &rng) {
    static const char *const atoms[] = {"a", "b", ".", "[ab]", "[^a]", "[a-b]", "\\$", "[^ab]"};
    static const char *const marks[] = {"$", "@a", "@b"};
    auto pick = [&rng](int n) { return static_cast<int>(rng() % n); };
    std::string p = pick(5) == 0 ? "^" : "";
    int n = 1 + pick(8);
    for (int i = 0; i < n; i++) {
        if (pick(4) == 0) {
            p += marks[pick(3)];
        } else {
            p += atoms[pick(8)];
            if (pick(2) == 0) p += "*";
        }
    }
    return p;
}

std::string randomdata(std::mt19937 &rng) {
    static const char letters[] = {'a', 'a', 'b', 'b', 'c', '$', '\0'};
    std::string s(rng() % 14, 'a');
    for (char &c : s) c = letters[rng() % sizeof letters];
    return s;
}

TEST(MatchAgreement, RandomPatternsAndData) {
    std::mt19937 rng(20240509);
    Tally tally;
    for (int i = 0; i < 3000; i++) {
        std::string pattern = randompattern(rng);
        setpattern(pattern.c_str());
        for (int j = 0; j < 20; j++) {
            compare(pattern, randomdata(rng), tally, j % 2);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    // Every kind of outcome must have been compared many times.
    EXPECT_GT(tally.records, 10000);
    EXPECT_GT(tally.atend, 1000);
    EXPECT_GT(tally.none, 10000);
    EXPECT_EQ(tally.exhausted, 0);
}

TEST(MatchAgreement, MarksOfARecordThatEndsWithTheData) {
    // The search fails after its last mark, at the end of the data: the
    // record ends there, and its other marks are those the last attempt to
    // reach each of them left, which need not be on one path.
    struct Case {
        const char *pattern;
        const char *data;
    } cases[] = {
        {"a$b", "a"},
        {"x$y$z", "xxy"},
        {".*$a*$.$c", "abab"},
        {"@a$.*b$.c", "xaybab"},
        // Marks left by different attempts: some lie before earlier ones.
        {"$@ab$a$c", "aba"},
        {"@ba$@b$c", "bab"},
        {"a$.$@a$$c", "aabba"},
        {"$.*@b.*$.$c", "bbaa"},
        {"[ab]*$@a.@b$c", "abb"},
        {"@b@a.*@b$c", "abbaab"},
    };
    Tally tally;
    for (const Case &c : cases) {
        setpattern(c.pattern);
        compare(c.pattern, c.data, tally, false);
    }
    EXPECT_EQ(tally.atend, static_cast<int>(sizeof cases / sizeof cases[0]));
}

TEST(MatchAgreement, LongerDataAndClosuresAfterTheLastMark) {
    // Fewer patterns on data long enough for runs and back-off to matter.
    std::mt19937 rng(7);
    static const char *const patterns[] = {
        "[^,]$[^\\n]*",
        ".$[\\00-\\FF]*",
        "[^,]$[^\\n]*\\n",
        "@,@\\n",
        "a*a*a*b",
        "[a-c]*,$.*,",
        "^[^,]*,$[^,]*,$",
        "a.*b$c*$",
        "$[ab]*b*$c",
        "@,$@,x",
        // Rests that look far ahead, so that their answers for a whole load
        // are worked out.
        ".$[^x]*c,c",
        ".$[^x]*c,.*",
        ".$.*c.c\\n",
        ".$[a-c]*,c",
    };
    Tally tally;
    for (const char *pattern : patterns) {
        setpattern(pattern);
        for (int j = 0; j < 200; j++) {
            std::string s(rng() % 300, 'a');
            for (char &c : s) c = "aabbc,\n"[rng() % 7];
            compare(pattern, s, tally, false);
            compare(pattern, s, tally, true);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_EQ(tally.exhausted, 0);
}

// The first record search at the start of text: its end (-1 for none) and the
// steps it took.
struct Search {
    int end;
    Long steps;
};
Search first(const char *pattern, const std::string &text) {
    setpattern(pattern);
    Data d(text);
    CHAR *end = nullptr;
    for (Int k = 0; k < nfields; k++) end = findbypattern(d.at(0), d.count());
    return {end ? static_cast<int>(end - d.at(0)) : -1, lastsearchsteps()};
}

TEST(MatchEffort, PatternsThatMakeBacktrackingExplode) {
    std::string as(3000, 'a');
    std::string full(32000, 'y');
    struct Case {
        const char *pattern;
        std::string data;
        int end;
    } cases[] = {
        // Closures of one byte in a row, a record of k a's then c b.
        {"a*a*a*b", as + "cb", 3002},
        {"a*a*a*a*a*a*a*a*b$", as + "cb", 3002},
        // Skips in a row, with nothing to find.
        {".*.*.*x$", full, -1},
        {"[a-z]*[a-z]*[a-z]*,$", std::string(32000, 'q'), -1},
        // A record that fails after its last mark at the end of the data
        // makes the walk in opposite order run too.
        {"a*a*a*.$b", std::string(32000, 'a'), 32000},
        // ...and in that walk every later start fails before the mark.
        {".*.*x[^z]*z$c", "x" + std::string(31998, 'y') + "z", 32000},
        {".*a*a*x[^z]*z$c", "x" + std::string(31998, 'a') + "z", 32000},
    };
    for (const Case &c : cases) {
        Search s = first(c.pattern, c.data);
        EXPECT_EQ(s.end, c.end) << c.pattern;
        EXPECT_LE(s.steps, stepbound(static_cast<Int>(c.data.size()))) << c.pattern;
    }
}

TEST(MatchEffort, ClosuresAfterTheLastMarkDoNotRunToTheEnd) {
    // Records of one byte in data without a line feed (a sorted run of such
    // records looks like this): the closure could only take every byte left.
    std::string run(32000, 'k');
    for (const char *pattern : {"[^,]$[^\\n]*", ".$[\\00-\\FF]*", ".$a*b*[^x]*"}) {
        Search s = first(pattern, run);
        EXPECT_EQ(s.end, 1) << pattern;
        EXPECT_LT(s.steps, 10) << pattern;
    }
    // What follows such a closure still has to match, but the shortest run
    // that lets it is found first.
    Search s = first(".$[\\00-\\FF]*,", "ab," + run);
    EXPECT_EQ(s.end, 1);
    EXPECT_LT(s.steps, 20);
}

TEST(MatchEffort, LookingFarAfterTheLastMarkCostsOncePerLoad) {
    // Records of one byte, each of which must look up to the x at the end to
    // know that it matches: within one load the answers after the last mark
    // are worked out for every byte at once.
    std::string text = std::string(30000, 'a') + "x";
    for (const char *pattern : {".$.*x", ".$[a-z]*x", "[^,]$[^\\n]*\\n"}) {
        setpattern(pattern);
        std::string data = pattern[0] == '[' ? std::string(30000, 'a') + "\n" : text;
        Data d(data);
        patternloadbegins();
        Long steps = 0;
        Int pos = 0;
        for (; pos < d.count(); pos++) {
            CHAR *end = findbypattern(d.at(pos), static_cast<Int>(d.count() - pos));
            steps += lastsearchsteps();
            if (end != d.at(pos + 1)) break;
        }
        patternloadends();
        // Every byte is a record; the last one because its mark lies at the
        // end of the data.
        EXPECT_EQ(pos, d.count()) << pattern;
        EXPECT_LT(steps, 20 * Long(d.count())) << pattern;
    }
}

TEST(MatchEffort, FindsRecordsTheDesignsBudgetGaveUpOn) {
    // The design's search spends its ten million steps on the first start and
    // answers no record; each start now fails at once, and the record begins
    // at the c. Both agree wherever the design's search finishes.
    std::string text = std::string(3000, 'a') + "bc";
    setpattern("a*a*a*a*c$");
    Data d(text);
    std::vector<CHAR *> marks(nfields + 1);
    RefResult ref = refsearch(patternE, nfields, d.at(0), d.count(), marks.data());
    EXPECT_TRUE(ref.exhausted);
    EXPECT_EQ(first("a*a*a*a*c$", text).end, 3002);
}

// k different closures that all take the byte a: [ad]*[ae]*... The ways they
// can share a run of n a's grow as k to the power n.
std::string closuresofa(int k) {
    std::string p;
    for (int i = 0; i < k; i++) p += std::string("[a") + static_cast<char>('d' + i) + "]*";
    return p;
}

TEST(MatchEffort, PatternsOfManyClosuresKeepTheBound) {
    // The memo once held 64 closures; beyond them the search backtracked
    // plainly, up to ten million steps for each record.
    std::string many;
    for (int i = 0; i < 70; i++) many += "a*";
    many += "b$";
    EXPECT_EQ(first(many.c_str(), "aaab").end, 4);
    EXPECT_EQ(first(many.c_str(), std::string(20, 'a')).end, -1);
    Search s = first(many.c_str(), std::string(2000, 'a'));
    EXPECT_EQ(s.end, -1);
    EXPECT_LE(s.steps, stepbound(2000));

    // Records cut one after another, as a load is, and searched alone: the
    // reference's records and fields, within the bound (cutandcompare).
    struct Case {
        std::string pattern;
        std::string data;
        int records;
    } cases[] = {
        {closuresofa(66) + "b$", "aaacab" "aaacab" "aaacab", 3},
        {closuresofa(66) + "$c" + closuresofa(10) + "b$", "aaacab" "aacaab", 2},
        {closuresofa(80) + "c$" + closuresofa(80) + "b", "aaacab" "aacaab", 2},
        {"^" + closuresofa(65) + "b$", "aab" "ab" "b", 3},
    };
    for (const Case &c : cases) {
        setpattern(c.pattern.c_str());
        for (bool load : {false, true}) {
            Tally tally;
            compare(c.pattern, c.data, tally, load);
            if (::testing::Test::HasFatalFailure()) return;
            EXPECT_EQ(tally.records, c.records) << c.pattern;
            EXPECT_EQ(tally.exhausted, 0) << c.pattern;
        }
    }
}

TEST(MatchAgreement, RandomPatternsOfManyClosures) {
    // Patterns of 65 to 100 closures over a few letters, some of which the
    // data holds, with marks among them and a byte after the last; short
    // data, so that the reference finishes most searches within the steps it
    // is given here (the others are not compared).
    std::mt19937 rng(66);
    Tally tally;
    for (int i = 0; i < 150; i++) {
        std::string pattern = rng() % 4 == 0 ? "^" : "";
        int n = 65 + static_cast<int>(rng() % 36);
        for (int k = 0; k < n; k++) {
            if (rng() % 20 == 0) pattern += "$";
            pattern += "[a" + std::string(1, "bcdefghij"[rng() % 9]) + "]*";
        }
        pattern += rng() % 2 ? "$" : "b$";
        pattern += "bcx"[rng() % 3];
        setpattern(pattern.c_str());
        for (int j = 0; j < 10; j++) {
            std::string s(1 + rng() % 6, 'a');
            for (char &c : s) c = "aabcx"[rng() % 5];
            compare(pattern, s, tally, j % 2, 300000);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_GT(tally.records, 200);
    EXPECT_GT(tally.atend, 50);
    EXPECT_GT(tally.none, 500);
}

TEST(MatchThreads, EachThreadCutsWithItsOwnMatcher) {
    // A record half handed out on this thread, another thread's whole split
    // in between: this thread goes on where it was.
    setpattern("@,@\n");
    Data mine("ab,cd\n");
    EXPECT_EQ(findbypattern(mine.at(0), mine.count()), mine.at(3));
    Long steps = lastsearchsteps();
    std::vector<int> theirs;  // where the other thread's records end
    std::thread worker([&theirs] {
        EXPECT_EQ(curfield, 0);
        ASSERT_TRUE(preparepattern());
        Data d("x,y\nz,w\n");
        patternloadbegins();
        for (CHAR *s = d.at(0); CHAR *end = findbypattern(s, Int(d.at(d.count()) - s));) {
            if (curfield < nfields) continue;
            theirs.push_back(static_cast<int>(end - d.at(0)));
            s = end;
        }
        patternloadends();
        releasepattern();
    });
    worker.join();
    EXPECT_EQ(theirs, (std::vector<int>{4, 8}));
    EXPECT_EQ(curfield, 1);
    EXPECT_EQ(lastsearchsteps(), steps);
    EXPECT_EQ(findbypattern(mine.at(0), mine.count()), mine.at(6));
}

TEST(MatchMemory, TheMemoComesFromTheMemoryBudget) {
    // What an earlier test's pattern holds goes back first.
    releasepattern();
    setmemorybudget(defaultmemorybudget);
    setpattern("abc$");
    EXPECT_EQ(freememory(), defaultmemorybudget);
    // A bitmap for each closure that runs (b* and c*, which only closures
    // follow after the last mark, never do) and one for the answers after the
    // last mark.
    setpattern("a*[xy]*$.b*c*");
    EXPECT_EQ(freememory(), defaultmemorybudget - 3 * 4096);
    setpattern("x*$");
    EXPECT_EQ(freememory(), defaultmemorybudget - 4096);
    setpattern("abc$");
    EXPECT_EQ(freememory(), defaultmemorybudget);

    // However many closures there are.
    std::string many = closuresofa(100) + "$";
    setpattern(many.c_str());
    EXPECT_EQ(freememory(), defaultmemorybudget - 100 * 4096);
    setpattern("abc$");
    EXPECT_EQ(freememory(), defaultmemorybudget);
}

TEST(MatchMemoryDeathTest, PatternsTheMemoCannotServeAreRefused) {
    // Without the memo a search could take hours; such a pattern is refused
    // when the command line is read. At most 3072 closures that run, so that
    // the sort keeps a quarter of the budget for its buffers.
    releasepattern();
    setmemorybudget(defaultmemorybudget);
    std::string most;
    for (int i = 0; i < 3072; i++) most += "a*";
    setpattern((most + "b").c_str());
    EXPECT_EQ(freememory(), defaultmemorybudget - 3072 * 4096);
    EXPECT_EQ(first((most + "b").c_str(), "aacab").end, 5);
    EXPECT_FATAL(setpattern((most + "a*b").c_str()), "Too many closures in expression : " + most + "a*b");
    // Closures that only closures follow after the last mark never run.
    setpattern(("b$" + most + "a*a*").c_str());
    EXPECT_EQ(freememory(), defaultmemorybudget);

    setmemorybudget(3 * 4096 - 1);
    EXPECT_FATAL(setpattern("a*a*a*b"), "Not enough memory for expression : a*a*a*b");
    // The answers after the last mark are only a shortcut: without them the
    // pattern still works.
    setmemorybudget(3 * 4096);
    setpattern("a*a*a*$.*x");
    EXPECT_EQ(freememory(), 0);
    EXPECT_EQ(first("a*a*a*$.*x", "aaab,x").end, 3);
    releasepattern();
    setmemorybudget(defaultmemorybudget);
}

}  // namespace
