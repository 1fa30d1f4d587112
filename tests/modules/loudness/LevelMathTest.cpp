// The arithmetic of the small level modules.
#include "modules/loudness/LevelMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(LevelMath, PeakAndHardKnee) {
    const std::vector<float> left = {0.1f, -0.9f, 0.3f, 0.0f, -0.2f, 0.7f};
    const std::vector<float> right = {-0.5f, 0.2f, 0.3f, 0.0f, 0.4f, -0.8f};
    std::vector<float> out(6);
    LevelMath::peak(left.data(), right.data(), out.data(), 6);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.9f, 0.3f, 0.0f, 0.4f, 0.8f}));

    struct Case {
        float threshold, level, gain;
    };
    const Case cases[] = {{0.95f, 0.5f, 1.0f},
                          {0.95f, 1.9f, 0.5f},
                          {0.95f, 0.95f, 1.0f},
                          {0.5f, 2.0f, 0.25f},
                          {0.95f, -3.0f, 1.0f}};
    std::vector<float> levels, gains(5);
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(LevelMath::kneeGain(c.threshold, c.level), c.gain) << c.level;
    for (const Case& c : cases)
        levels.push_back(c.level);
    LevelMath::hardKnee(0.95f, levels.data(), gains.data(), 4);
    EXPECT_FLOAT_EQ(gains[1], 0.5f);
    EXPECT_FLOAT_EQ(gains[3], 0.95f / 2.0f);
}

TEST(LevelMath, TimeAndFactorConversionsAreInverse) {
    const float fs = 48000.0f;
    // 1 volt = 10 ms: falls to -60 dB in 480 samples.
    EXPECT_NEAR(LevelMath::msToFactor(1.0f, fs), 0.1 * std::exp(-6.907755278982137 / 480.0), 1e-7);
    EXPECT_EQ(LevelMath::msToFactor(0.0f, fs), 0.0f);
    EXPECT_EQ(LevelMath::factorToMs(0.1f, fs), -INFINITY);
    for (float volts : {0.01f, 0.145f, 1.0f, 7.5f, 100.0f}) {
        const float factor = LevelMath::msToFactor(volts, fs);
        EXPECT_NEAR(LevelMath::factorToMs(factor, fs), volts, volts * 2e-3) << volts;
    }
    std::vector<float> in = {1.0f, 2.0f}, out(2);
    LevelMath::msToFactor(fs, in.data(), out.data(), 2);
    EXPECT_EQ(out[1], LevelMath::msToFactor(2.0f, fs));
}

TEST(LevelMath, IntegratorKeepsItsSumAcrossCalls) {
    std::vector<float> in = {1.0f, 0.5f, -0.25f}, out(3);
    float sum = LevelMath::integrate(0.0f, in.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 1.5f, 1.25f}));
    sum = LevelMath::integrate(sum, in.data(), out.data(), 1);
    EXPECT_EQ(out[0], 2.25f);
    EXPECT_EQ(sum, 2.25f);
}
