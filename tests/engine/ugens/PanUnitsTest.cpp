// "Pan" and "X-Mix": the three fade laws, the volume curve, routines per stream state,
// outputs announced as one-off changes when they are constant, and positions that are not
// finite.
#include "engine/ugens/GainCurves.h"
#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/ug_pan.h"
#include "tests/engine/ugens/UgenTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ugentest;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Square root of one half: the centre gain of each side under equal power and square root, so the
// squared gains add up to 1.
constexpr float kRoot2 = 0.70710677f;
// These values index the unit's plugs directly, so their order must match the order in which Pan
// lists its pins. MixPlug does the same for X-Mix.
enum PanPlug { kInput, kPan, kLeft, kRight, kVolume, kPanLaw };
enum MixPlug { kA, kB, kMix, kMixOut, kMixLaw };

float wave(int64_t t) {
    return 0.4f * std::sin(0.013f * static_cast<float>(t));
}
// Unlike wave, which is 0 at sample 0, this starts at 0.3, so swapped inputs show.
float other(int64_t t) {
    return 0.3f * std::cos(0.007f * static_cast<float>(t));
}
} // namespace

TEST(Pan, PlacesTheInputByPositionAndLaw) {
    const struct {
        const char* name;
        const char16_t* law;
        float pan;
        float left, right; // gains at volume 10 V
    } cases[] = {
        {"-5 V, equal power: all left", u"1", -0.5f, 1.0f, 0.0f},
        {"+5 V, equal power: all right", u"1", 0.5f, 0.0f, 1.0f},
        {"centre, equal power", u"1", 0.0f, kRoot2, kRoot2},
        {"centre, square root", u"2", 0.0f, kRoot2, kRoot2},
        {"centre, equal intensity", u"0", 0.0f, 0.5f, 0.5f},
        {"past -5 V clamps", u"0", -3.0f, 1.0f, 0.0f},
        {"a NaN position counts as the +5 V end", u"1", kNaN, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitBench b(u"Pan");
        b.drive(kInput).stream(0, wave);
        b.drive(kPan).hold(0, c.pan);
        b.drive(kVolume).hold(0, 1.0f); // 10 V: the volume curve gives 1
        b.setDefault(kPanLaw, c.law);
        RecorderUnit& left = b.record(kLeft);
        RecorderUnit& right = b.record(kRight);
        b.start();
        b.run(500);
        // At sample 0 wave is 0, so both sides must be 0 whatever the gains. Sample 77 tells the
        // gains apart: wave is about 0.337 there, giving about 0.238 per side at the equal power
        // centre.
        for (int64_t t : {0, 77, 499}) {
            EXPECT_NEAR(sampleAt(left, t), wave(t) * c.left, 1e-6f) << t;
            EXPECT_NEAR(sampleAt(right, t), wave(t) * c.right, 1e-6f) << t;
        }
        // A side whose gain is 0 is a constant, the other streams.
        EXPECT_EQ(announcements(left).back().second, c.left == 0.0f ? ST_ONE_OFF : ST_RUN);
        EXPECT_EQ(announcements(right).back().second, c.right == 0.0f ? ST_ONE_OFF : ST_RUN);
    }
}

TEST(Pan, StreamStatesDecideRoutineAnnouncementsAndSleep) {
    // Reads the gain from the shared dB curve, so the expected values follow the curve instead of
    // a copied number. The position is 400 * v: 0.8 (8 V) reads position 320.
    auto volumeGain = [](float v) {
        UnitBench probe(u"Pan");
        probe.start();
        return ugens::lookupCurve(ugens::sharedGainCurve(*probe.unit, ugens::GainCurve::kDb), ugens::kVoltCurveSize,
                                  400.0f * v);
    };
    const float g08 = volumeGain(0.8f);
    // A row's announcements must match in full, so one extra change fails it. Time 300 lies inside
    // a 64-sample block (4 * 64 + 44), so a change there must land on the exact sample: 0.5 * g08
    // at 299, 0 at 300.
    const UnitCase cases[] = {
        {"a static input of 0: both outputs static, asleep",
         {{kInput, {hold(0, 0.0f)}}, {kPan, {stream(0, wave)}}},
         {{100, 0.0f}},
         {{0, 1}},
         true},
        {"zero volume: static", {{kInput, {stream(0, wave)}}, {kVolume, {hold(0, 0.0f)}}}, {{100, 0.0f}}, {{0, 1}}, true},
        {"a streaming pan moves the gains per sample (default volume 8 V)",
         {{kInput, {streamConstant(0, 0.5f)}}, {kPan, {stream(0, [](int64_t t) { return t < 300 ? -0.5f : 0.5f; })}}},
         {{299, 0.5f * g08}, {300, 0.0f}},
         {{0, 2}},
         false},
        {"a static input and static gains: constant, then asleep",
         {{kInput, {hold(0, 0.5f)}}, {kPan, {hold(0, -0.5f), hold(300, 0.5f)}}},
         {{299, 0.5f * g08}, {300, 0.0f}, {999, 0.0f}},
         {{0, 1}, {300, 1}},
         true},
    };
    for (const auto& c : cases)
        runUnitCase(u"Pan", kLeft, c, 1000, 1e-6f);
}

TEST(Pan, ANewFadeLawAloneIsAnnounced) {
    UnitBench b(u"Pan");
    b.drive(kInput).hold(0, 0.5f);
    // With a volume gain of 1 and the pan left at its centre default, the law alone sets the
    // level: about 0.354 before the change, 0.25 after it.
    b.drive(kVolume).hold(0, 1.0f);
    RecorderUnit& left = b.record(kLeft);
    b.start();
    b.run(320);
    EXPECT_TRUE(b.unit->sleeping);
    EXPECT_NEAR(sampleAt(left, 319), 0.5f * kRoot2, 1e-6f);
    const int32_t equalIntensity = 0;
    // The unit is asleep when this is queued, so the event has to wake it. Time 400 is 80 samples
    // into the second run, not on a block border.
    b.unit->queuePinEvent(400, kPanLaw, DT_ENUM, &equalIntensity, 4);
    b.run(320);
    EXPECT_FLOAT_EQ(sampleAt(left, 400), 0.25f);
    EXPECT_EQ(announcements(left, 1), (std::vector<std::pair<int64_t, int>>{{400, 1}}));
    EXPECT_TRUE(b.unit->sleeping);
}

// Pan and volume count only together with a polyphonic input: the second row has both and still
// expects false.
TEST(Pan, IsPerVoiceWhenInputAndPanOrVolumeAre) {
    const struct {
        bool input, pan, volume, perVoice;
    } cases[] = {{true, false, false, false}, {false, true, true, false}, {true, true, false, true},
                 {true, false, true, true}};
    for (const auto& c : cases) {
        // Each row needs a new unit, because flags are only added with OR and would carry over.
        UnitBench b(u"Pan");
        b.unit->plugs[kInput]->flags |= c.input ? UPF_POLYPHONIC : 0;
        b.unit->plugs[kPan]->flags |= c.pan ? UPF_POLYPHONIC : 0;
        b.unit->plugs[kVolume]->flags |= c.volume ? UPF_POLYPHONIC : 0;
        EXPECT_EQ(b.unit->mustBePolyphonic(), c.perVoice);
    }
}

TEST(XMix, MixesTwoInputsByPositionAndLaw) {
    const struct {
        const char* name;
        const char16_t* law;
        float mix;
        float gainA, gainB;
    } cases[] = {
        {"+5 V: A only", u"0", 0.5f, 1.0f, 0.0f},
        {"-5 V: B only", u"0", -0.5f, 0.0f, 1.0f},
        {"0 V, equal intensity: half of each", u"0", 0.0f, 0.5f, 0.5f},
        {"0 V, equal power", u"1", 0.0f, kRoot2, kRoot2},
        {"-5 V, square root: B only", u"2", -0.5f, 0.0f, 1.0f},
        {"a NaN position counts as the +5 V end", u"1", kNaN, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitBench b(u"X-Mix");
        b.drive(kA).stream(0, wave);
        b.drive(kB).stream(0, other);
        b.drive(kMix).hold(0, c.mix);
        b.setDefault(kMixLaw, c.law);
        RecorderUnit& out = b.record(kMixOut);
        b.start();
        b.run(500);
        // At sample 0 only B can contribute; at 91 both do, with about 0.370 and 0.241, so half of
        // each gives about 0.306.
        for (int64_t t : {0, 91, 499})
            EXPECT_NEAR(sampleAt(out, t), wave(t) * c.gainA + other(t) * c.gainB, 1e-6f) << t;
        // Even at an end position the input with gain 1 streams, so the output announces streaming
        // once at time 0 and nothing later.
        EXPECT_EQ(announcements(out), (std::vector<std::pair<int64_t, int>>{{0, 2}}));
    }
}

TEST(XMix, StreamStatesDecideRoutineAnnouncementsAndSleep) {
    // The checked samples lie where mix is 0.5 or -0.5, so one input has gain 1 and the other 0,
    // and no row needs to set a law. An unconnected B counts as 0, hence the 0 at sample 200 in
    // the third row.
    const UnitCase cases[] = {
        {"both inputs static: constant mix, asleep",
         {{kA, {hold(0, 0.4f)}}, {kB, {hold(0, 0.2f)}}, {kMix, {hold(0, 0.5f), hold(300, -0.5f)}}},
         {{299, 0.4f}, {300, 0.2f}, {999, 0.2f}},
         {{0, 1}, {300, 1}},
         true},
        {"a streaming mix", {{kA, {streamConstant(0, 0.4f)}}, {kB, {streamConstant(0, 0.2f)}},
                             {kMix, {stream(0, [](int64_t t) { return t < 200 ? 0.5f : -0.5f; })}}},
         {{199, 0.4f}, {200, 0.2f}}, {{0, 2}}, false},
        {"a streaming mix of static inputs still streams",
         {{kA, {hold(0, 0.4f)}}, {kMix, {stream(0, [](int64_t t) { return t < 200 ? 0.5f : -0.5f; })}}},
         {{199, 0.4f}, {200, 0.0f}}, {{0, 2}}, false},
        {"mix stops streaming: constant again",
         {{kA, {hold(0, 0.4f)}}, {kB, {hold(0, 0.2f)}}, {kMix, {stream(0, wave), hold(400, 0.5f)}}},
         {{400, 0.4f}, {999, 0.4f}}, {{0, 2}, {400, 1}}, true},
    };
    for (const auto& c : cases)
        runUnitCase(u"X-Mix", kMixOut, c, 1000, 1e-6f);
}
