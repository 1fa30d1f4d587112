// The small level modules in a recording host: outputs, streaming states, control changes
// and allocation.
#include "modules/loudness/SmallLevelModules.h"
#include "modules/loudness/LevelMath.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using tavrix::test::SdkTestHost;

namespace {

// The end value is excluded: ramp(128, -1, 1) rises in steps of 1/64 and stops at 0.984375. Tests
// call it again with the same arguments to get the expected input back.
std::vector<float> ramp(int n, float from, float to) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = from + (to - from) * static_cast<float>(i) / static_cast<float>(n);
    return v;
}

// The streaming state the output last declared.
bool lastStreaming(const SdkTestHost& host, int32_t pin) {
    const auto changes = host.streamingChanges(pin);
    return !changes.empty() && changes.back().streaming;
}

} // namespace

TEST(SmallLevelModules, PeakTakesTheLargerMagnitudeAndStreamsWithEitherInput) {
    struct Case {
        bool left, right;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SdkTestHost host(48000.0f, 64);
        host.create<Peak>();
        host.connectAudioIn(0, ramp(128, -1.0f, 1.0f), c.left);
        host.connectAudioIn(1, ramp(128, 0.5f, -0.5f), c.right);
        host.run(128);
        EXPECT_EQ(lastStreaming(host, 2), c.left || c.right) << c.left << c.right;
        // With both inputs static the module renders one more block and sleeps.
        EXPECT_EQ(host.sleepRequests().empty(), c.left || c.right);
        const auto& out = host.audioOut(2);
        const auto l = ramp(128, -1.0f, 1.0f), r = ramp(128, 0.5f, -0.5f);
        // When both inputs are static only the first block of 64 frames is sure to be rendered
        // before the module sleeps, so the samples after it are not compared.
        const size_t rendered = c.left || c.right ? 128 : 64;
        for (size_t i = 0; i < rendered; ++i)
            ASSERT_EQ(out[i], std::max(std::fabs(l[i]), std::fabs(r[i]))) << i;
    }
    // Streaming follows the inputs at the time stamp they change.
    SdkTestHost host(48000.0f, 64);
    host.create<Peak>();
    host.connectAudioIn(0, ramp(256, 0.0f, 1.0f), false);
    host.connectAudioIn(1, ramp(256, 0.0f, 1.0f), false);
    // Frame 70 lies inside the second block and 150 inside the third. The output has to declare
    // its changes at exactly these frames, not at the block borders 64 and 128. The static state
    // declared at the start accounts for the further entry expected below.
    host.setStreaming(70, 1, true);
    host.setStreaming(150, 1, false);
    host.run(256);
    const auto changes = host.streamingChanges(2);
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes[changes.size() - 2].time, 70);
    EXPECT_TRUE(changes[changes.size() - 2].streaming);
    EXPECT_EQ(changes.back().time, 150);
    EXPECT_FALSE(changes.back().streaming);
}

TEST(SmallLevelModules, HardKneeGainAndStreaming) {
    SdkTestHost host(48000.0f, 32);
    host.create<HardKnee>();
    host.setPin(0, 0, 0.95f);
    // The gain is 1 up to and including the threshold and threshold / input above it: 0.95 / 1.9 =
    // 0.5 and 0.95 / 2.0 = 0.475. The sample equal to 0.95 tests the border, and the 0.0 has to
    // give 1 rather than a division by zero.
    host.connectAudioIn(1, std::vector<float>{0.5f, 1.9f, 0.95f, 2.0f, 0.0f, 1.0f}, true);
    host.run(32);
    const auto& out = host.audioOut(2);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 0.475f);
    EXPECT_EQ(out[4], 1.0f);
    EXPECT_FLOAT_EQ(out[5], 0.95f);
    EXPECT_TRUE(lastStreaming(host, 2));
    // A new threshold at a time stamp applies from there; a static input gives a static output.
    host.setPin(40, 0, 0.5f);
    // Frame 40 falls within the second block, frames 32 to 63, so the module has to split its work
    // there to report the right time.
    host.setStreaming(40, 1, false);
    host.run(32);
    EXPECT_FALSE(lastStreaming(host, 2));
    EXPECT_EQ(host.streamingChanges(2).back().time, 40);
}

TEST(SmallLevelModules, PeakHoldHoldsTheMinimumOverItsTime) {
    SdkTestHost host(48000.0f, 64);
    auto& module = host.create<PeakHold>();
    // 1.45 ms is 69.6 samples at 48 kHz and makes 70 slots, but the minimum covers the largest
    // power of two within them, 64. The dip at 100 therefore lasts through 163 and not through
    // 169.
    host.setPin(0, 0, 1.45f);
    std::vector<float> in(400, 1.0f);
    in[100] = 0.3f;
    host.connectAudioIn(1, in);
    host.run(400);
    EXPECT_EQ(module.hold().length(), 70);
    const auto& out = host.audioOut(2);
    for (size_t i = 0; i < 400; ++i)
        ASSERT_EQ(out[i], (i >= 100 && i < 164) ? 0.3f : 1.0f) << i;

    // A time below two slots passes the gain through.
    host.setPin(400, 0, 0.0f);
    // Samples are addressed by absolute time, so the new signal is read from index 400 on. A
    // falling ramp differs at each sample, which would reveal a delay of even one sample; a
    // constant would not.
    host.connectAudioIn(1, ramp(800, 1.0f, 0.0f));
    host.run(64);
    const auto ramped = ramp(800, 1.0f, 0.0f);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(out[400 + i], ramped[400 + i]);
}

TEST(SmallLevelModules, GaussianSmootherReachesTheInputAndContinuesAcrossTimeChanges) {
    SdkTestHost host(48000.0f, 128);
    auto& module = host.create<SmootherGausian>();
    host.setPin(0, 0, 1.45f);
    host.connectAudioIn(1, std::vector<float>(100000, 1.0f));
    host.run(1024);
    EXPECT_EQ(module.smoother().delayC(), 28);
    EXPECT_EQ(module.smoother().delayD(), 42);
    EXPECT_EQ(module.smoother().ringSize(), 128);
    const auto& out = host.audioOut(2);
    // The two delays add up to 28 + 42 = 70 samples, and two moving averages of these lengths in a
    // row span 28 + 42 - 1 = 69. A step to 1.0 at frame 0 is thus complete at index 68, while
    // index 67 still contains some of the silence before the start.
    EXPECT_LT(out[67], 1.0f);
    for (size_t i = 68; i < 1024; ++i)
        ASSERT_EQ(out[i], 1.0f) << i;
    // A new time while running: no drop to 0.
    host.setPin(1100, 0, 5.0f);
    host.run(1024);
    // This range begins before the change at frame 1100 and ends well after it. The input stays at
    // 1.0, so a smoother that restarted from an empty history would dip below 1.0 here.
    for (size_t i = 1024; i < 2048; ++i)
        ASSERT_EQ(out[i], 1.0f) << i;
}

TEST(SmallLevelModules, IntegratorAccumulatesAcrossBlocks) {
    SdkTestHost host(48000.0f, 16);
    host.create<Integrator>();
    host.connectAudioIn(0, std::vector<float>(100, 0.5f));
    // 100 is no multiple of 7, so a short block is included as well. The sum has to survive each
    // block border.
    host.run(100, 7);
    const auto& out = host.audioOut(1);
    // Multiples of 0.5 up to 50 are exact in a float, so the running sum can be compared without a
    // tolerance.
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(out[i], 0.5f * static_cast<float>(i + 1)) << i;
}

TEST(SmallLevelModules, TimeConversionsFollowTheirInputs) {
    for (bool toFactor : {true, false}) {
        SdkTestHost host(44100.0f, 64);
        if (toFactor)
            host.create<Ms2Factor>();
        else
            host.create<Factor2Ms>();
        // The values differ although the pin is declared static, so the module has to convert each
        // sample and not just repeat the first. 0.0 is included because a time or factor of zero
        // is the edge case of both conversions.
        const std::vector<float> in = {0.5f, 0.0f, 0.099f, 2.0f};
        host.connectAudioIn(0, in, false);
        host.run(64);
        EXPECT_FALSE(lastStreaming(host, 1));
        const auto& out = host.audioOut(1);
        for (size_t i = 0; i < in.size(); ++i) {
            const float expect =
                toFactor ? LevelMath::msToFactor(in[i], 44100.0f) : LevelMath::factorToMs(in[i], 44100.0f);
            EXPECT_EQ(out[i], expect) << toFactor << " " << i;
        }
        // The first run ended at frame 64, so this event lands on the first frame of the next
        // block and the output has to follow it.
        host.setStreaming(64, 0, true);
        host.run(64);
        EXPECT_TRUE(lastStreaming(host, 1));
    }
}

TEST(SmallLevelModules, ProcessingAllocatesNothing) {
    struct Case {
        std::string name;
        std::function<void(SdkTestHost&)> make;
        int inputs;       // audio inputs from pin 1 on when control, else from pin 0
        bool timeControl; // pin 0 is a time or threshold input
    };
    const Case cases[] = {
        {"Peak", [](SdkTestHost& h) { h.create<Peak>(); }, 2, false},
        {"HardKnee", [](SdkTestHost& h) { h.create<HardKnee>(); }, 1, true},
        {"PeakHold", [](SdkTestHost& h) { h.create<PeakHold>(); }, 1, true},
        {"SmootherGausian", [](SdkTestHost& h) { h.create<SmootherGausian>(); }, 1, true},
        {"Integrator", [](SdkTestHost& h) { h.create<Integrator>(); }, 1, false},
        {"Ms2Factor", [](SdkTestHost& h) { h.create<Ms2Factor>(); }, 1, false},
        {"Factor2Ms", [](SdkTestHost& h) { h.create<Factor2Ms>(); }, 1, false},
    };
    for (const Case& c : cases) {
        SdkTestHost host(48000.0f, 256);
        c.make(host);
        // Pin 0 is the control where there is one, which moves the audio inputs up by one.
        const int first = c.timeControl ? 1 : 0;
        for (int i = 0; i < c.inputs; ++i)
            host.connectAudioIn(first + i, ramp(48000, 0.2f, 0.9f));
        if (c.timeControl)
            host.setPin(0, 0, 1.45f);
        // One block runs before counting starts, so that the work done at the start of the graph
        // is not counted.
        host.run(256);
        host.setCountAllocations(true);
        // The condition on timeControl ends the loop at once for modules without a control pin.
        // The values jump up and down, 10, 50, 0, 40, 80 and so on, so rings have to grow, shrink
        // and fall to their minimum while allocations are counted.
        for (int64_t t = 1000; c.timeControl && t < 48000; t += 4000)
            host.setPin(t, 0, static_cast<float>(t % 9000) * 0.01f);
        // The first audio input alternates between streaming and static: on at 3000, off at 10000,
        // on at 17000. This takes the modules through their state changes as well as through
        // steady rendering.
        for (int64_t t = 3000; t < 48000; t += 7000)
            host.setStreaming(t, first, (t / 7000) % 2 == 0);
        host.run(48000 - 256, 100);
        EXPECT_EQ(host.allocationsDuringProcess(), 0) << c.name;
    }
}
