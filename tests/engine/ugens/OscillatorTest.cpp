// "Oscillator" and "Phase Dist Osc": the figures of the band tables (tops, bounds, the 440 Hz
// choice, silence), increments in single precision, band crossfade and hysteresis, hard sync
// with a sub-sample fraction, phase modulation, the noise formulas, the phase-distortion
// shapes, a stepped sweep whose aliasing is measured against the tables' promise, unusual
// inputs kept finite, no heap use while running.
#include "engine/ugens/ug_oscillator.h"
#include "tests/engine/ugens/UgenTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using namespace ugentest;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
using O = ug_oscillator2;

struct Osc {
    explicit Osc(float pitch, int waveform = O::kSaw, float fs = 48000.0f, const char16_t* id = u"Oscillator")
        : b(id, fs) {
        if (std::u16string(id) == u"Oscillator") {
            b.setDefault(O::kWaveform, std::to_string(waveform) == "0" ? u"0" : waveText(waveform));
            pitchIn = &b.drive(O::kPitch);
            pitchIn->hold(0, pitch);
            out = &b.record(O::kAudioOut);
        }
    }
    static const char16_t* waveText(int w) {
        static const char16_t* texts[] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6"};
        return texts[w];
    }
    O& unit() { return *static_cast<O*>(b.unit); }
    UnitBench b;
    SignalSource* pitchIn = nullptr;
    RecorderUnit* out = nullptr;
};

// Energy outside the harmonics of bin k (aliases and noise) relative to the total, in dB.
double aliasDb(const std::vector<float>& x, int k) {
    const size_t n = x.size();
    double harmonic = 0.0;
    double other = 0.0;
    for (size_t bin = 1; bin < n / 2; ++bin) {
        double re = 0.0, im = 0.0;
        for (size_t t = 0; t < n; ++t) {
            const double a = 2.0 * M_PI * static_cast<double>(bin * t % n) / static_cast<double>(n);
            re += x[t] * std::cos(a);
            im -= x[t] * std::sin(a);
        }
        const double e = re * re + im * im;
        (bin % static_cast<size_t>(k) == 0 ? harmonic : other) += e;
    }
    return 10.0 * std::log10(other / (harmonic + other) + 1e-30);
}
} // namespace

TEST(Oscillator, BandTopsAndBoundsAreThoseOfTheTables) {
    EXPECT_EQ(osc::bandTops(2), (std::vector<int32_t>{256, 210, 148, 104, 73, 51, 36, 25, 17, 12, 8, 5, 3, 2, 1}));
    EXPECT_EQ(osc::bandTops(5), (std::vector<int32_t>{255, 231, 163, 115, 81, 57, 39, 27, 19, 13, 9, 5, 3, 1}));
    EXPECT_EQ(osc::bandTops(0), (std::vector<int32_t>{1}));
    uint32_t h[3];
    osc::bandHeader(2, 6, h); // top 36
    EXPECT_EQ(h[1], 53144178u);
    EXPECT_EQ(h[2], 37513537u);
    EXPECT_EQ(h[0], static_cast<uint32_t>(37513537u * 0.9438743126816934));
    osc::bandHeader(2, 0, h);
    EXPECT_EQ(h[0], 0u);
    EXPECT_EQ(h[2], 0u);
    EXPECT_EQ(h[1], static_cast<uint32_t>(1913190429.2305396 / 256));
    osc::bandHeader(2, 14, h);
    EXPECT_EQ(h[1], 1913190429u);
    EXPECT_NEAR(1913190429.0 / 4294967296.0, 0.44545, 1e-5);
    EXPECT_EQ(osc::tableName(5, 13, false), u"KvOsc2Wave5H13G0");
    // Every wave swings about +-0.5.
    double peak = 0.0;
    for (int k = 0; k < 512; ++k)
        peak = std::max(peak, std::fabs(osc::waveSample(5, 255, false, k)));
    EXPECT_NEAR(peak, 0.5, 0.005);
    EXPECT_NEAR(osc::waveSample(0, 1, true, 128), 0.5, 1e-12);
    EXPECT_NEAR(osc::waveSample(1, 1, true, 0), 0.5, 1e-12);
}

TEST(Oscillator, IncrementAt5VoltsAndTheBandFor440Hz) {
    Osc o(0.5f);
    o.b.start();
    o.b.run(256);
    EXPECT_EQ(o.unit().increment, 39370532u); // single precision as specified
    EXPECT_EQ(static_cast<uint32_t>(440.0 * 4294967296.0 / 48000.0 + 0.5), 39370534u);
    ASSERT_NE(o.unit().current, nullptr);
    EXPECT_EQ(o.unit().currentBand, 6);
    EXPECT_EQ(o.unit().current->keepHigh, 53144178u);
    EXPECT_EQ(o.unit().current->choose, 37513537u);
    // 1 V per kHz: 0.44 (4.4 V) is 4400 Hz, in double with 2^32 + 1.
    EXPECT_EQ(osc::incrementPerKhz(0.44f, 48000.0f),
              static_cast<uint32_t>(static_cast<double>(0.44f * 10000.0f) * 4294967297.0 / 48000.0 + 0.5));
    // Unusual pitches: nothing out of range.
    for (float x : {kNaN, -kInf, -1e30f, -1.0f})
        EXPECT_EQ(o.unit().incrementFor(x), 0u) << x;
    EXPECT_EQ(o.unit().incrementFor(kInf), o.unit().incrementFor(2.0f));
    EXPECT_EQ(osc::incrementPerKhz(kNaN, 48000.0f), 0u);
    EXPECT_EQ(osc::incrementPerKhz(1e30f, 48000.0f), static_cast<uint32_t>(24000.0 * 4294967297.0 / 48000.0 + 0.5));
}

TEST(Oscillator, SilentAboveTheTopBand) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(fs);
        Osc o(0.5f, O::kSaw, fs);
        o.pitchIn->hold(0, 0.5f).hold(1000, 1.5f); // 15 V: 0.55 fs
        o.b.start();
        o.b.run(2000);
        EXPECT_GT(o.unit().increment, 1913190429u);
        EXPECT_EQ(o.unit().currentBand, -1);
        for (int64_t t = 1030; t < 2000; ++t)
            ASSERT_EQ(sampleAt(*o.out, t), 0.0f);
        EXPECT_NE(sampleAt(*o.out, 500), 0.0f);
    }
}

TEST(Oscillator, BandCrossfadeAndHysteresis) {
    // The border between the top-36 and top-51 bands lies at increment 37513537.
    const double border = 37513537.0;
    const float fs = 48000.0f;
    auto pitchFor = [fs](double inc) { // volts/10 for an increment, 1 V/octave
        return static_cast<float>((std::log2(inc * fs / 4294967296.0 / 440.0) + 5.0) / 10.0);
    };
    Osc o(pitchFor(border * 1.01));
    o.pitchIn->hold(1000, pitchFor(border * 0.99))  // below the border, above the keep bound
        .hold(2000, pitchFor(border * 0.93));        // a semitone lower: switch
    o.b.start();
    o.b.run(999);
    EXPECT_EQ(o.unit().currentBand, 6);
    o.b.run(1001);
    EXPECT_EQ(o.unit().currentBand, 6); // hysteresis: kept
    o.b.run(10);
    EXPECT_EQ(o.unit().currentBand, 5);
    EXPECT_GT(o.unit().bandFadeRemaining, 0);
    o.b.run(100);
    EXPECT_EQ(o.unit().bandFadeRemaining, 0);
    EXPECT_EQ(o.unit().pending, nullptr);
    // The crossfade is smooth: no step larger than the wave's own slope allows.
    double largest = 0.0;
    for (int64_t t = 1990; t < 2040; ++t)
        largest = std::max(largest, std::fabs(double(sampleAt(*o.out, t + 1)) - sampleAt(*o.out, t)));
    EXPECT_LT(largest, 0.1);
    // Rising again crosses back only above the border itself.
    Osc up(pitchFor(border * 0.93));
    up.pitchIn->hold(1000, pitchFor(border * 0.99)).hold(2000, pitchFor(border * 1.01));
    up.b.start();
    up.b.run(1500);
    EXPECT_EQ(up.unit().currentBand, 5);
    up.b.run(600);
    EXPECT_EQ(up.unit().currentBand, 6);
}

TEST(Oscillator, HardSyncWithSubSampleFraction) {
    for (bool crossfade : {false, true}) {
        SCOPED_TRACE(crossfade);
        Osc o(0.5f);
        o.b.setDefault(O::kSyncFade, crossfade ? u"1" : u"0");
        // Sync rises between samples 199 (-0.25) and 200 (+0.75): three quarters of a sample ago.
        o.b.drive(O::kSync).stream(0, [](int64_t t) { return t < 200 ? -0.25f : 0.75f; });
        o.b.start();
        o.b.run(400);
        const O& u = o.unit();
        const uint32_t expectedPhase = static_cast<uint32_t>(39370532.0 * 0.75);
        const float expected = osc::readTable(u.current->samples, expectedPhase);
        if (!crossfade) {
            EXPECT_FLOAT_EQ(sampleAt(*o.out, 200), expected);
            EXPECT_FLOAT_EQ(sampleAt(*o.out, 201), osc::readTable(u.current->samples, expectedPhase + 39370532u));
        } else {
            // The old phase is mixed in with weights 0.8, 0.6, 0.4, 0.2, then the new one alone.
            EXPECT_NE(sampleAt(*o.out, 200), expected);
            EXPECT_FLOAT_EQ(sampleAt(*o.out, 204), osc::readTable(u.current->samples, expectedPhase + 4 * 39370532u));
        }
        EXPECT_EQ(u.syncFadeRemaining, 0);
    }
}

TEST(Oscillator, PhaseModulationOfHalfACycleInvertsTheSine) {
    Osc plain(0.5f, O::kSine);
    Osc shifted(0.5f, O::kSine);
    shifted.b.drive(O::kPhaseMod).hold(0, 1.0f);
    shifted.b.drive(O::kPmDepth).hold(0, 0.5f);
    plain.b.start();
    shifted.b.start();
    plain.b.run(500);
    shifted.b.run(500);
    for (int64_t t = 10; t < 500; t += 7)
        ASSERT_NEAR(sampleAt(*shifted.out, t), -sampleAt(*plain.out, t), 1e-4) << t;
    EXPECT_EQ(osc::phaseModOffset(0.5f), 0x80000000u);
    EXPECT_EQ(osc::phaseModOffset(-0.25f), 0xC0000000u);
    EXPECT_EQ(osc::phaseModOffset(kNaN), 0u);
    EXPECT_EQ(osc::phaseModOffset(kInf), 0u);
    EXPECT_EQ(osc::phaseModOffset(1e30f), 0u);
}

TEST(Oscillator, NoiseFormulas) {
    uint32_t s = 7;
    const float w = osc::whiteNoise(s);
    EXPECT_EQ(s, 7u * 1664525u + 1013904223u);
    uint32_t bits = 0x3F800000u | (s & 0x7FFFFFu);
    float f;
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(w, f - 1.5f);
    for (int i = 0; i < 10000; ++i) {
        const float x = osc::whiteNoise(s);
        ASSERT_TRUE(x >= -0.5f && x < 0.5f);
    }
    for (int wave : {O::kWhite, O::kPink}) {
        Osc o(0.5f, wave);
        o.b.start();
        o.b.run(2000);
        uint32_t state = static_cast<uint32_t>(o.unit().handle);
        float b[6] = {};
        const float a[6] = {0.997f, 0.985f, 0.95f, 0.85f, 0.62f, 0.25f};
        const float c[6] = {0.029591f, 0.032534f, 0.048056f, 0.090579f, 0.10899f, 0.255784f};
        for (int64_t t = 0; t < 2000; ++t) {
            const float white = osc::whiteNoise(state);
            float pink = 0.0f;
            for (int k = 0; k < 6; ++k) {
                b[k] = a[k] * b[k] + c[k] * white;
                pink += b[k];
            }
            ASSERT_EQ(sampleAt(*o.out, t), wave == O::kWhite ? white : pink) << t;
        }
    }
}

TEST(Oscillator, SteppedSweepAliasingStaysBelowTheTablesPromise) {
    // Increments of exactly k x 2^20: k whole cycles in 4096 samples, so every harmonic falls on
    // a bin and whatever lies between them is aliasing (or interpolation noise). Each band's
    // top harmonic stays below half the sample rate, so the aliases are only those of the
    // table's linear interpolation.
    constexpr size_t kN = 4096;
    std::printf("saw aliasing at 48 kHz (energy off the harmonics):\n");
    for (bool smoothPeaks : {false, true}) {
        for (uint32_t k : {7u, 23u, 61u, 127u, 251u, 383u, 509u, 761u, 1021u, 1531u, 1801u}) {
            Osc o(0.5f, O::kSaw);
            o.b.setDefault(O::kSmooth, smoothPeaks ? u"1" : u"0");
            o.b.start();
            o.b.run(64); // the pitch's first value has arrived; nothing changes it after this
            o.unit().increment = k << 20;
            o.unit().chooseBand(o.unit().increment);
            o.b.run(2 * kN);
            std::vector<float> x(kN);
            for (size_t t = 0; t < kN; ++t)
                x[t] = sampleAt(*o.out, static_cast<int64_t>(kN + 64 + t));
            const double db = aliasDb(x, static_cast<int>(k));
            std::printf("  %s %7.0f Hz (band %2d): %6.1f dB\n", smoothPeaks ? "smooth" : "plain ", k * 48000.0 / kN,
                        o.unit().currentBand, db);
            // The measured table: the richest bands (lowest pitches) carry harmonics up to the
            // table's own resolution, where linear interpolation leaves the most residue.
            const double limit = k < 20 ? -38.0 : (k < 50 ? -50.0 : (k < 100 ? -60.0 : -75.0));
            EXPECT_LT(db, limit) << k;
        }
    }
    // A naive saw at the same kind of frequency lies far above.
    std::vector<float> naive(kN);
    for (size_t t = 0; t < kN; ++t)
        naive[t] = static_cast<float>(std::fmod(t * 761.0 / kN, 1.0) - 0.5);
    EXPECT_GT(aliasDb(naive, 761), -30.0);
}

TEST(Oscillator, UnusualInputsKeepTheOutputFinite) {
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.3f, -0.7f};
    for (int wave = 0; wave < 7; ++wave) {
        SCOPED_TRACE(wave);
        Osc o(0.5f, wave);
        auto wild = [&values](int64_t t) { return values[(t / 5) % 7]; };
        o.pitchIn->stream(0, wild);
        for (int plug : {O::kPulseWidth, O::kSync, O::kPhaseMod, O::kPmDepth})
            o.b.drive(plug).stream(0, wild);
        o.b.start();
        o.b.run(3000);
        for (int64_t t = 0; t < 3000; ++t)
            ASSERT_TRUE(std::isfinite(sampleAt(*o.out, t)) && std::fabs(sampleAt(*o.out, t)) < 4.0f) << t;
    }
    // Waveform values outside the list play the nearest one.
    Osc high(0.5f, 6);
    high.b.start();
    high.unit().waveform = 99;
    high.unit().onPlugStateChange(0, high.unit().plugs[O::kWaveform], ST_ONE_OFF);
    high.b.run(100);
    for (int64_t t = 0; t < 100; ++t)
        ASSERT_TRUE(std::isfinite(sampleAt(*high.out, t)));
}

TEST(Oscillator, RunningNeverAllocates) {
    Osc o(0.5f, O::kSaw);
    o.pitchIn->stream(0, [](int64_t t) { return 0.5f + 0.4f * std::sin(0.0003f * static_cast<float>(t)); });
    o.b.drive(O::kSync).stream(0, [](int64_t t) { return (t % 301) > 150 ? 0.5f : -0.5f; });
    o.b.drive(O::kPhaseMod).stream(0, [](int64_t t) { return 0.2f * std::sin(0.01f * static_cast<float>(t)); });
    o.b.start();
    o.b.run(256);
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    int64_t allocations = -1;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int block = 0; block < 400; ++block) {
            const int32_t w = (block / 50) % 7;
            o.unit().queuePinEvent(o.b.g.master->getSampleClock() + 3, O::kWaveform, DT_ENUM, &w, 4);
            o.b.g.master->processBlock(256, ins, outs, 2, 2);
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
}

// ---- Phase Dist Osc -------------------------------------------------------------------------

TEST(PhaseDistOsc, SawAtDepthZeroIsACosineAndSquareAlternates) {
    UnitBench b(u"Phase Dist Osc");
    b.drive(ug_oscillator_pd::kPitch).hold(0, 0.5f);
    b.drive(ug_oscillator_pd::kDepth).hold(0, 0.0f);
    RecorderUnit& out = b.record(ug_oscillator_pd::kAudioOut);
    b.start();
    auto& u = *static_cast<ug_oscillator_pd*>(b.unit);
    for (int k = 0; k < 64; ++k) {
        const float f = static_cast<float>(k) / 64.0f;
        ASSERT_NEAR(u.shapeValue(0, f, 0.0f), 0.5 * std::cos(2.0 * M_PI * f), 1e-4) << f;
    }
    b.run(4000);
    EXPECT_EQ(u.increment, static_cast<uint32_t>(440.0 * 4294967297.0 / 48000.0 + 0.5));
    // The output is the cosine less a slowly settling DC estimate.
    for (int64_t t = 2000; t < 4000; t += 13) {
        const double f = std::fmod(t * 440.0 / 48000.0, 1.0);
        ASSERT_NEAR(sampleAt(out, t), 0.5 * std::cos(2.0 * M_PI * f), 0.02) << t;
    }
    // Square at depth 0: its coinciding breakpoints (0, 0.5 and 1 twice each) are skipped, so
    // the curve is the plain phase and the value the cosine, also exactly on the breakpoints.
    for (int k = 0; k < 64; ++k) {
        const float f = static_cast<float>(k) / 64.0f;
        ASSERT_NEAR(u.shapeValue(1, f, 0.0f), 0.5 * std::cos(2.0 * M_PI * f), 1e-4) << f;
    }
    // Wave2 Square alternates cycles.
    u.wave2 = 1;
    u.onPlugStateChange(0, u.plugs[ug_oscillator_pd::kWave2], ST_ONE_OFF);
    int switches = 0;
    int last = u.currentWave;
    for (int block = 0; block < 40; ++block) {
        b.run(64);
        switches += u.currentWave != last;
        last = u.currentWave;
    }
    EXPECT_GT(switches, 10);
}

TEST(PhaseDistOsc, UnusualPitchAndDepthStayFiniteAndHighPitchIsSilent) {
    for (float v : {kNaN, kInf, -kInf, 1e30f, -1e30f, 11.9f, 1.2f, -10.9f}) {
        SCOPED_TRACE(v);
        UnitBench b(u"Phase Dist Osc");
        b.drive(ug_oscillator_pd::kPitch).hold(0, v);
        b.drive(ug_oscillator_pd::kDepth).stream(0, [v](int64_t t) { return t % 2 ? v : 0.5f; });
        RecorderUnit& out = b.record(ug_oscillator_pd::kAudioOut);
        b.start();
        b.run(1000);
        for (int64_t t = 0; t < 1000; ++t)
            ASSERT_TRUE(std::isfinite(sampleAt(out, t))) << t;
        if (v == 1.2f || v == 11.9f) { // above the cosine table's bound
            EXPECT_EQ(sampleAt(out, 999), 0.0f);
        }
    }
}
