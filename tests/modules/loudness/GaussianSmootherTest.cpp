// The Gaussian-like gain smoother: its shape for a smoothing time, exactness and absence of
// drift, equality with the two moving sums it stands for, its input guards and restarts.
#include "modules/loudness/GaussianSmootherDsp.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

TEST(GaussianSmoother, ShapeFollowsTheSmoothingTime) {
    struct Case {
        double rate;
        float ms;
        int c, d, ring;
    };
    const Case cases[] = {
        {48000.0, 1.45f, 28, 42, 128},   {44100.0, 1.45f, 26, 38, 128},       {48000.0, 0.0f, 1, 1, 4},
        {48000.0, 10.0f, 192, 288, 512}, {48000.0, 1e9f, 9600, 14400, 32768},
    };
    for (const Case& c : cases) {
        GaussianSmootherDsp g;
        g.prepare(c.rate);
        g.setSmoothingTime(c.ms);
        EXPECT_EQ(g.delayC(), c.c) << c.ms;
        EXPECT_EQ(g.delayD(), c.d) << c.ms;
        EXPECT_EQ(g.ringSize(), c.ring) << c.ms;
        EXPECT_EQ(g.scale(), 1.0f / (static_cast<float>(c.c) * 16777216.0f * static_cast<float>(c.d)));
    }
}

TEST(GaussianSmoother, ConstantInputIsExactFromSample69WithoutDrift) {
    GaussianSmootherDsp g;
    g.prepare(48000.0);
    g.setSmoothingTime(1.45f);
    const int block = 1000;
    std::vector<float> ones(block, 1.0f), out(block);
    g.process(ones.data(), out.data(), block);
    EXPECT_EQ(out[0], 1.0f / (28.0f * 42.0f));
    EXPECT_LT(out[67], 1.0f);
    for (int i = 68; i < block; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 1.0f) << i;
    for (int pass = 1; pass < 10000; ++pass) {
        g.process(ones.data(), out.data(), block);
        for (int i = 0; i < block; i += 97)
            ASSERT_EQ(out[static_cast<size_t>(i)], 1.0f) << pass;
    }
    EXPECT_EQ(out[block - 1], 1.0f);
}

TEST(GaussianSmoother, EqualsTwoMovingSumsInCascade) {
    for (float ms : {0.05f, 1.45f, 3.0f}) {
        GaussianSmootherDsp g;
        g.prepare(48000.0);
        g.setSmoothingTime(ms);
        const int c = g.delayC(), d = g.delayD();
        std::vector<float> in(3000), out(in.size());
        std::uint32_t seed = 5u;
        for (float& x : in) {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float>(seed >> 8) / 16777216.0f;
        }
        g.process(in.data(), out.data(), static_cast<int>(in.size()));
        // Brute force on the same fixed-point samples.
        std::vector<std::int64_t> q(in.size()), box(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            q[i] = std::llrint(static_cast<double>(in[i]) * 16777216.0);
        for (size_t i = 0; i < in.size(); ++i)
            for (int k = 0; k < c && k <= static_cast<int>(i); ++k)
                box[i] += q[i - static_cast<size_t>(k)];
        for (size_t i = 0; i < in.size(); ++i) {
            std::int64_t y = 0;
            for (int k = 0; k < d && k <= static_cast<int>(i); ++k)
                y += box[i - static_cast<size_t>(k)];
            ASSERT_EQ(out[i], static_cast<float>(y) * g.scale()) << ms << " ms, sample " << i;
        }
    }
}

TEST(GaussianSmoother, InputIsClampedBeforeTheFixedPointForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(GaussianSmootherDsp::toFixed(1.0f), 16777216);
    EXPECT_EQ(GaussianSmootherDsp::toFixed(nan), 0);
    EXPECT_EQ(GaussianSmootherDsp::toFixed(1e30f), GaussianSmootherDsp::toFixed(31.99f));
    EXPECT_EQ(GaussianSmootherDsp::toFixed(-std::numeric_limits<float>::infinity()),
              GaussianSmootherDsp::toFixed(-31.99f));

    // Extreme inputs at both ends: the four-term difference cannot overflow.
    GaussianSmootherDsp g;
    g.prepare(48000.0);
    g.setSmoothingTime(0.05f);
    std::vector<float> in(400), out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 3) % 2 ? 1e30f : -1e30f;
    in[7] = nan;
    g.process(in.data(), out.data(), static_cast<int>(in.size()));
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 31.99f + 1e-3f);
    }
    std::vector<float> ones(200, 1.0f);
    g.process(ones.data(), out.data(), 200);
    EXPECT_EQ(out[199], 1.0f);
}

TEST(GaussianSmoother, FirstTimeStartsFromZeroLaterChangesContinue) {
    GaussianSmootherDsp g;
    g.prepare(48000.0);
    std::vector<float> half(2000, 0.5f), out(2000);
    g.setSmoothingTime(1.45f);
    g.process(half.data(), out.data(), 2000);
    EXPECT_LT(out[0], 0.01f);
    EXPECT_EQ(out[1999], 0.5f);
    for (float ms : {5.0f, 0.2f, 100.0f}) {
        g.setSmoothingTime(ms);
        g.process(half.data(), out.data(), 2000);
        for (float v : out)
            ASSERT_EQ(v, 0.5f) << ms;
    }
    // Mid-glide: the output carries on from where it was.
    std::vector<float> ones(30, 1.0f);
    g.setSmoothingTime(1.45f);
    g.process(ones.data(), out.data(), 30);
    const float before = out[29];
    g.setSmoothingTime(3.0f);
    g.process(ones.data(), out.data(), 1);
    EXPECT_NEAR(out[0], before, 0.01f);
    EXPECT_GE(out[0], before);
}

TEST(GaussianSmoother, TimeChangesAllocateNothing) {
    GaussianSmootherDsp g;
    g.prepare(96000.0);
    const std::size_t capacity = g.ringCapacity();
    EXPECT_GE(capacity, static_cast<std::size_t>(96000.0 * 0.5 + 1));
    std::vector<float> in(512, 0.3f), out(512);
    tavrix::test::ScopedAllocationCount count;
    for (float ms : {1.45f, 500.0f, 0.0f, 2000.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        g.setSmoothingTime(ms);
        g.process(in.data(), out.data(), 512);
    }
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(g.ringCapacity(), capacity);
}

TEST(GaussianSmoother, ResetStartsFromZeroAgain) {
    GaussianSmootherDsp g;
    g.prepare(48000.0);
    g.setSmoothingTime(1.45f);
    std::vector<float> ones(200, 1.0f), out(200);
    g.process(ones.data(), out.data(), 200);
    g.reset();
    g.process(ones.data(), out.data(), 200);
    EXPECT_EQ(out[0], 1.0f / (28.0f * 42.0f));
    EXPECT_EQ(out[199], 1.0f);
}

TEST(GaussianSmoother, LongestTimeAtTheHighestRatesCannotOverflow) {
    // At 768 kHz and 500 ms the second moving sum of an input of 31 exceeds 64 bits.
    struct Case {
        double rate;
        float input;
    };
    const Case cases[] = {{768000.0, 31.0f}, {768000.0, -31.0f}, {768000.0, 1e30f}, {384000.0, 31.0f}};
    for (const Case& c : cases) {
        GaussianSmootherDsp g;
        g.prepare(c.rate);
        g.setSmoothingTime(500.0f);
        const int settle = g.delayC() + g.delayD();
        const float target = std::fmin(std::fabs(c.input), 31.99f);
        std::vector<float> in(4096, c.input), out(in.size());
        float previous = 0.0f;
        for (int done = 0; done < settle + 8192; done += static_cast<int>(in.size())) {
            g.process(in.data(), out.data(), static_cast<int>(in.size()));
            for (float v : out) {
                const float magnitude = std::fabs(v);
                ASSERT_TRUE(std::isfinite(v)) << c.rate << " " << c.input;
                ASSERT_GE(magnitude, previous) << c.rate << " " << c.input << ": the glide only rises";
                ASSERT_LE(magnitude, target * (1.0f + 1e-6f)) << c.rate << " " << c.input;
                ASSERT_EQ(std::signbit(v), std::signbit(c.input) && v != 0.0f) << c.rate << " " << c.input;
                previous = magnitude;
            }
        }
        EXPECT_NEAR(std::fabs(out.back()), target, target * 1e-6f) << c.rate << " " << c.input;
        // A later, shorter time continues from there and settles exactly.
        g.setSmoothingTime(1.45f);
        g.process(in.data(), out.data(), static_cast<int>(in.size()));
        EXPECT_NEAR(std::fabs(out.back()), target, target * 1e-6f) << c.rate << " " << c.input;
    }
}
