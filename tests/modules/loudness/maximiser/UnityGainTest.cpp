// Level-matched listening as a mastering engineer checks it: with Unity on, a programme driven
// into a clipper comes back at the input's integrated loudness (measured by libebur128), the
// gain holds through silence, stays in range, switches without a click, and off changes nothing.
#include "modules/loudness/maximiser/UnityGainDsp.h"
#include "tests/support/AllocationCounter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using Channel = std::vector<float>;

// The helpers below take the length from l and index r with it, so both channels must have the
// same length.
struct Stereo {
    Channel l, r;
};

// Compares bit patterns, so -0.0f and 0.0f count as different, where == would call them equal.
// That is what lets a pass-through be checked as untouched.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A programme-like stereo signal: sections of different level (verse, chorus, break), each with
// a decaying kick on the beat, a chord, a noise bed and hats between the beats.
Stereo programme(double fs, double seconds, std::uint32_t seed = 1) {
    const double sectionDb[] = {-14.0, -8.0, -20.0, -6.0, -12.0, -9.0};
    const std::size_t n = static_cast<std::size_t>(fs * seconds);
    Stereo s{Channel(n), Channel(n)};
    // The fixed seed makes the signal repeatable: a second call with the same arguments gives the
    // same samples, which the non-finite test uses to get a clean copy.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    double bedL = 0.0, bedR = 0.0, hatPrev = 0.0;
    // Feedback coefficient of a one-pole low-pass at about 2 kHz for the noise bed. At 48 kHz it
    // is exp(-0.262), about 0.77.
    const double bedPole = std::exp(-2 * M_PI * 2000.0 / fs);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        // Each section lasts 4 s and the table wraps after 24 s. At t = 9 s the index is 2, so the
        // level is -20 dB, a factor of 0.1.
        const double level = std::pow(10.0, sectionDb[static_cast<std::size_t>(t / 4.0) % 6] / 20.0);
        const double beat = std::fmod(t, 0.5);
        // The phase is zero on the beat, so each kick starts from zero. After the half second its
        // envelope is down to exp(-6), about 0.0025, so the wrap to the next beat leaves hardly a
        // step.
        const double kick = 0.9 * std::exp(-beat * 12.0) * std::sin(2 * M_PI * (55.0 + 60.0 * std::exp(-beat * 30.0)) * beat);
        const double chord = 0.15 * (std::sin(2 * M_PI * 220.0 * t) + std::sin(2 * M_PI * 277.2 * t) +
                                     std::sin(2 * M_PI * 329.6 * t + 0.5));
        const double w = noise(rng);
        bedL = bedPole * bedL + (1.0 - bedPole) * noise(rng);
        bedR = bedPole * bedR + (1.0 - bedPole) * noise(rng);
        const double hatEnvelope = std::exp(-std::fmod(t + 0.25, 0.5) * 60.0);
        // The difference of successive noise samples favours high frequencies. The envelope peaks
        // at 0.25 s, 0.75 s and so on, half-way between kicks, and the right channel takes the hat
        // with opposite sign.
        const double hat = 0.3 * hatEnvelope * (w - hatPrev);
        hatPrev = w;
        s.l[i] = static_cast<float>(level * (kick + chord + 0.6 * bedL + hat));
        s.r[i] = static_cast<float>(level * (kick + 0.9 * chord + 0.6 * bedR - hat));
    }
    return s;
}

// Hard clipping at full scale after the gain. At 12 dB the factor is about 3.98, so samples beyond
// roughly 0.25 are flattened.
Stereo driveAndClip(const Stereo& x, double driveDb) {
    const double g = std::pow(10.0, driveDb / 20.0);
    Stereo y{Channel(x.l.size()), Channel(x.l.size())};
    for (std::size_t i = 0; i < x.l.size(); ++i) {
        y.l[i] = static_cast<float>(std::clamp(x.l[i] * g, -1.0, 1.0));
        y.r[i] = static_cast<float>(std::clamp(x.r[i] * g, -1.0, 1.0));
    }
    return y;
}

// Preparing and enabling u is left to the caller, and ref must be at least as long as in. When
// gains is given, entry k is the gain read after block k has been processed.
Stereo run(UnityGainDsp& u, const Stereo& ref, const Stereo& in, int block = 256, Channel* gains = nullptr) {
    const std::size_t n = in.l.size();
    Stereo out{Channel(n), Channel(n)};
    for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(block)) {
        // The last block may be short: 24 s at 44.1 kHz is 1058400 samples, which leaves 96 after
        // 4134 blocks of 256.
        const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), n - at));
        u.process(ref.l.data() + at, ref.r.data() + at, in.l.data() + at, in.r.data() + at, out.l.data() + at,
                  out.r.data() + at, count);
        if (gains)
            gains->push_back(u.gain());
    }
    return out;
}

double integratedLufs(const Stereo& s, double fs) {
    std::vector<float> interleaved(2 * s.l.size());
    for (std::size_t i = 0; i < s.l.size(); ++i) {
        interleaved[2 * i] = s.l[i];
        interleaved[2 * i + 1] = s.r[i];
    }
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(fs), EBUR128_MODE_I);
    // The length is in frames, not in interleaved floats, so it is half the size of the buffer.
    ebur128_add_frames_float(st, interleaved.data(), s.l.size());
    double lufs = 0.0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

} // namespace

TEST(UnityGain, ADrivenAndClippedProgrammeComesBackToTheInputsIntegratedLoudness) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        const Stereo x = programme(fs, 24.0);
        const double inputLufs = integratedLufs(x, fs);
        for (double drive : {0.0, 6.0, 12.0}) {
            const Stereo y = driveAndClip(x, drive);
            UnityGainDsp u;
            u.prepare(fs);
            u.setEnabled(true);
            u.reset();
            const Stereo out = run(u, x, y);
            const double processedLufs = integratedLufs(y, fs);
            const double outputLufs = integratedLufs(out, fs);
            // The loudness covers the whole output from its first sample, so any time the gain
            // needs to settle counts towards the 0.5 LU tolerance.
            EXPECT_NEAR(outputLufs, inputLufs, 0.5) << drive << " dB drive at " << fs;
            if (drive == 12.0) { // without level matching the difference is plain to hear
                EXPECT_GT(processedLufs - inputLufs, 5.0);
            }
        }
    }
}

TEST(UnityGain, GainHoldsThroughSilenceOnEitherSideAndStaysInRange) {
    const double fs = 48000.0;
    const Stereo x = programme(fs, 8.0);
    const Stereo y = driveAndClip(x, 9.0);
    // The programme, 6 s of digital silence on one side or both, then the programme again.
    struct Case {
        const char* name;
        bool silenceRef, silenceIn;
    };
    for (const Case c : {Case{"both silent", true, true}, Case{"processed gated", false, true},
                         Case{"input silent", true, false}}) {
        // 6 s is 288000 samples, exactly 600 blocks of 480, and the 8 s programme is 800 blocks,
        // so programme and gap both start on a block boundary.
        const std::size_t gap = static_cast<std::size_t>(6.0 * fs);
        Stereo ref = x, in = y;
        for (Stereo* s : {&ref, &in}) {
            const bool silent = s == &ref ? c.silenceRef : c.silenceIn;
            const Stereo& again = s == &ref ? x : y;
            s->l.insert(s->l.end(), gap, 0.0f);
            s->r.insert(s->r.end(), gap, 0.0f);
            // A side that stays live has the zeros just added overwritten with the first 6 s of
            // its own programme. Both sides therefore remain 22 s long and aligned.
            if (!silent) {
                std::copy(again.l.begin(), again.l.begin() + static_cast<std::ptrdiff_t>(gap), s->l.end() - static_cast<std::ptrdiff_t>(gap));
                std::copy(again.r.begin(), again.r.begin() + static_cast<std::ptrdiff_t>(gap), s->r.end() - static_cast<std::ptrdiff_t>(gap));
            }
            s->l.insert(s->l.end(), again.l.begin(), again.l.end());
            s->r.insert(s->r.end(), again.r.begin(), again.r.end());
        }
        UnityGainDsp u;
        u.prepare(fs);
        u.setEnabled(true);
        Channel gains;
        run(u, ref, in, 480, &gains);
        // The filters' tails end within a few chunks of the programme.
        const std::size_t before = x.l.size() / 480 - 1;
        // before is 799, the last programme block, so this gain is read 50 ms into the gap.
        const float held = gains[before + 5];
        EXPECT_NEAR(20.0 * std::log10(held / gains[before]), 0.0, 0.1) << c.name;
        EXPECT_LT(held, 0.7f) << c.name; // about -6 dB or more for a 9 dB drive
        // Exact equality is required: a gain that drifts even slightly during the gap fails.
        for (std::size_t k = before + 5; k < before + gap / 480; ++k)
            ASSERT_EQ(gains[k], held) << c.name << " block " << k;
    }
    // Far apart levels: the gain stops at its limits.
    struct Range {
        float refLevel, inLevel;
        double expectedDb;
    };
    // A reference at 0.001 would need about -60 dB to match and an input at 0.01 about +40 dB, so
    // both cases ask for more than the limits are expected to allow.
    for (const Range r : {Range{0.001f, 1.0f, UnityGainDsp::minGainDb}, Range{1.0f, 0.01f, UnityGainDsp::maxGainDb}}) {
        Stereo ref = x, in = x;
        for (std::size_t i = 0; i < x.l.size(); ++i) {
            ref.l[i] *= r.refLevel;
            ref.r[i] *= r.refLevel;
            in.l[i] *= r.inLevel;
            in.r[i] *= r.inLevel;
        }
        UnityGainDsp u;
        u.prepare(fs);
        run(u, ref, in);
        EXPECT_NEAR(20.0 * std::log10(u.gain()), r.expectedDb, 1e-4);
    }
}

TEST(UnityGain, OffIsThePassThroughAndSwitchingCrossfadesWithoutAClick) {
    const double fs = 48000.0;
    Stereo x = programme(fs, 5.0, 3);
    const Stereo y = driveAndClip(x, 12.0);
    Stereo in = y;
    // A negative zero in the part before switching on: adding 0.0f to it, for example, would turn
    // it into positive zero, which sameBits catches.
    in.l[1000] = -0.0f;
    UnityGainDsp u;
    u.prepare(fs);
    const std::size_t n = in.l.size();
    Stereo out{Channel(n), Channel(n)};
    const int block = 64;
    // Rounded down to a whole block, because setEnabled is called only between blocks and the
    // bit-exact check needs the sample where the switch takes place.
    const std::size_t onAt = static_cast<std::size_t>(3.0 * fs) / block * block;
    const std::size_t offAt = static_cast<std::size_t>(4.0 * fs) / block * block;
    const std::size_t ramp = static_cast<std::size_t>(0.02 * fs);
    for (std::size_t at = 0; at < n; at += block) {
        // Called before every block, mostly with the value already set, so the checks also rely on
        // repeated calls not restarting the crossfade.
        u.setEnabled(at >= onAt && at < offAt);
        u.process(x.l.data() + at, x.r.data() + at, in.l.data() + at, in.r.data() + at, out.l.data() + at,
                  out.r.data() + at, block);
    }
    float ownStep = 0.0f, worstStep = 0.0f;
    for (std::size_t i = 1; i < n; ++i) {
        // The 20 ms after switching off, 960 samples, are left out because the crossfade is still
        // blending there.
        if (i < onAt || (i >= offAt + ramp)) {
            ASSERT_TRUE(sameBits(out.l[i], in.l[i]) && sameBits(out.r[i], in.r[i])) << i;
        }
        ownStep = std::fmax(ownStep, std::fabs(in.l[i] - in.l[i - 1]));
        worstStep = std::fmax(worstStep, std::fabs(out.l[i] - out.l[i - 1]));
    }
    // The yardstick is the largest step in the clipped input itself. A switch that jumped between
    // the two levels could exceed it, while a gradual fade to a gain below 1 should not.
    EXPECT_LE(worstStep, ownStep + 1e-6f);
    // The match is fully applied between the ramps: well below the clipped level.
    const float g = u.gain();
    EXPECT_LT(g, 0.6f);
    // g is read at the end of the run, a second after switching off, so the 2 % tolerance leaves
    // room for the gain to have moved since these samples.
    for (std::size_t i = onAt + ramp; i < offAt; i += 97)
        EXPECT_NEAR(out.l[i], in.l[i] * g, 0.02f * std::fabs(in.l[i]) + 1e-6f) << i;
}

TEST(UnityGain, NonFiniteSamplesLeaveTheOutputFiniteAndTheGainRecoversWithoutAllocating) {
    const double fs = 48000.0;
    Stereo x = programme(fs, 10.0, 5);
    Stereo y = driveAndClip(x, 6.0);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // Since 13 % 3 is 1, successive steps cycle through NaN and both infinities. The two sides are
    // hit on opposite channels and 3 samples apart, so a bad value on one side meets a finite one
    // on the other.
    for (std::size_t i = static_cast<std::size_t>(4.0 * fs); i < static_cast<std::size_t>(4.1 * fs); i += 13) {
        x.l[i] = bad[i % 3];
        y.r[i + 3] = bad[(i + 1) % 3];
    }
    // A sample at the float limit on either side, which a gain above 1 would carry to infinity.
    x.r[static_cast<std::size_t>(2.0 * fs)] = std::numeric_limits<float>::max();
    y.l[static_cast<std::size_t>(2.5 * fs)] = -std::numeric_limits<float>::max();
    UnityGainDsp reference;
    reference.prepare(fs);
    // The signals are generated afresh because x and y now hold the bad samples. This clean run
    // gives the gain to recover to.
    run(reference, programme(fs, 10.0, 5), driveAndClip(programme(fs, 10.0, 5), 6.0));
    UnityGainDsp u;
    u.prepare(fs);
    u.setEnabled(true);
    Stereo out{Channel(x.l.size()), Channel(x.l.size())};
    {
        // The counter's scope covers the processing loop and its check. run() would not do here,
        // as it allocates its own output.
        tavrix::test::ScopedAllocationCount count;
        for (std::size_t at = 0; at < x.l.size(); at += 200)
            u.process(x.l.data() + at, x.r.data() + at, y.l.data() + at, y.r.data() + at, out.l.data() + at,
                      out.r.data() + at, 200);
        EXPECT_EQ(count.count(), 0);
    }
    for (std::size_t i = 0; i < out.l.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.l[i]) && std::isfinite(out.r[i])) << i;
    EXPECT_TRUE(std::isfinite(u.gain()));
    // The last bad sample falls near 4.1 s, which leaves almost 6 s of clean programme for the
    // gain to return to within 1 dB.
    EXPECT_NEAR(20.0 * std::log10(u.gain()), 20.0 * std::log10(reference.gain()), 1.0);
}
