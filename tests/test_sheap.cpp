// The heap's order and its exact tie-breaks.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "sbuffer/sheap.h"
#include "tests/support/run.h"

namespace {

struct Item {
    int key;
    int id;
};

// Only lessthan raises this, so a test must set it to zero just before the step it measures.
int comparisons = 0;

// Only key takes part, so items with equal keys compare equal and id shows in which order the heap
// released them.
bool lessthan(const Item &a, Item b) {
    comparisons++;
    return a.key < b.key;
}

std::vector<int> drain(Heap<Item> &h) {
    std::vector<int> ids;
    while (!h.isempty()) ids.push_back(h.extract().id);
    return ids;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own capture.
struct QuietTrace : ::testing::Test {
    TraceCapture trace;
};

using HeapTest = QuietTrace;

TEST_F(HeapTest, ExtractsInAscendingOrder) {
    Heap<Item> h(100);
    int keys[] = {5, 3, 9, 1, 7, 3, 8, 2, 6, 4, 0};
    int id = 0;
    for (int k : keys) h.insert({k, id++});
    std::vector<int> out;
    while (!h.isempty()) out.push_back(h.extract().key);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(HeapTest, EqualElementsFollowTheTieRules) {
    // After the first is taken, its children compare equal and the right one rises.
    Heap<Item> h(10);
    for (int id = 0; id < 3; id++) h.insert({7, id});
    EXPECT_EQ(drain(h), (std::vector<int>{0, 2, 1}));

    // An equal element never climbs above its parent.
    Heap<Item> g(10);
    g.insert({1, 0});
    g.insert({2, 1});
    // The item with id 2 lands below id 0 with the same key 1. If equal items climbed, the drain
    // would start with 2 instead of 0.
    g.insert({1, 2});
    EXPECT_EQ(drain(g), (std::vector<int>{0, 2, 1}));
}

TEST_F(HeapTest, SingleElementNeedsNoComparison) {
    Heap<Item> h(4);
    h.insert({1, 0});
    comparisons = 0;
    EXPECT_EQ(h.extract().id, 0);
    EXPECT_EQ(comparisons, 0);
    EXPECT_TRUE(h.isempty());
}

// The limit depends on the element type: a request for 20000 Line elements is cut to 8160, one for
// 30000 pointers to 16320, while 20 stays as asked. The trace shows the size after the cut.
TEST_F(HeapTest, CapacityIsClampedAndTraced) {
    Heap<Line> lines(8160);
    EXPECT_EQ(lines.heapsize, 8160);
    Heap<Line> more(20000);
    EXPECT_EQ(more.heapsize, 8160);
    Heap<Item *> pointers(30000);
    EXPECT_EQ(pointers.heapsize, 16320);
    Heap<Item *> twenty(20);
    EXPECT_EQ(twenty.heapsize, 20);
    EXPECT_EQ(trace.take(), "heapsize 8160\nheapsize 8160\nheapsize 16320\nheapsize 20\n");
}

TEST_F(HeapTest, FullAndEmptyMisuseFailTheChecks) {
    Heap<Item> h(2);
    h.insert({1, 0});
    h.insert({2, 1});
    EXPECT_TRUE(h.isfull());
    // EXPECT_EXIT runs its statement in a child process, so the exit with status 3 does not end
    // the test program.
    EXPECT_EXIT(h.insert({3, 2}), ::testing::ExitedWithCode(3),
                "Assertion failed: nlines < heapsize, file sheap.h");
    Heap<Item> e(2);
    trace.release();
    EXPECT_EXIT(e.extract(), ::testing::ExitedWithCode(3),
                "nlines 0\n(.|\r|\n)*Assertion failed: nlines!=0, file sheap.h");
}

}  // namespace
