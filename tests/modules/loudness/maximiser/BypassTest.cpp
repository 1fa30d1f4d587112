// Bypass as a mastering engineer checks it: bypassed is the dry signal bit for bit, active the
// processed one bit for bit, and switching between them, even back and forth mid-way, crossfades
// without a click.
#include "modules/loudness/maximiser/BypassDsp.h"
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

struct Signals {
    Channel pl, pr, dl, dr;
};

// Dry: a loud two-tone programme; processed: the same driven 6 dB into a hard clip, as the
// maximiser would make it. -0 samples appear in both.
Signals programme(double fs, std::size_t n) {
    Signals s;
    for (Channel* c : {&s.pl, &s.pr, &s.dl, &s.dr})
        c->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double l = 0.7 * std::sin(2 * M_PI * 110.0 * t) + 0.2 * std::sin(2 * M_PI * 3000.0 * t);
        const double r = 0.6 * std::sin(2 * M_PI * 220.0 * t + 1.0) + 0.25 * std::sin(2 * M_PI * 5000.0 * t);
        s.dl[i] = i % 101 == 0 ? -0.0f : static_cast<float>(l);
        s.dr[i] = static_cast<float>(r);
        s.pl[i] = static_cast<float>(std::clamp(2.0 * l, -0.9, 0.9));
        s.pr[i] = i % 103 == 0 ? -0.0f : static_cast<float>(std::clamp(2.0 * r, -0.9, 0.9));
    }
    return s;
}

struct Out {
    Channel l, r;
};

// Runs in blocks; toggles[k] = (sample, bypassed) applied before the block that starts there.
Out run(BypassDsp& b, const Signals& s, int block, const std::vector<std::pair<std::size_t, bool>>& toggles) {
    const std::size_t n = s.pl.size();
    Out o{Channel(n), Channel(n)};
    std::size_t next = 0;
    for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(block)) {
        while (next < toggles.size() && toggles[next].first <= at)
            b.setBypassed(toggles[next++].second);
        const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), n - at));
        b.process(s.pl.data() + at, s.pr.data() + at, s.dl.data() + at, s.dr.data() + at, o.l.data() + at,
                  o.r.data() + at, count);
    }
    return o;
}

float maxStep(const Channel& c, std::size_t from, std::size_t to) {
    float m = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
        m = std::fmax(m, std::fabs(c[i] - c[i - 1]));
    return m;
}

} // namespace

TEST(Bypass, SettledStatesAreTheChosenSignalBitForBit) {
    const Signals s = programme(48000.0, 20000);
    for (bool bypassed : {false, true}) {
        BypassDsp b;
        b.setBypassed(bypassed);
        b.prepare(48000.0);
        EXPECT_FALSE(b.ramping());
        const Out o = run(b, s, 128, {});
        for (std::size_t i = 0; i < s.pl.size(); ++i) {
            ASSERT_TRUE(sameBits(o.l[i], bypassed ? s.dl[i] : s.pl[i])) << i;
            ASSERT_TRUE(sameBits(o.r[i], bypassed ? s.dr[i] : s.pr[i])) << i;
        }
    }
}

TEST(Bypass, ToggleCrossfadesOverTenMillisecondsWithoutAClickAndEndsExact) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        const std::size_t n = static_cast<std::size_t>(fs * 0.3);
        const Signals s = programme(fs, n);
        BypassDsp b;
        b.prepare(fs);
        const std::size_t ramp = static_cast<std::size_t>(std::lround(0.01 * fs));
        ASSERT_EQ(static_cast<std::size_t>(b.rampLength()), ramp);
        // On at 0.05 s, off at 0.1 s, then on, and off again half-way through that ramp.
        const std::size_t on1 = static_cast<std::size_t>(0.05 * fs) / 64 * 64;
        const std::size_t off1 = static_cast<std::size_t>(0.1 * fs) / 64 * 64;
        const std::size_t on2 = static_cast<std::size_t>(0.2 * fs) / 64 * 64;
        const std::size_t off2 = on2 + ramp / 2 / 64 * 64;
        const Out o = run(b, s, 64, {{on1, true}, {off1, false}, {on2, true}, {off2, false}});
        for (std::size_t i = 0; i < n; ++i) {
            const bool dry = i >= on1 + ramp && i < off1;
            const bool processed = i < on1 || (i >= off1 + ramp && i < on2) || i >= off2 + ramp;
            if (dry) {
                ASSERT_TRUE(sameBits(o.l[i], s.dl[i]) && sameBits(o.r[i], s.dr[i])) << i << " at " << fs;
            } else if (processed) {
                ASSERT_TRUE(sameBits(o.l[i], s.pl[i]) && sameBits(o.r[i], s.pr[i])) << i << " at " << fs;
            } else {
                // During a ramp the output lies between the two signals.
                ASSERT_GE(o.l[i], std::fmin(s.pl[i], s.dl[i]) - 1e-6f) << i;
                ASSERT_LE(o.l[i], std::fmax(s.pl[i], s.dl[i]) + 1e-6f) << i;
            }
        }
        // No click: a step no larger than the signals' own plus the difference spread over the ramp.
        float own = 0.0f, difference = 0.0f;
        for (const Channel* c : {&s.pl, &s.pr, &s.dl, &s.dr})
            own = std::fmax(own, maxStep(*c, 0, n));
        for (std::size_t i = 0; i < n; ++i)
            difference = std::fmax(difference, std::fmax(std::fabs(s.pl[i] - s.dl[i]), std::fabs(s.pr[i] - s.dr[i])));
        const float bound = own + difference / static_cast<float>(ramp) + 1e-6f;
        EXPECT_LE(maxStep(o.l, 0, n), bound) << fs;
        EXPECT_LE(maxStep(o.r, 0, n), bound) << fs;
        // A hard switch would step by up to the whole difference.
        EXPECT_GT(difference, 10.0f * (bound - own));
    }
}

TEST(Bypass, NonFiniteSamplesNeverReachTheOutputAndProcessingAllocatesNothing) {
    Signals s = programme(48000.0, 4800);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < s.pl.size(); i += 37) {
        s.pl[i] = bad[i % 3];
        s.dr[i + 5 < s.dr.size() ? i + 5 : i] = bad[(i + 1) % 3];
    }
    BypassDsp b;
    b.prepare(48000.0);
    Out o{Channel(s.pl.size()), Channel(s.pl.size())};
    tavrix::test::ScopedAllocationCount count;
    for (std::size_t at = 0; at < s.pl.size(); at += 100) {
        b.setBypassed((at / 700) % 2 == 1);
        b.process(s.pl.data() + at, s.pr.data() + at, s.dl.data() + at, s.dr.data() + at, o.l.data() + at,
                  o.r.data() + at, 100);
    }
    EXPECT_EQ(count.count(), 0);
    for (std::size_t i = 0; i < o.l.size(); ++i)
        ASSERT_TRUE(std::isfinite(o.l[i]) && std::isfinite(o.r[i])) << i;
}
