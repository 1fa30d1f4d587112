// Drive and contour as a mastering engineer checks them: no drive and no contour change nothing
// at all, the split into clip feed and bass always adds back to the driven signal, the contour
// keeps the low end out of the clipper and the highs in it, and moving the controls glides.
#include "modules/loudness/maximiser/DriveContourDsp.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Channel = std::vector<float>;

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Split {
    Channel clipL, clipR, bassL, bassR;
};

Split run(DriveContourDsp& d, const Channel& l, const Channel& r, int block = 128) {
    const std::size_t n = l.size();
    Split s{Channel(n), Channel(n), Channel(n), Channel(n)};
    for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(block)) {
        const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), n - at));
        d.process(l.data() + at, r.data() + at, s.clipL.data() + at, s.clipR.data() + at, s.bassL.data() + at,
                  s.bassR.data() + at, count);
    }
    return s;
}

Channel sine(double fs, double seconds, double freq, double amp) {
    Channel c(static_cast<std::size_t>(fs * seconds));
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<float>(amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / fs));
    return c;
}

Channel noise(std::size_t n, std::uint32_t seed, float amp) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    Channel c(n);
    for (float& v : c)
        v = u(rng);
    return c;
}

double rmsDb(const Channel& c, std::size_t from) {
    double sq = 0.0;
    for (std::size_t i = from; i < c.size(); ++i)
        sq += static_cast<double>(c[i]) * c[i];
    return 10.0 * std::log10(sq / static_cast<double>(c.size() - from) + 1e-300);
}

} // namespace

TEST(DriveContour, AtContourZeroTheClipFeedIsTheDrivenInputBitForBitAndTheBassExactlyZero) {
    for (float driveDb : {0.0f, 6.0f, 30.0f}) {
        DriveContourDsp d;
        d.setDriveDb(driveDb);
        d.setContour(0.0f);
        d.prepare(48000.0);
        Channel l = noise(20000, 1, 1.0f), r = sine(48000.0, 20000.0 / 48000.0, 50.0, 0.9);
        for (std::size_t i = 0; i < l.size(); i += 17)
            l[i] = -0.0f;
        r[5] = -0.0f;
        const Split s = run(d, l, r);
        const float g = d.driveGain();
        if (driveDb == 0.0f) {
            ASSERT_EQ(g, 1.0f);
        }
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(sameBits(s.clipL[i], l[i] * g) && sameBits(s.clipR[i], r[i] * g)) << i << " at " << driveDb;
            ASSERT_TRUE(sameBits(s.bassL[i], 0.0f) && sameBits(s.bassR[i], 0.0f)) << i << " at " << driveDb;
        }
    }
}

TEST(DriveContour, ClipFeedPlusBassIsTheDrivenSignalWhileTheControlsMove) {
    const double fs = 44100.0;
    DriveContourDsp d;
    d.prepare(fs);
    const Channel l = noise(44100, 2, 0.8f), r = sine(fs, 1.0, 80.0, 0.7);
    const std::size_t n = l.size();
    Split s{Channel(n), Channel(n), Channel(n), Channel(n)};
    Channel driveNow(n);
    for (std::size_t at = 0; at < n; at += 64) {
        // Both controls sweep back and forth, as automation would move them.
        d.setDriveDb(static_cast<float>(15.0 + 15.0 * std::sin(static_cast<double>(at) * 2e-4)));
        d.setContour(static_cast<float>(50.0 + 50.0 * std::cos(static_cast<double>(at) * 3e-4)));
        for (std::size_t i = at; i < std::min(at + 64, n); ++i) {
            d.process(l.data() + i, r.data() + i, s.clipL.data() + i, s.clipR.data() + i, s.bassL.data() + i,
                      s.bassR.data() + i, 1);
            driveNow[i] = d.driveGain();
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float xl = l[i] * driveNow[i], xr = r[i] * driveNow[i];
        ASSERT_NEAR(s.clipL[i] + s.bassL[i], xl, 2e-7f * std::fmax(std::fabs(xl), std::fabs(s.bassL[i]))) << i;
        ASSERT_NEAR(s.clipR[i] + s.bassR[i], xr, 2e-7f * std::fmax(std::fabs(xr), std::fabs(s.bassR[i]))) << i;
    }
}

// Steady-state levels of the two parts relative to a sine's, at full and half contour.
TEST(DriveContour, ContourKeepsTheLowEndOutOfTheClipperAndTheHighsInIt) {
    struct Case {
        double freq;
        double bassDb, clipDb; // expected at contour 100, +-0.3 dB
    };
    const Case cases[] = {
        // The clip feed is the low-pass's complement: the low end falls away below the crossover,
        // with a bump of 1.8 dB at it (the complement of a Butterworth low-pass).
        {20.0, 0.0, -14.45}, {40.0, 0.0, -8.34}, {60.0, 0.0, -4.72}, {150.0, -3.01, 1.76},
        {1000.0, -33.0, 0.19}, {5000.0, -61.3, 0.0},
    };
    for (double fs : {44100.0, 96000.0}) {
        for (const Case& c : cases) {
            for (float contour : {100.0f, 50.0f}) {
                DriveContourDsp d;
                d.setContour(contour);
                d.prepare(fs);
                const Channel x = sine(fs, 1.0, c.freq, 0.5);
                const Split s = run(d, x, x);
                const std::size_t from = x.size() / 2;
                const double ref = rmsDb(x, from);
                const double bass = rmsDb(s.bassL, from) - ref;
                const double clip = rmsDb(s.clipL, from) - ref;
                if (contour == 100.0f) {
                    EXPECT_NEAR(bass, c.bassDb, c.freq > 2000.0 ? 1.0 : 0.3) << c.freq << " Hz at " << fs;
                    EXPECT_NEAR(clip, c.clipDb, 0.3) << c.freq << " Hz at " << fs;
                } else {
                    // Half the contour, half the bass part (-6 dB).
                    EXPECT_NEAR(bass, c.bassDb - 6.02, c.freq > 2000.0 ? 1.0 : 0.3) << c.freq << " Hz at " << fs;
                }
            }
        }
    }
}

TEST(DriveContour, ParametersGlideWithoutZipperAndSettleExactly) {
    const double fs = 48000.0;
    DriveContourDsp d;
    d.setDriveDb(0.0f);
    d.setContour(0.0f);
    d.prepare(fs);
    const std::size_t n = static_cast<std::size_t>(0.5 * fs);
    Channel ones(n, 0.25f);
    Split s{Channel(n), Channel(n), Channel(n), Channel(n)};
    Channel gain(n);
    d.setDriveDb(12.0f); // a jump of the control
    for (std::size_t i = 0; i < n; ++i) {
        d.process(ones.data() + i, ones.data() + i, s.clipL.data() + i, s.clipR.data() + i, s.bassL.data() + i,
                  s.bassR.data() + i, 1);
        gain[i] = d.driveGain();
    }
    const float target = static_cast<float>(std::pow(10.0, 12.0 / 20.0));
    EXPECT_EQ(d.targetDriveGain(), target);
    // Smooth: no per-sample step above a few percent of the change, half-way within 10 ms.
    for (std::size_t i = 1; i < n; ++i)
        ASSERT_LE(gain[i] - gain[i - 1], 0.01f * (target - 1.0f)) << i;
    EXPECT_GT(gain[static_cast<std::size_t>(0.01 * fs)], 1.0f + 0.5f * (target - 1.0f));
    // Exact once settled (within 200 ms): the driven input bit for bit.
    const std::size_t settled = static_cast<std::size_t>(0.2 * fs);
    EXPECT_EQ(gain[settled], target);
    for (std::size_t i = settled; i < n; ++i)
        ASSERT_TRUE(sameBits(s.clipL[i], 0.25f * target)) << i;
    // Contour back to 0 after being up: the bass part returns to exactly +0.
    d.setContour(100.0f);
    const Channel x = noise(n, 4, 0.5f);
    run(d, x, x);
    d.setContour(0.0f);
    const Split back = run(d, x, x);
    EXPECT_EQ(d.contourFactor(), 0.0f);
    for (std::size_t i = settled; i < n; ++i)
        ASSERT_TRUE(sameBits(back.bassL[i], 0.0f) && sameBits(back.clipL[i], x[i] * target)) << i;
}

TEST(DriveContour, NonFiniteSamplesCountAsZeroAndProcessingAllocatesNothing) {
    const double fs = 48000.0;
    Channel l = sine(fs, 0.5, 100.0, 0.8), r = noise(24000, 6, 0.9f);
    Channel cleanL = l, cleanR = r;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()};
    for (std::size_t i = 1000; i < 3000; i += 7) {
        l[i] = bad[i % 4];
        r[i + 1] = bad[(i + 2) % 4];
        cleanL[i] = 0.0f;
        cleanR[i + 1] = 0.0f;
    }
    DriveContourDsp d, reference;
    for (DriveContourDsp* p : {&d, &reference}) {
        p->setDriveDb(30.0f); // the float limit times the drive overflows: also 0
        p->setContour(70.0f);
        p->prepare(fs);
    }
    Split s{Channel(l.size()), Channel(l.size()), Channel(l.size()), Channel(l.size())};
    {
        tavrix::test::ScopedAllocationCount count;
        for (std::size_t at = 0; at < l.size(); at += 100)
            d.process(l.data() + at, r.data() + at, s.clipL.data() + at, s.clipR.data() + at, s.bassL.data() + at,
                      s.bassR.data() + at, 100);
        EXPECT_EQ(count.count(), 0);
    }
    const Split expected = run(reference, cleanL, cleanR, 100);
    EXPECT_EQ(s.clipL, expected.clipL);
    EXPECT_EQ(s.clipR, expected.clipR);
    EXPECT_EQ(s.bassL, expected.bassL);
    EXPECT_EQ(s.bassR, expected.bassR);
}
