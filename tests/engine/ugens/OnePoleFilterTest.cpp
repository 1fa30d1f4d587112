// "1 Pole LP" and "1 Pole HP": coefficients from the pitch (table, formula, limits and
// non-finite pitches), exact settling on a static input followed by sleep, streaming
// routines, and recovery of a state that became infinite.
#include "engine/ugens/GainCurves.h"
#include "engine/ugens/ug_filter_1pole.h"
#include "tests/engine/ugens/UgenTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ugentest;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
enum FilterPlug { kSignal, kPitch, kOut, kScale };

ug_filter_1pole* openedFilter(UnitBench& b) {
    b.start();
    return static_cast<ug_filter_1pole*>(b.unit);
}
} // namespace

TEST(OnePoleFilter, CoefficientFollowsPitchScaleAndLimits) {
    const struct {
        const char* name;
        float sampleRate;
        int16_t scale;
        float pitch;
        double expected;
    } cases[] = {
        {"5 V, 1 V/octave: 440 Hz", 48000.0f, 0, 0.5f, 0.944031},
        {"0.5 V, 1 V/kHz: 500 Hz", 48000.0f, 1, 0.05f, std::exp(-2 * M_PI * 500.0 / 48000.0)},
        {"10 V at 22.05 kHz is held to 0.495 fs", 22050.0f, 0, 1.0f, std::exp(-2 * M_PI * 0.495)},
        {"15 V, outside the table, held to 0.495 fs", 48000.0f, 0, 1.5f, std::exp(-2 * M_PI * 0.495)},
        {"-2 V, outside the table", 48000.0f, 0, -0.2f, std::exp(-2 * M_PI * 440.0 * std::pow(2.0, -7.0) / 48000.0)},
        {"a negative frequency holds (never grows)", 48000.0f, 1, -0.3f, 1.0},
        {"NaN: the lowest pitch of the table", 48000.0f, 0, kNaN, ugens::onePoleEntry(0, 48000.0f)},
        {"+infinity: held to 0.495 fs", 48000.0f, 0, kInf, std::exp(-2 * M_PI * 0.495)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitBench b(u"1 Pole LP", c.sampleRate);
        ug_filter_1pole* f = openedFilter(b);
        f->freqScale = c.scale;
        EXPECT_NEAR(f->coefficientFor(c.pitch), c.expected, 1e-6);
    }
}

TEST(OnePoleFilter, LowPassSettlesExactlyOnAStaticInputThenSleepsAndHighPassGivesZero) {
    for (const char16_t* id : {u"1 Pole LP", u"1 Pole HP"}) {
        const bool lowPass = std::u16string(id) == u"1 Pole LP";
        SCOPED_TRACE(lowPass ? "LP" : "HP");
        UnitBench b(id);
        b.drive(kSignal).hold(0, 0.0f).hold(100, 0.3f);
        b.drive(kPitch).hold(0, 0.5f);
        RecorderUnit& out = b.record(kOut);
        auto* f = openedFilter(b);
        b.run(4000);
        EXPECT_NEAR(f->coefficient, 0.944031, 1e-6);
        // A smooth approach: the first step is (1 - a) of the distance.
        EXPECT_FLOAT_EQ(sampleAt(out, 100), lowPass ? 0.3f * (1.0f - f->coefficient) : 0.3f * f->coefficient);
        EXPECT_EQ(sampleAt(out, 3999), lowPass ? 0.3f : 0.0f); // exactly
        EXPECT_EQ(f->state, 0.3f);
        EXPECT_TRUE(f->settled);
        EXPECT_TRUE(b.unit->sleeping);
        // Streaming from the first change on (the output moves on after its input stopped),
        // static once settled.
        const auto seen = announcements(out);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen.front(), (std::pair<int64_t, int>{0, ST_RUN}));
        EXPECT_EQ(seen.back().second, ST_ONE_OFF);
        EXPECT_GT(seen.back().first, 164);
    }
}

TEST(OnePoleFilter, StartsSettledOnItsInput) {
    UnitBench b(u"1 Pole LP");
    b.drive(kSignal).hold(0, 0.25f);
    RecorderUnit& out = b.record(kOut);
    b.start();
    b.run(300);
    EXPECT_EQ(sampleAt(out, 0), 0.25f);
    EXPECT_EQ(sampleAt(out, 299), 0.25f);
    EXPECT_TRUE(b.unit->sleeping);
}

TEST(OnePoleFilter, StreamingSignalAndPitch) {
    auto signal = [](int64_t t) { return (t / 50) % 2 ? 0.4f : -0.4f; };
    auto pitch = [](int64_t t) { return t < 500 ? 0.5f : 0.8f; };
    for (bool streamPitch : {false, true}) {
        SCOPED_TRACE(streamPitch ? "streaming pitch" : "static pitch");
        UnitBench b(u"1 Pole HP");
        b.drive(kSignal).stream(0, signal);
        if (streamPitch)
            b.drive(kPitch).stream(0, pitch);
        else
            b.drive(kPitch).hold(0, 0.5f);
        RecorderUnit& out = b.record(kOut);
        auto* f = openedFilter(b);
        b.run(1000);
        // The same recursion by hand.
        float y = 0.0f; // a signal streaming from the start is not taken as the start state
        for (int64_t t = 0; t < 1000; ++t) {
            const float a = f->coefficientFor(streamPitch ? pitch(t) : 0.5f);
            y = (y - signal(t)) * a + signal(t);
            ASSERT_FLOAT_EQ(sampleAt(out, t), signal(t) - y) << t;
        }
        EXPECT_FALSE(b.unit->sleeping);
    }
}

TEST(OnePoleFilter, AStateThatBecameInfiniteIsResetWithin51ProcessCalls) {
    // One process call per 64-sample block. The first check comes within 64 calls (the
    // counter starts at the low six bits of the handle), then one every 51 calls.
    UnitBench b(u"1 Pole LP", 48000.0f, 64);
    auto* f = static_cast<ug_filter_1pole*>(b.unit);
    b.drive(kSignal).stream(0, [](int64_t t) { return t == 64 * 70 + 5 ? kInf : 0.1f; });
    b.drive(kPitch).hold(0, 0.9f);
    RecorderUnit& out = b.record(kOut);
    b.start();
    b.run(64 * 71);
    EXPECT_FALSE(std::isfinite(sampleAt(out, 64 * 71 - 1)));
    EXPECT_FALSE(std::isfinite(f->state));
    int calls = 0;
    while (!std::isfinite(f->state) && calls < 60) {
        b.run(64);
        ++calls;
    }
    EXPECT_LE(calls, 51);
    b.run(64);
    EXPECT_NEAR(sampleAt(out, 64 * (72 + calls) - 1), 0.1f, 1e-4f);
}
