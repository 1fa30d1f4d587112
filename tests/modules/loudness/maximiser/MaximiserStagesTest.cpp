// The maximiser's limiter and clipper stages alone, as a mastering engineer would check them:
// the ceiling holds on harsh signals, the true-peak stage holds it between samples, below the
// threshold nothing changes, and the clip/limit mix shares the reduction as its name says.
#include "modules/loudness/maximiser/ClipLimitDsp.h"
#include "modules/loudness/maximiser/DriveContourDsp.h"
#include "modules/loudness/maximiser/LookaheadGainDsp.h"
#include "modules/loudness/maximiser/TruePeakLimiterDsp.h"
#include "tests/support/TruePeakMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Channel = std::vector<float>;

Channel sine(double fs, double seconds, double freq, double amp, double phase = 0.0) {
    Channel c(static_cast<std::size_t>(fs * seconds));
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<float>(amp * std::sin(2 * M_PI * freq * i / fs + phase));
    return c;
}

Channel square(double fs, double seconds, double freq, double amp) {
    Channel c(static_cast<std::size_t>(fs * seconds));
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<float>(std::fmod(i * freq / fs, 1.0) < 0.5 ? amp : -amp);
    return c;
}

Channel noiseBursts(double fs, double seconds, double amp) {
    Channel c(static_cast<std::size_t>(fs * seconds));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = (i / static_cast<std::size_t>(fs * 0.05)) % 2 ? static_cast<float>(amp) * u(rng) : 0.0f;
    return c;
}

struct Stereo {
    Channel l, r;
};

Stereo runClipLimit(ClipLimitDsp& d, const Channel& l, const Channel& r, Channel* limiter = nullptr,
                    Channel* clipper = nullptr) {
    Stereo out{Channel(l.size()), Channel(r.size())};
    if (limiter)
        limiter->assign(l.size(), 0.0f);
    if (clipper)
        clipper->assign(l.size(), 0.0f);
    const int block = 128;
    for (std::size_t s = 0; s < l.size(); s += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, l.size() - s));
        ClipLimitDsp::Buffers b{l.data() + s, r.data() + s, nullptr, nullptr, out.l.data() + s, out.r.data() + s,
                                limiter ? limiter->data() + s : nullptr, clipper ? clipper->data() + s : nullptr};
        d.process(b, n);
    }
    return out;
}

Stereo runTruePeak(TruePeakLimiterDsp& d, const Channel& l, const Channel& r) {
    Stereo out{Channel(l.size()), Channel(r.size())};
    const int block = 100;
    for (std::size_t s = 0; s < l.size(); s += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, l.size() - s));
        d.process(l.data() + s, r.data() + s, out.l.data() + s, out.r.data() + s, nullptr, n);
    }
    return out;
}

float maxAbs(const Channel& c, std::size_t from = 0) {
    float m = 0.0f;
    for (std::size_t i = from; i < c.size(); ++i)
        m = std::fmax(m, std::fabs(c[i]));
    return m;
}

} // namespace

TEST(LookaheadGain, EveryPeakIsMetWhenItsDelayedSampleArrivesAndQuietInputGivesExactlyOne) {
    LookaheadGainDsp g;
    g.prepare(64, 500);
    g.configure(36, 480);
    ASSERT_EQ(g.lookahead(), 36);
    std::vector<float> peak(2000, 0.5f), gain(2000);
    peak[700] = 2.0f;
    peak[701] = 1.5f;
    peak[1500] = 4.0f;
    g.process(peak.data(), 1.0f, gain.data(), 2000);
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(gain[static_cast<std::size_t>(i)], 1.0f) << i;
    EXPECT_LE(gain[700 + 36], 0.5f + 1e-6f);
    EXPECT_LE(gain[701 + 36], 1.0f / 1.5f + 1e-6f);
    EXPECT_LE(gain[1500 + 36], 0.25f + 1e-6f);
    // The gain falls smoothly: no step larger than a fraction of the reduction.
    for (int i = 660; i < 740; ++i)
        EXPECT_LT(std::fabs(gain[static_cast<std::size_t>(i + 1)] - gain[static_cast<std::size_t>(i)]), 0.06f) << i;
}

TEST(ClipLimit, BelowTheThresholdWithAHardKneeTheOutputIsTheDelayedInputBitForBit) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        ClipLimitDsp d;
        d.prepare(fs);
        d.setCeilingDb(-1.0f);
        d.setHardness(100.0f);
        d.setMix(50.0f);
        Channel l = sine(fs, 0.2, 997, 0.8), r = sine(fs, 0.2, 440, -0.85);
        l[100] = -0.0f;
        const Stereo out = runClipLimit(d, l, r);
        const std::size_t lat = static_cast<std::size_t>(d.latency());
        for (std::size_t i = lat; i < l.size(); ++i) {
            ASSERT_EQ(std::signbit(out.l[i]), std::signbit(l[i - lat])) << i;
            ASSERT_EQ(out.l[i], l[i - lat]) << i;
            ASSERT_EQ(out.r[i], r[i - lat]) << i;
        }
    }
}

TEST(ClipLimit, NoSampleExceedsTheCeilingOnHarshSignalsAtAnyMixOrHardness) {
    const double fs = 48000.0;
    const std::vector<Channel> signals = {square(fs, 0.3, 100, 1.0), noiseBursts(fs, 0.3, 4.0),
                                          sine(fs, 0.3, 60, 2.0), sine(fs, 0.3, 12000, 3.0)};
    for (float ceilingDb : {0.0f, -1.0f, -6.0f})
        for (float mix : {0.0f, 30.0f, 70.0f, 100.0f})
            for (float hardness : {0.0f, 100.0f})
                for (const Channel& s : signals) {
                    ClipLimitDsp d;
                    d.prepare(fs);
                    d.setCeilingDb(ceilingDb);
                    d.setMix(mix);
                    d.setHardness(hardness);
                    const Stereo out = runClipLimit(d, s, s);
                    const float ceiling = std::pow(10.0f, ceilingDb / 20.0f);
                    EXPECT_LE(maxAbs(out.l), ceiling * 1.00001f) << ceilingDb << " " << mix << " " << hardness;
                }
}

TEST(ClipLimit, TheMixSharesTheReductionBetweenClipperAndLimiter) {
    const double fs = 48000.0;
    const Channel s = sine(fs, 1.0, 200, std::pow(10.0, 6.0 / 20.0)); // 6 dB over a 0 dB ceiling
    std::vector<double> clipShare;
    for (float mix : {0.0f, 25.0f, 50.0f, 75.0f, 100.0f}) {
        ClipLimitDsp d;
        d.prepare(fs);
        d.setCeilingDb(0.0f);
        d.setMix(mix);
        d.setHardness(100.0f);
        Channel limiter, clipper;
        runClipLimit(d, s, s, &limiter, &clipper);
        float minLimiter = 1.0f, minClipper = 1.0f;
        for (std::size_t i = s.size() / 2; i < s.size(); ++i) {
            minLimiter = std::fmin(minLimiter, limiter[i]);
            minClipper = std::fmin(minClipper, clipper[i]);
        }
        const double limDb = -20 * std::log10(minLimiter), clipDb = -20 * std::log10(minClipper);
        if (mix == 0.0f) {
            EXPECT_EQ(minLimiter, 1.0f);
        }
        if (mix == 100.0f) {
            EXPECT_EQ(minClipper, 1.0f);
        }
        clipShare.push_back(clipDb / (clipDb + limDb));
    }
    for (std::size_t i = 1; i < clipShare.size(); ++i)
        EXPECT_LT(clipShare[i], clipShare[i - 1]) << i;
    EXPECT_NEAR(clipShare[2], 0.5, 0.05);
}

TEST(TruePeakLimiter, InterpolationPhasesPassDcAtUnityAndAreMirrorImages) {
    TruePeakLimiterDsp d;
    d.prepare(48000.0);
    for (int p = 0; p < TruePeakLimiterDsp::oversampling; ++p) {
        double sum = 0.0;
        for (float t : d.phaseTaps(p))
            sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-6) << p;
    }
    // Linear phase: phase 1 is phase 3 reversed, phase 0 and 2 are symmetric.
    const auto& p1 = d.phaseTaps(1);
    const auto& p3 = d.phaseTaps(3);
    for (int k = 0; k < TruePeakLimiterDsp::tapsPerPhase - 1; ++k)
        EXPECT_NEAR(p1[static_cast<std::size_t>(k)], p3[static_cast<std::size_t>(TruePeakLimiterDsp::tapsPerPhase - 2 - k)], 1e-6f) << k;
}

TEST(TruePeakLimiter, HoldsTheTruePeakWithinATenthOfADecibelOfTheCeiling) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        const std::vector<Channel> signals = {
            sine(fs, 0.4, fs / 4, 1.0, M_PI / 4), sine(fs, 0.4, 19000, 1.0), square(fs, 0.4, 997, 1.0),
            noiseBursts(fs, 0.4, 1.5)};
        for (float ceilingDb : {0.0f, -1.0f, -6.0f})
            for (const Channel& s : signals) {
                TruePeakLimiterDsp d;
                d.prepare(fs);
                d.setCeilingDb(ceilingDb);
                d.setTruePeak(true);
                const Stereo out = runTruePeak(d, s, s);
                const double tp = testsupport::toDb(
                    testsupport::truePeak16x(out.l, 0.5 * std::pow(10.0, ceilingDb / 20), static_cast<std::size_t>(fs * 0.05),
                                                  static_cast<std::size_t>(fs * 0.01)));
                EXPECT_LE(tp, ceilingDb + 0.1) << fs << " " << ceilingDb;
            }
    }
}

// Loud noise gated on and off: each onset needs a deep, fast reduction. The gain must have
// fallen before the samples that shape the first peak between samples, or the onset's
// pre-ringing passes the ceiling; the estimate's margin is a few hundredths of a decibel.
TEST(TruePeakLimiter, DeepFastReductionsAtLoudOnsetsStillHoldTheTruePeak) {
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (double amp : {3.0, 10.0})
            for (float ceilingDb : {0.0f, -1.0f}) {
                Channel x(static_cast<std::size_t>(fs * 0.5), 0.0f);
                std::mt19937 rng(3);
                std::uniform_real_distribution<float> u(-1.0f, 1.0f);
                const auto gate = static_cast<std::size_t>(fs * 0.023);
                for (std::size_t i = static_cast<std::size_t>(fs * 0.1); i < static_cast<std::size_t>(fs * 0.4); ++i)
                    x[i] = (i / gate) % 2 ? 0.0f : static_cast<float>(amp) * u(rng);
                TruePeakLimiterDsp d;
                d.prepare(fs);
                d.setCeilingDb(ceilingDb);
                d.setTruePeak(true);
                const Stereo out = runTruePeak(d, x, x);
                const double tp =
                    testsupport::toDb(testsupport::truePeak16x(out.l, 0.6 * std::pow(10.0, ceilingDb / 20)));
                EXPECT_LE(tp, ceilingDb + 0.03) << fs << " Hz, noise at " << amp << ", ceiling " << ceilingDb;
            }
}

// The true-peak switch set before any audio (a preset or a host state at start-up) is in force
// from the first sample: playback that starts loud, from a reset or a fresh prepare, has no
// sample-peak stretch with overshoots between samples. Only later switches crossfade.
TEST(TruePeakLimiter, TheSwitchSetBeforeAudioHoldsTheTruePeakFromTheFirstSample) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        Channel sixth(static_cast<std::size_t>(fs * 0.1));
        for (std::size_t i = 0; i < sixth.size(); ++i)
            sixth[i] = (i / 3) % 2 ? -1.0f : 1.0f; // a square of six samples: a sine at fs / 6 and fs / 2
        const std::vector<Channel> signals = {sixth, square(fs, 0.1, 997, 1.0), sine(fs, 0.1, fs / 4, 2.0, M_PI / 4)};
        for (float ceilingDb : {0.0f, -3.0f})
            for (bool afterReset : {false, true})
                for (std::size_t k = 0; k < signals.size(); ++k) {
                    TruePeakLimiterDsp d;
                    d.prepare(fs);
                    if (afterReset) {
                        d.setTruePeak(false);
                        const Channel quiet = sine(fs, 0.01, 440, 0.1);
                        runTruePeak(d, quiet, quiet);
                        d.reset();
                    }
                    d.setCeilingDb(ceilingDb);
                    d.setTruePeak(true);
                    const Stereo out = runTruePeak(d, signals[k], signals[k]);
                    const double tp = testsupport::toDb(testsupport::truePeak16x(
                        out.l, 0.5 * std::pow(10.0, ceilingDb / 20), 0, static_cast<std::size_t>(fs * 0.01)));
                    EXPECT_LE(tp, ceilingDb + 0.1) << fs << " Hz, ceiling " << ceilingDb << ", signal " << k
                                                   << (afterReset ? ", after a reset" : "");
                }
    }
}

// A ceiling lowered and raised again while a full-scale sine plays: the clamp glides with it, so no
// step exceeds the sine's own; on the way no sample passes the higher ceiling, and once it has
// glided none passes the lower one. In blocks of odd sizes, across chunk boundaries.
TEST(TruePeakLimiter, AMovedCeilingGlidesWithoutAStepAndHoldsOnceThere) {
    const double fs = 48000.0;
    const Channel s = sine(fs, 1.2, 100, 1.0);
    const float ownStep = static_cast<float>(2 * M_PI * 100 / fs);
    for (bool tp : {false, true}) {
        TruePeakLimiterDsp d;
        d.prepare(fs);
        d.setCeilingDb(0.0f);
        d.setTruePeak(tp);
        Stereo out{Channel(s.size()), Channel(s.size())};
        const std::size_t down = 9600, up = 33600;
        for (std::size_t at = 0; at < s.size();) {
            const std::size_t n = std::min<std::size_t>(at < down && at + 301 > down ? down - at
                                                        : at < up && at + 301 > up ? up - at : 301, s.size() - at);
            if (at == down)
                d.setCeilingDb(-12.0f);
            if (at == up)
                d.setCeilingDb(-3.0f);
            d.process(s.data() + at, s.data() + at, out.l.data() + at, out.r.data() + at, nullptr, static_cast<int>(n));
            at += n;
        }
        float step = 0.0f;
        for (std::size_t i = 1; i < s.size(); ++i)
            step = std::fmax(step, std::fabs(out.l[i] - out.l[i - 1]));
        EXPECT_LE(step, ownStep * 1.1f) << tp;
        EXPECT_LE(maxAbs(out.l), 1.0f) << tp;
        const float low = static_cast<float>(std::pow(10.0, -12.0 / 20.0)) * (1.0f + 1e-6f);
        const Channel lowPart(out.l.begin() + 19200, out.l.begin() + static_cast<std::ptrdiff_t>(up));
        EXPECT_LE(maxAbs(lowPart), low) << tp;
        EXPECT_GT(maxAbs(lowPart), low * 0.98f) << tp;
        const float high = static_cast<float>(std::pow(10.0, -3.0 / 20.0)) * (1.0f + 1e-6f);
        EXPECT_LE(maxAbs(out.l, up + 9600), high) << tp;
        EXPECT_GT(maxAbs(out.l, up + 9600), high * 0.98f) << tp;
    }
}

TEST(TruePeakLimiter, WithTruePeakOffQuietSignalsPassExactlyAfterTheLatency) {
    for (bool tp : {false}) {
        TruePeakLimiterDsp d;
        d.prepare(44100.0);
        d.setCeilingDb(0.0f);
        d.setTruePeak(tp);
        const Channel s = sine(44100.0, 0.1, 1000, 0.5);
        const Stereo out = runTruePeak(d, s, s);
        const std::size_t lat = static_cast<std::size_t>(d.latency());
        EXPECT_EQ(lat, 25u + 13u);
        for (std::size_t i = lat; i < s.size(); ++i)
            ASSERT_EQ(out.l[i], s[i - lat]) << i;
    }
}

// The interpolator and the interval levels run eight or sixteen samples at a time with a scalar
// tail, and carry their history across chunks and host blocks; switching true peaks on and off
// mid-block carries the last taken interval over. None of it may show in the output.
TEST(TruePeakLimiter, OutputIsTheSameBitForBitWhateverTheBlockSplitAndSwitching) {
    const double fs = 48000.0;
    const Channel l = noiseBursts(fs, 0.5, 1.6);
    const Channel r = sine(fs, 0.5, 11025, 1.2, 0.3);
    // TPL toggles at these frames in every split (each lies inside a block of some split).
    const std::vector<std::size_t> toggles = {3001, 7777, 9000, 15013};
    auto render = [&](const std::vector<int>& blocks) {
        TruePeakLimiterDsp d;
        d.prepare(fs);
        d.setCeilingDb(-1.0f);
        bool on = true;
        d.setTruePeak(on);
        Stereo out{Channel(l.size()), Channel(l.size())};
        std::size_t s = 0, b = 0, t = 0;
        while (s < l.size()) {
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(blocks[b++ % blocks.size()]), l.size() - s);
            if (t < toggles.size() && s < toggles[t] && s + n > toggles[t])
                n = toggles[t] - s; // end this block at the toggle
            d.process(l.data() + s, r.data() + s, out.l.data() + s, out.r.data() + s, nullptr, static_cast<int>(n));
            s += n;
            if (t < toggles.size() && s == toggles[t]) {
                on = !on;
                d.setTruePeak(on);
                ++t;
            }
        }
        return out;
    };
    const Stereo reference = render({512});
    for (const std::vector<int>& split : std::vector<std::vector<int>>{{1}, {7}, {8, 9}, {16, 3, 250}, {256}, {300}, {4096}}) {
        const Stereo out = render(split);
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_EQ(out.l[i], reference.l[i]) << "split starting " << split[0] << " frame " << i;
            ASSERT_EQ(out.r[i], reference.r[i]) << "split starting " << split[0] << " frame " << i;
        }
    }
}

// With contour the bass part bypasses the clipper; the look-ahead limiter must still hold it,
// or the stage's output overshoots the ceiling and the fast final stage limits the bass hard.
// Bass-heavy programme (55 Hz at twice the level of a 1 kHz tone), 9 dB of drive, full contour:
// the stage's overshoot, which the final stage must take, is about half of what it was when the
// bass took only the limiter's share. (At mix 0 the clipper holds the clip feed at the ceiling
// and the bass adds to it: some overshoot is inherent, or the bass would modulate the clipping.)
TEST(ClipLimit, WithContourTheBassIsHeldByTheLimiterAtEveryMix) {
    const double fs = 48000.0;
    Channel in(static_cast<std::size_t>(fs * 1.5));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 55 * i / fs) + 0.2 * std::sin(2 * M_PI * 1000 * i / fs));
    const struct {
        float mix;
        double maxOverDb;
    } cases[] = {{0.0f, 3.5}, {50.0f, 2.0}, {100.0f, 0.1}};
    for (const auto& [mix, maxOverDb] : cases) {
        DriveContourDsp contour;
        contour.prepare(fs);
        contour.setDriveDb(9.0f);
        contour.setContour(100.0f);
        const std::size_t n = in.size();
        Channel cl(n), cr(n), bl(n), br(n);
        for (std::size_t at = 0; at < n; at += 128) {
            const int count = static_cast<int>(std::min<std::size_t>(128, n - at));
            contour.process(in.data() + at, in.data() + at, cl.data() + at, cr.data() + at, bl.data() + at,
                            br.data() + at, count);
        }
        ClipLimitDsp d;
        d.prepare(fs);
        d.setCeilingDb(-1.0f);
        d.setMix(mix);
        d.setHardness(50.0f);
        d.setRelease(100.0f, false);
        Stereo out{Channel(n), Channel(n)};
        for (std::size_t at = 0; at < n; at += 128) {
            const int count = static_cast<int>(std::min<std::size_t>(128, n - at));
            ClipLimitDsp::Buffers b{cl.data() + at, cr.data() + at, bl.data() + at, br.data() + at,
                                    out.l.data() + at, out.r.data() + at, nullptr, nullptr};
            d.process(b, count);
        }
        const double overDb = 20.0 * std::log10(maxAbs(out.l, static_cast<std::size_t>(fs * 0.5))) + 1.0;
        EXPECT_LT(overDb, maxOverDb) << "mix " << mix;
    }
}

TEST(SmoothedValue, GlidesAndLandsExactlyOnEveryTarget) {
    for (double fs : {44100.0, 96000.0})
        for (float target : {0.891251f, 0.5f, 3.98107f, 0.01f, -6.0f}) {
            maximiser::SmoothedValue v;
            v.setTime(0.01, fs);
            v.setTarget(1.0f);
            v.setTarget(target);
            int steps = 0;
            while (v.next() != target && steps < 100000)
                ++steps;
            EXPECT_LT(steps, static_cast<int>(fs)) << target;
            EXPECT_GT(steps, 10) << target; // it glides, it does not jump
        }
}
