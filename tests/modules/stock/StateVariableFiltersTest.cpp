// The state-variable filter modules: the shared pitch table (exact single-precision figures at
// 44.1, 48 and 96 kHz, the ends, interpolation below 0 V, one table per rate), damping,
// responses at the cut-off for every mode and slope and for the four outputs, resonance, routine
// choice with Mode and Slope clamped to the table, streaming pitch and resonance equal to the
// static forms, DC settling and holding (high-pass and band-pass exactly 0), a non-finite state
// repaired within 51 calls, non-finite parameters, no allocation while processing.
#include "modules/stock/StateVariableFilters.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace tavrix::test;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Input, pitch and resonance have the same numbers on both modules. From 3 on they part: 3 is the
// slope input on "KV SV Filter4" but the low-pass output on "KV SV Filter4B", so the enumerator
// must match the module.
enum Pin { kIn, kPitch, kResonance, kSlope, kMode, kOut };
enum PinB { kLowPass = 3, kHighPass, kBandPass, kBandReject };

SdkTestHost::AudioSource constant(float v) {
    return [v](int64_t, float* out, int32_t n) { std::fill_n(out, n, v); };
}

// The phase comes from the absolute time in double precision, so the wave is continuous across
// blocks of any length. The default amplitude 0.5 is the 0 dB reference of levelDb.
SdkTestHost::AudioSource sine(double hz, float fs, float amplitude = 0.5f) {
    const double w = 2.0 * std::numbers::pi * hz / fs;
    return [w, amplitude](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = amplitude * static_cast<float>(std::sin(w * static_cast<double>(t + i)));
    };
}

// Peak level in dB relative to 0.5 over the last quarter of an output.
double levelDb(const std::vector<float>& out) {
    // Skipping the first three quarters leaves out the filter's start-up transient. A silent
    // output gives minus infinity, which the null checks accept as below their limit.
    float peak = 0.0f;
    for (size_t i = out.size() * 3 / 4; i < out.size(); ++i)
        peak = std::max(peak, std::abs(out[i]));
    return 20.0 * std::log10(peak / 0.5);
}

// The casts check nothing at run time, so the host must have been made with one of the two filter
// ids.
StateVariableFilterBase& moduleOf(SdkTestHost& host) {
    return *static_cast<StateVariableFilterBase*>(static_cast<MpBase2*>(host.plugin()));
}

// Pitch of a frequency (0.5 = 440 Hz, 0.1 per octave).
float pitchOf(double hz) {
    // For example, 880 Hz gives 0.6 and 1000 Hz about 0.6184.
    return static_cast<float>(0.5 + 0.1 * std::log2(hz / 440.0));
}

// Pitch and resonance start as static inputs; mode and slope are set at time 0. The signal input
// is left to the caller, who may also reconnect pitch or resonance as streaming before running.
std::unique_ptr<SdkTestHost> filter4(float pitch, float resonance, int32_t mode, int32_t slope, float fs = 48000.0f) {
    auto host = hostFor(u"KV SV Filter4", fs);
    host->connectAudioIn(kPitch, constant(pitch), false);
    host->connectAudioIn(kResonance, constant(resonance), false);
    host->setPin(0, kMode, mode);
    host->setPin(0, kSlope, slope);
    return host;
}
} // namespace

// A pitch is multiplied by 120 to get semitones, and the entry holds tan(pi * f / fs), the
// filter's coefficient.
TEST(StateVariableFilters, PitchTableAtEachRate) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(fs);
        std::vector<float> table(svf::tableEntries);
        svf::fillTable(table.data(), fs);
        // Moves the origin so that pitch 0 is t[0] and negative pitches have negative indices.
        // Pitch 0.5 is t[60], the same element as table[109].
        const float* t = table.data() + svf::tableOffset;
        const double pi = std::numbers::pi;
        EXPECT_NEAR(svf::lookup(t, 0.5f), std::tan(pi * 440.0 / fs), 1e-6); // element 109
        // Pitch 0.5 falls exactly on an entry, so no interpolation error is allowed.
        EXPECT_EQ(svf::lookup(t, 0.5f), table[109]);
        EXPECT_EQ(svf::lookup(t, 1.1f), table[181]); // 28160 Hz, limited to 0.49 fs
        // The limit acts at 44.1 and 48 kHz, where 0.49 fs is 21609 and 23520 Hz; at 96 kHz it is
        // 47040, so 28160 stands. Near the limit the tangent is about 31.8, hence a relative
        // tolerance.
        const double top = std::tan(pi * std::min(28160.0, 0.49 * fs) / fs);
        EXPECT_NEAR(table[181], top, 1e-5 * top);
        EXPECT_EQ(svf::lookup(t, 5.0f), table[181]);
        EXPECT_EQ(svf::lookup(t, kInf), table[181]);
        // Pitch -0.4 is nine octaves below 440 Hz, that is 440 / 512. Anything lower, and NaN too,
        // reads this same entry, so no input can index outside the table.
        EXPECT_EQ(svf::lookup(t, -0.4f), table[1]); // about 0.86 Hz
        EXPECT_NEAR(table[1], std::tan(pi * 440.0 / 512.0 / fs), 1e-9);
        EXPECT_EQ(svf::lookup(t, -3.0f), table[1]);
        EXPECT_EQ(svf::lookup(t, kNaN), table[1]);
        EXPECT_EQ(svf::lookup(t, -kInf), table[1]);
        // Below 0 V the fraction is negative and the pair is k, k + 1 with k = -1.
        const float x = -0.01f * 120.0f;
        // Here x is -1.2. Cutting it off gives k = -1 and a fraction of -0.2, so the result lies
        // on the line continued just below t[-1].
        EXPECT_FLOAT_EQ(svf::lookup(t, -0.01f), t[-1] + (x + 1.0f) * (t[0] - t[-1]));
        // Halfway between semitones lies between the two entries.
        const float between = svf::lookup(t, 0.5f + 1.0f / 240.0f);
        // 1/240 is half a semitone, so the position is 60.5.
        EXPECT_GT(between, t[60]);
        EXPECT_LT(between, t[61]);
    }
    std::vector<float> table(svf::tableEntries);
    svf::fillTable(table.data(), 48000.0f);
    // A fixed figure with a tighter tolerance, which also pins down the single-precision result at
    // one rate.
    EXPECT_NEAR(svf::lookup(table.data() + svf::tableOffset, 0.5f), 0.02880589f, 1e-8f);
}

TEST(StateVariableFilters, Damping) {
    // Damping is 1 - resonance, held between 0.001 and 1e6. The lower bound keeps full or
    // excessive resonance from removing all damping, and NaN counts as resonance 0.
    const struct {
        float resonance, damping;
    } cases[] = {{0.0f, 1.0f}, {0.5f, 0.5f}, {0.999f, 0.001f}, {1.0f, 0.001f}, {3.0f, 0.001f},
                 {-1.0f, 2.0f}, {kNaN, 1.0f},     {kInf, 0.001f},  {-kInf, 1e6f}};
    for (const auto& c : cases)
        EXPECT_NEAR(svf::damping(c.resonance), c.damping, 1e-6f) << c.resonance;
}

TEST(StateVariableFilters, ResponsesAtTheCutoff) {
    // At the cut-off the trapezoidal stage matches the analog one: low-, high- and band-pass at
    // 1 / 2R, band-reject a null; two stages square the level.
    const float fs = 48000.0f;
    const double fc = 1000.0;
    // With damping R = 1 - resonance, 1 / 2R is 0.5 or -6.02 dB at resonance 0, 5 or 13.98 dB at
    // 0.9, and 2 or 6.02 dB at 0.75. Mode 7 is held to 3, mode -3 to 0 and slope 9 to 1. The -200
    // is no expected level; it marks the row that expects a null.
    const struct {
        int32_t mode, slope;
        float resonance;
        double db;
    } cases[] = {
        {0, 0, 0.0f, -6.0206}, {1, 0, 0.0f, -6.0206},  {2, 0, 0.0f, -6.0206},  {0, 1, 0.0f, -12.0412},
        {1, 1, 0.0f, -12.0412}, {2, 1, 0.0f, -12.0412}, {0, 0, 0.9f, 13.9794},  {2, 0, 0.75f, 6.0206},
        {7, 0, 0.0f, -200.0},  {-3, 0, 0.0f, -6.0206},  {0, 9, 0.0f, -12.0412},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " slope " << c.slope << " res " << c.resonance);
        auto host = filter4(pitchOf(fc), c.resonance, c.mode, c.slope, fs);
        host->connectAudioIn(kIn, sine(fc, fs));
        // One second; the quarter that is measured holds 250 whole cycles.
        host->run(48000);
        // The table holds semitones; 1 kHz lies between two entries, so compare at the
        // coefficient the module took.
        const double g = moduleOf(*host).coefficient();
        // About 0.0655. The tolerance leaves room for the straight line between two semitone
        // entries.
        EXPECT_NEAR(g, std::tan(std::numbers::pi * fc / fs), 2e-4);
        if (c.db < -100.0) {
            // An upper bound and not a value: the depth of the null depends on how closely the
            // interpolated cut-off meets the sine.
            EXPECT_LT(levelDb(host->audioOut(kOut)), -40.0); // mode 7 is band-reject
        } else {
            EXPECT_NEAR(levelDb(host->audioOut(kOut)), c.db, 0.05);
        }
    }
}

// At the cut-off with damping 1, three of the outputs stand at half level and the fourth cancels,
// all from the same run.
TEST(StateVariableFilters, FourOutputsOfOneStage) {
    const float fs = 44100.0f;
    auto host = hostFor(u"KV SV Filter4B", fs);
    host->connectAudioIn(kPitch, constant(pitchOf(2000.0)), false);
    host->connectAudioIn(kResonance, constant(0.0f), false);
    host->connectAudioIn(kIn, sine(2000.0, fs));
    host->run(44100);
    EXPECT_NEAR(levelDb(host->audioOut(kLowPass)), -6.0206, 0.05);
    EXPECT_NEAR(levelDb(host->audioOut(kHighPass)), -6.0206, 0.05);
    EXPECT_NEAR(levelDb(host->audioOut(kBandPass)), -6.0206, 0.05);
    EXPECT_LT(levelDb(host->audioOut(kBandReject)), -40.0);
    // Far below the cut-off the low-pass passes and the high-pass stops.
    auto low = hostFor(u"KV SV Filter4B", fs);
    low->connectAudioIn(kPitch, constant(pitchOf(8000.0)), false);
    low->connectAudioIn(kResonance, constant(0.0f), false);
    low->connectAudioIn(kIn, sine(100.0, fs));
    low->run(44100);
    EXPECT_NEAR(levelDb(low->audioOut(kLowPass)), 0.0, 0.05);
    EXPECT_NEAR(levelDb(low->audioOut(kBandReject)), 0.0, 0.05);
    // 100 Hz is 80 times below the cut-off, and a two-pole slope falls with the square: 1 / 6400
    // is about -76 dB.
    EXPECT_LT(levelDb(low->audioOut(kHighPass)), -60.0);
}

TEST(StateVariableFilters, RoutineFollowsModeSlopeAndStreamingClamped) {
    const struct {
        int32_t mode, slope;
        bool pitchStreams, resonanceStreams;
        // Mode * 2 + slope, plus 8 if only resonance streams, or 24 if pitch streams, with or
        // without resonance. Mode 1, slope 1 and streaming pitch give 3 + 24 = 27; mode -5 and
        // slope 4 are held to 0 and 1 and give 1.
        int32_t index;
    } cases[] = {
        {0, 0, false, false, 0}, {3, 1, false, false, 7},  {2, 0, false, true, 12},  {1, 1, true, false, 27},
        {3, 1, true, true, 31},  {9, 0, false, false, 6},  {-5, 4, false, false, 1}, {2, -1, true, true, 28},
    };
    for (const auto& c : cases) {
        auto host = filter4(0.5f, 0.2f, c.mode, c.slope);
        host->connectAudioIn(kIn, sine(300.0, 48000.0f));
        // Reconnecting with the same value changes just the streaming state, so the index shows
        // that choice alone.
        if (c.pitchStreams)
            host->connectAudioIn(kPitch, constant(0.5f), true);
        if (c.resonanceStreams)
            host->connectAudioIn(kResonance, constant(0.2f), true);
        host->run(64);
        EXPECT_EQ(static_cast<StateVariableFilter3&>(moduleOf(*host)).routineIndex(), c.index)
            << c.mode << " " << c.slope;
    }
}

// A streamed input that never moves must give the same samples as a static one, bit for bit, so
// switching between the forms while playing causes no step in the sound.
TEST(StateVariableFilters, StreamingPitchAndResonanceEqualTheStaticForms) {
    for (int32_t mode = 0; mode < 4; ++mode) {
        for (int32_t slope = 0; slope < 2; ++slope) {
            SCOPED_TRACE(testing::Message() << mode << " " << slope);
            auto still = filter4(0.62f, 0.7f, mode, slope);
            auto pitchStreams = filter4(0.62f, 0.7f, mode, slope);
            auto resonanceStreams = filter4(0.62f, 0.7f, mode, slope);
            pitchStreams->connectAudioIn(kPitch, constant(0.62f), true);
            resonanceStreams->connectAudioIn(kResonance, constant(0.7f), true);
            for (auto* h : {still.get(), pitchStreams.get(), resonanceStreams.get()}) {
                h->connectAudioIn(kIn, sine(700.0, 48000.0f));
                h->run(4096);
            }
            // Whole vectors are compared with no tolerance, so both forms must do the same
            // arithmetic in the same order.
            EXPECT_EQ(still->audioOut(kOut), pitchStreams->audioOut(kOut));
            EXPECT_EQ(still->audioOut(kOut), resonanceStreams->audioOut(kOut));
        }
    }
    // A pitch sweep moves the coefficient per sample.
    auto sweep = filter4(0.5f, 0.0f, 0, 0);
    sweep->connectAudioIn(kPitch, [](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = 0.3f + 0.5f * static_cast<float>(t + i) / 4096.0f;
    });
    sweep->connectAudioIn(kIn, sine(700.0, 48000.0f));
    sweep->run(4096);
    // The last sample of the sweep is number 4095, and the module must be left with the
    // coefficient of that sample. The expression repeats the source's own float arithmetic, or the
    // exact comparison could fail.
    EXPECT_EQ(moduleOf(*sweep).coefficient(), svf::lookup(moduleOf(*sweep).table(), 0.3f + 0.5f * 4095.0f / 4096.0f));
}

// Low-pass and band-reject let a constant through, high-pass and band-pass remove it. The module
// may sleep once it has settled, and its output then keeps the last value.
TEST(StateVariableFilters, DcSettlesAndHolds) {
    const struct {
        int32_t mode, slope;
        float held;
    } cases[] = {{0, 0, 0.3f}, {1, 0, 0.0f}, {2, 0, 0.0f}, {3, 0, 0.3f}, {0, 1, 0.3f}, {1, 1, 0.0f}, {3, 1, 0.3f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.slope);
        auto host = filter4(0.6f, 0.5f, c.mode, c.slope);
        host->connectAudioIn(kIn, constant(0.3f), false);
        host->run(48000);
        // Asleep first, because only then is the last sample the one that will be held.
        ASSERT_TRUE(host->isAsleep());
        const auto& out = host->audioOut(kOut);
        // No tolerance at zero: a tiny remainder would otherwise be held for as long as the module
        // sleeps.
        if (c.held == 0.0f) {
            EXPECT_EQ(out.back(), 0.0f); // exactly
        } else {
            EXPECT_NEAR(out.back(), c.held, 1e-5f);
        }
    }
    auto b = hostFor(u"KV SV Filter4B");
    b->connectAudioIn(kPitch, constant(0.6f), false);
    b->connectAudioIn(kResonance, constant(0.5f), false);
    b->connectAudioIn(kIn, constant(-0.4f), false);
    b->run(48000);
    ASSERT_TRUE(b->isAsleep());
    EXPECT_NEAR(b->audioOut(kLowPass).back(), -0.4f, 1e-5f);
    EXPECT_NEAR(b->audioOut(kBandReject).back(), -0.4f, 1e-5f);
    EXPECT_EQ(b->audioOut(kHighPass).back(), 0.0f);
    EXPECT_EQ(b->audioOut(kBandPass).back(), 0.0f);
    // With everything at rest, each of the four outputs must end up reported as static.
    for (int32_t pin : {kLowPass, kHighPass, kBandPass, kBandReject}) {
        const auto changes = b->streamingChanges(pin);
        ASSERT_FALSE(changes.empty());
        EXPECT_FALSE(changes.back().streaming) << pin;
    }
}

TEST(StateVariableFilters, NonFiniteStateRepairedWithin51Calls) {
    for (const bool b : {false, true}) {
        auto host = hostFor(b ? u"KV SV Filter4B" : u"KV SV Filter4");
        // The enumerators come from two different enums, so both are cast to give the conditional
        // one type.
        const int32_t outPin = b ? int32_t{kLowPass} : int32_t{kOut};
        // Two stages, so that element 2 of the state set below is in use as well.
        if (!b)
            host->setPin(0, kSlope, 1);
        host->connectAudioIn(kPitch, constant(0.5f), false);
        host->connectAudioIn(kResonance, constant(0.3f), false);
        host->connectAudioIn(kIn, sine(300.0, 48000.0f));
        // The filter must be running before its state is overwritten; otherwise the start could
        // replace the bad values and prove nothing.
        host->run(64);
        moduleOf(*host).setState(2, kInf);
        moduleOf(*host).setState(0, kNaN);
        // 51 blocks of 64 samples. The repair need not come at once, so output during this stretch
        // is not checked.
        host->run(64 * 51);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::isfinite(moduleOf(*host).state(i))) << i;
        // Ten more blocks, so that the last output sample was surely computed from the repaired
        // state.
        host->run(64 * 10);
        ASSERT_FALSE(host->audioOut(outPin).empty());
        EXPECT_TRUE(std::isfinite(host->audioOut(outPin).back()));
    }
}

// Neither input is finite at any sample. Pitch is held to the table's ends and damping to 0.001 up
// to 1e6, with NaN falling to the lowest pitch and to damping 1, so the state never meets a
// non-finite coefficient.
TEST(StateVariableFilters, NonFiniteParametersNeverPoisonTheState) {
    auto host = filter4(0.5f, 0.0f, 0, 1);
    host->connectAudioIn(kIn, sine(300.0, 48000.0f));
    host->connectAudioIn(kPitch, [](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = (t + i) % 5 == 0 ? kNaN : ((t + i) % 7 == 0 ? kInf : -kInf);
    });
    host->connectAudioIn(kResonance, [](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = (t + i) % 3 == 0 ? kNaN : ((t + i) % 11 == 0 ? -kInf : kInf);
    });
    host->run(4800);
    for (float v : host->audioOut(kOut))
        ASSERT_TRUE(std::isfinite(v));
}

// Both hosts are alive together at the same pitch. One table shared by both rates would give equal
// coefficients, where 48 kHz needs about 0.0288 and 96 kHz about 0.0144.
TEST(StateVariableFilters, OneTablePerRate) {
    auto a = filter4(0.5f, 0.0f, 0, 0, 48000.0f);
    auto b = filter4(0.5f, 0.0f, 0, 0, 96000.0f);
    a->run(64);
    b->run(64);
    EXPECT_NE(moduleOf(*a).table(), nullptr);
    EXPECT_NE(moduleOf(*b).table(), nullptr);
    EXPECT_NE(moduleOf(*a).coefficient(), moduleOf(*b).coefficient());
    EXPECT_NEAR(moduleOf(*b).coefficient(), std::tan(std::numbers::pi * 440.0 / 96000.0), 1e-6);
}

TEST(StateVariableFilters, ProcessingNeverAllocates) {
    for (const bool b : {false, true}) {
        auto host = hostFor(b ? u"KV SV Filter4B" : u"KV SV Filter4");
        host->connectAudioIn(kIn, sine(300.0, 48000.0f));
        host->connectAudioIn(kPitch, [](int64_t t, float* out, int32_t n) {
            // The pitch wanders between 0.3 and 0.7, so the coefficient keeps changing while it
            // streams.
            for (int32_t i = 0; i < n; ++i)
                out[i] = 0.5f + 0.2f * std::sin(0.001f * static_cast<float>(t + i));
        });
        host->connectAudioIn(kResonance, constant(0.5f), false);
        host->run(64);
        host->setCountAllocations(true);
        for (int i = 0; i < 40; ++i) {
            // On the four-output module pins 3 and 4 are outputs, so slope and mode are sent just
            // to the other one.
            if (!b) {
                // Slopes 0 to 2 and modes 0 to 4 include one value beyond each range. The pairs
                // and the streaming flip repeat after 30 passes, so 40 passes meet every
                // combination.
                host->setPin(host->now() + 3, kSlope, i % 3);
                host->setPin(host->now() + 5, kMode, i % 5);
            }
            // The three changes come 3, 5 and 7 samples after the current time, so each reaches
            // the module on its own.
            host->setStreaming(host->now() + 7, kPitch, i % 2 == 0);
            host->run(64 * 4, 17);
        }
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
    }
}
