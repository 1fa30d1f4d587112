// Automatic dither control as a mastering engineer checks it: silence and 16-bit-exact material
// pass untouched, everything else lands on the 16-bit grid carrying TPDF dither whose measured
// floor is the theoretical one whatever the signal, and the ceiling clamp holds.
#include "modules/loudness/maximiser/DitherDsp.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Channel = std::vector<float>;

// A power of two, 2^-15, so dividing or multiplying by it in double loses nothing.
constexpr double lsb = 1.0 / 32768.0;

// Compares the stored bits, because == would take +0.0 and -0.0 as equal and hide a lost sign.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Needs no tolerance: a float widens to double exactly and 32768 is a power of two. 0.5 gives
// 16384 and passes, one and a half steps give 1.5 and fail.
bool onGrid(float x) {
    const double v = static_cast<double>(x) * 32768.0;
    return v == std::floor(v);
}

struct Stereo {
    Channel l, r;
};

// Both channels must have the same length, since l alone sets the loop and the block sizes. The
// default of 97 does not divide the usual lengths, so a short last block is exercised too: 4096
// samples make 42 full blocks and one of 22.
Stereo run(DitherDsp& d, const Channel& l, const Channel& r, int block = 97) {
    Stereo out{Channel(l.size()), Channel(r.size())};
    for (std::size_t s = 0; s < l.size(); s += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), l.size() - s));
        d.process(l.data() + s, r.data() + s, out.l.data() + s, out.r.data() + s, n);
    }
    return out;
}

Channel sine(double fs, double seconds, double freq, double amp) {
    Channel c(static_cast<std::size_t>(fs * seconds));
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<float>(amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / fs));
    return c;
}

struct ErrorStats {
    double meanLsb = 0.0, rmsLsb = 0.0, maxLsb = 0.0;
    double worstLag = 0.0; // the largest normalised autocorrelation at lags 1..8
};

// Compares sample i with sample i, so it holds only for a stage without delay. The figures are in
// steps of the 16-bit grid.
ErrorStats errorOf(const Channel& in, const Channel& out) {
    ErrorStats s;
    std::vector<double> e(in.size());
    double sum = 0.0, sq = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        e[i] = (static_cast<double>(out[i]) - in[i]) / lsb;
        sum += e[i];
        sq += e[i] * e[i];
        s.maxLsb = std::fmax(s.maxLsb, std::fabs(e[i]));
    }
    const double n = static_cast<double>(in.size());
    s.meanLsb = sum / n;
    s.rmsLsb = std::sqrt(sq / n);
    for (std::size_t lag = 1; lag <= 8; ++lag) {
        double c = 0.0;
        // Starting at lag keeps the unsigned index from wrapping. The mean is not removed first,
        // so a constant error shows up here as strong correlation too.
        for (std::size_t i = lag; i < e.size(); ++i)
            c += e[i] * e[i - lag];
        // sq is the sum at lag 0, which scales the result to 1 for a fully repeating error. With
        // no error at all the quotient is NaN, which fmax ignores, leaving 0.
        s.worstLag = std::fmax(s.worstLag, std::fabs(c / sq));
    }
    return s;
}

} // namespace

TEST(Dither, SilenceAndSixteenBitExactSamplesPassBitForBit) {
    // Both zeros, single steps either way and the two ends of the 16-bit range, -32768 and 32767
    // steps. With the clamp on at 0 dB, those ends must still come through.
    const float exact[] = {0.0f, -0.0f, static_cast<float>(lsb), static_cast<float>(-lsb), -1.0f,
                           32767.0f / 32768.0f, 0.5f, -12345.0f / 32768.0f};
    for (bool ceiling : {false, true}) {
        DitherDsp d;
        d.prepare(11);
        d.setEnabled(true);
        d.setCeilingDb(0.0f);
        d.setCeilingActive(ceiling);
        Channel l(4096), r(4096);
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = exact[i % std::size(exact)];
            r[i] = i < 2048 ? 0.0f : -0.0f; // digital silence on one channel
        }
        const Stereo out = run(d, l, r);
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(sameBits(out.l[i], l[i])) << i << " ceiling " << ceiling;
            ASSERT_TRUE(sameBits(out.r[i], r[i])) << i << " ceiling " << ceiling;
        }
    }
}

TEST(Dither, EveryOutputSampleLiesOnTheSixteenBitGridAndUnderTheCeiling) {
    struct Case {
        float ceilingDb;
        bool clamp;
        double amplitude;
    };
    // The last case drives random samples up to 1.5 with the clamp off, so there the output is
    // checked for the grid but not for its level.
    for (const Case c : {Case{0.0f, true, 1.0}, Case{-1.0f, true, 0.95}, Case{-6.0f, true, 0.6},
                         Case{0.0f, false, 1.5}}) {
        DitherDsp d;
        d.prepare(5);
        d.setEnabled(true);
        d.setCeilingDb(c.ceilingDb);
        d.setCeilingActive(c.clamp);
        const double ceiling = std::pow(10.0, c.ceilingDb / 20.0);
        // The limit must be the highest grid value not above the ceiling: -6 dB is 0.50119, or
        // 16422.9 steps, so 16422. The fmin below allows for 0 dB, where 32767 steps is the top of
        // the 16-bit range although the ceiling itself is 32768.
        EXPECT_LE(d.ceilingLimit(), ceiling);
        EXPECT_GT(d.ceilingLimit() + lsb, std::fmin(ceiling, 32767.0 / 32768.0));
        EXPECT_TRUE(onGrid(d.ceilingLimit()));
        // The negative side has no such cap, as -32768 steps exists in 16 bits. At 0 dB a limit of
        // -32767 steps would fail the strict comparison.
        EXPECT_GE(d.lowCeilingLimit(), -ceiling);
        EXPECT_LT(d.lowCeilingLimit() - lsb, -ceiling);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(-c.amplitude, c.amplitude);
        Channel l(48000), r(48000);
        for (std::size_t i = 0; i < l.size(); ++i) {
            // Full-scale clipped plateaus right at the ceiling, as the limiter leaves them.
            l[i] = i % 500 < 50 ? static_cast<float>(std::fmin(c.amplitude, ceiling)) : static_cast<float>(u(rng));
            r[i] = static_cast<float>(std::fmin(ceiling, c.amplitude) * std::sin(0.013 * static_cast<double>(i)));
        }
        const Stereo out = run(d, l, r);
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(onGrid(out.l[i]) && onGrid(out.r[i])) << i;
            if (c.clamp) {
                ASSERT_LE(std::fabs(out.l[i]), ceiling) << i << " at " << c.ceilingDb << " dB";
                ASSERT_LE(std::fabs(out.r[i]), ceiling) << i << " at " << c.ceilingDb << " dB";
            }
        }
    }
}

// A ceiling moved while audio plays: raised, the clamp widens at once; lowered, it narrows only
// once the limiter before has had the time to glide there, so that it never cuts what the limiter
// passes on the way.
TEST(Dither, ALoweredCeilingNarrowsTheClampAfterTheLimitersGlideARaisedOneAtOnce) {
    const double fs = 48000.0;
    // The delay in samples has to be worked out with the same rate that prepare() receives.
    const int delay = static_cast<int>(DitherDsp::lowerDelayMs * 0.001 * fs);
    DitherDsp d;
    d.prepare(9, fs);
    d.setEnabled(true);
    d.setCeilingActive(true);
    d.setCeilingDb(-6.0f);
    // Read before any audio has run, so the setting has to be in force already; otherwise the
    // comparison with the raised limit means nothing.
    const float low6 = d.ceilingLimit();
    d.setCeilingDb(-1.0f);
    const float high = d.ceilingLimit();
    EXPECT_GT(high, low6); // raised: at once
    // Lowered: the samples at the old ceiling still pass (to the grid) until the delay is over,
    // then the new clamp holds.
    d.setCeilingDb(-6.0f);
    // The level is itself a grid value, so it passes without dither and the output can be compared
    // exactly. The extra 960 samples give ten blocks beyond the delay.
    const Channel loud(static_cast<std::size_t>(delay) + 960, high);
    const Stereo out = run(d, loud, loud, 96);
    // One block either side of the delay's end is left unchecked, as the clamp may change anywhere
    // in there. Adding 96 to i, rather than subtracting it from the delay, cannot wrap below zero.
    for (std::size_t i = 0; i + 96 < static_cast<std::size_t>(delay); ++i)
        ASSERT_EQ(out.l[i], high) << i;
    for (std::size_t i = static_cast<std::size_t>(delay) + 96; i < loud.size(); ++i)
        ASSERT_EQ(out.l[i], low6) << i;
    EXPECT_EQ(d.ceilingLimit(), low6);
}

// TPDF dither of two uniform variates (variance 1/6 LSB^2) plus the rounding's 1/12 LSB^2 give an
// error of 1/4 LSB^2, 0.5 LSB RMS = -96.3 dBFS, whatever the signal: undithered rounding would give
// -101.1 dBFS on a sine and a constant error on a steady value.
TEST(Dither, MeasuredNoiseFloorIsTpdfPlusQuantisationAndDoesNotDependOnTheSignal) {
    const double expectedDb = 20.0 * std::log10(0.5 * lsb);
    const double fs = 48000.0;
    struct Case {
        const char* name;
        Channel signal;
    };
    std::vector<Case> cases;
    cases.push_back({"sine -20 dBFS", sine(fs, 4.0, 997.0, 0.1)});
    // The peak is 10^-4.5, about 1.04 steps, so plain rounding would turn this sine into a coarse
    // few-level wave.
    cases.push_back({"sine -90 dBFS", sine(fs, 4.0, 441.0, std::pow(10.0, -90.0 / 20.0))});
    // Levels between grid points, where rounding alone would leave the same error on every sample,
    // for example -0.3 steps at 1000.3.
    for (double offset : {0.1, 0.3, 0.5}) {
        Channel dc(static_cast<std::size_t>(fs * 4.0), static_cast<float>((1000.0 + offset) * lsb));
        cases.push_back({offset == 0.1 ? "steady +0.1 LSB" : offset == 0.3 ? "steady +0.3 LSB" : "steady +0.5 LSB",
                         dc});
    }
    for (const Case& c : cases) {
        DitherDsp d;
        d.prepare(1234);
        d.setEnabled(true);
        const Stereo out = run(d, c.signal, c.signal);
        for (const Channel* o : {&out.l, &out.r}) {
            const ErrorStats s = errorOf(c.signal, *o);
            EXPECT_NEAR(20.0 * std::log10(s.rmsLsb * lsb), expectedDb, 0.15) << c.name;
            // Over 192000 samples the mean of a 0.5-step error scatters by about 0.0011, so 0.01
            // leaves nearly nine times that.
            EXPECT_NEAR(s.meanLsb, 0.0, 0.01) << c.name;
            EXPECT_LT(s.maxLsb, 1.5 + 1e-9) << c.name; // triangular +-1 plus half a step
            // Chance correlation at this length is about 1/sqrt(192000) = 0.0023, well inside the
            // limit.
            EXPECT_LT(s.worstLag, 0.01) << c.name;    // white
        }
        // The channels carry independent dither.
        double cross = 0.0, power = 0.0;
        for (std::size_t i = 0; i < c.signal.size(); ++i) {
            const double el = out.l[i] - static_cast<double>(c.signal[i]);
            const double er = out.r[i] - static_cast<double>(c.signal[i]);
            cross += el * er;
            power += el * el;
        }
        // Both channels get the same input, so one shared dither sequence would give 1 here,
        // independent ones close to 0.
        EXPECT_NEAR(cross / power, 0.0, 0.01) << c.name;
    }
}

TEST(Dither, OffPassesTheInputUnchangedAndNonFiniteSamplesBecomeZero) {
    std::mt19937 rng(9);
    // Reaches beyond full scale and the -1 dB ceiling, so the run with dither off also proves that
    // the active clamp leaves the signal alone.
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    Channel l(5000), r(5000);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = u(rng);
        r[i] = i % 7 ? u(rng) : -0.0f;
    }
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int k = 0; k < 3; ++k) {
        // The bad samples sit at different times in the two channels, so with dither off the other
        // channel must stay bit-exact beside them.
        l[static_cast<std::size_t>(100 + k)] = bad[k];
        r[static_cast<std::size_t>(2000 + k)] = bad[k];
    }
    for (bool on : {false, true}) {
        DitherDsp d;
        d.prepare();
        d.setEnabled(on);
        d.setCeilingDb(-1.0f);
        d.setCeilingActive(true);
        const Stereo out = run(d, l, r);
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
            const bool badL = !std::isfinite(l[i]), badR = !std::isfinite(r[i]);
            // With dither on, a finite sample may change, so its exact value is left open; a bad
            // one must become +0.0 in either mode.
            if (badL || !on) {
                ASSERT_TRUE(sameBits(out.l[i], badL ? 0.0f : l[i])) << i;
            }
            if (badR || !on) {
                ASSERT_TRUE(sameBits(out.r[i], badR ? 0.0f : r[i])) << i;
            }
        }
    }
}

TEST(Dither, TheSameSeedRepeatsTheDitherAndProcessingAllocatesNothing) {
    const Channel x = sine(44100.0, 0.5, 1000.0, 0.3);
    DitherDsp a, b, c;
    a.prepare(42);
    b.prepare(42);
    c.prepare(43);
    for (DitherDsp* d : {&a, &b, &c})
        d->setEnabled(true);
    Stereo outA, outB, outC;
    outA = run(a, x, x, 64);
    // Same seed but another block size: the dither may depend on the sample's position, not on how
    // the host splits the audio.
    outB = run(b, x, x, 300);
    outC = run(c, x, x, 64);
    EXPECT_EQ(outA.l, outB.l);
    EXPECT_EQ(outA.r, outB.r);
    EXPECT_NE(outA.l, outC.l);
    // Must take the dither back to the start of the seed's sequence while keeping the stage
    // enabled, since neither prepare() nor setEnabled() is called again.
    a.reset();
    const Stereo again = run(a, x, x, 1);
    EXPECT_EQ(again.l, outA.l);
    // The processing loop itself, counted.
    Channel yl(x.size()), yr(x.size());
    // Starts after the output buffers exist, so their allocation is not counted. The setters are
    // inside the counted stretch and must not allocate either, whether the clamp switches or the
    // ceiling drops from 0 to -0.9 dB.
    tavrix::test::ScopedAllocationCount count;
    for (int rep = 0; rep < 10; ++rep) {
        a.setCeilingDb(-0.1f * static_cast<float>(rep));
        a.setCeilingActive(rep % 2 == 0);
        a.process(x.data(), x.data(), yl.data(), yr.data(), static_cast<int>(x.size()));
    }
    EXPECT_EQ(count.count(), 0);
}
