// The two-input arithmetic units: formulas, the routine per combination of streaming and
// static inputs, neutral values (static 0 and 1.0) turned into constant or copy routines,
// and sleeping once the output is constant.
#include "engine/ugens/ug_math.h"
#include "tests/engine/ugens/UgenTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ugentest;

namespace {
// Positions in the unit's plugs array, so the order must match the order of its pins.
enum MathPlug { kIn1, kIn2, kOut };
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rises from -0.5 at sample 0 through about 0 at 500 to 0.499 at 999, so the tests see both signs
// of a signal.
float ramp(int64_t t) {
    return -0.5f + 0.001f * static_cast<float>(t);
}
// Cycles through 0.30 to 0.36 every 7 samples. It stays clear of 0, which lets it serve as a
// divisor and as a quantiser step.
float wobble(int64_t t) {
    return 0.3f + 0.01f * static_cast<float>(t % 7);
}
} // namespace

TEST(Divide, DividesVoltsForEveryCombinationOfStreamStates) {
    const UnitCase cases[] = {
        {"static", {{kIn1, {hold(0, 0.8f)}}, {kIn2, {hold(0, 0.4f)}}}, {{0, 0.8f * 0.1f / 0.4f}, {999, 0.8f * 0.1f / 0.4f}},
         {{0, 1}}, true},
        {"by a static 0: infinity, no guard", {{kIn1, {hold(0, 0.5f)}}, {kIn2, {hold(0, 0.0f)}}}, {{0, kInf}}, {{0, 1}}, true},
        {"first streams", {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, 0.5f)}}},
         {{0, ramp(0) * 0.1f / 0.5f}, {777, ramp(777) * 0.1f / 0.5f}}, {{0, 2}}, false},
        {"second streams", {{kIn1, {hold(0, 0.5f)}}, {kIn2, {stream(0, wobble)}}},
         {{3, 0.5f * 0.1f / wobble(3)}, {801, 0.5f * 0.1f / wobble(801)}}, {{0, 2}}, false},
        {"both stream", {{kIn1, {stream(0, ramp)}}, {kIn2, {stream(0, wobble)}}},
         {{5, ramp(5) * 0.1f / wobble(5)}, {900, ramp(900) * 0.1f / wobble(900)}}, {{0, 2}}, false},
        {"streaming stops: one-off, then asleep", {{kIn1, {stream(0, ramp), hold(400, 0.2f)}}, {kIn2, {hold(0, 0.5f)}}},
         {{399, ramp(399) * 0.1f / 0.5f}, {400, 0.2f * 0.1f / 0.5f}, {999, 0.2f * 0.1f / 0.5f}}, {{0, 2}, {400, 1}},
         true},
    };
    for (const auto& c : cases)
        runUnitCase(u"Divide", kOut, c);
}

// The product of two samples is scaled by 10: 0.5 times 0.2 is 5 V times 2 V, giving 1.0 for 10 V.
// A static 0 fixes the result whatever the other input does, so the unit announces a static output
// and sleeps although that input still streams. It must wake when the 0 changes: in the case that
// moves to 0.3 at sample 300, sample 299 is still 0 and sample 300 already carries the product.
TEST(Multiply, AStaticZeroOnEitherInputGivesAStaticZeroEvenWhileTheOtherStreams) {
    const UnitCase cases[] = {
        {"static", {{kIn1, {hold(0, 0.5f)}}, {kIn2, {hold(0, 0.2f)}}}, {{0, 0.5f * 0.2f * 10.0f}}, {{0, 1}}, true},
        {"zero on input 2", {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, 0.0f)}}}, {{10, 0.0f}, {900, 0.0f}}, {{0, 1}}, true},
        {"zero on input 1", {{kIn1, {hold(0, 0.0f)}}, {kIn2, {stream(0, wobble)}}}, {{10, 0.0f}, {900, 0.0f}}, {{0, 1}}, true},
        {"first streams", {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, 0.3f)}}}, {{600, ramp(600) * 0.3f * 10.0f}},
         {{0, 2}}, false},
        {"a zero that becomes 0.3 starts the stream",
         {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, 0.0f), hold(300, 0.3f)}}},
         {{299, 0.0f}, {300, ramp(300) * 0.3f * 10.0f}, {950, ramp(950) * 0.3f * 10.0f}}, {{0, 1}, {300, 2}}, false},
        {"a factor that becomes 0 stops the stream",
         {{kIn1, {hold(0, 0.3f), hold(300, 0.0f)}}, {kIn2, {stream(0, wobble)}}},
         {{299, 0.3f * wobble(299) * 10.0f}, {300, 0.0f}, {999, 0.0f}}, {{0, 2}, {300, 1}}, true},
    };
    for (const auto& c : cases)
        runUnitCase(u"Multiply", kOut, c);
}

// A difference of volts needs no scaling. A static 0 on the first input leaves the negated second
// input, so the output has to stream: at sample 9 wobble gives 0.32 and the result is -0.32.
TEST(Subtract, SubtractsInEveryCombination) {
    const UnitCase cases[] = {
        {"static", {{kIn1, {hold(0, 0.5f)}}, {kIn2, {hold(0, 0.2f)}}}, {{0, 0.5f - 0.2f}}, {{0, 1}}, true},
        {"zero is not dominant here", {{kIn1, {hold(0, 0.0f)}}, {kIn2, {stream(0, wobble)}}}, {{9, -wobble(9)}},
         {{0, 2}}, false},
        {"both stream", {{kIn1, {stream(0, ramp)}}, {kIn2, {stream(0, wobble)}}}, {{500, ramp(500) - wobble(500)}},
         {{0, 2}}, false},
    };
    for (const auto& c : cases)
        runUnitCase(u"Subtract", kOut, c);
}

// Samples are multiplied without the factor 10 used by Multiply, which makes 1.0 the neutral
// value: 0.5 times 0.4 gives 0.2. A copied stream is announced as streaming like a computed one,
// so when the factor moves from 1.0 to 0.5 at sample 200 the values change but no second
// announcement is expected. Both module ids must pass the same table.
TEST(RingModulator, AStaticOneCopiesTheOtherInputAndAStaticZeroSilences) {
    for (const char16_t* id : {u"Ring Modulator", u"Level Adj"}) {
        const UnitCase cases[] = {
            {"static", {{kIn1, {hold(0, 0.5f)}}, {kIn2, {hold(0, 0.4f)}}}, {{0, 0.5f * 0.4f}}, {{0, 1}}, true},
            {"1.0 on input 2 copies input 1", {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, 1.0f)}}},
             {{0, ramp(0)}, {333, ramp(333)}}, {{0, 2}}, false},
            {"1.0 on input 1 copies input 2", {{kIn1, {hold(0, 1.0f)}}, {kIn2, {stream(0, wobble)}}},
             {{0, wobble(0)}, {334, wobble(334)}}, {{0, 2}}, false},
            {"0 on input 2", {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, 0.0f)}}}, {{500, 0.0f}}, {{0, 1}}, true},
            {"both stream", {{kIn1, {stream(0, ramp)}}, {kIn2, {stream(0, wobble)}}},
             {{700, ramp(700) * wobble(700)}}, {{0, 2}}, false},
            {"copy ends when the factor moves off 1.0",
             {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, 1.0f), hold(200, 0.5f)}}},
             {{199, ramp(199)}, {200, ramp(200) * 0.5f}}, {{0, 2}}, false},
        };
        for (const auto& c : cases)
            runUnitCase(id, kOut, c);
    }
}

// Halfway values go towards positive infinity, not away from zero: 0.05 gives 0.1, but -0.05 gives
// 0 and not -0.1. The direct calls pin down the formula, and the cases below then check the unit
// that applies it to streams.
TEST(Quantiser, RoundsToTheNearestStepWithHalfwayGoingUp) {
    const float step = 0.1f; // 1 V
    EXPECT_EQ(ug_quantiser::formula(0.034f, step), 0.0f);
    EXPECT_EQ(ug_quantiser::formula(0.06f, step), 0.1f);
    EXPECT_EQ(ug_quantiser::formula(0.05f, step), 0.1f); // halfway: up
    EXPECT_EQ(ug_quantiser::formula(-0.05f, step), 0.0f);
    EXPECT_FLOAT_EQ(ug_quantiser::formula(-0.06f, step), -0.1f);
    EXPECT_FLOAT_EQ(ug_quantiser::formula(0.26f, 0.25f), 0.25f);
    // The step is held at 1e-9 (NaN too), so a step of 0 changes nothing of note.
    EXPECT_NEAR(ug_quantiser::formula(0.123456f, 0.0f), 0.123456f, 1e-6f);
    EXPECT_NEAR(ug_quantiser::formula(0.123456f, kNaN), 0.123456f, 1e-6f);
    // A NaN compares unequal even to itself, so the result has to be tested with isnan.
    EXPECT_TRUE(std::isnan(ug_quantiser::formula(kNaN, step)));
    // 3e9 over 1e-9 is about 3e18 steps, far beyond a 32-bit integer. The half-size step is raised
    // to the same 1e-9 and must give the same number; a NaN from either call would fail the
    // comparison.
    EXPECT_EQ(ug_quantiser::formula(3e9f, 1e-9f * 0.5f), ug_quantiser::formula(3e9f, 1e-9f)); // no overflow

    // In the first case the output stays at 0.1 when the input moves from 0.06 to 0.05 at sample
    // 600, yet an announcement is expected there: this unit reports each input change even if the
    // rounded result is the same. A static 0 signal settles the output alone, since 0 rounds to 0
    // for the streaming steps used here.
    const UnitCase cases[] = {
        {"static values changing once each",
         {{kIn1, {hold(0, 0.034f), hold(300, 0.06f), hold(600, 0.05f)}}, {kIn2, {hold(0, step)}}},
         {{0, 0.0f}, {299, 0.0f}, {300, 0.1f}, {600, 0.1f}, {999, 0.1f}}, {{0, 1}, {300, 1}, {600, 1}}, true},
        {"a static 0 signal is a static 0", {{kIn1, {hold(0, 0.0f)}}, {kIn2, {stream(0, wobble)}}}, {{500, 0.0f}},
         {{0, 1}}, true},
        {"step 0 copies a streaming signal", {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, 0.0f)}}},
         {{0, ramp(0)}, {451, ramp(451)}}, {{0, 2}}, false},
        {"streaming signal, static step", {{kIn1, {stream(0, ramp)}}, {kIn2, {hold(0, step)}}},
         {{0, ug_quantiser::formula(ramp(0), step)}, {777, ug_quantiser::formula(ramp(777), step)}}, {{0, 2}}, false},
        {"both stream", {{kIn1, {stream(0, ramp)}}, {kIn2, {stream(0, wobble)}}},
         {{123, ug_quantiser::formula(ramp(123), wobble(123))}}, {{0, 2}}, false},
    };
    for (const auto& c : cases)
        runUnitCase(u"Quantiser", kOut, c);
}

// One per-voice input is not enough: the table covers all four combinations and expects true just
// for the last. The flags are set directly on the plugs, and a new bench for each case keeps them
// from carrying over.
TEST(ArithmeticUnits, ArePerVoiceOnlyWhenBothInputsAreFedPerVoice) {
    for (const char16_t* id : {u"Divide", u"Multiply", u"Subtract", u"Ring Modulator", u"Quantiser"}) {
        const struct {
            bool first, second, perVoice;
        } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
        for (const auto& c : cases) {
            UnitBench b(id);
            if (c.first)
                b.unit->plugs[kIn1]->flags |= UPF_POLYPHONIC;
            if (c.second)
                b.unit->plugs[kIn2]->flags |= UPF_POLYPHONIC;
            EXPECT_EQ(b.unit->mustBePolyphonic(), c.perVoice) << c.first << c.second;
        }
    }
}

// Several sources feed one audio input, and the adder that sums them is put in by the graph. In
// the streaming case the sum at sample 300 is 0.1 + 0.3 + ramp(300), that is 0.4 - 0.2 = 0.2. In
// the last case both inputs swap values at the same sample, 0.1 and 0.2 becoming 0.2 and 0.1. The
// sum must be judged after both changes, because between them it would be 0.4 and not 0.3.
TEST(FloatAdder2, SumsStaticInputsOnceAndStreamsWhenOneStreams) {
    const struct {
        const char* name;
        std::vector<std::vector<SignalSource::Step>> sources; // all summed into one input
        std::vector<UnitCase::Expect> expected;
        std::vector<std::pair<int64_t, int>> announced;
        bool asleepAtEnd;
    } cases[] = {
        {"three static inputs", {{hold(0, 0.1f)}, {hold(0, 0.2f)}, {hold(0, 0.3f)}}, {{0, 0.6f}, {999, 0.6f}},
         {{0, 1}}, true},
        {"one starts streaming",
         {{hold(0, 0.1f)}, {hold(0, 0.2f), stream(300, ramp)}, {hold(0, 0.3f)}},
         {{299, 0.6f}, {300, 0.4f + ramp(300)}, {999, 0.4f + ramp(999)}},
         {{0, 1}, {300, 2}},
         false},
        {"a change that keeps the sum announces nothing",
         {{hold(0, 0.1f), hold(300, 0.2f)}, {hold(0, 0.2f), hold(300, 0.1f)}},
         {{300, 0.3f}, {999, 0.3f}},
         {{0, 1}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestGraph g(48000.0f, 64);
        auto* sink = g.add<RecorderUnit>();
        for (const auto& steps : c.sources) {
            auto* s = g.add<SignalSource>();
            s->steps = steps;
            g.connect(s->plugs[0], sink->plugs[RecorderUnit::kAudioIn]);
        }
        // The sink's connection leads to the inserted adder and not to a SignalSource; the id
        // check confirms this before its sleep state is used.
        ug_base* adder = sink->plugs[RecorderUnit::kAudioIn]->connections.at(0)->owner;
        ASSERT_EQ(adder->moduleType->getId(), u"Float Adder2");
        g.finish();
        g.run(1000, 64);
        for (const auto& e : c.expected)
            EXPECT_FLOAT_EQ(sampleAt(*sink, e.time), e.value) << e.time;
        EXPECT_EQ(announcements(*sink), c.announced);
        EXPECT_EQ(adder->sleeping, c.asleepAtEnd);
    }

    // With nothing connected to it a summing point gives its neutral output: silence.
    UnitBench b(u"Float Adder2");
    RecorderUnit& out = b.record(0);
    b.start();
    b.run(300);
    EXPECT_EQ(sampleAt(out, 0), 0.0f);
    EXPECT_EQ(sampleAt(out, 299), 0.0f);
    // No input ever reports a change here, so the unit has to reach its sleeping state from the
    // start-up evaluation alone.
    EXPECT_TRUE(b.unit->sleeping);
}
