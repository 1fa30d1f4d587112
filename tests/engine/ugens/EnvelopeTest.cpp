// "ADSR": the legacy rate law, attack, decay, sustain hold and release timing at 44.1, 48 and
// 96 kHz, release from the present level, a new attack from the present level, the overall
// level, a streaming sustain followed and a static one re-planned, static output and sleep
// after the release, unusual time values kept finite, and no heap use while it runs.
#include "engine/ugens/EnvelopeSegments.h"
#include "engine/ugens/ug_envelope.h"
#include "tests/engine/ugens/UgenTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ugentest;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
enum Plug { kGate, kAttack, kDecay, kSustain, kRelease, kOverall, kOut };

// Seconds for a full step (0 to 10 V) at rate voltage v, legacy law.
double legacyStepSeconds(double volts) {
    return std::exp2(volts - 6.666667);
}

// The first sample at or after `from` whose value equals v exactly (-1: none).
int64_t firstAt(const RecorderUnit& r, int64_t from, int64_t to, float v) {
    for (int64_t t = from; t < to; ++t)
        if (sampleAt(r, t) == v)
            return t;
    return -1;
}

struct Adsr {
    explicit Adsr(float fs = 48000.0f) : b(u"ADSR", fs) {}
    UnitBench b;
    SignalSource* inputs[6] = {};
    RecorderUnit* out = nullptr;
    // Every input held at its value from 0 (the gate as given).
    void wire(float attack, float decay, float sustain, float release, float overall = 1.0f) {
        const float values[6] = {0.0f, attack, decay, sustain, release, overall};
        for (int p = 0; p < 6; ++p) {
            inputs[p] = &b.drive(p);
            inputs[p]->hold(0, values[p]);
        }
        out = &b.record(kOut);
    }
    SignalSource& gate() { return *inputs[kGate]; }
};
} // namespace

TEST(Envelope, LegacyRateLawTakesTheStatedTimes) {
    const struct {
        float volts;
        double seconds;
    } cases[] = {{0.0f, 0.0098}, {5.0f, 0.31}, {10.0f, 10.1}};
    for (const auto& c : cases) {
        const float inc = envelope::rateIncrement(envelope::Law::kLegacy, c.volts * 0.1f, 48000.0f);
        EXPECT_NEAR(1.0 / (inc * 48000.0), c.seconds, c.seconds * 0.02) << c.volts;
        EXPECT_NEAR(1.0 / (inc * 48000.0), legacyStepSeconds(c.volts), legacyStepSeconds(c.volts) * 1e-5);
    }
    // Unusual rates stay finite and positive.
    for (float v : {kNaN, kInf, -kInf, 1e30f, -1e30f}) {
        const float inc = envelope::rateIncrement(envelope::Law::kLegacy, v, 48000.0f);
        EXPECT_TRUE(std::isfinite(inc) && inc > 0.0f) << v;
    }
    EXPECT_EQ(envelope::rateIncrement(envelope::Law::kLegacy, kNaN, 48000.0f),
              envelope::rateIncrement(envelope::Law::kLegacy, 0.0f, 48000.0f));
}

TEST(Envelope, PhasesInOrderWithTheirTimingAtEachRate) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(fs);
        Adsr a(fs);
        a.wire(0.0f, 0.0f, 0.7f, 0.0f); // all rates 0 V: 9.8 ms per full step
        a.gate().hold(100, 0.5f).hold(6000, 0.0f);
        a.b.start();
        a.b.run(10000);
        const RecorderUnit& r = *a.out;
        const double step = legacyStepSeconds(0.0) * fs; // samples per full step
        EXPECT_EQ(sampleAt(r, 99), 0.0f);
        EXPECT_GT(sampleAt(r, 100), 0.0f); // the attack moves at the edge
        // Attack: 0 to 10 V over one full step, a straight line.
        const int64_t peak = firstAt(r, 100, 6000, 1.0f);
        EXPECT_NEAR(static_cast<double>(peak - 100), step, 2.0);
        EXPECT_NEAR(sampleAt(r, 100 + static_cast<int64_t>(step / 2)), 0.5f, 3e-3);
        // Decay: 10 V to 7 V, 0.3 of a step, then the hold exactly at 7 V.
        const int64_t sustained = firstAt(r, peak, 6000, 0.7f);
        EXPECT_NEAR(static_cast<double>(sustained - peak), 0.3 * step, 2.0);
        for (int64_t t = sustained; t < 6000; t += 97)
            ASSERT_EQ(sampleAt(r, t), 0.7f);
        // Release: from 7 V to 0 in 0.7 of a step.
        const int64_t silent = firstAt(r, 6000, 10000, 0.0f);
        EXPECT_NEAR(static_cast<double>(silent - 6000), 0.7 * step, 2.0);
        EXPECT_LT(sampleAt(r, 6000), 0.7f);
        EXPECT_EQ(sampleAt(r, 9999), 0.0f);
        // Static 0 after the release, then asleep one block later.
        EXPECT_TRUE(a.b.unit->sleeping);
        const auto seen = announcements(r);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().second, ST_ONE_OFF);
        EXPECT_NEAR(static_cast<double>(seen.back().first), static_cast<double>(silent), 1.0);
    }
}

TEST(Envelope, ReleaseAndNewAttackStartFromThePresentLevel) {
    Adsr a;
    a.wire(0.3f, 0.0f, 0.7f, 0.3f); // 3 V: about 79 ms per full step
    // Gate falls during the attack, rises again during the release.
    a.gate().hold(10, 0.5f).hold(1010, 0.0f).hold(1510, 0.5f);
    a.b.start();
    a.b.run(4000);
    const RecorderUnit& r = *a.out;
    const float inc = envelope::rateIncrement(envelope::Law::kLegacy, 0.3f, 48000.0f);
    const float reached = sampleAt(r, 1009);
    EXPECT_NEAR(reached, 1000 * inc, 1e-3);
    // The release continues from there, falling at the same rate.
    EXPECT_NEAR(sampleAt(r, 1010), reached - inc, 1e-4);
    EXPECT_NEAR(sampleAt(r, 1509), reached - 500 * inc, 1e-3);
    // The new attack rises from the present level, not from 0.
    EXPECT_NEAR(sampleAt(r, 1510), sampleAt(r, 1509) + inc, 1e-4);
    EXPECT_GT(sampleAt(r, 1600), sampleAt(r, 1509));
}

TEST(Envelope, OverallLevelScalesAndZeroGivesSilence) {
    for (float overall : {0.0f, 0.5f}) {
        Adsr a;
        a.wire(0.0f, 0.0f, 0.7f, 0.0f, overall);
        a.gate().hold(10, 0.5f);
        a.b.start();
        a.b.run(3000);
        EXPECT_EQ(sampleAt(*a.out, 2999), 0.7f * overall);
        if (overall == 0.0f) {
            for (int64_t t = 0; t < 3000; ++t)
                ASSERT_EQ(sampleAt(*a.out, t), 0.0f);
        }
        // The segments still ran: the envelope is holding at the sustain segment.
        EXPECT_EQ(static_cast<ug_adsr*>(a.b.unit)->machine.currentSegment, 1);
    }
}

TEST(Envelope, SustainStaticChangeRePlansAndStreamingSustainIsFollowed) {
    {
        Adsr a;
        a.wire(0.0f, 0.0f, 0.7f, 0.0f);
        a.gate().hold(10, 0.5f);
        a.inputs[kSustain]->hold(3000, 0.3f);
        a.b.start();
        a.b.run(5000);
        EXPECT_EQ(sampleAt(*a.out, 2999), 0.7f);
        EXPECT_EQ(sampleAt(*a.out, 4999), 0.3f);
    }
    {
        Adsr a;
        a.wire(0.0f, 0.0f, 0.7f, 0.0f);
        a.gate().hold(10, 0.5f);
        a.inputs[kSustain]->stream(2000, [](int64_t t) { return 0.5f + 0.2f * std::sin(0.01f * static_cast<float>(t)); });
        a.b.start();
        a.b.run(5000);
        for (int64_t t = 3000; t < 5000; t += 37)
            ASSERT_NEAR(sampleAt(*a.out, t), 0.5f + 0.2f * std::sin(0.01f * static_cast<float>(t)), 1e-6) << t;
        EXPECT_FALSE(a.b.unit->sleeping);
    }
}

TEST(Envelope, StreamingGateAndStreamingRatesKeepTheirTiming) {
    Adsr a;
    a.wire(0.0f, 0.0f, 0.7f, 0.0f);
    // A streaming gate: high from 100 to 3000.
    a.gate().stream(0, [](int64_t t) { return t >= 100 && t < 3000 ? 0.5f : -0.5f; });
    a.inputs[kAttack]->streamConstant(0, 0.0f);
    a.b.start();
    a.b.run(6000);
    const RecorderUnit& r = *a.out;
    const double step = legacyStepSeconds(0.0) * 48000.0;
    EXPECT_EQ(sampleAt(r, 99), 0.0f);
    const int64_t peak = firstAt(r, 100, 3000, 1.0f);
    EXPECT_NEAR(static_cast<double>(peak - 100), step, 2.0);
    EXPECT_EQ(sampleAt(r, 2999), 0.7f);
    EXPECT_NEAR(static_cast<double>(firstAt(r, 3000, 6000, 0.0f) - 3000), 0.7 * step, 2.0);
    EXPECT_FALSE(a.b.unit->sleeping); // the gate streams
}

TEST(Envelope, UnusualTimeAndLevelValuesKeepTheOutputFinite) {
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, -0.5f};
    for (float v : values) {
        SCOPED_TRACE(v);
        for (int plug : {kAttack, kDecay, kSustain, kRelease}) {
            Adsr a;
            a.wire(0.0f, 0.0f, 0.7f, 0.0f);
            a.inputs[plug]->hold(0, v);
            a.gate().hold(10, 0.5f).hold(2000, 0.0f).hold(2500, 0.5f);
            a.b.start();
            a.b.run(4000);
            for (int64_t t = 0; t < 4000; ++t)
                ASSERT_TRUE(std::isfinite(sampleAt(*a.out, t))) << plug << " at " << t;
        }
    }
}

TEST(Envelope, ResumeStartsIdleAndTakesThePresentGate) {
    Adsr a;
    a.wire(0.0f, 0.0f, 0.7f, 0.0f);
    a.gate().hold(10, 0.5f);
    a.b.start();
    a.b.run(2000);
    auto* unit = static_cast<ug_adsr*>(a.b.unit);
    EXPECT_EQ(unit->machine.currentSegment, 1);
    unit->flags |= 0x80; // a suspend request, as the voice allocation leaves it
    unit->resume();
    EXPECT_EQ(unit->machine.level, 0.0f);
    a.b.run(1000);
    // The gate is still high: a new attack from 0.
    EXPECT_EQ(sampleAt(*a.out, 2999), 0.7f);
    EXPECT_LT(sampleAt(*a.out, 2001), 0.1f);
}

TEST(Envelope, RunningNeverAllocates) {
    Adsr a;
    a.wire(0.0f, 0.1f, 0.7f, 0.05f);
    for (int64_t t = 0; t < 200000; t += 1500)
        a.gate().hold(t, (t / 1500) % 2 ? 0.0f : 0.5f);
    a.inputs[kSustain]->stream(50000, [](int64_t t) { return 0.5f + 0.1f * std::sin(0.001f * static_cast<float>(t)); });
    a.inputs[kSustain]->hold(100000, 0.4f);
    a.b.start();
    a.b.run(1024);
    int64_t allocations = -1;
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    {
        tavrix::test::ScopedAllocationCount count;
        for (int block = 0; block < 600; ++block)
            a.b.g.master->processBlock(256, ins, outs, 2, 2);
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
}

TEST(Envelope, WakesFromSleepOnTheNextNote) {
    Adsr a;
    a.wire(0.0f, 0.0f, 0.7f, 0.0f);
    a.gate().hold(100, 0.5f).hold(2000, 0.0f).hold(6000, 0.5f);
    a.b.start();
    a.b.run(5000);
    EXPECT_TRUE(a.b.unit->sleeping);
    a.b.run(4000);
    EXPECT_TRUE(a.b.unit->sleeping); // again, holding the sustain with static inputs
    EXPECT_EQ(sampleAt(*a.out, 5999), 0.0f);
    EXPECT_GT(sampleAt(*a.out, 6000), 0.0f);
    EXPECT_EQ(sampleAt(*a.out, 8999), 0.7f);
    // Announced streaming again at the new note.
    bool streamingAtNote = false;
    for (const auto& [time, state] : announcements(*a.out))
        streamingAtNote |= time == 6000 && state == ST_RUN;
    EXPECT_TRUE(streamingAtNote);
}
