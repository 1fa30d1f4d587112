// SmartAudioPin's routines against their closed forms (static, linear, adaptive, cubic,
// pulse), the exact sample at which the output turns static, independence from where the
// block is split, and ValueRamp.
#include "sdk/MpBase.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using tavrix::test::SdkTestHost;

// Drives a SmartAudioPin through a small test module and compares its output and its
// streaming/static reports with values worked out here. The table test sends a value and a way of
// setting it to SmartModule at one sample time; onSetPins picks the pin call and the module's
// render produces the audio. The free function render runs one case in a fresh host, so a case can
// be repeated with other span sizes and compared. Two further tests keep one host over several
// changes, because adaptive rates and redirected glides depend on what came before, and the last
// steps ValueRamp without a host.
enum How { Smoothed = 0, Immediate = 1, Pulse = 2 };

// 0 float in (the value), 1 int in (how to set it), 2 the smart output.
class SmartModule : public MpBase2 {
public:
    SmartModule() {
        // The tests address pins by the order of these calls, so a reordering must be carried into
        // their setPin, audioOut and streamingChanges indices.
        addPin(value);
        addPin(how);
        addPin(out);
        setSubProcess(&SmartModule::render);
    }
    void onSetPins() override {
        // A change of how alone does nothing: it is read when a new value arrives, so it has to be
        // set no later than the value it belongs to.
        if (!value.isUpdated())
            return;
        switch (how.getValue()) {
        case Smoothed:
            out.setValueSmoothed(value.getValue());
            break;
        case Immediate:
            out.setValueImmediate(value.getValue());
            break;
        case Pulse:
            out.resetValue(value.getValue());
            break;
        }
    }
    void render(int n) { out.subProcess(getBlockPosition(), n); }

    FloatInPin value;
    IntInPin how;
    SmartAudioPin out;
};

struct Change {
    int64_t time;
    bool streaming;
    // Lets whole vectors of changes be compared at once, so a missing, extra or shifted change
    // fails the test.
    bool operator==(const Change&) const = default;
};

struct SmartCase {
    const char* name;
    int how;
    int32_t mode;
    // In samples; the length of a glide, or the time a pulse holds its value.
    double transition;
    // The target, or the height of a pulse. The table uses values that are exact in binary, so
    // comparing this float with a double is exact too.
    float x;
    // Sample time at which both input pins are set; k counts from here.
    int64_t p;
    // The closed form: the output k samples after p (from 0).
    std::function<double(int64_t k)> expected;
    std::vector<Change> changes; // after the graph start's (streaming, then static at 0)
};

// Sample p already carries the first step, so the target is reached at k = t - 1, not t. With x =
// -0.75 and t = 8, k = 0 gives -0.09375, k = 3 gives -0.375 and k = 7 gives -0.75. From there on x
// itself is returned, free of rounding, so the test can tell when to demand an exact landing.
double linear(double x, double t, int64_t k) {
    return k >= static_cast<int64_t>(t) - 1 ? x : x * (k + 1) / t;
}
double cubic(double x, double t, int64_t k) {
    if (k >= static_cast<int64_t>(t) - 1)
        return x;
    // The share of the glide covered, counted like the linear one. For x = 0.5 and t = 2, k = 0
    // gives u = 0.5 and a factor of 0.75 - 0.25 = 0.5, hence 0.25.
    const double u = (k + 1) / t;
    return x * (3 * u * u - 2 * u * u * u);
}

// A glide streams from p and turns static on its last step, p + transition - 1: 10 + 4 - 1 = 13. A
// pulse holds for the full length and drops one sample later, 50 + 40 = 90, and reports static at
// both ends. With blocks of 64, the cases starting at 60, 61 and 62 run across the boundary at 64.
const SmartCase smartCases[] = {
    {"linear 0 -> 1 at rate 0.25: 0.25, 0.5, 0.75, 1, static at the fourth sample",
     Smoothed,
     SmartAudioPin::Linear,
     4,
     1.0f,
     10,
     [](int64_t k) { return linear(1.0, 4, k); },
     {{10, true}, {13, false}}},
    {"linear across a block boundary",
     Smoothed,
     SmartAudioPin::Linear,
     8,
     -0.75f,
     60,
     [](int64_t k) { return linear(-0.75, 8, k); },
     {{60, true}, {67, false}}},
    {"linear with the default length of 40",
     Smoothed,
     SmartAudioPin::Linear,
     40,
     1.0f,
     5,
     [](int64_t k) { return linear(1.0, 40, k); },
     {{5, true}, {44, false}}},
    {"cubic S-curve over 40 samples",
     Smoothed,
     SmartAudioPin::Cubic,
     40,
     1.0f,
     100,
     [](int64_t k) { return cubic(1.0, 40, k); },
     {{100, true}, {139, false}}},
    {"cubic over 7 samples across a block boundary",
     Smoothed,
     SmartAudioPin::Cubic,
     7,
     -2.0f,
     61,
     [](int64_t k) { return cubic(-2.0, 7, k); },
     {{61, true}, {67, false}}},
    {"cubic over 2 samples",
     Smoothed,
     SmartAudioPin::Cubic,
     2,
     0.5f,
     20,
     [](int64_t k) { return cubic(0.5, 2, k); },
     {{20, true}, {21, false}}},
    {"cubic over 1 sample lands at once",
     Smoothed,
     SmartAudioPin::Cubic,
     1,
     0.5f,
     20,
     [](int64_t k) { return 0.5; },
     {{20, true}, {20, false}}},
    {"pulse of 40 samples, then 0",
     Pulse,
     SmartAudioPin::Linear,
     40,
     1.0f,
     50,
     [](int64_t k) { return k < 40 ? 1.0 : 0.0; },
     {{50, false}, {90, false}}},
    {"pulse of 5 samples across a block boundary",
     Pulse,
     SmartAudioPin::Linear,
     5,
     0.5f,
     62,
     [](int64_t k) { return k < 5 ? 0.5 : 0.0; },
     {{62, false}, {67, false}}},
    {"immediate step",
     Immediate,
     SmartAudioPin::Linear,
     40,
     0.25f,
     33,
     [](int64_t) { return 0.25; },
     {{33, false}}},
    {"smoothed before the first render jumps at once",
     Smoothed,
     SmartAudioPin::Linear,
     40,
     0.75f,
     0,
     [](int64_t) { return 0.75; },
     {}},
};

// Holds its own copies, because the host that rendered them is gone once render returns.
struct Rendered {
    std::vector<float> out;
    std::vector<Change> changes;
};

Rendered render(const SmartCase& c, int32_t spanSize) {
    SdkTestHost host(48000.0f, 64);
    auto& module = host.create<SmartModule>();
    module.out.setTransitionSamples(c.transition);
    host.open();
    // Both pins change at the same sample, so onSetPins finds the matching how when it sees the
    // new value.
    host.setPin(c.p, 1, static_cast<int32_t>(c.how));
    host.setPin(c.p, 0, c.x);
    // The mode is chosen before the change, as a module does in onSetPins.
    if (c.mode != SmartAudioPin::Linear)
        module.out.setSmoothingMode(c.mode);
    // Set again after the mode, so that the case's length is the last setting made before the run.
    module.out.setTransitionSamples(c.transition);
    // Five blocks of 64; the latest expected change, at 139, leaves a long static stretch to check
    // as well.
    host.run(320, spanSize);
    Rendered r{host.audioOut(2), {}};
    for (const auto& change : host.streamingChanges(2))
        r.changes.push_back({change.time, change.streaming});
    return r;
}

TEST(SdkPinSmartAudio, RoutinesFollowTheirClosedFormsAndTurnStaticAtTheExactSample) {
    for (const auto& c : smartCases) {
        const auto whole = render(c, 0);
        ASSERT_EQ(whole.out.size(), 320u) << c.name;
        for (int64_t t = 0; t < 320; ++t) {
            const double expected = t < c.p ? 0.0 : c.expected(t - c.p);
            ASSERT_NEAR(whole.out[static_cast<size_t>(t)], expected, 1e-6) << c.name << " at " << t;
            // Being within the tolerance is not enough once a glide has landed: the output must be
            // the target itself. A pulse is left out because its x is a height it leaves again.
            if (t >= c.p && c.expected(t - c.p) == c.x && c.how != Pulse) {
                ASSERT_EQ(whole.out[static_cast<size_t>(t)], c.x) << c.name << " lands exactly, at " << t;
            }
        }
        // The graph start reports streaming and then static at sample 0. A smoothed value set at 0
        // adds nothing to these two, which is why that case lists no changes.
        std::vector<Change> changes = {{0, true}, {0, false}};
        changes.insert(changes.end(), c.changes.begin(), c.changes.end());
        EXPECT_EQ(whole.changes, changes) << c.name;

        // Where the block is split changes nothing.
        for (int32_t span : {1, 7, 16}) {
            const auto split = render(c, span);
            // Compared without a tolerance: a split may not even alter the rounding of a sample.
            EXPECT_EQ(split.out, whole.out) << c.name << " in spans of " << span;
            EXPECT_EQ(split.changes, whole.changes) << c.name << " in spans of " << span;
        }
    }
}

TEST(SdkPinSmartAudio, AdaptiveGlidesSpeedUpForRapidChangesAndSlowDownForIsolatedOnes) {
    SdkTestHost host(48000.0f, 64);
    auto& module = host.create<SmartModule>();
    host.open();
    module.out.setSmoothingMode(SmartAudioPin::Adaptive);
    const double fs = 48000.0;
    // The rate is the share of a glide covered per sample, so this start value means 48000 / 66.67
    // = 720 samples, or 15 ms.
    double rate = 66.66666666666667 / fs;
    EXPECT_DOUBLE_EQ(module.out.getRate(), rate);
    host.run(64); // past the first render, so changes glide

    // Isolated changes (each glide has ended before the next): 0.9 per change, down to the
    // minimum rate (50 ms).
    float x = 0.0f;
    for (int i = 0; i < 16; ++i) {
        x = x == 0.0f ? 1.0f : 0.0f;
        const int64_t p = host.now() + 10;
        host.setPin(p, 0, x);
        // The limit is tested before the step, so the last step may pass it. From 66.67 the
        // twelfth change gives about 18.83, below 20, and the remaining four changes leave it
        // there.
        if (rate > 20.0 / fs)
            rate *= 0.9;
        const double start = x == 1.0f ? 0.0 : 1.0;
        // The slowest glide takes about 48000 / 18.83 = 2549 samples, so it has ended well within
        // this run and the next change counts as isolated.
        host.run(4000);
        EXPECT_DOUBLE_EQ(module.out.getRate(), rate) << i;
        // The glide is linear at that rate from its first sample on.
        const auto& out = host.audioOut(2);
        // The index is absolute, counted from the start of the host's run, hence p + k.
        for (int64_t k = 0; k < 20; ++k)
            ASSERT_NEAR(out[static_cast<size_t>(p + k)], start + (k + 1) * (x - start) * rate, 1e-6)
                << i << " " << k;
        EXPECT_EQ(out.back(), x) << i;
    }
    EXPECT_LE(module.out.getRate(), 20.0 / fs);
    EXPECT_GT(module.out.getRate(), 20.0 / fs * 0.9);

    // Rapid changes (each while a glide runs): 1.05 per change, up to the maximum (1 ms).
    for (int i = 0; i < 120; ++i) {
        // Each run is 3 samples long while even the fastest glide needs more than 45, so from the
        // second change on a glide is still under way.
        host.setPin(host.now() + 1, 0, static_cast<float>(i % 2 == 0 ? 0.25 : 0.75));
        if (i == 0) {
            if (rate > 20.0 / fs) // no glide runs yet: this one is isolated
                rate *= 0.9;
        } else if (rate < 1000.0 / fs) {
            // Starting from about 18.83, 82 steps are needed to pass 1000, ending near 1029; the
            // rest of the 120 changes show that the rate then stays put.
            rate *= 1.05;
        }
        host.run(3);
        ASSERT_DOUBLE_EQ(module.out.getRate(), rate) << i;
    }
    EXPECT_GE(module.out.getRate(), 1000.0 / fs);
    EXPECT_LT(module.out.getRate(), 1000.0 / fs * 1.05);
}

TEST(SdkPinSmartAudio, ASmoothedValueEqualToTheCurrentOneTurnsStaticAtOnce) {
    SdkTestHost host(48000.0f, 64);
    auto& module = host.create<SmartModule>();
    // A step of 1/16 is exact in binary, so four steps give exactly 0.25 and the redirect meets an
    // equal value.
    module.out.setTransitionSamples(16);
    host.setPin(10, 0, 1.0f);  // glide towards 1
    host.setPin(14, 0, 0.25f); // redirect mid-glide: from the current value
    host.run(128);
    const auto& out = host.audioOut(2);
    // At 14 the glide had covered 4 of 16 steps towards 1: current 0.25.
    EXPECT_NEAR(out[13], 0.25f, 1e-7);
    EXPECT_EQ(out[14], 0.25f); // the new target equals the current value: static right there
    EXPECT_EQ(out[127], 0.25f);
    const auto changes = host.streamingChanges(2);
    // Two from the graph start, then one for the glide and one for its end; the redirect at 14
    // adds no streaming report of its own.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[2].time, 10);
    EXPECT_TRUE(changes[2].streaming);
    EXPECT_EQ(changes[3].time, 14);
    EXPECT_FALSE(changes[3].streaming);
    EXPECT_EQ(module.out.getCurrentValue(), 0.25);
}

TEST(SdkPinSmartAudio, ValueRampStepsToItsTarget) {
    struct Case {
        double from, to, duration;
        std::vector<float> steps;
    };
    const Case cases[] = {
        {0.0, 1.0, 4, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}},
        {1.0, -1.0, 2, {0.0f, -1.0f, -1.0f}},
        {0.5, 0.5, 3, {0.5f, 0.5f}},
        {0.0, 2.0, 0.25, {2.0f, 2.0f}}, // durations below 1 count as 1
    };
    for (const auto& c : cases) {
        ValueRamp ramp;
        ramp.setDuration(c.duration);
        ramp.reset(c.from);
        ramp.setTarget(c.to);
        std::vector<float> steps;
        // The lists run past the arrival, so they also show that further calls keep returning the
        // target.
        for (size_t i = 0; i < c.steps.size(); ++i)
            steps.push_back(ramp.next());
        EXPECT_EQ(steps, c.steps) << c.from << " -> " << c.to;
        EXPECT_EQ(ramp.increment, 0.0);
    }
    ValueRamp ramp;
    ramp.setDuration(4);
    ramp.reset(0);
    ramp.setTarget(1);
    ramp.next();
    // After one step current is 0.25. The jump moves it to 1 and clears the increment, but keeps
    // the rate of 1 / 4.
    ramp.jumpToTarget();
    EXPECT_EQ(ramp.current, 1.0);
    EXPECT_EQ(ramp.increment, 0.0);
    EXPECT_EQ(ramp.rate, 0.25);
    ramp.setDuration(4); // unchanged: rate stays
    EXPECT_EQ(ramp.rate, 0.25);
}

} // namespace
