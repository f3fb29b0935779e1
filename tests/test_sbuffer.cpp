// Sort buffers: the memory check, sizing, splitting and the shared carry-over.
#include <gtest/gtest.h>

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
    std::stringstream trace;
    std::streambuf *saved;
    void SetUp() override {
        saved = std::cerr.rdbuf(trace.rdbuf());
        resetsortstate();
    }
    void TearDown() override { std::cerr.rdbuf(saved); }
    std::string taketrace() {
        std::string s = trace.str();
        trace.str("");
        return s;
    }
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
    EXPECT_EQ(InputBuffer::carrylen, 3);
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
    EXPECT_EQ(InputBuffer::carrylen, 4);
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
    InputBuffer b(&many, 32000);
    EXPECT_EQ(recordlengthestimate, 33 / 11);
    drain(&b);
}

TEST_F(BufferTest, RecordLongerThanTheBufferIsFatal) {
    std::cerr.rdbuf(saved);
    std::istringstream in("abcdefgh\nx\n");
    EXPECT_EXIT(InputBuffer(&in, 4), ::testing::ExitedWithCode(1),
                "Records too big \\(>32K\\) or not according to description");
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
