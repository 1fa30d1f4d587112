// The peak-detect-release gain smoother: its tables, fixed and automatic release, and the
// guards against hostile gains.
#include "modules/loudness/PdrSmootherDsp.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The smoothing described step by step, with doubles and plain branches, to compare with.
struct ReferenceSmoother {
    // The slow average s and the output gain g start at 1, meaning no reduction; r is the release
    // factor used by the first step. They carry over between steps, so samples must be given in
    // order.
    double fs, s = 1.0, g = 1.0, r = 0.99;
    explicit ReferenceSmoother(double rate) : fs(rate) {}
    // Per-sample factor whose product over ms milliseconds is exp(-6.9078), or 0.001. For 1.2 ms
    // at 48000 Hz that is 57.6 samples and a factor of about 0.887.
    double coef(double ms) const { return std::exp(-6.907755278982137 / (ms * 0.001 * fs)); }
    // Linear interpolation between four breakpoints, constant from 0.75 upwards. The argument must
    // not be negative, which step ensures by clamping.
    double curve(double v) const {
        const double x[4] = {0.0, 0.3, 0.5, 0.75};
        const double y[4] = {coef(1.6), coef(170.0), coef(900.0), coef(40000.0)};
        // The first breakpoint above v ends the segment. For v = 0.4 that is 0.5, so the result
        // lies halfway between the values at 0.3 and 0.5.
        for (int i = 0; i < 3; ++i)
            if (x[i + 1] > v)
                return (v - x[i]) * (y[i + 1] - y[i]) / (x[i + 1] - x[i]) + y[i];
        return y[3];
    }
    double table(int j) const {
        // Release time in milliseconds: about 3012 at j = 0, falling with the fourth power of the
        // distance to 512. From j = 479 upwards the formula drops below the floor, so those
        // entries are equal.
        const double t = std::max(std::pow(512.0 - j, 4) * 4.382891347631812e-8 + 0.1, 0.156638254);
        return std::exp(-6907.755278982137 / (t * fs));
    }
    float step(float x) {
        // The average follows a falling input with the 750 ms constant and a rising one with 1500
        // ms, so it recovers more slowly than it drops.
        const double k = s > x ? coef(750.0) : coef(1500.0);
        s = k * (s - x) + x;
        // The target is the lower of the input and its average, so after a long reduction the
        // average keeps holding the gain down. A target below g is taken at once; otherwise r sets
        // how much of the old gain remains.
        double m = std::min(static_cast<float>(s), x);
        if (m >= g)
            m = m + (g - m) * r;
        g = m;
        // A short dip leaves s high, for example s = 0.8 and g = 0.2, which clamps to 0 and picks
        // the fastest release. A long one brings s down to g: 0.2 for both gives 0.8 and the
        // slowest.
        const double v = std::max(0.0, 1.0 - 2.0 * s + g);
        // A gain of 1 rounds to 512, one past the last table entry, so it is limited to 511.
        const int i = std::min(511, static_cast<int>(std::lround(g * 512.0)));
        // This factor takes effect on the next sample; the current one was released with the
        // factor from the step before.
        r = curve(v) * table(i);
        return static_cast<float>(g);
    }
};

} // namespace

TEST(PdrSmoother, TablesAndCoefficients) {
    PdrSmootherDsp p;
    p.prepare(48000.0);
    EXPECT_NEAR(PdrSmootherDsp::timeConstant(1.2, 48000.0), 0.8869858, 1e-7);
    // A time of zero gives a factor of exactly 0, so nothing of the old gain remains.
    EXPECT_EQ(PdrSmootherDsp::timeConstant(0.0, 48000.0), 0.0);
    // Table: about 3012 ms at the bottom, the 0.156638254 ms floor at the top.
    EXPECT_NEAR(p.tableValue(0), std::exp(-6907.755278982137 / (3012.0 * 48000.0)), 1e-6);
    EXPECT_DOUBLE_EQ(p.tableValue(511), std::exp(-6907.755278982137 / (0.156638254 * 48000.0)));
    // Both entries lie on the floor, which makes them exactly equal.
    EXPECT_DOUBLE_EQ(p.tableValue(510), p.tableValue(511));
    // Curve: the breakpoints and a point between them.
    EXPECT_DOUBLE_EQ(p.curveAt(0.0), PdrSmootherDsp::timeConstant(1.6, 48000.0));
    EXPECT_DOUBLE_EQ(p.curveAt(0.3), PdrSmootherDsp::timeConstant(170.0, 48000.0));
    EXPECT_DOUBLE_EQ(p.curveAt(0.75), PdrSmootherDsp::timeConstant(40000.0, 48000.0));
    EXPECT_DOUBLE_EQ(p.curveAt(5.0), PdrSmootherDsp::timeConstant(40000.0, 48000.0));
    EXPECT_NEAR(
        p.curveAt(0.4),
        0.5 * (PdrSmootherDsp::timeConstant(170.0, 48000.0) + PdrSmootherDsp::timeConstant(900.0, 48000.0)),
        1e-12);
}

TEST(PdrSmoother, ReleaseIndexIsRangeChecked) {
    struct Case {
        double gain;
        int index;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In-range gains round to the nearest index, halves upwards. Anything that rounds outside the
    // table, as well as NaN, gets 511, the entry with the shortest release time; -0.001 scales to
    // -0.512, rounds to -1 and so lands there too.
    const Case cases[] = {
        {0.0, 0},   {0.5 / 512.0, 1}, {0.49 / 512.0, 0}, {0.5, 256},   {1.5 / 512.0, 2}, {510.5 / 512.0, 511},
        {1.0, 511}, {1.2, 511},       {-0.001, 511},     {-1e30, 511}, {1e300, 511},     {nan, 511},
        {inf, 511}, {-inf, 511},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PdrSmootherDsp::releaseIndex(c.gain), c.index) << c.gain;
}

TEST(PdrSmoother, FixedReleaseFollowsDownAtOnceAndReleasesWithOnePole) {
    PdrSmootherDsp p;
    p.prepare(48000.0);
    // The coefficient is taken at three times the given release: 0.4 ms counts as 1.2 ms.
    p.setFixedRelease(0.4f);
    const double r = p.releaseCoefficient();
    EXPECT_NEAR(r, 0.8869858, 1e-7);

    std::vector<float> in(64, 1.0f), out(64);
    std::fill(in.begin(), in.begin() + 10, 0.5f);
    p.processFixed(in.data(), out.data(), 64);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], 0.5f) << i;
    // Each sample keeps the fraction r of the remaining distance to 1, so the first one after the
    // dip is 1 - 0.5 * 0.887, about 0.556.
    for (int n = 1; n <= 54; ++n)
        EXPECT_NEAR(out[static_cast<size_t>(9 + n)], 1.0 - 0.5 * std::pow(r, n), 1e-6) << n;

    // A release of 0 passes the input through; "Attack" has no part in any of this.
    p.setFixedRelease(0.0f);
    EXPECT_EQ(p.releaseCoefficient(), 0.0);
    const std::vector<float> wobble = {0.3f, 0.9f, 0.1f, 1.0f, 0.7f};
    std::vector<float> through(wobble.size());
    p.processFixed(wobble.data(), through.data(), static_cast<int>(wobble.size()));
    EXPECT_EQ(through, wobble);
}

TEST(PdrSmoother, AutomaticReleaseMatchesTheStepByStepForm) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        PdrSmootherDsp p;
        p.prepare(rate);
        p.setAutoRelease();
        // Switching on keeps the release factor until the next sample computes one.
        EXPECT_EQ(p.releaseCoefficient(), 0.99);
        ReferenceSmoother ref(rate);
        // Gains: bursts of reduction of different depth and length, then recovery.
        std::vector<float> in(48000);
        std::uint32_t seed = 9u;
        for (size_t i = 0; i < in.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double depth = (i / 4000) % 3 == 0 ? 0.2 : 0.8;
            // Each 4000-sample stretch starts with 1500 samples of reduction and then returns to
            // 1. The noise adds less than 0.1, so the gains lie in 0.2 to 0.3 in every third
            // stretch and in 0.8 to 0.9 in the others.
            in[i] = (i % 4000) < 1500 ? static_cast<float>(depth + 0.1 * (seed >> 24) / 256.0) : 1.0f;
        }
        std::vector<float> out(in.size());
        // The reference runs sample by sample, so state lost between these 300-sample calls would
        // show as a difference.
        for (size_t pos = 0; pos < in.size(); pos += 300)
            p.processAuto(in.data() + pos, out.data() + pos, 300);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_NEAR(out[i], ref.step(in[i]), 1e-5) << rate << " Hz, sample " << i;
            ASSERT_LE(out[i], 1.0f);
        }
    }
}

TEST(PdrSmoother, NonFiniteGainCountsAsOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (bool automatic : {false, true}) {
        PdrSmootherDsp p;
        p.prepare(48000.0);
        if (automatic)
            p.setAutoRelease();
        else
            p.setFixedRelease(0.0f);
        const std::vector<float> in = {0.5f, nan, inf, -inf, 0.25f};
        std::vector<float> out(in.size());
        if (automatic)
            p.processAuto(in.data(), out.data(), 5);
        else
            p.processFixed(in.data(), out.data(), 5);
        for (float v : out)
            EXPECT_TRUE(std::isfinite(v));
        // A lower gain is taken at once in both modes, so this sample must come through exactly
        // even after the bad ones.
        EXPECT_EQ(out[4], 0.25f);
        if (!automatic) {
            EXPECT_EQ(out[1], 1.0f);
            EXPECT_EQ(out[3], 1.0f);
        }
        EXPECT_TRUE(std::isfinite(p.releaseCoefficient()));
    }
}

TEST(PdrSmoother, ProcessingAllocatesNothing) {
    PdrSmootherDsp p;
    p.prepare(48000.0);
    std::vector<float> in(4800, 0.7f), out(4800);
    tavrix::test::ScopedAllocationCount count;
    // Both mode changes happen while the counter is alive, so switching must not allocate either.
    p.setAutoRelease();
    p.processAuto(in.data(), out.data(), 4800);
    p.setFixedRelease(12.0f);
    p.processFixed(in.data(), out.data(), 4800);
    EXPECT_EQ(count.count(), 0);
}

TEST(PdrSmoother, ResetReturnsToNoReduction) {
    PdrSmootherDsp p;
    p.prepare(48000.0);
    // With a release this long, one sample at 1 would barely lift the gain from 0.2, so the output
    // of 1 further down can only come from the reset.
    p.setFixedRelease(500.0f);
    std::vector<float> low(10, 0.2f), one(1, 1.0f), out(10);
    p.processFixed(low.data(), out.data(), 10);
    EXPECT_EQ(p.gain(), static_cast<double>(0.2f));
    p.reset();
    EXPECT_EQ(p.gain(), 1.0);
    p.processFixed(one.data(), out.data(), 1);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_FALSE(p.isAutoRelease());
}

TEST(PdrSmoother, FixedReleaseTimeIsClampedToItsValidRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const double rate = 48000.0;
    struct Case {
        float ms;
        double coefficient;
    };
    // Negative times count as 0, NaN as 0.4 ms, and times above 40000 ms as 40000. The expected
    // values use 0.4f, not 0.4, because the comparison is exact and the setter receives a float.
    const Case cases[] = {
        {-5.0f, 0.0},
        {-1e30f, 0.0},
        {-inf, 0.0},
        {0.0f, 0.0},
        {nan, PdrSmootherDsp::timeConstant(3.0 * 0.4f, rate)},
        {0.4f, PdrSmootherDsp::timeConstant(3.0 * 0.4f, rate)},
        {40000.0f, PdrSmootherDsp::timeConstant(120000.0, rate)},
        {1e30f, PdrSmootherDsp::timeConstant(120000.0, rate)},
        {inf, PdrSmootherDsp::timeConstant(120000.0, rate)},
    };
    for (const Case& c : cases) {
        PdrSmootherDsp p;
        p.prepare(rate);
        p.setFixedRelease(c.ms);
        EXPECT_EQ(p.releaseCoefficient(), c.coefficient) << c.ms;
        EXPECT_GE(p.releaseCoefficient(), 0.0) << c.ms;
        // A coefficient of 1 would freeze the gain after a reduction; even the longest time has to
        // leave it below that.
        EXPECT_LT(p.releaseCoefficient(), 1.0) << c.ms;
        // A reduction and its release: the gain stays between the deepest input and 1.
        std::vector<float> in(4000, 1.0f), out(in.size());
        std::fill(in.begin(), in.begin() + 10, 0.5f);
        p.processFixed(in.data(), out.data(), static_cast<int>(in.size()));
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v)) << c.ms;
            ASSERT_GE(v, 0.5f) << c.ms;
            ASSERT_LE(v, 1.0f) << c.ms;
        }
        // With a coefficient of 0 the first sample after the dip, index 10, is already back at 1.
        if (c.coefficient == 0.0) {
            EXPECT_EQ(out[10], 1.0f) << c.ms;
        }
    }
}
