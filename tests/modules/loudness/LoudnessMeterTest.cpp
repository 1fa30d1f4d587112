// The loudness meter's measurement core: configuration per sample rate, calibration, the
// absolute gate, independence of block splits, reset, silence and hostile input.
#include "modules/loudness/LoudnessMeterDsp.h"
#include "tests/modules/loudness/LoudnessSignals.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace loudness_test;

namespace {

// Feeds synthetic stereo signals to the loudness meter and compares its readings with levels
// worked out from the signals. MeterRun prepares one meter and streams tone segments into it in 10
// ms chunks, so successive play calls form one continuous programme and only a reset or a new
// object starts over. The rate given to play must be the one given to the constructor, because
// nothing compares them. Tests that need their own channel data or block sizes call prepare and
// process directly, with programme supplying a repeatable signal.
struct MeterRun {
    LoudnessMeterDsp meter;
    explicit MeterRun(int sampleRate) { meter.prepare(sampleRate); }
    void play(int sampleRate, const std::vector<Segment>& segments, int frequency = 1000) {
        playSegments(
            sampleRate, segments, [this](const float* l, const float* r, int n) { meter.process(l, r, n); },
            [](double) {}, frequency);
    }
    float operator[](LoudnessMeterDsp::Reading r) const { return meter.reading(r); }
};

// A few seconds of stereo programme with changing level and different channels.
std::vector<float> programme(int frames, int channel) {
    std::vector<float> out(static_cast<size_t>(frames));
    // The seed depends only on the channel, so the two channels differ but each run gets the same
    // samples.
    Noise noise(77u + static_cast<std::uint32_t>(channel));
    for (int i = 0; i < frames; ++i) {
        const double t = i / 48000.0;
        // The envelope swings between 0.1 and 0.5 at 0.7 Hz, which gives the loudness range
        // something to measure.
        const double envelope = 0.1 + 0.4 * (0.5 + 0.5 * std::sin(2.0 * pi * 0.7 * t));
        out[static_cast<size_t>(i)] = static_cast<float>(
            envelope * (0.6 * std::sin(2.0 * pi * (220.0 + 110 * channel) * t) + 0.3 * noise.next()));
    }
    return out;
}

} // namespace

TEST(LoudnessMeterConfiguration, SubBlocksFollowTheSampleRate) {
    struct Case {
        // The length is in frames; ring, hop and momentary count sub-blocks. At 48000 Hz with 20
        // per second, 2400 frames make 50 ms, so 60 sub-blocks span 3 s, 2 span 100 ms and 8 span
        // 400 ms. At 22050 Hz a twentieth of a second would be 1102.5 frames, so that row expects
        // 10 per second and half the counts.
        int rate, perSecond, length, ring, hop, momentary;
    };
    const Case cases[] = {
        {44100, 20, 2205, 60, 2, 8},
        {48000, 20, 2400, 60, 2, 8},
        {96000, 20, 4800, 60, 2, 8},
        {22050, 10, 2205, 30, 1, 4},
    };
    for (const Case& c : cases) {
        LoudnessMeterDsp m;
        m.prepare(c.rate);
        EXPECT_EQ(m.subBlocksPerSecond(), c.perSecond) << c.rate;
        EXPECT_EQ(m.subBlockLength(), c.length) << c.rate;
        EXPECT_EQ(m.ringLength(), c.ring) << c.rate;
        EXPECT_EQ(m.hopLength(), c.hop) << c.rate;
        EXPECT_EQ(m.momentaryLength(), c.momentary) << c.rate;
        for (float v : m.readings())
            EXPECT_EQ(v, -300.0f);
    }
}

// A full-scale sine has a mean square of 0.5 per channel, so two channels sum to 1, which is 0 dB.
// The tone lasts 4 s so that the 3 s short-term window is completely filled.
TEST(LoudnessMeterCalibration, FullScale997HzSineReadsZeroLufs) {
    for (int rate : {44100, 48000, 96000}) {
        MeterRun both(rate);
        both.play(rate, {{4.0, 0.0}}, 997);
        EXPECT_NEAR(both[LoudnessMeterDsp::momentary], 0.0, 0.01) << rate;
        EXPECT_NEAR(both[LoudnessMeterDsp::shortTerm], 0.0, 0.01) << rate;
        // The integrated value is built from histogram bins 0.1 LU wide, so rounding alone can
        // move it by 0.05; hence the wider tolerance.
        EXPECT_NEAR(both[LoudnessMeterDsp::integrated], 0.0, 0.06) << rate;

        // The same tone on the left channel only.
        LoudnessMeterDsp one;
        one.prepare(rate);
        // One chunk from playSegments is at most rate / 100 frames, so this buffer is long enough
        // for each call.
        std::vector<float> silence(static_cast<size_t>(rate / 100), 0.0f);
        playSegments(
            rate, {{4.0, 0.0}},
            [&](const float* l, const float*, int n) { one.process(l, silence.data(), n); }, [](double) {},
            997);
        // With one channel silent the summed power halves, and 10 * log10(0.5) is -3.01.
        EXPECT_NEAR(one.reading(LoudnessMeterDsp::momentary), -3.01, 0.01) << rate;
        EXPECT_NEAR(one.reading(LoudnessMeterDsp::shortTerm), -3.01, 0.01) << rate;
    }
}

TEST(LoudnessMeterCalibration, OneKilohertzAtMinus18ReadsMinus18) {
    for (int rate : {44100, 48000, 96000}) {
        MeterRun run(rate);
        run.play(rate, {{4.0, -18.0}});
        EXPECT_NEAR(run[LoudnessMeterDsp::momentary], -18.0, 0.05) << rate;
        EXPECT_NEAR(run[LoudnessMeterDsp::shortTerm], -18.0, 0.05) << rate;
    }
}

// Blocks between -100 and -70 LUFS never count, even when the relative gate lies below -70.
TEST(LoudnessMeterGating, AbsoluteGateAlwaysApplies) {
    MeterRun run(48000);
    // The two levels are 7 dB apart, a power ratio of about 0.2. A window with 100 ms of the
    // louder tone and 300 ms of the quieter has 0.25 + 0.75 * 0.2 = 0.4 of the loud power, about
    // -69 LUFS, and so still passes the gate.
    run.play(48000, repeated({{3.0, -65.0}, {3.0, -72.0}}, 5));
    // The 400 ms blocks wholly inside the -65 dB stretches and those that straddle into the
    // -72 dB stretches by up to 75 % lie above -70 LUFS; all others are gated away.
    EXPECT_NEAR(run[LoudnessMeterDsp::integrated], -65.4, 0.2);
    // The relative gate of the range sits 20 LU below its mean, far below -70: the quiet
    // stretches must still stay out of it.
    EXPECT_GE(run[LoudnessMeterDsp::lraMin], -70.0f);
}

TEST(LoudnessMeterGating, SilenceReadsFloorAndLoudPassageStaysIntegrated) {
    MeterRun run(48000);
    // Levels below -200 become a gain of exactly 0, so this is digital silence and not a very
    // faint tone.
    run.play(48000, {{5.0, -200.5}});
    for (float v : run.meter.readings())
        EXPECT_EQ(v, -300.0f);

    run.play(48000, {{10.0, -20.0}});
    // Three windows at the onset are partly silent and pull the mean down by about 0.07 dB. The
    // three at the end of the tone bring that to about 0.13 dB, so the later check allows 0.15.
    EXPECT_NEAR(run[LoudnessMeterDsp::integrated], -20.0, 0.1);
    // Once the last window with the tone in it has passed, silence changes nothing.
    run.play(48000, {{0.5, -200.5}});
    const float loud = run[LoudnessMeterDsp::integrated];
    EXPECT_NEAR(loud, -20.0, 0.15);
    run.play(48000, {{10.0, -200.5}});
    // Exact equality holds because gated windows add nothing to the integrated sum.
    EXPECT_EQ(run[LoudnessMeterDsp::integrated], loud);
    EXPECT_EQ(run[LoudnessMeterDsp::momentary], -300.0f);
    EXPECT_EQ(run[LoudnessMeterDsp::shortTerm], -300.0f);
    EXPECT_NEAR(run[LoudnessMeterDsp::momentaryMax], -20.0, 0.1);
}

TEST(LoudnessMeterSplits, ReadingsDoNotDependOnBlockSplits) {
    const int frames = 6 * 48000;
    const std::vector<float> left = programme(frames, 0), right = programme(frames, 1);
    // Sub-blocks are 2400 frames at this rate. The second pattern completes one exactly with 1 +
    // 2399 and then oversteps the next boundary by a frame; the first call of the third spans two
    // whole sub-blocks, and the last pattern mixes in empty calls.
    const int splits[][4] = {{512, 512, 512, 512}, {1, 2399, 2401, 7}, {4800, 3, 97, 1000}, {0, 63, 0, 441}};
    std::vector<std::array<float, LoudnessMeterDsp::numReadings>> results;
    for (const auto& pattern : splits) {
        LoudnessMeterDsp m;
        m.prepare(48000);
        // An empty call leaves pos alone but still advances k, so the loop moves on to a non-zero
        // length and ends.
        for (int pos = 0, k = 0; pos < frames; ++k) {
            const int n = std::min(pattern[k % 4], frames - pos);
            m.process(left.data() + pos, right.data() + pos, n);
            pos += n;
        }
        results.push_back(m.readings());
    }
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i], results[0]) << "split pattern " << i;
    // Meters stuck at the floor would also agree with each other, so these two checks make sure
    // that something was measured.
    EXPECT_GT(results[0][LoudnessMeterDsp::integrated], -40.0f);
    EXPECT_LT(results[0][LoudnessMeterDsp::lraMin], results[0][LoudnessMeterDsp::lraMax]);
}

TEST(LoudnessMeterReset, ClearsEveryReadingAndMeasuresAfresh) {
    MeterRun run(48000);
    run.play(48000, {{5.0, -10.0}});
    run.meter.reset();
    for (float v : run.meter.readings())
        EXPECT_EQ(v, -300.0f);
    // The new tone is 20 dB quieter than the old one, so a maximum or a gated block that survived
    // the reset would show up here.
    run.play(48000, {{10.0, -30.0}});
    EXPECT_NEAR(run[LoudnessMeterDsp::integrated], -30.0, 0.1);
    EXPECT_NEAR(run[LoudnessMeterDsp::momentaryMax], -30.0, 0.1);
    EXPECT_NEAR(run[LoudnessMeterDsp::shortTermMax], -30.0, 0.1);
}

TEST(LoudnessMeterRobustness, NonFiniteAndHugeInputLeaveFiniteReadingsAndRecover) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The last value is finite but close to the float limit of about 3.4e38, so it can overflow in
    // later arithmetic.
    for (float bad : {nan, inf, -inf, 3.0e38f}) {
        MeterRun run(48000);
        run.play(48000, {{2.0, -20.0}});
        std::vector<float> burst(1000, bad);
        run.meter.process(burst.data(), burst.data(), static_cast<int>(burst.size()));
        // The filters are recursive: a NaN or infinity left in their state would spoil each later
        // sample, so the state is inspected straight after the burst.
        for (const SecondOrderIIRFilter* f : {&run.meter.stage1(), &run.meter.stage2()})
            EXPECT_TRUE(std::isfinite(f->state1()[0]) && std::isfinite(f->state2()[1])) << bad;
        run.play(48000, {{4.0, -20.0}});
        for (float v : run.meter.readings())
            EXPECT_TRUE(std::isfinite(v)) << bad;
        // Four seconds of tone push the burst out of both sliding windows. The integrated and
        // maximum readings have a longer memory and are only required to be finite.
        EXPECT_NEAR(run[LoudnessMeterDsp::momentary], -20.0, 0.05) << bad;
        EXPECT_NEAR(run[LoudnessMeterDsp::shortTerm], -20.0, 0.05) << bad;
    }
}

TEST(LoudnessMeterRobustness, LoudBlocksLandInTheTopBin) {
    EXPECT_EQ(LoudnessMeterDsp::histogramKey(1.0e30), LoudnessMeterDsp::highestKey);
    EXPECT_EQ(LoudnessMeterDsp::histogramKey(1.0e-30), LoudnessMeterDsp::lowestKey);
    // Non-finite powers never reach the integer conversion.
    EXPECT_EQ(LoudnessMeterDsp::histogramKey(std::numeric_limits<double>::infinity()), LoudnessMeterDsp::highestKey);
    for (const double p : {std::nan(""), -std::numeric_limits<double>::infinity(), 0.0, -1.0})
        EXPECT_EQ(LoudnessMeterDsp::histogramKey(p), LoudnessMeterDsp::lowestKey) << p;
    // Rounded to the nearest tenth of LU, halves away from zero.
    const auto powerOf = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    EXPECT_EQ(LoudnessMeterDsp::histogramKey(powerOf(-23.04)), -230);
    EXPECT_EQ(LoudnessMeterDsp::histogramKey(powerOf(-23.06)), -231);
    EXPECT_EQ(LoudnessMeterDsp::histogramKey(powerOf(1.26)), 13);
    EXPECT_EQ(LoudnessMeterDsp::histogramKey(powerOf(1.24)), 12);

    MeterRun run(48000);
    // A level of 60 dB is a gain of 1000. Momentary loudness comes straight from the power and
    // follows it, whereas the histogram readings stop at the top bin, 20 LUFS.
    run.play(48000, {{5.0, 60.0}});
    EXPECT_NEAR(run[LoudnessMeterDsp::momentary], 60.0, 0.05);
    EXPECT_NEAR(run[LoudnessMeterDsp::integrated], 20.0, 0.06);
    EXPECT_NEAR(run[LoudnessMeterDsp::lraMax], 20.0, 0.06);
}

TEST(LoudnessMeterRealTime, ProcessingAllocatesNothing) {
    const std::vector<float> left = programme(48000, 0), right = programme(48000, 1);
    LoudnessMeterDsp m;
    m.prepare(48000);
    // Counting begins after prepare and after the signals are built, so only process and reset are
    // measured.
    tavrix::test::ScopedAllocationCount count;
    for (int pass = 0; pass < 5; ++pass) {
        for (int pos = 0; pos < 48000; pos += 480)
            m.process(left.data() + pos, right.data() + pos, 480);
        m.reset();
    }
    EXPECT_EQ(count.count(), 0);
}
