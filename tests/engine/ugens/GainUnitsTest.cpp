// The VCA and the shared gain curves: table values, the static gain of each response curve,
// routines per stream state (copy at gain 1, constant 0 at zero volume, per-sample curve
// lookups), announcements of changed constants, and tables filled once per process.
#include "engine/ugens/GainCurves.h"
#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/ug_vca.h"
#include "tests/engine/ugens/UgenTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace ugentest;
using ugens::GainCurve;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Plug positions on the VCA. The output sits between the inputs, so the curve pin is plug 3, and
// these values are passed as raw indices to drive, record, setDefault and queuePinEvent.
enum VcaPlug { kSignal, kVolume, kOut, kCurve };

// A pure function of the sample time, so a row can work out the expected output at any sample
// again. With a gain of exactly 1 the two floats must match bit for bit, which is why such rows
// can compare without a tolerance.
float wave(int64_t t) {
    return 0.5f * std::sin(0.01f * static_cast<float>(t));
}
} // namespace

// The voltage curves hold 400 steps per 1.0 of volume (10 V), so index 200 is 5 V and index 400 is
// 10 V. For the truncated exponential at 200 that is 1 - (1 - exp(-1.5)) * 1.0523957 = 0.182426.
// The equal power curves span 512 steps, and their midpoint 256 gives the square root of one half.
TEST(GainCurves, SharedTablesHoldTheirCurves) {
    UnitBench b(u"VCA");
    b.start();
    const struct {
        GainCurve curve;
        int index;
        double expected;
    } cases[] = {
        {GainCurve::kUvcaTruncExp, 200, 0.182426}, {GainCurve::kUvcaTruncExp, 400, 1.0},
        {GainCurve::kUvcaTruncExp, 0, 0.0},        {GainCurve::kDb, 200, 0.106605},
        {GainCurve::kDb, 20, 0.0100522},           {GainCurve::kDb, 400, 1.0},
        {GainCurve::kDb, 0, 0.0},                  {GainCurve::kDbOld, 240, 0.01},
        {GainCurve::kDbOld, 80, 1e-4},             {GainCurve::kDbOld, 0, 0.0},
        {GainCurve::kDbOld, 400, 1.0},             {GainCurve::kEqualPower, 256, 0.7071068},
        {GainCurve::kEqualPower, 512, 1.0},        {GainCurve::kSinEqualPower, 256, 0.7071068},
        {GainCurve::kSinEqualPower, 512, 1.0},     {GainCurve::kSinEqualPower, 0, 0.0},
    };
    for (const auto& c : cases) {
        const float* table = ugens::sharedGainCurve(*b.unit, c.curve);
        // The tolerance is relative, with a floor of 1e-6 so that rows expecting 0.0 do not demand
        // an exact match. For 1.0 it is 1e-5; for 0.01 and 1e-4 the floor applies.
        EXPECT_NEAR(table[c.index], c.expected, std::max(1e-6, std::fabs(c.expected) * 1e-5))
            << static_cast<int>(c.curve) << "[" << c.index << "]";
        EXPECT_EQ(table, ugens::sharedGainCurve(*b.unit, c.curve)); // one shared copy
    }
    // Index 1200 is a volume of 3.0 (30 V) at 400 steps per unit, and the size leaves one entry
    // beyond it. The equal power size likewise leaves one entry beyond index 512.
    EXPECT_EQ(ugens::gainCurveSize(GainCurve::kDb), 1202);
    EXPECT_EQ(ugens::gainCurveSize(GainCurve::kEqualPower), 514);
}

TEST(GainTablesThread, EnginesOpeningAtOnceFillEachTableOnce) {
    // Several engines open VCAs and pans at the same time; all read the same filled tables.
    constexpr int kEngines = 4;
    // Sized before any thread starts and never resized. Each thread writes only its own two slots,
    // VCA table at 2e and pan table at 2e + 1, so no lock is needed and the main thread reads them
    // after the joins.
    std::vector<const float*> tables(kEngines * 2, nullptr);
    std::vector<std::thread> threads;
    for (int e = 0; e < kEngines; ++e) {
        // The engine number is captured by value because the loop variable moves on while the
        // thread runs. The benches die with the lambda but the table pointers are read afterwards,
        // so the tables must outlive the units that asked for them.
        threads.emplace_back([e, &tables] {
            UnitBench vca(u"VCA");
            UnitBench pan(u"Pan");
            vca.start();
            pan.start();
            tables[static_cast<size_t>(2 * e)] = ugens::sharedGainCurve(*vca.unit, GainCurve::kDb);
            tables[static_cast<size_t>(2 * e + 1)] = ugens::sharedGainCurve(*pan.unit, GainCurve::kSinEqualPower);
        });
    }
    for (auto& t : threads)
        t.join();
    for (int e = 1; e < kEngines; ++e) {
        EXPECT_EQ(tables[static_cast<size_t>(2 * e)], tables[0]);
        EXPECT_EQ(tables[static_cast<size_t>(2 * e + 1)], tables[1]);
    }
    // Equal pointers alone would not show that the filling had finished, so one known value of
    // each table is read as well.
    EXPECT_NEAR(tables[0][200], 0.106605, 1e-6);
    EXPECT_NEAR(tables[1][256], 0.7071068, 1e-6);
}

// Volumes are in units of 10 V. The old decibel curve at 0.2 gives 10^(15 * (0.2 - 1) + 8) =
// 10^-4, and the newer one at 0.5 agrees with entry 200 of its table.
TEST(Vca, StaticGainFollowsTheResponseCurve) {
    EXPECT_EQ(ug_vca::staticGain(1.0f, ug_vca::kExponential), 1.0f);
    EXPECT_NEAR(ug_vca::staticGain(0.2f, ug_vca::kDecibelOld), 1e-4, 1e-9);
    EXPECT_NEAR(ug_vca::staticGain(1.0f, ug_vca::kDecibel), 1.0, 1e-6);
    EXPECT_NEAR(ug_vca::staticGain(0.5f, ug_vca::kDecibel), 0.106605, 1e-6);
    EXPECT_EQ(ug_vca::staticGain(0.7f, ug_vca::kLinear), 0.7f);
    // Below 1 mV (10 mV of volume) the gain fades linearly: 0.00005 scales it by 0.05.
    for (int curve : {int{ug_vca::kDecibelOld}, int{ug_vca::kLinear}, int{ug_vca::kDecibel}, int{ug_vca::kExponential}}) {
        // The float literal is widened to double, so the reference formulas start from the same
        // rounded number that staticGain receives.
        const double v = 0.00005f;
        double raw = 0.0;
        // These formulas serve only this tiny volume and are no general reference: at 1.0 the
        // kDecibel expression multiplies by sin(5 pi), about 0, although the gain expected there
        // is 1.
        switch (curve) {
        case ug_vca::kDecibelOld:
            raw = std::pow(10.0, 3.0 * 5.0 * (v - 1.0) + 8.0);
            break;
        case ug_vca::kLinear:
            raw = v;
            break;
        case ug_vca::kDecibel:
            raw = std::pow(10.0, 1.9444444 * (v - 1.0)) * std::sin(15.707964 * v);
            break;
        default:
            raw = 1.0 - (1.0 - std::exp(3.0 * (v - 1.0))) * 1.0523957;
            break;
        }
        // The fade factor is 0.00005 / 0.001 = 0.05. The tolerance scales with raw because the
        // gains are minute: kDecibelOld gives about 1e-7 before the fade, so a fixed tolerance of
        // 1e-6 would accept any small result, even 0.
        EXPECT_NEAR(ug_vca::staticGain(0.00005f, curve), raw * 0.05, std::fabs(raw) * 1e-4 + 1e-15) << curve;
    }
    // Zero, negative and NaN volumes give no gain; above 30 V the curves stop (Linear does not).
    for (float v : {0.0f, -0.3f, -kInf, kNaN})
        EXPECT_EQ(ug_vca::staticGain(v, ug_vca::kExponential), 0.0f) << v;
    EXPECT_EQ(ug_vca::staticGain(7.0f, ug_vca::kDecibelOld), ug_vca::staticGain(3.0f, ug_vca::kDecibelOld));
    EXPECT_EQ(ug_vca::staticGain(kInf, ug_vca::kDecibel), ug_vca::staticGain(3.0f, ug_vca::kDecibel));
    EXPECT_EQ(ug_vca::staticGain(7.0f, ug_vca::kLinear), 7.0f);
}

// Each row sets the curve pin and the input steps, then checks samples, announcements and sleep.
// In the announcement pairs the second number is the stream state: 2 for a streaming output, 1 for
// a static one.
TEST(Vca, ChoosesItsRoutineFromTheStreamStatesOfSignalAndVolume) {
    // Taken from staticGain itself, so the rows check that the unit applies this gain; whether the
    // gain is right is left to the test of the static curve.
    const float oldDb02 = ug_vca::staticGain(0.2f, ug_vca::kDecibelOld);
    const float* expCurve = nullptr;
    {
        // This bench exists only to get the table filled and is gone before the rows run. The
        // pointer stays usable because the table is shared by the process and not owned by the
        // unit.
        UnitBench b(u"VCA");
        b.start();
        expCurve = ugens::sharedGainCurve(*b.unit, GainCurve::kUvcaTruncExp);
    }
    // Captures the pointer by value, so it must be created after expCurve is assigned. A volume of
    // 1.0 looks up position 400, and 3.0 looks up 1200, the value expected for an infinite volume.
    auto curveAt = [expCurve](float v) { return ugens::lookupCurve(expCurve, ugens::kVoltCurveSize, v * 400.0f); };
    // A sawtooth from 0 to 0.998 that restarts every 500 samples. The checked samples fall between
    // table entries: 123 gives 0.246, position 98.4, and 654 gives 0.308, position 123.2.
    auto volumeWave = [](int64_t t) { return 0.002f * static_cast<float>(t % 500); };
    const struct {
        const char16_t* curve; // the Response Curve pin's value
        UnitCase c;
    } cases[] = {
        {u"1", {"Exponential at 10 V copies the signal", {{kSignal, {stream(0, wave)}}, {kVolume, {hold(0, 1.0f)}}},
               {{1, wave(1)}, {777, wave(777)}}, {{0, 2}}, false}},
        {u"0", {"Decibel (old) at 2 V: gain 1e-4", {{kSignal, {stream(0, wave)}}, {kVolume, {hold(0, 0.2f)}}},
               {{300, wave(300) * oldDb02}}, {{0, 2}}, false}},
        {u"1", {"zero volume: a constant 0, then asleep", {{kSignal, {stream(0, wave)}}, {kVolume, {hold(0, 0.0f)}}},
               {{0, 0.0f}, {999, 0.0f}}, {{0, 1}}, true}},
        {u"2", {"negative volume, Linear: a constant 0", {{kSignal, {stream(0, wave)}}, {kVolume, {hold(0, -0.4f)}}},
               {{500, 0.0f}}, {{0, 1}}, true}},
        {u"1", {"volume falls to 0 while streaming",
               {{kSignal, {stream(0, wave)}}, {kVolume, {hold(0, 1.0f), hold(400, 0.0f)}}},
               {{399, wave(399)}, {400, 0.0f}, {999, 0.0f}}, {{0, 2}, {400, 1}}, true}},
        {u"1", {"streaming volume through the curve table",
               {{kSignal, {stream(0, wave)}}, {kVolume, {stream(0, volumeWave)}}},
               {{123, curveAt(volumeWave(123)) * wave(123)}, {654, curveAt(volumeWave(654)) * wave(654)}}, {{0, 2}},
               false}},
        {u"2", {"streaming volume, Linear: max(volume, 0) x signal",
               {{kSignal, {stream(0, wave)}}, {kVolume, {stream(0, [](int64_t t) { return t % 2 ? -0.3f : 0.6f; })}}},
               {{10, 0.6f * wave(10)}, {11, 0.0f}}, {{0, 2}}, false}},
        {u"1", {"non-finite streaming volumes stay finite",
               {{kSignal, {streamConstant(0, 0.5f)}},
                {kVolume, {stream(0, [](int64_t t) { return t % 3 == 0 ? kNaN : (t % 3 == 1 ? kInf : -kInf); })}}},
               {{0, 0.0f}, {1, curveAt(3.0f) * 0.5f}, {2, 0.0f}}, {{0, 2}}, false}},
        {u"1", {"a static signal of 0: static, whatever the volume does",
               {{kSignal, {hold(0, 0.0f)}}, {kVolume, {stream(0, volumeWave)}}}, {{0, 0.0f}, {999, 0.0f}}, {{0, 1}},
               true}},
        {u"0", {"both static: signal x gain, once",
               {{kSignal, {hold(0, 0.5f)}}, {kVolume, {hold(0, 0.2f)}}}, {{0, 0.5f * oldDb02}, {999, 0.5f * oldDb02}},
               {{0, 1}}, true}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.c.name);
        // A new unit per row, so no curve, stream state or sleep carries over. Inputs, curve and
        // recorder are set up before start; plugs a row does not list keep their defaults.
        UnitBench b(u"VCA");
        for (const auto& in : row.c.inputs)
            b.drive(in.plug).steps = in.steps;
        b.setDefault(kCurve, row.curve);
        RecorderUnit& out = b.record(kOut);
        b.start();
        b.run(1000);
        for (const auto& e : row.c.expected)
            EXPECT_EQ(sampleAt(out, e.time), e.value) << e.time;
        // The whole list is compared, so a superfluous announcement fails the row just as a
        // missing one does.
        EXPECT_EQ(announcements(out), row.c.announced);
        // At zero volume the unit has to sleep even while the signal is still streaming, since the
        // output can no longer change.
        EXPECT_EQ(b.unit->sleeping, row.c.asleepAtEnd);
    }
}

// The curve pin keeps its default, Exponential, whose gain at 1.0 is exactly 1, so the first
// samples can be compared exactly. The repeats at 400 and 600 must leave no entry in the
// announcement list.
TEST(Vca, AnnouncesAChangedStaticOutputAndOnlyThat) {
    UnitBench b(u"VCA");
    // Signal changes (0.5 -> 0.3), then the same output again through another volume step of
    // the same value, then a volume that changes the output.
    b.drive(kSignal).hold(0, 0.5f).hold(200, 0.3f).hold(600, 0.3f);
    b.drive(kVolume).hold(0, 1.0f).hold(400, 1.0f).hold(800, 0.5f);
    RecorderUnit& out = b.record(kOut);
    b.start();
    b.run(1200);
    EXPECT_EQ(sampleAt(out, 199), 0.5f);
    EXPECT_EQ(sampleAt(out, 200), 0.3f);
    EXPECT_EQ(sampleAt(out, 799), 0.3f);
    EXPECT_FLOAT_EQ(sampleAt(out, 800), 0.3f * ug_vca::staticGain(0.5f, ug_vca::kExponential));
    EXPECT_EQ(announcements(out), (std::vector<std::pair<int64_t, int>>{{0, 1}, {200, 1}, {800, 1}}));
    EXPECT_TRUE(b.unit->sleeping);
}

TEST(Vca, ChangingTheCurveWhileStaticIsAnnounced) {
    UnitBench b(u"VCA");
    b.drive(kSignal).hold(0, 0.5f);
    b.drive(kVolume).hold(0, 0.2f);
    RecorderUnit& out = b.record(kOut);
    b.start();
    // The first run covers samples 0 to 319 and leaves the unit asleep. The event queued for 400
    // then lies inside the second run, and it has to wake the unit and take effect on that very
    // sample.
    b.run(320);
    EXPECT_TRUE(b.unit->sleeping);
    const int16_t before = static_cast<ug_vca*>(b.unit)->responseCurve;
    EXPECT_EQ(before, ug_vca::kExponential);
    EXPECT_FLOAT_EQ(sampleAt(out, 319), 0.5f * ug_vca::staticGain(0.2f, ug_vca::kExponential));
    // A new value on the enum pin, as its driver would send it.
    const int32_t decibelOld = 0;
    // The enum travels as a 4-byte integer, so the variable must be an int32_t to match the size
    // passed here.
    b.unit->queuePinEvent(400, kCurve, DT_ENUM, &decibelOld, 4);
    b.run(320);
    EXPECT_FLOAT_EQ(sampleAt(out, 400), 0.5f * ug_vca::staticGain(0.2f, ug_vca::kDecibelOld));
    // The second argument leaves out the announcement of the start at 0, so only the one caused by
    // the curve change remains.
    EXPECT_EQ(announcements(out, 1), (std::vector<std::pair<int64_t, int>>{{400, 1}}));
}

// The flags are set by hand on a unit that is never started. One per-voice input is not enough;
// the answer turns true only once both plugs carry the flag.
TEST(Vca, IsPerVoiceOnlyWhenSignalAndVolumeAreBoth) {
    UnitBench b(u"VCA");
    EXPECT_FALSE(b.unit->mustBePolyphonic());
    b.unit->plugs[kSignal]->flags |= UPF_POLYPHONIC;
    EXPECT_FALSE(b.unit->mustBePolyphonic());
    b.unit->plugs[kVolume]->flags |= UPF_POLYPHONIC;
    EXPECT_TRUE(b.unit->mustBePolyphonic());
}
