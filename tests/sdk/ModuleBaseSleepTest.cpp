// Sleeping: the count-down after outputs go static, automatic and explicit sleep modes, the
// pre-sleep routine's hand-over, and setSubProcess while pre-sleep is current.
#include "sdk/MpBase.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace {

using tavrix::test::SdkTestHost;

// Control pins only: 0 float in, 1 float out (twice the input).
class ControlModule : public MpBase2 {
public:
    ControlModule() {
        addPin(in);
        addPin(out);
    }
    void onSetPins() override {
        out.setValue(in.getValue() * 2.0f);
        setSubProcess(&ControlModule::render);
    }
    void render(int n) { rendered += n; }

    FloatInPin in;
    FloatOutPin out;
    int rendered = 0;
};

TEST(ModuleBaseSleep, OnlyControlOutputsSleepAtTheEndOfTheFirstBlock) {
    SdkTestHost host(48000.0f, 64);
    auto& module = host.create<ControlModule>();
    host.run(256);
    EXPECT_EQ(host.sleepRequests(), (std::vector<int64_t>{64}));
    EXPECT_EQ(module.rendered, 0); // the count-down starts at 0
    ASSERT_EQ(host.outputValues<float>(1).size(), 1u);
    EXPECT_EQ(host.outputValues<float>(1)[0], (std::pair<int64_t, float>{0, 0.0f})); // the first value
    for (size_t i = 1; i < host.spans().size(); ++i)
        EXPECT_FALSE(host.spans()[i].processed);

    // An event wakes it; the segment that ends at the event is rendered, then it sleeps again
    // at the end of that block.
    host.setPin(264, 0, 1.5f);
    host.run(128);
    EXPECT_EQ(host.sleepRequests(), (std::vector<int64_t>{64, 320}));
    EXPECT_EQ(module.rendered, 8);
    EXPECT_EQ(host.lastOutput<float>(1), 3.0f);
    EXPECT_EQ(host.outputValues<float>(1).back().first, 264);
    EXPECT_TRUE(host.spans()[4].processed);
    EXPECT_FALSE(host.spans()[5].processed);
}

// 0 float in (an action), 1 audio in, 2 audio out that follows the input's stream state.
template <class Base> class FollowModule : public Base {
public:
    FollowModule() {
        this->addPin(action);
        this->addPin(in);
        this->addPin(out);
    }
    void onSetPins() override {
        if constexpr (std::is_same_v<Base, MpBase2>)
            this->setSubProcess(static_cast<void (FollowModule::*)(int)>(&FollowModule::render));
        else
            this->setSubProcess(static_cast<void (FollowModule::*)(int, int)>(&FollowModule::render));
        if (in.isUpdated())
            out.setStreaming(in.isStreaming());
        if (action.isUpdated()) {
            switch (static_cast<int>(action.getValue())) {
            case 1:
                out.setStreaming(false);
                break;
            case 2:
                this->allowSleep(true);
                break;
            case 3:
                this->allowSleep(false);
                break;
            }
        }
    }
    void render(int n) { render(this->getBlockPosition(), n); }
    void render(int offset, int n) {
        for (int i = 0; i < n; ++i)
            out.getBuffer()[offset + i] = 1.0f;
        rendered += n;
    }

    FloatInPin action;
    AudioInPin in;
    AudioOutPin out;
    int rendered = 0;
};

struct SleepCase {
    const char* name;
    bool inputStreams;           // the input's state from the start
    std::vector<int64_t> stops;  // input stream stops
    std::vector<int64_t> starts; // input stream starts
    int64_t actionTime;          // -1: none
    float action;
    int expectedRendered;
    std::vector<int64_t> expectedSleeps;
};

const SleepCase sleepCases[] = {
    {"a streaming output never sleeps in automatic mode", true, {}, {}, -1, 0, 512, {}},
    {"an output that goes static renders one more block, then sleeps", true, {100}, {}, -1, 0, 164, {192}},
    {"an output the module sets static while its input streams: the input keeps it awake",
     true,
     {},
     {},
     100,
     1,
     512,
     {}},
    {"static from the start: one block, then sleep", false, {}, {}, -1, 0, 64, {64}},
    {"allowSleep(true) sleeps when the count-down has run out, streaming or not",
     true,
     {},
     {},
     100,
     2,
     100,
     {128}},
    {"allowSleep(false) hands over on the first call and never sleeps", false, {}, {}, 100, 3, 512, {64}},
    {"a new stream start wakes it and keeps it awake", true, {100}, {300}, -1, 0, 420, {192}},
};

template <class Base> void checkSleeping() {
    for (const auto& c : sleepCases) {
        SdkTestHost host(48000.0f, 64);
        auto& module = host.create<FollowModule<Base>>();
        host.connectAudioIn(1, std::vector<float>(512, 0.5f), c.inputStreams);
        for (auto t : c.stops)
            host.setStreaming(t, 1, false);
        for (auto t : c.starts)
            host.setStreaming(t, 1, true);
        if (c.actionTime >= 0)
            host.setPin(c.actionTime, 0, c.action);
        host.run(512);
        EXPECT_EQ(module.rendered, c.expectedRendered) << c.name;
        EXPECT_EQ(host.sleepRequests(), c.expectedSleeps) << c.name;
    }
}

TEST(ModuleBaseSleep, CountDownAndSleepModesWithCountRoutines) {
    checkSleeping<MpBase2>();
}
TEST(ModuleBaseSleep, CountDownAndSleepModesWithOffsetRoutines) {
    checkSleeping<MpBase>();
}

TEST(ModuleBaseSleep, StaticOutputIsReportedAtItsSampleAndItsBlockIsRendered) {
    SdkTestHost host(48000.0f, 64);
    auto& module = host.create<FollowModule<MpBase2>>();
    host.connectAudioIn(1, std::vector<float>(512, 0.5f), true);
    host.setStreaming(100, 1, false);
    host.run(512);
    const auto changes = host.streamingChanges(2);
    // Every setStreaming call reaches the host: the first update and the module's own at 0.
    ASSERT_EQ(changes.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(changes[i].time, 0);
        EXPECT_TRUE(changes[i].streaming);
    }
    EXPECT_EQ(changes[2].time, 100);
    EXPECT_FALSE(changes[2].streaming);
    // The buffer holds a whole block of rendered samples when the module goes to sleep.
    const auto& out = host.audioOut(2);
    ASSERT_EQ(out.size(), 512u);
    for (size_t i = 192; i < 512; ++i)
        ASSERT_EQ(out[i], 1.0f) << i;
    EXPECT_EQ(module.getSleepCountdown(), 0);
}

// A static output that steps to 1 inside its routine, 10 samples after a trigger event.
class StepInsideRoutine : public MpBase2 {
public:
    StepInsideRoutine() {
        addPin(trigger);
        addPin(out);
    }
    void onSetPins() override {
        setSubProcess(&StepInsideRoutine::render);
        if (trigger.isUpdated() && trigger.getValue() != 0.0f) {
            stepIn = 10;
            resetSleepCountdown(); // stay awake until the step
        } else {
            out.setStreaming(false);
        }
    }
    void render(int n) {
        float* b = out.getBuffer() + getBlockPosition();
        for (int i = 0; i < n; ++i) {
            if (stepIn-- == 0) {
                value = 1.0f;
                out.setStreaming(false, getBlockPosition() + i);
            }
            b[i] = value;
        }
    }
    FloatInPin trigger;
    AudioOutPin out;
    int stepIn = -1;
    float value = 0.0f;
};

TEST(ModuleBaseSleep, AStaticStepInsideARoutineStillRendersAWholeBlockAfterIt) {
    SdkTestHost host(48000.0f, 64);
    host.create<StepInsideRoutine>();
    host.setPin(80, 0, 1.0f);
    host.run(320);
    const auto changes = host.streamingChanges(1);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().time, 90);
    // The buffers the engine would read from the step on hold the new value only.
    const auto& out = host.audioOut(1);
    for (size_t i = 90; i < out.size(); ++i)
        ASSERT_EQ(out[i], 1.0f) << i;
    EXPECT_EQ(host.sleepRequests(), (std::vector<int64_t>{64, 192}));
}

class TwoRoutines : public MpBase2 {
public:
    void a(int n) { aSamples += n; }
    void b(int n) { bSamples += n; }
    int aSamples = 0;
    int bSamples = 0;
};

TEST(ModuleBaseSleep, SetSubProcessWhilePreSleepIsCurrentOnlyReplacesTheSavedRoutine) {
    TwoRoutines m;
    EXPECT_TRUE(m.isPreSleepCurrent());
    m.setSubProcess(&TwoRoutines::a);
    EXPECT_TRUE(m.isPreSleepCurrent());
    EXPECT_EQ(m.getSavedSubProcess(), static_cast<MpBase2::SubProcess_ptr2>(&TwoRoutines::a));
    m.setSubProcess(&TwoRoutines::b); // still pre-sleep: only the saved routine changes
    EXPECT_TRUE(m.isPreSleepCurrent());

    // Pre-sleep hands over to the saved routine as soon as the module may not sleep.
    m.allowSleep(false);
    EXPECT_TRUE(m.isPreSleepCurrent());
    m.process(8, nullptr);
    EXPECT_EQ(m.aSamples, 0);
    EXPECT_EQ(m.bSamples, 8);
    EXPECT_EQ(m.getSubProcess(), static_cast<MpBase2::SubProcess_ptr2>(&TwoRoutines::b));

    // With the saved routine current, both change at once.
    m.setSubProcess(&TwoRoutines::a);
    EXPECT_EQ(m.getSubProcess(), static_cast<MpBase2::SubProcess_ptr2>(&TwoRoutines::a));
    m.process(4, nullptr);
    EXPECT_EQ(m.aSamples, 4);

    // allowSleep(true) makes pre-sleep current again; without a host it just stops
    // rendering once the count-down has run out.
    m.allowSleep(true);
    EXPECT_TRUE(m.isPreSleepCurrent());
    EXPECT_EQ(m.getSleepMode(), 1);
    m.process(4, nullptr);
    EXPECT_EQ(m.aSamples, 4);
}

class TwoOffsetRoutines : public MpBase {
public:
    void a(int offset, int n) { calls.push_back({offset, n}); }
    std::vector<std::pair<int, int>> calls;
};

TEST(ModuleBaseSleep, PreSleepPassesOffsetsToOffsetRoutines) {
    TwoOffsetRoutines m;
    m.setSubProcess(&TwoOffsetRoutines::a);
    EXPECT_TRUE(m.isPreSleepCurrent());
    // A segment that ends at an event is rendered in full even with the count-down at 0.
    tavrix::test::SdkEventChain chain;
    chain.event(5, 999, 0); // an ignored type still splits the block
    m.process(16, chain.head());
    EXPECT_EQ(m.calls, (std::vector<std::pair<int, int>>{{0, 5}}));
    m.allowSleep(false);
    m.process(16, chain.head());
    EXPECT_EQ(m.calls, (std::vector<std::pair<int, int>>{{0, 5}, {0, 5}, {5, 11}}));
}

} // namespace
