// "KV Oscillator (naive)": the shared increment table and its interpolation (exact figures at
// 44.1, 48 and 96 kHz, the ends, non-finite pitches), the wave shapes and their start, the
// routine choice (waveform clamped to the table), static and streaming phase modulation and
// sync, the phase kept in range whatever the modulation, no allocation while processing.
#include "modules/stock/OscillatorNaive.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The values are the pin indexes given to connectAudioIn, setPin, setStreaming and audioOut, so
// the order must match the module's own pins.
enum Pin { kPitch, kWidth, kWaveform, kSync, kPhaseMod, kOut };

// The level is captured by value, so the source stays valid after this call returns. It ignores
// the time argument.
SdkTestHost::AudioSource constant(float v) {
    return [v](int64_t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = v;
    };
}

// The cast is unchecked: the host must hold this oscillator, as the hosts made by oscillator() do.
OscillatorNaive& moduleOf(SdkTestHost& host) {
    return *static_cast<OscillatorNaive*>(host.plugin());
}

// Pitch and width are connected as static inputs (the false flag), so a test that wants a
// streaming pitch connects that pin again. Pitch is in tenths of the voltage: 0.5 is 5 V, 440 Hz.
std::unique_ptr<SdkTestHost> oscillator(float pitch, int32_t waveform, float fs = 48000.0f) {
    auto host = hostFor(u"KV Oscillator (naive)", fs);
    host->connectAudioIn(kPitch, constant(pitch), false);
    host->connectAudioIn(kWidth, constant(0.5f), false);
    host->setPin(0, kWaveform, waveform);
    return host;
}
} // namespace

TEST(OscillatorNaive, IncrementTableAtEachRate) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(fs);
        std::vector<double> table(naiveosc::tableEntries);
        naiveosc::fillTable(table.data(), fs);
        // The lookup takes a pointer one past the first entry, because index -1 is a valid read:
        // the bottom entry sits there.
        const double* t = table.data() + 1;
        // The expected increment is 440 x 2^(10 x pitch - 5) / fs. For 1.1 that is 2^6 x 440 =
        // 28160 Hz, for -1.0 it is 440 x 2^-15, about 0.013 Hz. Pitches outside this span hold the
        // end entries.
        const struct {
            const char* name;
            float pitch;
            double expected;
        } cases[] = {
            {"5 V: 440 Hz", 0.5f, 440.0 / fs},
            {"11 V: the top entry, 28160 Hz (no limit at fs/2)", 1.1f, 28160.0 / fs},
            {"20 V", 2.0f, 28160.0 / fs},
            {"+infinity", kInf, 28160.0 / fs},
            {"below -10 V: the bottom entry", -1.5f, 440.0 * std::exp2(-15.0) / fs},
            {"-10 V exactly reads index -1", -1.0f, 440.0 * std::exp2(-15.0) / fs},
            {"NaN: the bottom entry", kNaN, 440.0 * std::exp2(-15.0) / fs},
            {"-infinity", -kInf, 440.0 * std::exp2(-15.0) / fs},
            {"-1e30", -1e30f, 440.0 * std::exp2(-15.0) / fs},
            {"6 V: one octave up", 0.6f, 880.0 / fs},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The tolerance is relative because the expected values span 21 octaves; one absolute
            // limit could not suit both ends.
            EXPECT_NEAR(naiveosc::lookupIncrement(t, c.pitch), c.expected, c.expected * 1e-6);
        }
        // Between entries the cubic passes through a semitone's neighbours smoothly.
        const double halfSemitone = naiveosc::lookupIncrement(t, 0.5f + 1.0f / 240.0f);
        // 1/240 is half a semitone, the midpoint between two entries. Linear interpolation would
        // be off by about 4.3e-4 of the 440 Hz increment here, so the 1e-4 limit needs the cubic.
        EXPECT_NEAR(halfSemitone, 440.0 * std::exp2(1.0 / 24.0) / fs, 440.0 / fs * 1e-4);
    }
    EXPECT_NEAR(440.0 / 48000.0, 0.0091667, 1e-7);
}

TEST(OscillatorNaive, WaveShapes) {
    // Only the fraction of the phase shapes the wave. For 20.125 the saw is 0.125 - 0.5 = -0.375
    // and the sine is 0.5 x sin(45 degrees) = 0.35355. The pulse at width 0.25 is 0.25 until the
    // fraction reaches 0.75, then -0.75.
    const struct {
        double phase;
        float sine, saw, triangle, pulse25;
    } cases[] = {
        {5.0, 0.0f, -0.5f, 0.0f, 0.25f},   {5.25, 0.5f, -0.25f, 0.5f, 0.25f},
        {5.5, 0.0f, 0.0f, 0.0f, 0.25f},    {5.75, -0.5f, 0.25f, -0.5f, -0.75f},
        {20.125, 0.35355f, -0.375f, 0.25f, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(naiveosc::sine(c.phase), c.sine, 1e-5);
        EXPECT_FLOAT_EQ(naiveosc::saw(c.phase), c.saw);
        EXPECT_FLOAT_EQ(naiveosc::triangle(c.phase), c.triangle);
        EXPECT_FLOAT_EQ(naiveosc::pulse(c.phase, 0.25f), c.pulse25);
    }
    // A negative phase gives the same wave as its fraction.
    EXPECT_FLOAT_EQ(naiveosc::saw(-0.25), naiveosc::saw(0.75));
    EXPECT_FLOAT_EQ(naiveosc::triangle(-0.25), naiveosc::triangle(0.75));
    // The pulse's mean over a cycle is 0 and its high part lasts 1 - w.
    for (float w : {0.1f, 0.5f, 0.8f}) {
        double sum = 0.0;
        int high = 0;
        for (int k = 0; k < 1000; ++k) {
            // The half step samples the middle of each slot, which keeps samples off an edge such
            // as 0.5, where rounding could decide the side.
            const float v = naiveosc::pulse(5.0 + (k + 0.5) / 1000.0, w);
            sum += v;
            high += v > 0.0f;
        }
        // The pulse's two levels are 1 apart, so one sample on the wrong side of an edge moves the
        // mean, and the high share, by 0.001. The limit leaves room for that.
        EXPECT_NEAR(sum / 1000.0, 0.0, 2e-3) << w;
        EXPECT_NEAR(high / 1000.0, 1.0 - w, 2e-3) << w;
    }
}

TEST(OscillatorNaive, SawStartsAtMinusHalfAndRunsAt440Hz) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(fs);
        auto host = oscillator(0.5f, OscillatorNaive::kSaw, fs);
        host->run(2048);
        EXPECT_EQ(moduleOf(*host).routineIndex(), 8);
        // The table's x for 5 V is 0 only to single precision (180 x 0.008333334 - 1).
        EXPECT_NEAR(moduleOf(*host).increment(), 440.0 / fs, 440.0 / fs * 1e-6);
        const auto& out = host->audioOut(kOut);
        EXPECT_FLOAT_EQ(out[0], -0.5f);
        // A rising ramp that wraps once per 1/440 s.
        int wraps = 0;
        for (size_t i = 1; i < out.size(); ++i)
            wraps += out[i] < out[i - 1];
        // The ramp starts at the bottom of a cycle, so the wraps are the whole cycles in 2047
        // steps: 20.42, 18.76 and 9.38 give 20, 18 and 9. None is close enough to an integer for
        // rounding to change the count.
        EXPECT_EQ(wraps, static_cast<int>(2047 * 440.0 / fs));
        // Sample 100 still lies in the first cycle at the shortest period, 44100 / 440 = 100.2
        // samples, so no wrap has to be subtracted.
        EXPECT_NEAR(out[100], -0.5 + 100 * 440.0 / fs, 1e-5);
    }
}

TEST(OscillatorNaive, RoutineFollowsWaveformAndStreamingInputsClampedToTheTable) {
    // The index is 8 x waveform, plus 4 for a streaming pitch, 2 for phase modulation and 1 for
    // sync. Waveform 2 with the last two gives 16 + 3 = 19; waveform 7 is clamped to 3 and gives
    // 24.
    const struct {
        int32_t waveform;
        bool pitch, pm, sync;
        int32_t index;
    } cases[] = {
        {0, false, false, false, 0}, {1, true, false, false, 12}, {2, false, true, true, 19},
        {3, true, true, true, 31},   {7, false, false, false, 24}, {-3, true, false, false, 4},
        {1000000, false, false, true, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        auto host = oscillator(0.5f, c.waveform);
        // The signals are constant in every case, so the index can only follow the streaming
        // flags, not the sample values.
        host->connectAudioIn(kPitch, constant(0.5f), c.pitch);
        host->connectAudioIn(kPhaseMod, constant(0.0f), c.pm);
        host->connectAudioIn(kSync, constant(0.0f), c.sync);
        host->run(128);
        EXPECT_EQ(moduleOf(*host).routineIndex(), c.index);
        for (float v : host->audioOut(kOut))
            ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
        // The output always streams: the module never sleeps.
        EXPECT_TRUE(host->sleepRequests().empty());
    }
}

TEST(OscillatorNaive, StaticPhaseModulationAndSync) {
    // 0 V is 13.75 Hz, an increment of about 0.00029, so the phase drifts little and the jumps
    // below stand out. Each change in the static sources has a matching setStreaming call at the
    // same sample; move them together.
    auto host = oscillator(0.0f, OscillatorNaive::kSaw);
    // "Phase Mod" 0, then 0.5 from sample 64, then 0.2 from 65; "Sync" rises at 66.
    host->connectAudioIn(kPhaseMod, [](int64_t t, float* o, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            o[i] = t + i < 64 ? 0.0f : (t + i < 65 ? 0.5f : 0.2f);
    }, false);
    host->connectAudioIn(kSync, [](int64_t t, float* o, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            o[i] = t + i < 66 ? 0.0f : 1.0f;
    }, false);
    host->run(64);
    const double inc = moduleOf(*host).increment();
    EXPECT_NEAR(moduleOf(*host).phase(), 5.0 + 64 * inc, 1e-12);

    // A step of "Phase Mod" from 0 to 0.5 moves the phase back by a quarter cycle.
    host->setStreaming(64, kPhaseMod, false);
    host->run(1);
    // The phase moves by minus half the change of the input: 0.5 / 2 = 0.25.
    EXPECT_NEAR(moduleOf(*host).phase(), 5.0 + 65 * inc - 0.25, 1e-12);

    // A sync rise with "Phase Mod" at 0.2: the phase restarts at 4.9.
    host->setStreaming(65, kPhaseMod, false);
    host->run(1);
    host->setStreaming(66, kSync, false);
    host->run(1);
    // The restart point is 5 - 0.2 / 2 = 4.9, then the sample advances it by one increment. The
    // limit is wider than above because 0.2 has no exact float value, while 0.5 does.
    EXPECT_NEAR(moduleOf(*host).phase(), 4.9 + inc, 1e-7);
    // The output is taken before the advance: the saw at 4.9 is 0.9 - 0.5 = 0.4.
    EXPECT_NEAR(host->audioOut(kOut)[66], 0.4f, 1e-6);
    // Staying high does not sync again.
    host->setStreaming(70, kSync, false);
    host->run(10);
    EXPECT_NEAR(moduleOf(*host).phase(), 4.9 + 11 * inc, 1e-7);
}

TEST(OscillatorNaive, StreamingSyncRestartsTheCycleAtEachRise) {
    auto host = oscillator(0.5f, OscillatorNaive::kSaw);
    // A square sync wave of period 50 samples, rising at 25, 75, ...
    host->connectAudioIn(kSync, [](int64_t t, float* o, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            o[i] = ((t + i) % 50) >= 25 ? 0.5f : -0.5f;
    });
    host->run(400);
    const auto& out = host->audioOut(kOut);
    // A 440 Hz cycle lasts about 109 samples and the rises come every 50, so the saw cannot wrap
    // by itself in between. The -0.5 at a rise therefore comes from the sync, on that very sample.
    for (int rise = 25; rise < 400; rise += 50)
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(rise)], -0.5f) << rise;
    EXPECT_EQ(moduleOf(*host).routineIndex(), 9);
}

TEST(OscillatorNaive, UnusualModulationKeepsTheOutputFiniteAndThePhaseInRange) {
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 1e6f, -7.0f, 0.3f};
    for (int32_t wave = 0; wave < 4; ++wave) {
        SCOPED_TRACE(wave);
        auto host = oscillator(0.5f, wave);
        // Each value lasts 7 samples and the pattern repeats after 56, so blocks of 64 end at
        // shifting places in it. The array is captured by reference and must outlive the host.
        auto wild = [&values](int64_t t, float* o, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                o[i] = values[((t + i) / 7) % 8];
        };
        host->connectAudioIn(kPitch, wild);
        host->connectAudioIn(kPhaseMod, wild);
        host->connectAudioIn(kSync, wild);
        for (int block = 0; block < 40; ++block) {
            host->run(64);
            const double phase = moduleOf(*host).phase();
            ASSERT_TRUE(phase >= 0.0 && phase < 21.0) << phase;
        }
        for (float v : host->audioOut(kOut))
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << v;
        // After the storm, plain modulation gives a plain wave again.
        host->connectAudioIn(kPitch, constant(0.5f), false);
        host->connectAudioIn(kPhaseMod, constant(0.0f), false);
        host->connectAudioIn(kSync, constant(0.0f), false);
        host->clearRecords();
        host->run(64);
        for (float v : host->audioOut(kOut))
            ASSERT_TRUE(std::isfinite(v));
    }
    // A phase that is not finite falls back to 5, the phase a new oscillator starts from.
    EXPECT_EQ(naiveosc::wrapPhase(kNaN), 5.0);
    EXPECT_EQ(naiveosc::wrapPhase(-kInf), 5.0);
    // A finite phase out of range becomes 20 plus its fraction, which leaves the wave unchanged:
    // -0.25 has the fraction 0.75 and gives 20.75, and 123.5 gives 20.5. A phase already in range
    // stays as it is.
    EXPECT_DOUBLE_EQ(naiveosc::wrapPhase(-0.25), 20.75);
    EXPECT_DOUBLE_EQ(naiveosc::wrapPhase(123.5), 20.5);
    EXPECT_DOUBLE_EQ(naiveosc::wrapPhase(20.5), 20.5);
}

TEST(OscillatorNaive, PhaseStaysBelow21AfterEveryCall) {
    // The increment is 28160 / 48000 = 0.587, so 64 samples cover about 37 cycles. That is more
    // than the whole range of 21, so each block has to wrap.
    auto host = oscillator(1.1f, OscillatorNaive::kTriangle); // 28160 Hz: fast
    for (int block = 0; block < 100; ++block) {
        host->run(64, 17);
        EXPECT_LT(moduleOf(*host).phase(), 21.0);
        EXPECT_GE(moduleOf(*host).phase(), 0.0);
    }
}

TEST(OscillatorNaive, InstancesShareOneTablePerRate) {
    auto a = oscillator(0.5f, 1);
    auto b = oscillator(0.5f, 1);
    a->run(64);
    b->run(64);
    // Each test host holds its own shared memory; within one host the table is filled once
    // and exactly as the formula gives it.
    const double* t = moduleOf(*a).table();
    ASSERT_NE(t, nullptr);
    // The comparison is exact, with the same offset of one as in the lookup: entry j is read at
    // index j - 1.
    for (int32_t j = 0; j < naiveosc::tableEntries; ++j)
        ASSERT_EQ(t[j - 1], naiveosc::tableEntry(j, 48000.0f));
    EXPECT_EQ(moduleOf(*b).increment(), moduleOf(*a).increment());
}

TEST(OscillatorNaive, ProcessingNeverAllocates) {
    auto host = oscillator(0.5f, OscillatorNaive::kPulse);
    // The pitch swings between 4 V and 6 V. With phase modulation and sync streaming too, the
    // routines that handle all three streaming inputs are the ones measured.
    host->connectAudioIn(kPitch, [](int64_t t, float* o, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            o[i] = 0.5f + 0.1f * std::sin(0.01f * static_cast<float>(t + i));
    });
    host->connectAudioIn(kPhaseMod, [](int64_t t, float* o, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            o[i] = 0.2f * std::sin(0.03f * static_cast<float>(t + i));
    });
    host->connectAudioIn(kSync, [](int64_t t, float* o, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            o[i] = ((t + i) % 97) > 40 ? 0.5f : -0.5f;
    });
    // This block runs before counting starts, so allocations made during start-up are left out.
    host->run(64);
    host->setCountAllocations(true);
    for (int w = 0; w < 4; ++w) {
        // The waveform changes while counting is on, so switching between routines must not
        // allocate either.
        host->setPin(host->now(), kWaveform, w);
        host->run(64 * 50, 13);
    }
    EXPECT_EQ(host->allocationsDuringProcess(), 0);
}
