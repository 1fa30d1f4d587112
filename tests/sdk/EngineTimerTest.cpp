// The process-wide timer list driven through the hand-driven backend.
#include "sdk/EngineTimers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Drives the process timer list through a manual backend, so time moves only when a test calls
// advance or fire. A probe registers for a period, clients with the same period share one group
// and one backend timer, and a tick calls their onTimer. The tests cover what can happen to a
// group between and during ticks: clients stopping, being destroyed or joining late, and the
// backend being exchanged. The list outlives a single test, so the fixture attaches its backend at
// the start and detaches it at the end.
struct Probe : kv_sdk::TimerClient {
    std::function<bool(Probe&)> action; // default: keep running
    int calls = 0;
    bool onTimer() override {
        // Counted before the action runs, so an action sees 1 during the first call. The result
        // tells the list whether to keep the client.
        ++calls;
        return action ? action(*this) : true;
    }
};

// Each test gets its own backend and its own periods, so groups that earlier tests left in
// the process list (emptied by clients that stopped) do not matter.
class EngineTimerTest : public ::testing::Test {
protected:
    void SetUp() override { setTimerBackend(&backend); }
    // The list outlives this fixture, so it must let go of the backend before that member is
    // destroyed.
    void TearDown() override { setTimerBackend(nullptr); }

    static const TimerGroup* group(int period) { return getTimerList()->findGroup(period); }
    // Answers 0 both for a period without a group and for a group whose timer is stopped; a test
    // that must tell them apart also looks at the group.
    static std::uintptr_t timerOf(int period) {
        const TimerGroup* g = group(period);
        return g ? g->timerId : 0;
    }

    ManualTimerBackend backend;
};

TEST_F(EngineTimerTest, ClientsOfOnePeriodShareOneSystemTimerUntilTheLastGoes) {
    auto a = std::make_unique<Probe>();
    auto b = std::make_unique<Probe>();
    a->startTimer(50);
    b->startTimer(50);
    EXPECT_EQ(backend.startCount(), 1);
    ASSERT_NE(timerOf(50), 0u);
    EXPECT_EQ(backend.periodOf(timerOf(50)), 50);

    backend.advance(49);
    EXPECT_EQ(a->calls, 0);
    backend.advance(1);
    EXPECT_EQ(a->calls, 1);
    EXPECT_EQ(b->calls, 1);
    // Two full periods pass in one step, so each count goes from 1 to 3.
    backend.advance(100);
    EXPECT_EQ(a->calls, 3);
    EXPECT_EQ(b->calls, 3);

    a.reset();
    EXPECT_EQ(backend.runningCount(), 1u);
    ASSERT_NE(group(50), nullptr);
    EXPECT_EQ(group(50)->clients.size(), 1u);
    b.reset();
    EXPECT_EQ(backend.runningCount(), 0u);
    EXPECT_EQ(group(50), nullptr);
}

TEST_F(EngineTimerTest, ClientThatAnswersFalseIsNotCalledAgainAndItsEmptyGroupIsReused) {
    Probe stopper;
    // True on call 1 and false on call 2, so three of the five periods advanced below bring no
    // call.
    stopper.action = [](Probe& p) { return p.calls < 2; };
    stopper.startTimer(51);
    const std::uintptr_t first = timerOf(51);
    backend.advance(51 * 5);
    EXPECT_EQ(stopper.calls, 2);
    EXPECT_FALSE(backend.isRunning(first));
    // Stopping by return value keeps the empty group with timer id 0, whereas destroying the last
    // client removes the group.
    ASSERT_NE(group(51), nullptr) << "the emptied group stays in the list";
    EXPECT_EQ(group(51)->timerId, 0u);
    EXPECT_TRUE(group(51)->clients.empty());

    Probe next;
    next.startTimer(51);
    EXPECT_NE(timerOf(51), 0u);
    EXPECT_NE(timerOf(51), first);
    backend.advance(51);
    EXPECT_EQ(next.calls, 1);
    EXPECT_EQ(stopper.calls, 2);
}

TEST_F(EngineTimerTest, RegisteringTwiceKeepsOneEntryAndTwoPeriodsAreLeftOnDestruction) {
    auto probe = std::make_unique<Probe>();
    probe->startTimer(52);
    probe->startTimer(52);
    ASSERT_NE(group(52), nullptr);
    // A second entry would make the probe run twice per tick.
    EXPECT_EQ(group(52)->clients.size(), 1u);
    backend.advance(52);
    EXPECT_EQ(probe->calls, 1);

    probe->startTimer(53); // a second period: destruction must leave both groups
    EXPECT_EQ(backend.runningCount(), 2u);
    probe.reset();
    EXPECT_EQ(group(52), nullptr);
    EXPECT_EQ(group(53), nullptr);
    EXPECT_EQ(backend.runningCount(), 0u);
}

TEST_F(EngineTimerTest, CallbackThatDestroysTheNextClientSkipsIt) {
    auto first = std::make_unique<Probe>();
    auto second = std::make_unique<Probe>();
    auto third = std::make_unique<Probe>();
    first->startTimer(54);
    second->startTimer(54);
    third->startTimer(54);
    // Runs while the list is walking this group, so the walk must cope with an entry vanishing
    // ahead of it and still reach the third client.
    first->action = [&](Probe&) {
        second.reset();
        return true;
    };
    backend.advance(54);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(third->calls, 1);
    ASSERT_NE(group(54), nullptr);
    EXPECT_EQ(group(54)->clients.size(), 2u);
    EXPECT_NE(timerOf(54), 0u);
}

// Destroying clients inside a tick must never free the group the tick is walking; a group
// emptied that way is stopped and freed once the tick is over.
TEST_F(EngineTimerTest, GroupEmptiedByDestructionDuringItsTickIsFreedAfterTheTick) {
    struct Case {
        const char* name;
        int clients;                // all in one group; client 0 runs the destruction
        std::vector<int> destroyed; // in this order, from client 0's callback
    };
    const Case cases[] = {
        {"the only client destroys itself", 1, {0}},
        {"the first destroys the second, then itself", 2, {1, 0}},
        {"the first destroys itself, then the later ones", 3, {0, 2, 1}},
    };
    // The cases can share period 55 because each one ends with the group freed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < c.clients; ++i) {
            probes.push_back(std::make_unique<Probe>());
            probes.back()->startTimer(55);
        }
        for (int i = 1; i < c.clients; ++i)
            probes[static_cast<std::size_t>(i)]->action = [](Probe&) {
                ADD_FAILURE() << "a destroyed client was called";
                return true;
            };
        // Read before the tick, because the group that holds the id is gone afterwards.
        const std::uintptr_t timer = timerOf(55);
        probes[0]->action = [&](Probe&) {
            // Destroys the object running this callback, this closure included: copy what is
            // needed first, and touch nothing of the closure afterwards.
            auto* list = &probes;
            const std::vector<int> order = c.destroyed;
            for (int index : order)
                (*list)[static_cast<std::size_t>(index)].reset();
            return true;
        };
        backend.advance(55);
        for (const auto& p : probes)
            EXPECT_EQ(p, nullptr);
        EXPECT_EQ(group(55), nullptr);
        EXPECT_FALSE(backend.isRunning(timer));
        EXPECT_EQ(backend.runningCount(), 0u);
    }
}

TEST_F(EngineTimerTest, ClientsAddedDuringATickWaitForTheNextTick) {
    Probe late;
    Probe adder;
    // The first call registers late in the very group being walked. It gets nothing in that tick
    // and one call in the next, ending at 1 against the adder's 2.
    adder.action = [&](Probe& self) {
        if (self.calls == 1)
            late.startTimer(56);
        return true;
    };
    adder.startTimer(56);
    backend.advance(56);
    EXPECT_EQ(late.calls, 0);
    backend.advance(56);
    EXPECT_EQ(late.calls, 1);
    EXPECT_EQ(adder.calls, 2);
}

TEST_F(EngineTimerTest, TicksArrivingWhileOneIsHandledAndUnknownIdsAreDropped) {
    Probe other;
    other.startTimer(57);
    Probe nested;
    nested.action = [&](Probe&) {
        backend.fire(timerOf(57)); // as a callback that runs a message loop would
        return true;
    };
    nested.startTimer(58);
    // The callback for period 58 fires the timer of period 57 from inside this tick. That inner
    // tick is discarded, not queued: other stays at 0 until its timer is fired again on its own.
    backend.fire(timerOf(58));
    EXPECT_EQ(nested.calls, 1);
    EXPECT_EQ(other.calls, 0);

    backend.fire(0);
    backend.fire(987654);
    EXPECT_EQ(other.calls, 0);
    backend.fire(timerOf(57));
    EXPECT_EQ(other.calls, 1);
}

TEST_F(EngineTimerTest, ReplacingTheBackendMovesTheRunningTimers) {
    Probe probe;
    probe.startTimer(59);
    ASSERT_EQ(backend.runningCount(), 1u);

    ManualTimerBackend replacement;
    setTimerBackend(&replacement);
    EXPECT_EQ(backend.runningCount(), 0u);
    EXPECT_EQ(replacement.runningCount(), 1u);
    replacement.advance(59);
    EXPECT_EQ(probe.calls, 1);

    // Without a backend the group keeps its client but its timer id becomes 0; attaching a backend
    // again starts a new timer for it. Switching back also detaches the local replacement before
    // it goes out of scope.
    setTimerBackend(nullptr);
    EXPECT_EQ(replacement.runningCount(), 0u);
    EXPECT_EQ(timerOf(59), 0u);
    setTimerBackend(&backend);
    EXPECT_NE(timerOf(59), 0u);
    backend.advance(59);
    EXPECT_EQ(probe.calls, 2);
}

} // namespace
