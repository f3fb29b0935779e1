// The crews of threads at the end of the program: which stops when, and what
// the end does after them.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/lib.h"
#include "tarvo/threads/crew.h"

namespace {

// What was halted, and the end hook that came before the crews, in order.
std::vector<std::string> events;

struct Team {
    explicit Team(const char *name) : name(name) {}
    const char *name;
    std::atomic<bool> halted{false};
    Crew crew;
};

void halt(void *owner) {
    Team &t = *static_cast<Team *>(owner);
    events.push_back(t.name);
    t.halted = true;
}

void *untilhalted(void *arg) {
    Team &t = *static_cast<Team *>(arg);
    while (!t.halted) sched_yield();
    return nullptr;
}

void endbefore() {
    events.push_back("before");
}

// Watches t's crew with one thread (or none).
void start(Team &t, bool thread) {
    t.crew.halt = halt;
    t.crew.owner = &t;
    if (thread) {
        ASSERT_TRUE(addthread(t.crew, untilhalted, &t, 64 * 1024));
    }
    watchcrew(t.crew);
}

struct CrewTest : ::testing::Test {
    void SetUp() override {
        events.clear();
        beforeend = endbefore;
    }
    void TearDown() override { beforeend = nullptr; }
};

}  // namespace

// The crew watched last stops first (a group's helpers before the workers of
// their pass), then what the end did before; once they are stopped, their
// owners' stops do nothing more.
TEST_F(CrewTest, TheEndStopsTheLastCrewFirstThenWhatCameBefore) {
    Team outer{"outer"}, inner{"inner"};
    start(outer, true);
    start(inner, true);
    beforeend();
    EXPECT_EQ(events, (std::vector<std::string>{"inner", "outer", "before"}));
    EXPECT_TRUE(outer.crew.threads.empty() && inner.crew.threads.empty());
    EXPECT_EQ(beforeend, endbefore);
    stopcrew(inner.crew);
    stopcrew(outer.crew);
    EXPECT_EQ(events.size(), 3u);
}

// A crew its owner stops, in any order and with threads or none, no longer
// stops at the end, and the others still do; the last one gives the end back.
TEST_F(CrewTest, ACrewStoppedByItsOwnerLeavesTheEnd) {
    Team outer{"outer"}, inner{"inner"}, none{"none"};
    start(outer, true);
    start(inner, true);
    start(none, false);
    stopcrew(none.crew);
    stopcrew(outer.crew);
    EXPECT_EQ(events, (std::vector<std::string>{"outer"}));
    beforeend();
    EXPECT_EQ(events, (std::vector<std::string>{"outer", "inner", "before"}));
    EXPECT_EQ(beforeend, endbefore);
}
