// The unload teardown of the process timer list. A program of its own: after the teardown the
// process has no list any more.
#include "sdk/EngineTimers.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Probe : kv_sdk::TimerClient {
    int calls = 0;
    bool stopAfterFirst = false;
    bool onTimer() override {
        ++calls;
        return !stopAfterFirst;
    }
};

TEST(EngineTimerUnload, TeardownStopsEveryTimerOnceAndLaterClientsDoNothing) {
    ManualTimerBackend backend;
    setTimerBackend(&backend);

    auto survivor = std::make_unique<Probe>();
    auto other = std::make_unique<Probe>();
    survivor->startTimer(10);
    other->startTimer(177);
    Probe stopper; // empties its group before the teardown
    stopper.stopAfterFirst = true;
    stopper.startTimer(33);
    auto gone = std::make_unique<Probe>(); // destroyed before the teardown, group freed
    gone->startTimer(50);
    gone.reset();
    backend.advance(33);
    ASSERT_EQ(backend.runningCount(), 2u);
    const int stopsBefore = backend.stopCount();

    TimerList::killAll();
    EXPECT_EQ(getTimerList(), nullptr);
    EXPECT_EQ(backend.runningCount(), 0u);
    EXPECT_EQ(backend.stopCount(), stopsBefore + 2) << "only the running timers are stopped, once each";
    EXPECT_EQ(backend.startCount(), backend.stopCount());
    const int calls = survivor->calls;

    // Clients destroyed or started after the teardown touch nothing.
    other.reset();
    survivor->startTimer(10);
    EXPECT_EQ(backend.runningCount(), 0u);
    backend.advance(1000);
    EXPECT_EQ(survivor->calls, calls);
    survivor.reset();
    setTimerBackend(&backend);
    EXPECT_EQ(getTimerList(), nullptr);
}

} // namespace
