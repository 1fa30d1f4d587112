// Logic, counters and sequencers: the gates' truth tables with any number of inputs (none
// too), logic hysteresis, the NOT gate's sample-accurate crossings, step counters that wrap
// and reset (and Step Counter2 at time 0), the integer counter, and the step sequencers'
// active range, also when "Steps" shrinks below the current step.
#include "engine/ugens/StepSequencer.h"
#include "engine/ugens/ug_logic.h"
#include "tests/engine/ugens/UgenTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace enginetest;
using ugentest::SignalSource;
using ugentest::UnitBench;

namespace {
constexpr int kIn = RecorderUnit::kAudioIn;
// The exact level of a high logic output; low is 0.0f. The tests compare with EXPECT_EQ, so a unit
// that scales or smooths its output fails them.
constexpr float kHigh = 0.5f;
// Compares false against both thresholds, so an input with hysteresis has no reason to leave the
// state it is in.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Adds one plug to a unit whose number of inputs or outputs is variable. The plug is registered
// with the unit first and then gets its value storage; nothing here deletes it. Callers do this
// before the graph starts, since the connections are made to the returned plug.
UPlug* addVariablePlug(ug_base* unit, int direction, int dataType) {
    auto* plug = new UPlug(unit, direction, dataType);
    unit->addPlug(plug);
    plug->allocateValue();
    return plug;
}

// A source driving a new variable input of the unit.
SignalSource& driveNewInput(UnitBench& b) {
    UPlug* plug = addVariablePlug(b.unit, DR_IN, DT_AUDIO);
    auto* s = b.g.add<SignalSource>();
    b.g.connect(s->plugs[0], plug);
    return *s;
}

// Cuts each UTF-16 unit down to one char, which is right for ASCII text only. That is enough for
// the unit ids, which are narrowed here just to label a failure.
std::string narrow(const char16_t* text) {
    std::u16string w(text);
    return std::string(w.begin(), w.end());
}
} // namespace

// ---- Gates ---------------------------------------------------------------------------------

TEST(LogicGates, TruthTablesForNoneToThreeInputsAnnounceTheFirstOutputAtTheStart) {
    // Each rule sees only how many inputs are high and how many there are, as the order of a
    // gate's inputs doesn't matter. Without inputs both numbers are 0, so AND (0 == 0) and NOR are
    // high while NAND (0 < 0), OR and XOR are low.
    const struct {
        const char16_t* id;
        bool (*f)(int set, int n);
    } gates[] = {
        {u"AND Gate", [](int set, int n) { return set == n; }},
        {u"NAND Gate", [](int set, int n) { return set < n; }},
        {u"NOR Gate", [](int set, int) { return set == 0; }},
        {u"OR Gate", [](int set, int) { return set > 0; }},
        {u"XOR Gate", [](int set, int) { return (set & 1) == 1; }},
    };
    for (const auto& gate : gates) {
        for (int n = 0; n <= 3; ++n) {
            // Bit k of the mask is the level of input k, so n inputs take 2^n passes, and no
            // inputs still take one. With n = 3 and mask 5, inputs 0 and 2 are high and set
            // becomes 2: NAND (2 < 3) is high, XOR (2 & 1) is low.
            for (int mask = 0; mask < (1 << n); ++mask) {
                SCOPED_TRACE(narrow(gate.id) + " inputs " + std::to_string(n) + " mask " + std::to_string(mask));
                UnitBench b(gate.id);
                int set = 0;
                for (int k = 0; k < n; ++k) {
                    const bool high = (mask >> k) & 1;
                    set += high;
                    // Levels well inside each side; the value 0.25 (between) afterwards keeps them.
                    driveNewInput(b).hold(0, high ? 0.4f : 0.1f).hold(300, 0.25f);
                }
                RecorderUnit& out = b.record(0);
                b.start();
                b.run(1000);
                const float expected = gate.f(set, n) ? kHigh : 0.0f;
                EXPECT_EQ(ugentest::sampleAt(out, 0), expected);
                EXPECT_EQ(ugentest::sampleAt(out, 999), expected);
                const auto seen = ugentest::announcements(out);
                // Stops here when nothing was announced, because front() of an empty vector is
                // undefined.
                ASSERT_FALSE(seen.empty());
                EXPECT_EQ(seen.front(), (std::pair<int64_t, int>{0, ST_ONE_OFF}));
                EXPECT_EQ(seen.size(), 1u); // nothing changed after the start
                EXPECT_TRUE(b.unit->sleeping);
            }
        }
    }
}

TEST(LogicGates, InputsKeepTheirStateBetweenTheThresholdsAndFollowStreamingEdges) {
    // One OR input: the output is the input's logic bit.
    UnitBench b(u"OR Gate");
    // Both 0.3 and 0.17 lie between 1/6 (about 0.1667) and 1/3 (about 0.3333), yet the first must
    // read low and the second high. The output there depends on the threshold crossed last, so the
    // order of these stretches matters.
    driveNewInput(b).stream(0, [](int64_t t) {
        if (t < 100)
            return 0.0f;
        if (t < 200)
            return 0.3f; // between: stays low
        if (t < 300)
            return 0.34f; // above 1/3: high from sample 200
        if (t < 400)
            return 0.17f; // between: stays high
        if (t < 450)
            return kNaN; // unordered: stays high
        if (t < 500)
            return 0.16f; // below 1/6: low from sample 450
        return 0.3f;      // stays low
    });
    RecorderUnit& out = b.record(0);
    b.start();
    b.run(640);
    // The pairs 199/200 and 449/450 sit on either side of an edge: an output that flips one sample
    // early or late fails. Sample 420 falls in the NaN stretch.
    const struct {
        int64_t t;
        float v;
    } expected[] = {{0, 0}, {150, 0}, {199, 0}, {200, kHigh}, {350, kHigh}, {420, kHigh},
                    {449, kHigh}, {450, 0}, {600, 0}};
    for (const auto& e : expected)
        EXPECT_EQ(ugentest::sampleAt(out, e.t), e.v) << "at " << e.t;
    // Although the input streams throughout, the output is announced as a one-off change at each
    // flip and never as streaming.
    EXPECT_EQ(ugentest::announcements(out),
              (std::vector<std::pair<int64_t, int>>{{0, ST_ONE_OFF}, {200, ST_ONE_OFF}, {450, ST_ONE_OFF}}));
    EXPECT_FALSE(b.unit->sleeping); // its input streams

    // A static change into the band between the thresholds changes nothing.
    UnitBench a(u"AND Gate");
    // 0.2 is above 1/6, so the first input still counts as high from sample 200, and the AND
    // output falls only when 0.1 arrives at 400. The second input stays high, which leaves the
    // first one to decide the output.
    driveNewInput(a).hold(0, 0.5f).hold(200, 0.2f).hold(400, 0.1f);
    driveNewInput(a).hold(0, 0.5f);
    RecorderUnit& andOut = a.record(0);
    a.start();
    a.run(1000);
    EXPECT_EQ(ugentest::sampleAt(andOut, 399), kHigh);
    EXPECT_EQ(ugentest::sampleAt(andOut, 400), 0.0f);
    EXPECT_EQ(ugentest::announcements(andOut),
              (std::vector<std::pair<int64_t, int>>{{0, ST_ONE_OFF}, {400, ST_ONE_OFF}}));
    EXPECT_TRUE(a.unit->sleeping);
}

TEST(LogicGates, NotGateIsHighUnconnectedAndFlipsAtTheCrossingSample) {
    {
        // With nothing connected the input counts as low, so the inverted output is high from
        // sample 0 and the unit can sleep after that single announcement.
        UnitBench b(u"NOT Gate");
        RecorderUnit& out = b.record(1);
        b.start();
        b.run(500);
        EXPECT_EQ(ugentest::sampleAt(out, 0), kHigh);
        EXPECT_EQ(ugentest::sampleAt(out, 499), kHigh);
        EXPECT_EQ(ugentest::announcements(out), (std::vector<std::pair<int64_t, int>>{{0, ST_ONE_OFF}}));
        EXPECT_TRUE(b.unit->sleeping);
    }
    {
        UnitBench b(u"NOT Gate");
        // 0.4 passes 1/3 and pulls the output low at 100, 0.2 lies between the thresholds and
        // leaves it, and 0.1 drops below 1/6 and raises it again at 300.
        b.drive(0).hold(0, 0.0f).hold(100, 0.4f).hold(200, 0.2f).hold(300, 0.1f);
        RecorderUnit& out = b.record(1);
        b.start();
        b.run(1000);
        EXPECT_EQ(ugentest::sampleAt(out, 99), kHigh);
        EXPECT_EQ(ugentest::sampleAt(out, 100), 0.0f);
        EXPECT_EQ(ugentest::sampleAt(out, 250), 0.0f); // between the thresholds
        EXPECT_EQ(ugentest::sampleAt(out, 300), kHigh);
        EXPECT_EQ(ugentest::announcements(out),
                  (std::vector<std::pair<int64_t, int>>{{0, ST_ONE_OFF}, {100, ST_ONE_OFF}, {300, ST_ONE_OFF}}));
        EXPECT_TRUE(b.unit->sleeping);
    }
    {
        UnitBench b(u"NOT Gate");
        // A pulse of 20 samples inside a streaming stretch: samples 149 and 169 must still show
        // the old level, 150 and 170 the new one. The hold at 400 repeats the level the stream
        // already had, so it ends the streaming without a fourth announcement.
        b.drive(0).stream(0, [](int64_t t) { return t >= 150 && t < 170 ? 1.0f : 0.0f; }).hold(400, 0.0f);
        RecorderUnit& out = b.record(1);
        b.start();
        b.run(1000);
        EXPECT_EQ(ugentest::sampleAt(out, 149), kHigh);
        EXPECT_EQ(ugentest::sampleAt(out, 150), 0.0f);
        EXPECT_EQ(ugentest::sampleAt(out, 169), 0.0f);
        EXPECT_EQ(ugentest::sampleAt(out, 170), kHigh);
        EXPECT_EQ(ugentest::announcements(out),
                  (std::vector<std::pair<int64_t, int>>{{0, ST_ONE_OFF}, {150, ST_ONE_OFF}, {170, ST_ONE_OFF}}));
        EXPECT_TRUE(b.unit->sleeping); // its input went static
    }
}

// ---- Step counters -------------------------------------------------------------------------

namespace {
// What a counter test looks at after a run: one recorder per output, in the order of the outputs,
// so that an index in outs is a step number. The pointers are borrowed from the bench's graph and
// are not deleted here.
struct CounterRun {
    std::vector<RecorderUnit*> outs;
    ug_base* unit = nullptr;
    // The step whose output is high at t (-1: none or several).
    int stepAt(int64_t t) const {
        // Folds all outputs into one number, so a single comparison also checks that exactly one
        // is high. Outputs of 0, 0.5, 0 give 1; two high outputs give -1, and so does a level
        // other than 0 or kHigh. No test expects -1, so each of these shows up as a failure.
        int step = -1;
        for (size_t k = 0; k < outs.size(); ++k) {
            const float v = ugentest::sampleAt(*outs[k], t);
            if (v == kHigh) {
                if (step != -1)
                    return -1;
                step = static_cast<int>(k);
            } else if (v != 0.0f) {
                return -1;
            }
        }
        return step;
    }
};

// Builds the whole setup around a counter and runs it: clock and reset sources, then one new
// output plug with its recorder per step, then the start. The outputs have to exist before the
// start, because their number is what the counter wraps at. The bench stays usable, so a test can
// run it further.
CounterRun runCounter(UnitBench& b, int outputs, std::vector<SignalSource::Step> clock,
                      std::vector<SignalSource::Step> reset, int frames) {
    CounterRun run;
    run.unit = b.unit;
    // Replaces the source's whole script, so each list passed in begins with its own step at time
    // 0.
    b.drive(ug_logic_counter::kClock).steps = std::move(clock);
    b.drive(ug_logic_counter::kReset).steps = std::move(reset);
    for (int k = 0; k < outputs; ++k) {
        UPlug* out = addVariablePlug(b.unit, DR_OUT, DT_AUDIO);
        auto* sink = b.g.add<RecorderUnit>();
        b.g.connect(out, sink->plugs[kIn]);
        run.outs.push_back(sink);
    }
    b.start();
    b.run(frames);
    return run;
}

// Builds a clock script that starts low and goes to 0.5 for `width` samples at each rise.
// pulses({100, 200}) holds 0 at 0, 0.5 at 100, 0 at 120, 0.5 at 200 and 0 at 220. The rises must
// ascend and lie further apart than the width, or the steps would be out of time order.
std::vector<SignalSource::Step> pulses(std::initializer_list<int64_t> rises, int64_t width = 20) {
    std::vector<SignalSource::Step> steps{ugentest::hold(0, 0.0f)};
    for (int64_t t : rises) {
        steps.push_back(ugentest::hold(t, 0.5f));
        steps.push_back(ugentest::hold(t + width, 0.0f));
    }
    return steps;
}
} // namespace

TEST(StepCounters, ThreeOutputsWrapAndResetWinsOverTheClock) {
    // Both counters must give the same result here, since the clock is low at time 0; a clock that
    // starts high is what tells them apart.
    for (const char16_t* id : {u"Step Counter", u"Step Counter2"}) {
        SCOPED_TRACE(narrow(id));
        UnitBench b(id);
        // Clock edges at 100, 200, 300, 400 (steps 1, 2, 0, 1); reset high 500..700 with a
        // clock edge at 600 inside it (ignored); a clock edge at 800 then counts from 0.
        const CounterRun r = runCounter(b, 3, pulses({100, 200, 300, 400, 600, 800}),
                                        {ugentest::hold(0, 0.0f), ugentest::hold(500, 0.5f),
                                         ugentest::hold(700, 0.0f)},
                                        1000);
        // With three outputs the third edge, at 300, goes from step 2 back to 0. At 500 the step
        // drops from 1 to 0 on the reset's own rise, without waiting for a clock, and at 650 it is
        // still 0 although the clock rose at 600.
        const struct {
            int64_t t;
            int step;
        } expected[] = {{0, 0},   {99, 0},  {100, 1}, {199, 1}, {200, 2}, {300, 0},
                        {400, 1}, {499, 1}, {500, 0}, {650, 0}, {800, 1}, {999, 1}};
        for (const auto& e : expected)
            EXPECT_EQ(r.stepAt(e.t), e.step) << "at " << e.t;
        // Every output announces its first value at the start, and each change as it happens.
        EXPECT_EQ(ugentest::announcements(*r.outs[0]).front(), (std::pair<int64_t, int>{0, ST_ONE_OFF}));
        // The last output is high from 200 to 300 only. The reset at 500 finds it low already, so
        // it must not announce anything there.
        EXPECT_EQ(ugentest::announcements(*r.outs[2]),
                  (std::vector<std::pair<int64_t, int>>{{0, ST_ONE_OFF}, {200, ST_ONE_OFF}, {300, ST_ONE_OFF}}));
        // The last clock pulse ends at 820, after which both inputs are static. The extra frames
        // give the unit time to fall asleep.
        b.run(500);
        EXPECT_TRUE(b.unit->sleeping);
    }
}

TEST(StepCounters, AClockHighAtTimeZeroCountsOnlyForTheFirstCounter) {
    // The two units differ in whether a clock that is already high at sample 0 counts as a rise:
    // the first one starts on step 1, the second on step 0.
    const struct {
        const char16_t* id;
        int stepAtStart;
    } cases[] = {{u"Step Counter", 1}, {u"Step Counter2", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.id));
        UnitBench b(c.id);
        // The clock has to go low at 100 before the high at 200 can be a new rise. That rise adds
        // one step for both units, giving 2 and 1, and with three outputs neither of them wraps.
        const CounterRun r = runCounter(b, 3, {ugentest::hold(0, 0.5f), ugentest::hold(100, 0.0f),
                                               ugentest::hold(200, 0.5f)},
                                        {ugentest::hold(0, 0.0f)}, 400);
        EXPECT_EQ(r.stepAt(0), c.stepAtStart);
        EXPECT_EQ(r.stepAt(150), c.stepAtStart);
        EXPECT_EQ(r.stepAt(200), c.stepAtStart + 1);
    }
}

TEST(StepCounters, StreamingClockCountsAtTheEdgeSampleAndNoOutputsIsHarmless) {
    UnitBench b(u"Step Counter");
    // Low for 50 samples, then high for 50, so the rises come at 50, 150 and 250. With two outputs
    // the step goes 1, 0, 1, and 0.4 is high because it is above 1/3.
    SignalSource::Step wave = ugentest::stream(0, [](int64_t t) { return (t % 100) >= 50 ? 0.4f : 0.0f; });
    const CounterRun r = runCounter(b, 2, {wave}, {ugentest::hold(0, 0.0f)}, 400);
    EXPECT_EQ(r.stepAt(49), 0);
    EXPECT_EQ(r.stepAt(50), 1);
    EXPECT_EQ(r.stepAt(149), 1);
    EXPECT_EQ(r.stepAt(150), 0);
    EXPECT_EQ(r.stepAt(250), 1);

    // A counter without outputs has a step count of 0 to wrap at. The two clock rises make it try,
    // and the run has to get through them.
    UnitBench none(u"Step Counter");
    const CounterRun empty = runCounter(none, 0, pulses({10, 90}), {ugentest::hold(0, 0.0f)}, 300);
    EXPECT_TRUE(empty.outs.empty());
}

// ---- Integer counter -------------------------------------------------------------------------

TEST(IntegerCounter, CountsGateRisesUpToStepsAndResetsOnlyFromAnotherCount) {
    // The pins are 0 for the gate, 1 for reset, 2 for the number of steps and 3 for the count.
    // With one step or fewer the count has nowhere to go, so nothing may be sent. The lowest int
    // is there because steps - 1 would overflow for it.
    const struct {
        const char* name;
        int32_t steps;
        std::vector<int32_t> sent; // values sent on "Out" (after the first update)
    } cases[] = {
        {"four steps", 4, {1, 2, 3, 0, 1, 0, 1, 0}},
        {"one step stays at 0", 1, {}},
        {"zero steps stays at 0", 0, {}},
        {"the lowest int stays at 0", std::numeric_limits<int32_t>::min(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavrix::test::SdkTestHost host;
        host.create<IntegerCounter>();
        host.setPin(0, 2, c.steps);
        // Five gate rises, then reset (from 1 to 0), then reset again (already 0: nothing).
        for (int64_t t : {100, 200, 300, 400, 500}) {
            // Only a rise counts, so the gate must fall again before the next one. With four steps
            // the five rises send 1, 2, 3, 0 and 1, which leaves the count away from 0 for the
            // reset at 600.
            host.setPin(t, 0, true);
            host.setPin(t + 10, 0, false);
        }
        host.setPin(600, 1, true);
        host.setPin(610, 1, false);
        host.setPin(700, 0, true); // gate while reset is low counts again
        host.setPin(710, 0, false);
        host.setPin(800, 1, true);
        // The reset sent a 0 at 800 already, so this one finds the count at 0 and must send
        // nothing; the expected list therefore ends with a single 0.
        host.setPin(900, 1, true);
        host.run(1024);
        std::vector<int32_t> sent;
        // Values at time 0 belong to the first update, not to a gate or a reset.
        for (const auto& [time, value] : host.outputValues<int32_t>(3))
            if (time > 0)
                sent.push_back(value);
        EXPECT_EQ(sent, c.sent);
    }
}

// ---- Step sequencers -------------------------------------------------------------------------

namespace {
// A sequencer with `inputs` static step inputs holding 1, 2, 3, ...
struct SequencerRig {
    // Lays out the pins in the order the sequencers use: gate, reset, "Steps" in StepSequencer3
    // only, the output, then the step inputs. The extra pin moves everything after it by one, so
    // the output is pin 3 with it and pin 2 without it.
    SequencerRig(bool third, int inputs) {
        std::vector<tavrix::test::SdkPinDescription> pins = {{MP_IN, DT_BOOL}, {MP_IN, DT_BOOL}};
        if (third)
            pins.push_back({MP_IN, DT_INT});
        pins.push_back({MP_OUT, DT_AUDIO});
        for (int k = 0; k < inputs; ++k)
            pins.push_back({MP_IN, DT_AUDIO});
        // The number of step inputs varies, so the host has to know the pins before the module is
        // created.
        host.describePins(pins);
        if (third)
            host.create<StepSequencer3>();
        else
            host.create<StepSequencer2>();
        outPin = third ? 3 : 2;
        firstIn = outPin + 1;
        // Input k holds the constant k + 1 and is marked as not streaming. Starting at 1 keeps the
        // first input apart from silence, and 8192 samples cover the longest run here, 6000
        // frames.
        for (int k = 0; k < inputs; ++k)
            host.connectAudioIn(firstIn + k, std::vector<float>(8192, static_cast<float>(k + 1)), false);
    }
    // A gate of five samples. The fall is needed for the next call to be a rise again, so gates
    // must be more than five samples apart.
    void gateAt(int64_t t) {
        host.setPin(t, 0, true);
        host.setPin(t + 5, 0, false);
    }
    // The step input (0-based) whose value the output holds at t; -1 for silence.
    int stepAt(int64_t t) const {
        // Input k holds k + 1, so taking 1 off gives the step, and a silent output gives -1. at()
        // throws for a time beyond the run instead of reading past the buffer. A streaming input
        // doesn't hold such a value, so its test compares the samples themselves.
        return static_cast<int>(host.audioOut(outPin).at(static_cast<size_t>(t))) - 1;
    }
    tavrix::test::SdkTestHost host;
    int outPin = 0;
    int firstIn = 0;
};
} // namespace

TEST(StepSequencers, StepThroughTheActiveRangeWhateverStepsSays) {
    // A "Steps" value from 1 to the number of inputs is taken as it is; 0, a negative value or one
    // above that number selects all of them. The first gate moves from step 0 to step 1, so gate g
    // lands on (g + 1) modulo the active count: the tenth gate gives 10 % 3 = 1 or 10 % 8 = 2.
    const struct {
        const char* name;
        int32_t steps;
        std::vector<int> expected; // the step after each of ten gates
    } cases[] = {
        {"three of eight", 3, {1, 2, 0, 1, 2, 0, 1, 2, 0, 1}},
        {"zero means all", 0, {1, 2, 3, 4, 5, 6, 7, 0, 1, 2}},
        {"nine means all", 9, {1, 2, 3, 4, 5, 6, 7, 0, 1, 2}},
        {"negative means all", -4, {1, 2, 3, 4, 5, 6, 7, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequencerRig rig(true, 8);
        rig.host.setPin(0, 2, c.steps);
        for (int g = 0; g < 10; ++g)
            rig.gateAt(100 * (g + 1));
        rig.host.run(1200);
        // Before the first gate the first input is already on the output.
        EXPECT_EQ(rig.stepAt(50), 0);
        for (int g = 0; g < 10; ++g)
            EXPECT_EQ(rig.stepAt(100 * (g + 1) + 50), c.expected[static_cast<size_t>(g)]) << "gate " << g;
    }
}

TEST(StepSequencers, StepsShrinkingBelowTheCurrentStepWrapsToTheFirstInput) {
    SequencerRig rig(true, 8);
    rig.host.setPin(0, 2, int32_t{8});
    for (int g = 0; g < 5; ++g)
        rig.gateAt(100 * (g + 1)); // step 5
    // Step 5 is now outside the range of three. The gate at 600 would go to step 6, which is past
    // the end, so it selects step 0. A wrap that only tested for equality with 3 would miss this
    // and walk on through inputs that are no longer active.
    rig.host.setPin(550, 2, int32_t{3});
    for (int g = 0; g < 4; ++g)
        rig.gateAt(600 + 100 * g);
    rig.host.run(1100);
    EXPECT_EQ(rig.stepAt(540), 5);
    EXPECT_EQ(rig.stepAt(580), 5); // the selected input stays until the next gate
    EXPECT_EQ(rig.stepAt(650), 0);
    EXPECT_EQ(rig.stepAt(750), 1);
    EXPECT_EQ(rig.stepAt(850), 2);
    EXPECT_EQ(rig.stepAt(950), 0);
}

TEST(StepSequencers, ResetGateAndStreamingFollowTheSelectedInput) {
    SequencerRig rig(false, 3);
    // Input 1 streams; the output streams exactly while it is selected.
    rig.host.connectAudioIn(rig.firstIn + 1, [](int64_t t, float* out, int32_t n) {
        // A ramp that encodes its own time: the sample at t is 10 + t / 1000, so sample 200 reads
        // 10.2 and sample 550 reads 10.55. This shows that the output copies the right samples and
        // not just the right input, and the offset keeps the ramp away from the constants 1 and 3.
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(t + i) * 1e-3f + 10.0f;
    });
    rig.gateAt(100); // step 1 (streaming)
    rig.host.setPin(300, 1, true); // reset: step 0
    rig.gateAt(350);               // ignored while reset is high
    // Releasing the reset doesn't step by itself; the sequencer stays on step 0 until the gate at
    // 500.
    rig.host.setPin(400, 1, false);
    rig.gateAt(500); // step 1
    rig.gateAt(600); // step 2
    rig.gateAt(700); // wraps: step 0
    rig.host.run(1000);
    EXPECT_EQ(rig.stepAt(50), 0);
    EXPECT_FLOAT_EQ(rig.host.audioOut(rig.outPin).at(200), 10.2f);
    EXPECT_EQ(rig.stepAt(320), 0);
    EXPECT_EQ(rig.stepAt(380), 0);
    EXPECT_FLOAT_EQ(rig.host.audioOut(rig.outPin).at(550), 10.55f);
    EXPECT_EQ(rig.stepAt(650), 2);
    EXPECT_EQ(rig.stepAt(750), 0);
    // Drops the state announced at time 0 and keeps the changes. The last entry goes from one
    // static input to another and is still expected, because the output's value jumps at 700 even
    // though it isn't streaming on either side.
    std::vector<std::pair<int64_t, bool>> changes;
    for (const auto& s : rig.host.streamingChanges(rig.outPin))
        if (s.time > 0)
            changes.emplace_back(s.time, s.streaming);
    EXPECT_EQ(changes, (std::vector<std::pair<int64_t, bool>>{
                           {100, true}, {300, false}, {500, true}, {600, false}, {700, false}}));

    // Without step inputs there is nothing to select, so a gate must leave the module able to
    // sleep.
    SequencerRig empty(false, 0);
    empty.gateAt(100);
    empty.host.run(300);
    EXPECT_TRUE(empty.host.isAsleep());
}

// ---- Allocation ------------------------------------------------------------------------------

TEST(LogicUnits, RunWithoutHeapUseWhileTheirInputsMove) {
    TestGraph g(48000.0f, 64);
    auto* control = g.add<SignalSource>();
    control->steps.reserve(400);
    // One step every 500 samples over the 300 blocks of 256 frames, 76800 in all, makes 154 steps.
    // Every third one streams a square wave that flips every 37 samples; the others hold a static
    // level on either side of the thresholds. The units thus keep changing between static and
    // streaming input during the measurement.
    for (int64_t t = 0, n = 0; t < 256 * 300; t += 500, ++n) {
        if (n % 3 == 2)
            control->stream(t, [](int64_t s) { return (s / 37) % 2 ? 0.5f : 0.0f; });
        else
            control->hold(t, n % 2 ? 0.5f : 0.1f);
    }
    ug_base* gate = g.addById(u"XOR Gate");
    ug_base* no = g.addById(u"NOT Gate");
    ug_base* counter = g.addById(u"Step Counter2");
    for (int k = 0; k < 2; ++k)
        g.connect(control->plugs[0], addVariablePlug(gate, DR_IN, DT_AUDIO));
    g.connect(control->plugs[0], no->plugs[0]);
    g.connect(gate->plugs[0], counter->plugs[ug_logic_counter::kClock]);
    g.connect(no->plugs[1], counter->plugs[ug_logic_counter::kReset]);
    std::vector<RecorderUnit*> sinks;
    for (int k = 0; k < 3; ++k) {
        auto* sink = g.add<RecorderUnit>();
        g.connect(addVariablePlug(counter, DR_OUT, DT_AUDIO), sink->plugs[kIn]);
        sinks.push_back(sink);
    }
    g.finish();
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    // Input and output use the same two buffers, so each block reads what the previous one wrote.
    const float* ins[2] = {left.data(), right.data()};
    // The first block runs before the counting begins, which keeps the work done at start-up out
    // of the measurement.
    g.master->processBlock(256, ins, outs, 2, 2);
    int64_t allocations = 0;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int block = 1; block < 300; ++block)
            g.master->processBlock(256, ins, outs, 2, 2);
        // Read while the counting scope is still open and checked after it has closed, so the
        // check itself can't add to the number.
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);

    SequencerRig rig(true, 4);
    rig.host.setPin(0, 2, int32_t{3});
    for (int g2 = 0; g2 < 50; ++g2)
        rig.gateAt(100 * (g2 + 1));
    // All fifty gates are queued before the counting is switched on, so the host's own event
    // storage doesn't show up as heap use of the module. The last gate is at 5000, within the 6000
    // frames.
    rig.host.setCountAllocations(true);
    rig.host.run(6000);
    EXPECT_EQ(rig.host.allocationsDuringProcess(), 0);
}
