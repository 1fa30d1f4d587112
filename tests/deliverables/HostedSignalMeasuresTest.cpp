// The levels the headless host prints: sample peak, true peak between the samples, and
// integrated loudness, on signals whose values are known.
#include "tools/AudioMeasures.h"
#include "tools/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// A sine at a quarter of the rate, 45 degrees off its peaks: every sample sits at 0.707 of
// the amplitude, while the waveform between them reaches the full amplitude.
Signal quarterRateSine(double amplitude, std::size_t frames) {
    Signal s(2, std::vector<float>(frames));
    for (auto& channel : s)
        for (std::size_t n = 0; n < frames; ++n)
            channel[n] =
                static_cast<float>(amplitude * std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4));
    return s;
}

TEST(HostedSignalMeasures, PeaksAndLoudnessOfKnownSignals) {
    const Signal between = quarterRateSine(1.0, 48000);
    EXPECT_NEAR(toDecibels(samplePeak(between)), -3.01, 0.01);
    EXPECT_NEAR(toDecibels(truePeak(between)), 0.0, 0.1);

    const Signal tone = makeSine(48000.0, 3.0, 997.0, 0.1);
    EXPECT_NEAR(toDecibels(samplePeak(tone)), -20.0, 0.01);
    EXPECT_NEAR(toDecibels(truePeak(tone)), -20.0, 0.05);
    // A stereo 997 Hz sine at -20 dBFS peak measures -20 LUFS.
    EXPECT_NEAR(integratedLoudness(tone, 48000.0), -20.0, 0.1);

    const Signal silence(2, std::vector<float>(48000, 0.0f));
    EXPECT_EQ(samplePeak(silence), 0.0);
    EXPECT_TRUE(std::isinf(integratedLoudness(silence, 48000.0)));
    EXPECT_TRUE(std::isinf(toDecibels(0.0)));
}

TEST(HostedSignalMeasures, GeneratedSignalsAreTheSameOnEveryRun) {
    EXPECT_EQ(makeDemoSignal(44100.0, 0.25), makeDemoSignal(44100.0, 0.25));
    EXPECT_EQ(makeNoise(48000.0, 0.1, 0.5, 9u), makeNoise(48000.0, 0.1, 0.5, 9u));
    EXPECT_NE(makeNoise(48000.0, 0.1, 0.5, 9u)[0], makeNoise(48000.0, 0.1, 0.5, 9u)[1]);
    const Signal demo = makeDemoSignal(48000.0, 4.0);
    ASSERT_EQ(demo.size(), 2u);
    EXPECT_EQ(demo[0].size(), 192000u);
    EXPECT_LT(toDecibels(truePeak(demo)), -1.0);
    EXPECT_NEAR(integratedLoudness(demo, 48000.0), -18.0, 2.0);
}

} // namespace
