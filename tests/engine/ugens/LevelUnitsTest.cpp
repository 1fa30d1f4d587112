// The level tools: Comparator, Rectifier, Sample and Hold, Peak Follower and Monostable,
// with their inputs static, changing once or streaming, and their sleep and wake.
#include "engine/ugens/ug_level.h"
#include "tests/engine/ugens/UgenTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ugentest;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Rises from -0.5 and crosses zero at sample 500, where 0.001f * 500 rounds to exactly 0.5 and the
// sum is exactly 0. The Comparator row relies on that exact zero to tell "above" from "equal".
float ramp(int64_t t) {
    return -0.5f + 0.001f * static_cast<float>(t);
}
} // namespace

// ---- Comparator --------------------------------------------------------------------------------

TEST(Comparator, GivesTheHighLevelOnlyWhenAIsAboveB) {
    // Levels are in volts on their pins but the output is in units of 10 V, so the default 5 V and
    // -5 V appear as 0.5 and -0.5. The comparison is strict, so equal inputs and a NaN, which is
    // above nothing, both give the low level.
    enum { kA, kB, kOut, kHiVal, kLoVal };
    const UnitCase cases[] = {
        {"equal inputs give the low level (defaults: 8 V, 5 V / -5 V)", {}, {{0, -0.5f}, {999, -0.5f}}, {{0, 1}}, true},
        {"A above B", {{kA, {hold(0, 0.6f)}}, {kB, {hold(0, 0.3f)}}}, {{0, 0.5f}}, {{0, 1}}, true},
        {"A streams across a static B",
         {{kA, {stream(0, ramp)}}, {kB, {hold(0, 0.0f)}}},
         {{499, -0.5f}, {500, -0.5f}, {501, 0.5f}}, // ramp(500) is 0: not above
         {{0, 2}},
         false},
        {"B streams", {{kA, {hold(0, 0.0f)}}, {kB, {stream(0, ramp)}}}, {{100, 0.5f}, {600, -0.5f}}, {{0, 2}}, false},
        {"both stream", {{kA, {stream(0, ramp)}}, {kB, {streamConstant(0, 0.25f)}}}, {{700, -0.5f}, {800, 0.5f}},
         {{0, 2}}, false},
        {"a NaN input gives the low level", {{kA, {hold(0, kNaN)}}, {kB, {hold(0, 0.0f)}}}, {{0, -0.5f}}, {{0, 1}}, true},
    };
    for (const auto& c : cases)
        runUnitCase(u"Comparator", kOut, c);
}

TEST(Comparator, AChangeOfAnOutputLevelAloneReachesTheReceivers) {
    UnitBench b(u"Comparator");
    b.drive(0).hold(0, 0.6f);
    b.drive(1).hold(0, 0.3f);
    auto* levels = b.g.add<RecorderUnit>();
    // The recorder serves as a sender here: its float output drives the high level, plug 3. A
    // stays above B throughout, so the low level of -2 V would show up as -0.2 if the wrong one
    // were chosen.
    b.g.connect(levels->plugs[RecorderUnit::kFloatOut], b.unit->plugs[3]);
    b.setDefault(4, u"-2");
    RecorderUnit& out = b.record(2);
    b.start();
    // The member is set before the call because transmitCurrentValue sends what it holds at that
    // moment. 2 V on the pin becomes 0.2 at the output.
    levels->floatOut = 2.0f;
    levels->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(0);
    b.run(640);
    EXPECT_TRUE(b.unit->sleeping);
    EXPECT_FLOAT_EQ(sampleAt(out, 639), 0.2f);
    levels->floatOut = 7.0f;
    // Sample 700 lies in the second run (640 to 1279) and the unit is asleep by then, so the level
    // event alone must wake it. A and B send nothing new.
    levels->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(700);
    b.run(640);
    EXPECT_FLOAT_EQ(sampleAt(out, 699), 0.2f);
    EXPECT_FLOAT_EQ(sampleAt(out, 700), 0.7f);
    EXPECT_EQ(announcements(out), (std::vector<std::pair<int64_t, int>>{{0, 1}, {700, 1}}));
    EXPECT_TRUE(b.unit->sleeping);
}

// ---- Rectifier ---------------------------------------------------------------------------------

TEST(Rectifier, ClearsTheSignBit) {
    const UnitCase cases[] = {
        {"static negative", {{0, {hold(0, -0.3f)}}}, {{0, 0.3f}, {999, 0.3f}}, {{0, 1}}, true},
        {"negative zero", {{0, {hold(0, -0.0f)}}}, {{0, 0.0f}}, {{0, 1}}, true},
        {"streaming", {{0, {stream(0, ramp)}}}, {{100, std::fabs(ramp(100))}, {900, ramp(900)}}, {{0, 2}}, false},
        {"streaming, then a one-off", {{0, {stream(0, ramp), hold(300, -0.7f)}}}, {{299, std::fabs(ramp(299))}, {300, 0.7f}},
         {{0, 2}, {300, 1}}, true},
    };
    for (const auto& c : cases)
        runUnitCase(u"Rectifier", 1, c);
    // 0.0f == -0.0f is true, so the "negative zero" row above would also pass if the sign bit
    // survived. Only signbit can tell the two apart.
    UnitBench b(u"Rectifier");
    b.drive(0).hold(0, -0.0f);
    RecorderUnit& out = b.record(1);
    b.start();
    b.run(64);
    EXPECT_FALSE(std::signbit(sampleAt(out, 10)));
}

// ---- Sample and Hold -----------------------------------------------------------------------------

TEST(SampleAndHold, SamplesOnRisingEdgesThroughZeroOnly) {
    // Hold must have been low before a rise can count, which is why the other rows start it at 0
    // or -0.5. In the second row the fall at 600 announces the output again though it still holds
    // ramp(300), about -0.2. The streaming Hold rises at 100, 300, 500 and so on, so the audio
    // step at 500 is sampled at once.
    enum { kAudio, kHold, kOut };
    const UnitCase cases[] = {
        {"Hold starts high: nothing sampled", {{kAudio, {stream(0, ramp)}}}, {{0, 0.0f}, {999, 0.0f}}, {{0, 1}}, false},
        {"a rise samples, a fall and staying high do not",
         {{kAudio, {stream(0, ramp)}}, {kHold, {hold(0, 0.0f), hold(300, 0.5f), hold(600, -0.1f), hold(700, 0.2f)}}},
         {{299, 0.0f}, {300, ramp(300)}, {650, ramp(300)}, {700, ramp(700)}, {999, ramp(700)}},
         {{0, 1}, {300, 1}, {600, 1}, {700, 1}},
         false},
        {"a streaming Hold samples on each rise",
         {{kAudio, {hold(0, 0.25f), hold(500, 0.75f)}},
          {kHold, {stream(0, [](int64_t t) { return (t / 100) % 2 ? 0.5f : -0.5f; })}}},
         {{99, 0.0f}, {100, 0.25f}, {350, 0.25f}, {499, 0.25f}, {500, 0.75f}, {700, 0.75f}},
         {{0, 2}},
         false},
        {"a NaN Hold counts as high", {{kAudio, {hold(0, 0.3f)}}, {kHold, {hold(0, 0.0f), hold(200, kNaN)}}},
         {{199, 0.0f}, {200, 0.3f}}, {{0, 1}, {200, 1}}, true},
    };
    for (const auto& c : cases)
        runUnitCase(u"Sample and Hold", kOut, c);
}

// ---- Peak Follower -------------------------------------------------------------------------------

TEST(PeakFollower, CoefficientsFollowTheRatePins) {
    // The values fit exp(-100 / (pin * rate)): a pin of 0.5 gives exp(-100 / 24000) = 0.995842. An
    // infinite pin makes the exponent 0 and the coefficient 1, and NaN is treated like the
    // smallest pin value.
    EXPECT_NEAR(ug_peak_det::coefficient(0.5f, 48000.0f), 0.995842, 1e-6);
    EXPECT_NEAR(ug_peak_det::coefficient(0.0f, 48000.0f), std::exp(-100.0 / 4.8), 1e-12); // held at 0.0001
    EXPECT_EQ(ug_peak_det::coefficient(kNaN, 48000.0f), ug_peak_det::coefficient(0.0f, 48000.0f));
    EXPECT_EQ(ug_peak_det::coefficient(kInf, 48000.0f), 1.0);
}

TEST(PeakFollower, ConvergesOnAStaticInputThenSleepsAndFollowsAStreamingOne) {
    enum { kIn, kAttack, kDecay, kOut };
    const auto settleTime = [] {
        // With the default decay (7 V) a fall from 0.5 to 0.1 settles well within 6000 samples.
        return 6000;
    };
    const UnitCase cases[] = {
        {"rises to a static level, settles exactly, sleeps",
         {{kIn, {hold(0, -0.5f)}}, {kAttack, {hold(0, 0.01f)}}},
         {{5999, 0.5f}},
         {},
         true},
        {"a NaN in the input is forgotten",
         {{kIn, {stream(0, [](int64_t t) { return t == 10 ? kNaN : 0.25f; }), hold(200, 0.25f)}}, {kAttack, {hold(0, 0.01f)}}},
         {{5999, 0.25f}},
         {},
         true},
    };
    // These rows do not go through runUnitCase: the exact moment of settling is not fixed, so
    // their empty announcement lists are not compared and only the first and last states are
    // checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitBench b(u"Peak Follower");
        for (const auto& in : c.inputs)
            b.drive(in.plug).steps = in.steps;
        RecorderUnit& out = b.record(kOut);
        b.start();
        b.run(settleTime());
        // The comparison is exact, so the follower must land on the target and not merely creep
        // towards it. The input of -0.5 settles at 0.5 because the magnitude is followed, and one
        // NaN must not stay in the state.
        for (const auto& e : c.expected)
            EXPECT_EQ(sampleAt(out, e.time), e.value);
        EXPECT_TRUE(b.unit->sleeping);
        const auto seen = announcements(out);
        // Stops the test if there are fewer than two entries, since front and back would then be
        // the same entry or not exist at all.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front().second, ST_RUN);
        EXPECT_EQ(seen.back().second, ST_ONE_OFF); // static once settled
    }

    // Streaming: up with the attack, down with the decay.
    UnitBench b(u"Peak Follower");
    b.drive(kIn).stream(0, [](int64_t t) { return t < 500 ? 0.8f : 0.0f; });
    b.drive(kAttack).hold(0, 0.1f);
    b.drive(kDecay).hold(0, 0.5f);
    RecorderUnit& out = b.record(kOut);
    b.start();
    b.run(1000);
    // The expected curve is a one-pole filter starting from 0: after n samples of 0.8 it stands at
    // 0.8 * (1 - a^n). Sample 0 already includes one step, so sample 499 has n = 500, about
    // 0.79998.
    const double a = ug_peak_det::coefficient(0.1f, 48000.0f);
    const double d = ug_peak_det::coefficient(0.5f, 48000.0f);
    EXPECT_NEAR(sampleAt(out, 0), 0.8 * (1 - a), 1e-6);
    const double at499 = 0.8 * (1 - std::pow(a, 500));
    EXPECT_NEAR(sampleAt(out, 499), at499, 1e-5);
    // The decay starts from the level reached, not from 0.8, and also runs for 500 steps: d^500 is
    // about 0.1245, which leaves about 0.0996 at sample 999.
    EXPECT_NEAR(sampleAt(out, 999), at499 * std::pow(d, 500), 1e-5);
    EXPECT_FALSE(b.unit->sleeping);
}

// ---- Monostable ----------------------------------------------------------------------------------

TEST(Monostable, GivesOneNonRetriggerablePulsePerRisingEdge) {
    // The end of a pulse is exclusive: a rise at 100 with 750 samples is high up to 849 and low at
    // 850. A rise at 300 that restarted the pulse would hold it until 1050. In the hysteresis row
    // the dip to 2.5 V does not count as a fall, so the return to 3.4 V at 950 starts nothing.
    enum { kIn, kLength, kOut };
    const float len = 0.015625f; // 1/64 ds (exact in binary): 750 samples at 48 kHz
    const UnitCase cases[] = {
        {"a rise gives a pulse of the set length",
         {{kIn, {hold(0, 0.0f), hold(100, 0.5f)}}, {kLength, {hold(0, len)}}},
         {{99, 0.0f}, {100, 0.5f}, {849, 0.5f}, {850, 0.0f}, {999, 0.0f}},
         {{0, 1}, {100, 1}, {850, 1}},
         true},
        {"rises during the pulse are ignored",
         {{kIn, {hold(0, 0.0f), hold(100, 0.5f), hold(200, 0.0f), hold(300, 0.5f)}}, {kLength, {hold(0, len)}}},
         {{300, 0.5f}, {849, 0.5f}, {850, 0.0f}, {999, 0.0f}},
         {{0, 1}, {100, 1}, {850, 1}},
         true},
        {"a length of 0 still gives one sample",
         {{kIn, {hold(0, 0.0f), hold(100, 0.5f)}}, {kLength, {hold(0, 0.0f)}}},
         {{100, 0.5f}, {101, 0.0f}},
         {{0, 1}, {100, 1}, {101, 1}},
         true},
        {"a NaN length gives one sample too",
         {{kIn, {hold(0, 0.0f), hold(100, 0.5f)}}, {kLength, {hold(0, kNaN)}}},
         {{100, 0.5f}, {101, 0.0f}},
         {{0, 1}, {100, 1}, {101, 1}},
         true},
        {"hysteresis: 2.5 V does not rise, 3.4 V does, 2.5 V is still high",
         {{kIn, {hold(0, 0.25f), hold(100, 0.34f), hold(900, 0.25f), hold(950, 0.34f)}}, {kLength, {hold(0, len)}}},
         {{99, 0.0f}, {100, 0.5f}, {950, 0.0f}},
         {{0, 1}, {100, 1}, {850, 1}},
         true},
        {"a streaming square wave",
         {{kIn, {stream(0, [](int64_t t) { return t % 400 < 200 ? 0.0f : 0.5f; })}}, {kLength, {hold(0, 0.001f)}}},
         {{199, 0.0f}, {200, 0.5f}, {247, 0.5f}, {248, 0.0f}, {600, 0.5f}, {648, 0.0f}},
         {{0, 1}, {200, 1}, {248, 1}, {600, 1}, {648, 1}, {1000, 1}, {1048, 1}, {1400, 1}, {1448, 1}},
         false},
    };
    // The longer run is for the square wave, whose 48-sample pulses start every 400 samples from
    // 200. Its last announcement is at 1400 + 48 = 1448.
    for (const auto& c : cases)
        runUnitCase(u"Monostable", kOut, c, 1500);
}

TEST(Monostable, APulseLongerThanABlockEndsOnTimeAfterTheUnitSlept) {
    UnitBench b(u"Monostable");
    b.drive(0).hold(0, 0.0f).hold(100, 0.5f);
    b.drive(1).hold(0, 0.05f); // 50 ms: 2400 samples
    RecorderUnit& out = b.record(2);
    b.start();
    // The pulse runs from 100 to 2500, so it is still high when this run ends at 999. No input
    // event comes after 100, so the unit has to end the pulse by itself.
    b.run(1000);
    EXPECT_FLOAT_EQ(sampleAt(out, 999), 0.5f);
    b.run(2000);
    EXPECT_FLOAT_EQ(sampleAt(out, 2499), 0.5f);
    EXPECT_FLOAT_EQ(sampleAt(out, 2500), 0.0f);
    EXPECT_FLOAT_EQ(sampleAt(out, 2999), 0.0f);
    EXPECT_TRUE(b.unit->sleeping);
}

TEST(Monostable, AnInfiniteLengthHoldsThePulseWithoutOverflowing) {
    UnitBench b(u"Monostable");
    b.drive(0).hold(0, 0.0f).hold(100, 0.5f);
    b.drive(1).hold(0, kInf);
    RecorderUnit& out = b.record(2);
    b.start();
    b.run(2000);
    EXPECT_FLOAT_EQ(sampleAt(out, 1999), 0.5f);
    // Converting an infinite float to an integer is undefined in C++, so the length must be
    // bounded before the end time is formed. 2^40 samples is about 265 days at 48 kHz, and a sum
    // that wrapped to a negative number would fail this check. Staying below kNoPulse keeps a
    // running pulse distinct from that value.
    auto* unit = static_cast<ug_monostable*>(b.unit);
    EXPECT_GT(unit->pulseEnd, int64_t{1} << 40);
    EXPECT_LT(unit->pulseEnd, ug_monostable::kNoPulse);
}
