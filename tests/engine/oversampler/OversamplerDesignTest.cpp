// The oversampler's numbers: interpolation rows, FIR tap counts and taps, and the latencies
// the resampling units report for every filter kind and factor.
#include "engine/oversampler/OversamplerDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace oversampling;

// Row i of the table starts at i * kInterpolationTaps and holds the weights for the point i/factor
// of a sample after the input sample. At factor 2 that gives one row on the sample and one halfway
// to the next.
TEST(OversamplerInterpolation, SincRowsAtFactorTwo) {
    std::vector<float> rows(2 * kInterpolationTaps);
    designInterpolationSinc(rows.data(), 2);
    for (int j = 0; j < kInterpolationTaps; ++j)
        EXPECT_EQ(rows[j], j == 7 ? 1.0f : 0.0f) << j; // row 0: the sample itself
    const float* row1 = rows.data() + kInterpolationTaps;
    // The halfway point lies midway between taps 7 and 8, so the weights mirror around that gap: 7
    // equals 8 and 6 equals 9.
    EXPECT_NEAR(row1[7], 0.630263f, 1e-6f);
    EXPECT_NEAR(row1[8], 0.630263f, 1e-6f);
    EXPECT_NEAR(row1[6], -0.194251f, 1e-6f);
    EXPECT_NEAR(row1[9], -0.194251f, 1e-6f);
}

TEST(OversamplerInterpolation, EveryRowSumsToOneAtEveryFactor) {
    for (int factor = 1; factor <= kMaxFactor; ++factor) {
        std::vector<float> sinc(static_cast<size_t>(factor * kInterpolationTaps)), gauss(sinc.size());
        designInterpolationSinc(sinc.data(), factor);
        designInterpolationGauss(gauss.data(), factor);
        for (int i = 0; i < factor; ++i) {
            SCOPED_TRACE(testing::Message() << "factor " << factor << " row " << i);
            // A row that did not sum to one would change the level of a constant signal at that
            // phase, adding a ripple that repeats with the factor.
            const auto rowSum = [&](const std::vector<float>& t) {
                double s = 0.0;
                for (int j = 0; j < kInterpolationTaps; ++j)
                    s += t[static_cast<size_t>(i * kInterpolationTaps + j)];
                return s;
            };
            EXPECT_NEAR(rowSum(sinc), 1.0, 1e-6);
            EXPECT_NEAR(rowSum(gauss), 1.0, 1e-6);
            // Row i sits i/F of a sample after row 0: its largest tap is tap 7 or 8.
            const float* g = gauss.data() + i * kInterpolationTaps;
            EXPECT_GE(g[7], g[6]);
            EXPECT_GE(g[8], g[9]);
        }
    }
}

TEST(OversamplerFir, TapCountsAndTableLengths) {
    const struct {
        int setting, factor, taps, length;
    } cases[] = {
        {11, 2, 32, 32}, {12, 2, 64, 64}, {13, 4, 256, 256}, {11, 4, 64, 64},
        {20, 2, 20, 20}, {20, 4, 40, 40}, {23, 2, 23, 24}, {11, 1, 16, 16},
    };
    // The tap count grows with the factor (setting 20 gives 20 taps at factor 2 and 40 at 4), and
    // the table length is that count rounded up to a multiple of four, so 23 taps take 24 entries.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " factor " << c.factor);
        EXPECT_EQ(firTapCount(c.setting, c.factor), c.taps);
        EXPECT_EQ(firTableLength(c.setting, c.factor), c.length);
        EXPECT_EQ(firTableLength(c.setting, c.factor) % 4, 0);
    }
}

TEST(OversamplerFir, SincTapsAreSymmetricAndPassDc) {
    const int length = firTableLength(11, 2);
    std::vector<float> taps(static_cast<size_t>(length)), gauss(taps.size());
    designFirSinc(taps.data(), length, 11, 2);
    designFirGauss(gauss.data(), length, 11, 2);
    // At factor 2, g is (0.5 - 0.03) / 2 = 0.235, so the centre tap is 0.47.
    const double g = (0.5 - 0.005 * 6) / 2;
    EXPECT_NEAR(taps[static_cast<size_t>(length / 2)], 2 * g, 1e-7);
    EXPECT_EQ(taps[0], 0.0f); // the window's end
    for (int i = 1; i < length / 2; ++i)
        EXPECT_FLOAT_EQ(taps[static_cast<size_t>(length / 2 - i)], taps[static_cast<size_t>(length / 2 + i)]) << i;
    // The windowed sinc reaches unity gain only to within 2 percent, while the Gauss taps must sum
    // to one almost exactly.
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 0.02);
    EXPECT_NEAR(std::accumulate(gauss.begin(), gauss.end(), 0.0), 1.0, 1e-6);
}

TEST(OversamplerLatency, ReportedForEveryFilterKind) {
    const struct {
        int setting, factor, reported;
    } cases[] = {
        {7, 2, 14}, {7, 4, 14}, {7, 8, 14}, {0, 16, 14}, {10, 3, 14}, // the elliptic filter
        {11, 2, 22}, {12, 2, 30}, {20, 2, 19}, {11, 4, 22},           // FIRs
    };
    // The reported figure is in host samples: input plus output latency, divided by the factor.
    // Setting 7 at factor 2 gives (26 + 2) / 2 = 14, and setting 11 gives (26 + 18) / 2 = 22.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " factor " << c.factor);
        EXPECT_EQ(reportedLatency(c.setting, c.factor), c.reported);
        EXPECT_EQ(inputLatency(c.factor), 13 * c.factor);
    }
    EXPECT_EQ(outputLatency(7, 2).latency, 2);
    // FIR setting 11 at factor 2: d = 16, e = 2, hold = e + L + F.
    EXPECT_EQ(outputLatency(11, 2).latency, 18);
    EXPECT_EQ(outputLatency(11, 2).extraHold, 2 + 32 + 2);
    EXPECT_EQ(outputLatency(11, 2).initialPhase, 2);
}

TEST(OversamplerFactors, SupportedRange) {
    EXPECT_FALSE(isSupportedFactor(0));
    EXPECT_TRUE(isSupportedFactor(1));
    EXPECT_TRUE(isSupportedFactor(16));
    EXPECT_FALSE(isSupportedFactor(17));
    EXPECT_FALSE(isSupportedFactor(-2));
    // A setting below the smallest order is raised to 3, while 7 is used as it stands. Settings 10
    // and 11 are the two sides of the border between elliptic and FIR filters.
    EXPECT_EQ(ellipticOrder(0), 3);
    EXPECT_EQ(ellipticOrder(7), 7);
    EXPECT_TRUE(isFirSetting(11));
    EXPECT_FALSE(isFirSetting(10));
}
