/*
 * Exercises a queue that keeps two generations of merge points in one fixed array. Points that are
 * put stay out of the reader's reach until mark makes them the readable generation and starts the
 * next one at slot 0. From then on the writer may only reuse slots the reader has left, so whether
 * put works depends on earlier gets. The tests follow slots and offsets through the trace text,
 * which TraceCapture collects or keeps out of the way, and provoke the failing calls as death
 * tests.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "mergep/mergep.h"
#include "tests/support/run.h"

namespace {

// Copies the unread points without consuming them: content() points at the next point to get, not
// at slot 0, so the result shrinks from the front as the reader advances.
std::vector<Offset> unread(FifoWithMark &q) {
    Int n = q.leftbeforemark();
    const Offset *p = q.content();
    return std::vector<Offset>(p, p + n);
}

// Death tests match the whole of what the check writes.
std::string assertion(const char *cond) {
    // cond goes into the regular expression unescaped, so a condition containing characters such
    // as + or ( would have to be escaped by the caller.
    return std::string("^Assertion failed: ") + cond +
           ", file mergep\\.cpp, line [0-9]+\r\nAbnormal program termination\r\n$";
}

void fillfresh(FifoWithMark &q, int n) {
    TraceCapture quiet;
    for (int i = 0; i < n; i++) q.put(i);
}

TEST(FifoWithMark, FreshQueueHasNothingToReadAndMarksOnce) {
    FifoWithMark q;
    EXPECT_EQ(0, q.leftbeforemark());
    EXPECT_FALSE(q.canget());
    EXPECT_TRUE(q.canput());
    EXPECT_TRUE(q.canmark());
    // The statement of a death test runs in a child process, so the queue here is unchanged and
    // can be used further.
    EXPECT_EXIT(q.get(), ::testing::ExitedWithCode(3), assertion("filledget<inuse"));
    {
        TraceCapture trace;
        q.mark();
        // The old count starts at fifosize, 10000, although nothing was ever put.
        EXPECT_EQ("had 10000 points, now 0\n", trace.take());
    }
    // The generation that became readable is empty: nothing works any more.
    EXPECT_EQ(0, q.leftbeforemark());
    EXPECT_FALSE(q.canget());
    EXPECT_FALSE(q.canput());
    EXPECT_FALSE(q.canmark());
    EXPECT_EXIT(q.put(1), ::testing::ExitedWithCode(3), assertion("filledput<filledget"));
    EXPECT_EXIT(q.get(), ::testing::ExitedWithCode(3), assertion("filledget<inuse"));
    EXPECT_EXIT(q.mark(), ::testing::ExitedWithCode(3), assertion("filledget=inuse"));
}

TEST(FifoWithMark, GenerationsShareTheArrayWithTheWriterBelowTheReader) {
    FifoWithMark q;
    TraceCapture trace;
    q.put(10);
    q.put(20);
    q.put(30);
    EXPECT_EQ("new mergepoint 0 10\nnew mergepoint 1 20\nnew mergepoint 2 30\n", trace.take());
    q.mark();
    EXPECT_EQ("had 10000 points, now 3\n", trace.take());
    EXPECT_EQ((std::vector<Offset>{10, 20, 30}), unread(q));

    // A new generation may not start before the reader has moved on.
    EXPECT_FALSE(q.canput());
    EXPECT_EQ(10, q.get());
    EXPECT_EQ("got mergepoint 0 : 10\n", trace.take());
    // One get has freed slot 0 and no more: 99 goes there, and the writer stands at slot 1, level
    // with the reader, so the next put has to wait.
    EXPECT_TRUE(q.canput());
    q.put(99);
    EXPECT_EQ("new mergepoint 0 99\n", trace.take());
    EXPECT_FALSE(q.canput());
    EXPECT_EQ((std::vector<Offset>{20, 30}), unread(q));

    EXPECT_EQ(20, q.get());
    EXPECT_EQ(30, q.get());
    EXPECT_EQ("got mergepoint 1 : 20\ngot mergepoint 2 : 30\n", trace.take());
    EXPECT_EQ(0, q.leftbeforemark());
    EXPECT_FALSE(q.canget());
    EXPECT_EXIT(q.get(), ::testing::ExitedWithCode(3), assertion("filledget<inuse"));

    q.mark();
    EXPECT_EQ("had 3 points, now 1\n", trace.take());
    EXPECT_EQ((std::vector<Offset>{99}), unread(q));
    EXPECT_EQ(99, q.get());
    EXPECT_EQ("got mergepoint 0 : 99\n", trace.take());
}

TEST(FifoWithMark, MarkDropsThePointsLeftUnread) {
    FifoWithMark q;
    TraceCapture trace;
    q.put(10);
    q.put(20);
    q.put(30);
    q.mark();
    EXPECT_EQ(10, q.get());
    q.put(99);
    // Throws away the lines of the puts and the get, so that the next comparison sees only what
    // the second mark writes.
    trace.take();
    q.mark();
    EXPECT_EQ("had 3 points, now 1\n", trace.take());
    EXPECT_EQ(1, q.leftbeforemark());
    EXPECT_EQ((std::vector<Offset>{99}), unread(q));
}

TEST(FifoWithMark, OffsetsBeyondThirtyTwoBitsSurvive) {
    FifoWithMark q;
    TraceCapture trace;
    // Cut to 32 bits this would come back as 705032704. The 0 put before it shows that offset 0 is
    // an ordinary point and not an end sign.
    const Offset big = 5000000000LL;
    q.put(0);
    q.put(big);
    q.mark();
    EXPECT_EQ("new mergepoint 0 0\nnew mergepoint 1 5000000000\nhad 10000 points, now 2\n",
              trace.take());
    EXPECT_EQ(0, q.get());
    EXPECT_EQ(big, q.content()[0]);
    EXPECT_EQ(big, q.get());
    EXPECT_EQ("got mergepoint 0 : 0\ngot mergepoint 1 : 5000000000\n", trace.take());
}

// Each queue keeps its own points: filling a second queue leaves the first
// one's unread points as they were.
TEST(FifoWithMark, TwoQueuesKeepTheirOwnPoints) {
    TraceCapture quiet;
    FifoWithMark first, second;
    first.put(1);
    first.put(2);
    first.mark();
    second.put(8);
    second.put(9);
    second.mark();
    EXPECT_EQ((std::vector<Offset>{1, 2}), unread(first));
    EXPECT_EQ((std::vector<Offset>{8, 9}), unread(second));
    EXPECT_EQ(1, first.get());
    EXPECT_EQ(8, second.get());
}

TEST(FifoWithMark, FirstGenerationHoldsTheWholeArrayAndNoMore) {
    FifoWithMark q;
    // Puts 0 to 9999, so each slot holds its own index and the last one can be checked by value
    // below.
    fillfresh(q, fifosize);
    // The put that meets the limit still counts as allowed: it is the fatal
    // error, not a consistency check, that refuses it.
    EXPECT_TRUE(q.canput());
    EXPECT_EXIT(q.put(7), ::testing::ExitedWithCode(1),
                std::string("^Too many records for available memory") + usage + "\n$");

    TraceCapture trace;
    q.mark();
    EXPECT_EQ("had 10000 points, now 10000\n", trace.take());
    EXPECT_EQ(fifosize, q.leftbeforemark());
    EXPECT_EQ(9999, q.content()[fifosize - 1]);
    // In later generations the slots are guarded by the check instead.
    EXPECT_EXIT(q.put(7), ::testing::ExitedWithCode(3), assertion("filledput<filledget"));
}

}  // namespace
