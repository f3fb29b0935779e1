// Sort buffers: the memory check, sizing, splitting and the shared carry-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "sbuffer/sbuffer.h"
#include "search/search.h"
#include "tests/support/run.h"
#include "tests/support/state.h"

namespace {

struct BufferTest : ::testing::Test {
    TraceCapture trace;
    void SetUp() override { resetsortstate(); }
    std::string taketrace() { return trace.take(); }
};

std::vector<std::string> drain(SortBuffer *b) {
    std::vector<std::string> out;
    while (!b->isempty()) {
        Line l = b->extract();
        out.emplace_back(reinterpret_cast<char *>(l.start), l.plen[nfields]);
    }
    return out;
}

TEST_F(BufferTest, MemoryCheckNeedsStrictlyMoreThanATenthToSpare) {
    setmemorybudget(49795);
    EXPECT_FALSE(enoughmemory(32000, 1));
    EXPECT_EQ(taketrace(),
              "charbufsize            32000\nrecordlengthestimate30\n"
              "need: 44816   have: 49795\nthis is not enough\n");
    setmemorybudget(49796);
    EXPECT_TRUE(enoughmemory(32000, 1));
    EXPECT_EQ(taketrace(),
              "charbufsize            32000\nrecordlengthestimate30\n"
              "need: 44816   have: 49796\nthis is enough\n");
    EXPECT_FALSE(enoughmemory(32000, 2));
    EXPECT_NE(taketrace().find("need: 89632   have: 49796\nthis is not enough"), std::string::npos);
}

TEST_F(BufferTest, EstimateOfOneIsClampedInCheckAndHeap) {
    recordlengthestimate = 1;
    enoughmemory(32000, 1);
    EXPECT_NE(taketrace().find("need: 129920 "), std::string::npos);  // 32000 + 8160 * 12
    std::istringstream in("");
    InputBuffer b(&in, 32000);
    EXPECT_EQ(b.heapsize, 8160);
}

TEST_F(BufferTest, DefaultSizesAndTheirTrace) {
    std::istringstream in("b\na\n");
    InputBuffer b(&in, 32000);
    EXPECT_EQ(taketrace(),
              "heapsize 1068\nlenght of lenbuf :2136\nlenght of charbuf :32000\n"
              "New recordlengthestimate 30\n");
    EXPECT_TRUE(b.lastbuffer);
    EXPECT_EQ(drain(&b), (std::vector<std::string>{"a\n", "b\n"}));
    EXPECT_EQ(freememory(), defaultmemorybudget - (1068 * 8 + 2136 * 2 + 32001));
}

TEST_F(BufferTest, ManyFieldsLowerTheHeap) {
    nfields = 39;
    std::istringstream in("");
    InputBuffer b(&in, 32000);
    EXPECT_EQ(b.heapsize, 816);
    EXPECT_EQ(taketrace(),
              "heapsize 1068\nHeapsize adjusted to 816\nlenght of lenbuf :32640\n"
              "lenght of charbuf :32000\n");
}

TEST_F(BufferTest, CarryOverJoinsPiecesAndFixesTheLastRecord) {
    std::istringstream in("aa\nbbb\ncc\nd");
    // The first load is exactly full: "cc\n" ends where the bytes end and may
    // go on, so it is carried over with the rest.
    InputBuffer *b1 = new InputBuffer(&in, 10);
    EXPECT_FALSE(b1->lastbuffer);
    EXPECT_EQ(InputBuffer::input.carrylen, 3);
    InputBuffer *b2 = new InputBuffer(&in, 10);
    EXPECT_FALSE(b2->lastbuffer);
    EXPECT_EQ(drain(b2), (std::vector<std::string>{"cc\n"}));
    InputBuffer *b3 = new InputBuffer(&in, 10);
    EXPECT_TRUE(b3->lastbuffer);
    EXPECT_TRUE(lastfixed);
    EXPECT_EQ(drain(b3), (std::vector<std::string>{"d\n"}));
    EXPECT_EQ(drain(b1), (std::vector<std::string>{"aa\n", "bbb\n"}));
    EXPECT_NE(taketrace().find("WARNING: Last record fixed by temporarily adding separator\n"),
              std::string::npos);
    delete b1;
    delete b2;
    delete b3;
}

TEST_F(BufferTest, FullHeapCarriesCompleteRecordsOver) {
    recordlengthestimate = 100;  // 200 / 100 + 2 = 4 places
    std::istringstream in("f\ne\nd\nc\nb\na\n");
    InputBuffer *b1 = new InputBuffer(&in, 200);
    EXPECT_EQ(drain(b1), (std::vector<std::string>{"c\n", "d\n", "e\n", "f\n"}));
    EXPECT_EQ(InputBuffer::input.carrylen, 4);
    b1->fill();
    EXPECT_EQ(drain(b1), (std::vector<std::string>{"a\n", "b\n"}));
    EXPECT_TRUE(b1->lastbuffer);
    delete b1;
}

TEST_F(BufferTest, EmptyInputGivesAnEmptyLastBufferWithoutTrace) {
    std::istringstream in("");
    InputBuffer b(&in, 100);
    EXPECT_TRUE(b.isempty());
    EXPECT_TRUE(b.lastbuffer);
    EXPECT_EQ(taketrace().find("New recordlengthestimate"), std::string::npos);
}

TEST_F(BufferTest, EstimateFollowsTheLoad) {
    std::string hundred(99, 'x');
    hundred += '\n';
    std::string five;
    for (int i = 0; i < 5; i++) five += hundred;
    std::istringstream few(five);
    InputBuffer a(&few, 32000);
    EXPECT_EQ(recordlengthestimate, 30);  // 5 records, a sixty-fourth of the buffer
    drain(&a);

    std::istringstream many("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nkkkkkkkkkkkk\n");
    InputBuffer::startinput();
    InputBuffer b(&many, 32000);
    EXPECT_EQ(recordlengthestimate, 33 / 11);
    drain(&b);
}

// The loads of text cut by a buffer of size bytes, each as it leaves.
std::vector<std::vector<std::string>> loads(const std::string &text, Int size) {
    std::istringstream in(text);
    InputBuffer::startinput();
    std::vector<std::vector<std::string>> out;
    for (InputBuffer b(&in, size);; b.fill()) {
        out.push_back(drain(&b));
        if (b.lastbuffer) return out;
    }
}

CHAR *findcharbyhand(CHAR *start, Int count) { return findchar(start, count); }

// Loads are cut at every separator wherever it falls in the scan's words and
// blocks, next to bytes one off the separator, with records carried over to
// the next load and loads left when the buffer is full; records longer than a
// block of the scan; -C separators too, the byte 0 among them. The split of
// the default description must cut as one record at a time through the
// finder does, load by load (which the estimate and the trace follow).
TEST_F(BufferTest, LoadsAreCutAtEverySeparator) {
    for (CHAR sep : {CHAR('\n'), CHAR('x'), CHAR(0)}) {
        for (Int size : {5, 9, 16, 17, 64, 65, 200, 32000}) {
            std::mt19937 rng(size + sep);
            char other = sep ? '\0' : '\n';
            const char bytes[] = {char(sep - 1), char(sep + 1), 'a', 'q', other, char(0x80)};
            std::vector<std::string> records;
            std::string text;
            for (int i = 0; i < 400; i++) {
                Int most = i % 4 == 0 ? 150 : 19;
                std::string r(rng() % (size - 1 < most ? size - 1 : most), 'a');
                for (char &c : r) c = bytes[rng() % sizeof bytes];
                r += char(sep);
                records.push_back(r);
                text += r;
            }
            resetsortstate();
            separator = sep;
            std::vector<std::vector<std::string>> got = loads(text, size);
            std::string gottrace = taketrace();
            resetsortstate();
            separator = sep;
            finder = findcharbyhand;
            EXPECT_TRUE(loads(text, size) == got) << "separator " << int(sep) << " size " << size;
            EXPECT_EQ(taketrace(), gottrace);
            std::vector<std::string> all;
            for (const std::vector<std::string> &l : got) all.insert(all.end(), l.begin(), l.end());
            std::sort(records.begin(), records.end());
            std::sort(all.begin(), all.end());
            EXPECT_TRUE(all == records) << "separator " << int(sep) << " size " << size;
        }
    }
}

TEST_F(BufferTest, RecordLongerThanTheBufferIsFatal) {
    trace.release();
    std::istringstream in("abcdefgh\nx\n");
    EXPECT_EXIT(InputBuffer(&in, 4), ::testing::ExitedWithCode(1),
                "Records too big \\(>32K\\) or not according to description");
}

// The order in which a Heap<Line> filled with the records in input order
// hands them out: what a buffer must reproduce, ties and all.
std::vector<std::string> heaporder(const std::vector<std::string> &records) {
    std::string bytes;
    for (const std::string &r : records) bytes += r;
    std::vector<Int> plens(2 * records.size());
    Heap<Line> heap(Int(records.size()));
    size_t at = 0;
    for (size_t i = 0; i < records.size(); i++) {
        plens[2 * i] = 0;
        plens[2 * i + 1] = Int(records[i].size());
        heap.insert(Line(reinterpret_cast<CHAR *>(&bytes[at]), &plens[2 * i]));
        at += records[i].size();
    }
    std::vector<std::string> out;
    while (!heap.isempty()) {
        Line l = heap.extract();
        out.emplace_back(reinterpret_cast<char *>(l.start), l.plen[1]);
    }
    return out;
}

// The records as one run of an intermediate file, drained by a run buffer.
std::vector<std::string> drainasrun(const std::vector<std::string> &records) {
    std::string run;
    for (const std::string &l : records) run += l;
    std::istringstream file(run);
    Offset range[2] = {0, Offset(run.size())};
    RunBuffer r(&file, range, 32000);
    return drain(&r);
}

// Lines whose keys tie under the orderings below while their bytes differ
// (case, leading zeros, bytes before the column), with exact repeats.
std::vector<std::string> tyinglines(unsigned seed, int n) {
    std::mt19937 rng(seed);
    static const char *words[] = {"ab", "AB", "aB", "007", "7", "x7", "b", "B", "zz9", "zZ09"};
    std::vector<std::string> lines;
    for (int i = 0; i < n; i++)
        lines.push_back(std::string(1, char('a' + rng() % 3)) + words[rng() % 10] + "\n");
    return lines;
}

// Input buffers sort their records, run buffers find them in order; wherever
// records tie with different bytes both must hand them out as the heap does.
TEST_F(BufferTest, RecordsLeaveInTheHeapsOrder) {
    void (*setups[])() = {installignorecase, installnumeric, installcollating, [] {
                              installcolumn("2");
                              installreverse();
                          }};
    for (auto setup : setups) {
        resetsortstate();
        setup();
        std::vector<std::string> lines = tyinglines(7, 500);
        std::string text;
        for (const std::string &l : lines) text += l;
        std::istringstream in(text);
        InputBuffer b(&in, 32000);
        ASSERT_TRUE(b.lastbuffer);
        std::vector<std::string> drained = drain(&b);
        EXPECT_EQ(drained, heaporder(lines));

        // The same records as a run: sorted, but ties in another order than
        // the heap gives.
        EXPECT_EQ(drainasrun(drained), heaporder(drained));
    }
}

// A buffer whose load held ties of different records goes to the heap's
// order at once on its next load: loads that alternate between such ties,
// distinct numbers, a mix, and ties of numbers longer than their prefixes
// hold must each still leave as the heap has them.
TEST_F(BufferTest, EveryLoadOfARefilledBufferLeavesInTheHeapsOrder) {
    void (*setups[])() = {installnumeric, [] {
                              installnumeric();
                              installreverse();
                          }};
    for (auto setup : setups) {
        resetsortstate();
        setup();
        std::mt19937 rng(5);
        std::vector<std::string> lines;
        for (int block = 0; block < 16; block++) {
            std::vector<std::string> ties = tyinglines(unsigned(block), 40);
            for (int i = 0; i < 40; i++) {
                std::string distinct = std::to_string(block * 1000 + i * 7) + "\n";
                std::string longer = std::string(rng() % 2, '0') + std::string(18, '9') +
                                     std::to_string(rng() % 3) + "\n";
                lines.push_back(block % 4 == 0   ? distinct
                                : block % 4 == 1 ? ties[size_t(i)]
                                : block % 4 == 2 ? longer
                                : rng() % 2      ? distinct
                                                 : ties[size_t(i)]);
            }
        }
        std::string text;
        for (const std::string &l : lines) text += l;
        std::istringstream in(text);
        InputBuffer b(&in, 200);
        size_t taken = 0;
        for (int load = 0;; load++) {
            std::vector<std::string> drained = drain(&b);
            std::vector<std::string> loaded(lines.begin() + long(taken),
                                            lines.begin() + long(taken + drained.size()));
            ASSERT_EQ(drained, heaporder(loaded)) << "load " << load;
            taken += drained.size();
            if (b.lastbuffer) break;
            b.fill();
        }
        EXPECT_EQ(taken, lines.size());
    }
}

// Loads large enough for the radix sort of their key prefixes, shaped so
// that each way it takes is taken: high bytes that tell the records apart,
// a shared start with groups that tie on it both small and large, repeated
// records among them, records shorter than a prefix, one start for all, and
// starts longer than a prefix shared by groups of either size.
TEST_F(BufferTest, LoadsSortedByTheirPrefixesLeaveSorted) {
    std::mt19937 rng(3);
    auto letters = [&](size_t n, int alphabet) {
        std::string s;
        for (size_t i = 0; i < n; i++) s += char('a' + int(rng() % unsigned(alphabet)));
        return s;
    };
    std::vector<std::string (*)(std::mt19937 &, decltype(letters) &)> shapes = {
        [](std::mt19937 &r, decltype(letters) &l) { return l(5 + r() % 40, 26) + "\n"; },
        [](std::mt19937 &r, decltype(letters) &l) { return l(2, 26) + l(1 + r() % 12, 3) + "\n"; },
        [](std::mt19937 &r, decltype(letters) &l) {
            return (r() % 4 ? l(5 + r() % 40, 26) : "common" + l(1 + r() % 4, 26)) + "\n";
        },
        [](std::mt19937 &r, decltype(letters) &l) {
            return "same" + l(1, 3) + (r() % 3 ? std::string("x\n") : l(1 + r() % 9, 4) + "\n");
        },
        [](std::mt19937 &r, decltype(letters) &l) { return l(r() % 6, 2) + "\n"; },
        [](std::mt19937 &r, decltype(letters) &l) {
            return "one start for all " + l(r() % 5, 2) + "\n";
        },
        [](std::mt19937 &r, decltype(letters) &l) {
            return "samestrt" + l(1, 10) + "padpadp" + l(1 + r() % 10, 4) + "\n";
        },
    };
    for (size_t shape = 0; shape < shapes.size(); shape++) {
        resetsortstate();
        std::vector<std::string> lines;
        for (int i = 0; i < 900; i++) lines.push_back(shapes[shape](rng, letters));
        std::string text;
        for (const std::string &l : lines) text += l;
        std::istringstream in(text);
        InputBuffer b(&in, 32000);
        ASSERT_TRUE(b.lastbuffer);
        std::vector<std::string> sorted = lines;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(drain(&b), sorted) << "shape " << shape;
    }
}

// Under the byte-value key, forwards and reversed, records whose key prefixes
// are equal (a long common start) are told apart by their bytes alone: a
// buffer must leave a shuffled load sorted, and tell a run that stands in
// order from one that stands the other way round.
TEST_F(BufferTest, ByteKeysPastTheirPrefixesLeaveInTheHeapsOrder) {
    void (*setups[])() = {[] {}, installreverse};
    for (auto setup : setups) {
        resetsortstate();
        setup();
        std::vector<std::string> lines;
        for (const std::string &l : tyinglines(11, 300)) lines.push_back("same-start" + l);
        std::string text;
        for (const std::string &l : lines) text += l;
        std::istringstream in(text);
        InputBuffer b(&in, 32000);
        std::vector<std::string> drained = drain(&b);
        EXPECT_EQ(drained, heaporder(lines));

        std::vector<std::string> backwards(drained.rbegin(), drained.rend());
        for (const std::vector<std::string> &records : {drained, backwards}) {
            EXPECT_EQ(drainasrun(records), heaporder(records));
        }
    }
}

TEST_F(BufferTest, RunBufferReadsItsRangeInPieces) {
    std::istringstream file("zz\nb\na\nc\nd\nyy\n");
    Offset range[2] = {3, 11};  // "b\na\nc\nd\n"
    RunBuffer r(&file, range, 5);
    std::string t = taketrace();
    EXPECT_NE(t.find("refilling from 3\nHave read: 5\n"), std::string::npos);
    EXPECT_NE(t.find("refilled up to 8 eun =5\n"), std::string::npos);
    EXPECT_EQ(drain(&r), (std::vector<std::string>{"a\n", "b\n"}));
    r.refill();
    t = taketrace();
    EXPECT_NE(t.find("refilling from 8\nHave read: 3\n"), std::string::npos);
    EXPECT_EQ(drain(&r), (std::vector<std::string>{"c\n", "d\n"}));
    r.refill();
    EXPECT_NE(taketrace().find("Have read: 0\n"), std::string::npos);
    EXPECT_TRUE(r.isempty());
}

}  // namespace
