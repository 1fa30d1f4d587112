// "Korvane ADSR": the SDK rate law and the stated timings (1 ms attack, 30 ms decay to 7 V,
// 28 ms release) at 44.1, 48 and 96 kHz, release and retrigger from the present level, the
// voice reset, static output and sleep after the release, a streaming gate scanned per sample,
// unusual time values kept finite, and no allocation while processing.
#include "modules/stock/Adsr.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace tavrix::test;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
enum Pin { kTrigger, kGate, kAttack, kDecay, kSustain, kRelease, kOverall, kOut, kVoiceReset };

// A static input whose value is f(t), announced (as a stop) at each change time the test gives.
SdkTestHost::AudioSource wave(std::function<float(int64_t)> f) {
    return [f](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = f(t + i);
    };
}
SdkTestHost::AudioSource constant(float v) {
    return wave([v](int64_t) { return v; });
}

struct Bench {
    explicit Bench(float fs = 48000.0f) : host(hostFor(u"Korvane ADSR", fs)) {
        const float defaults[] = {0.0f, 0.0f, 0.0f, 0.5f, 0.7f, 0.4f, 1.0f};
        for (int p = 0; p < 7; ++p)
            host->connectAudioIn(p, constant(defaults[p]), false);
    }
    // A static gate high from `on` until `off`, each change announced.
    void gateHighBetween(int64_t on, int64_t off) {
        host->connectAudioIn(kGate, wave([on, off](int64_t t) { return t >= on && t < off ? 0.1f : 0.0f; }), false);
        host->setStreaming(on, kGate, false);
        host->setStreaming(off, kGate, false);
    }
    const std::vector<float>& out() const { return host->audioOut(kOut); }
    Adsr& module() { return *static_cast<Adsr*>(host->plugin()); }
    std::unique_ptr<SdkTestHost> host;
};

int64_t firstAt(const std::vector<float>& v, int64_t from, float x, float tolerance = 0.0f) {
    for (int64_t t = from; t < static_cast<int64_t>(v.size()); ++t)
        if (std::fabs(v[static_cast<size_t>(t)] - x) <= tolerance)
            return t;
    return -1;
}
} // namespace

TEST(Adsr, SdkRateLawTakesTheStatedTimes) {
    const struct {
        float volts;
        double seconds;
    } cases[] = {{0.0f, 0.001}, {5.0f, 0.1}, {10.0f, 10.0}, {4.0f, 0.0398107}};
    for (const auto& c : cases) {
        const float inc = envelope::rateIncrement(envelope::Law::kSdk, c.volts * 0.1f, 48000.0f);
        EXPECT_NEAR(1.0 / (inc * 48000.0), c.seconds, c.seconds * 1e-5) << c.volts;
    }
    for (float v : {kNaN, kInf, -kInf, 1e30f, -1e30f}) {
        const float inc = envelope::rateIncrement(envelope::Law::kSdk, v, 48000.0f);
        EXPECT_TRUE(std::isfinite(inc) && inc > 1e-37f) << v;
    }
}

TEST(Adsr, DefaultsGiveTheStatedTimingAtEachRate) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(fs);
        Bench b(fs);
        const auto ms = [fs](double m) { return static_cast<int64_t>(m * 0.001 * fs); };
        const int64_t on = 64;
        const int64_t off = on + ms(100.0);
        b.gateHighBetween(on, off);
        b.host->run(off + ms(60.0));
        const auto& out = b.out();
        EXPECT_EQ(out[static_cast<size_t>(on - 1)], 0.0f);
        // 0 to 10 V in 1 ms.
        const int64_t peak = firstAt(out, on, 1.0f, 1e-6f);
        EXPECT_NEAR(static_cast<double>(peak - on), 0.001 * fs, 2.0);
        // Down to 7 V in 30 ms (0.3 of a 0.1 s step), then held exactly.
        const int64_t sustained = firstAt(out, peak, 0.7f);
        EXPECT_NEAR(static_cast<double>(sustained - peak), 0.03 * fs, 2.0);
        for (int64_t t = sustained; t < off; t += 31)
            ASSERT_EQ(out[static_cast<size_t>(t)], 0.7f);
        // Released: 7 V to 0 in about 28 ms (0.7 of 10^-1.4 s).
        const int64_t silent = firstAt(out, off, 0.0f);
        EXPECT_NEAR(static_cast<double>(silent - off), 0.7 * std::pow(10.0, -1.4) * fs, 2.0);
        EXPECT_LT(out[static_cast<size_t>(off)], 0.7f);
        // Then static 0 and asleep.
        EXPECT_TRUE(b.host->isAsleep());
        const auto changes = b.host->streamingChanges(kOut);
        ASSERT_FALSE(changes.empty());
        EXPECT_FALSE(changes.back().streaming);
    }
}

TEST(Adsr, TriggerRestartsTheAttackFromThePresentLevel) {
    Bench b;
    b.gateHighBetween(64, 100000);
    // A trigger pulse at 4000 (the envelope holds at 7 V by then).
    b.host->connectAudioIn(kTrigger, wave([](int64_t t) { return t >= 4000 && t < 4010 ? 0.5f : 0.0f; }), false);
    b.host->setStreaming(4000, kTrigger, false);
    b.host->setStreaming(4010, kTrigger, false);
    b.host->run(8000);
    const auto& out = b.out();
    EXPECT_EQ(out[3999], 0.7f);
    EXPECT_GT(out[4000], 0.7f); // rising from 7 V, not from 0
    EXPECT_NEAR(out[4000], 0.7f + 1.0f / 48.0f, 1e-4);
    EXPECT_GT(firstAt(out, 4000, 1.0f, 1e-6f), 4000);
    EXPECT_EQ(out[7999], 0.7f);
}

TEST(Adsr, StreamingGateAndTriggerAreScannedPerSample) {
    Bench b;
    b.host->connectAudioIn(kGate, wave([](int64_t t) { return t >= 100 && t < 5000 ? 0.1f : -0.1f; }), true);
    b.host->connectAudioIn(kTrigger, wave([](int64_t t) { return t >= 3000 && t < 3005 ? 0.5f : 0.0f; }), true);
    b.host->run(8000, 23);
    const auto& out = b.out();
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_NEAR(out[100], 1.0f / 48.0f, 1e-6);
    EXPECT_EQ(out[2999], 0.7f);
    EXPECT_NEAR(out[3000], 0.7f + 1.0f / 48.0f, 1e-4);
    EXPECT_EQ(out[4999], 0.7f);
    EXPECT_LT(out[5000], 0.7f);
    EXPECT_EQ(out[7999], 0.0f);
}

TEST(Adsr, GateFallDuringTheAttackReleasesFromThePresentLevel) {
    Bench b;
    b.host->connectAudioIn(kAttack, constant(0.5f), false); // 0.1 s per full step
    b.gateHighBetween(64, 64 + 2400);                        // falls half-way up
    b.host->run(10000);
    const auto& out = b.out();
    const float reached = out[64 + 2399];
    EXPECT_NEAR(reached, 0.5f, 1e-3);
    EXPECT_LT(out[64 + 2400], reached);
    // One release step (10^-1.4 s per full step) below the level reached.
    EXPECT_NEAR(reached - out[64 + 2400], 1.0 / (std::pow(10.0, -1.4) * 48000.0), 1e-5);
}

TEST(Adsr, VoiceResetDropsTheLevelToZeroAtOnce) {
    Bench b;
    b.gateHighBetween(64, 1000000);
    b.host->run(4000);
    EXPECT_EQ(b.out()[3999], 0.7f);
    b.host->setPin(4000, kVoiceReset, 0.5f); // not exactly 1: nothing
    b.host->run(100);
    EXPECT_EQ(b.out()[4099], 0.7f);
    b.host->setPin(4100, kVoiceReset, 1.0f);
    b.host->run(100);
    EXPECT_EQ(b.out()[4100], 0.0f);
    EXPECT_EQ(b.out()[4199], 0.0f);
    EXPECT_EQ(b.module().machine.currentSegment, 2);
    EXPECT_FALSE(b.module().machine.gate);
}

TEST(Adsr, UnusualTimeAndLevelValuesKeepTheOutputFinite) {
    for (float v : {kNaN, kInf, -kInf, 1e30f, -1e30f, -0.5f}) {
        for (int pin : {kAttack, kDecay, kSustain, kRelease}) {
            SCOPED_TRACE(pin);
            Bench b;
            b.host->connectAudioIn(pin, constant(v), false);
            b.gateHighBetween(10, 3000);
            b.host->run(6000);
            for (float x : b.out())
                ASSERT_TRUE(std::isfinite(x)) << v;
        }
    }
}

TEST(Adsr, ProcessingNeverAllocates) {
    Bench b;
    b.host->connectAudioIn(kGate, wave([](int64_t t) { return (t / 3000) % 2 ? 0.0f : 0.1f; }), true);
    b.host->connectAudioIn(kSustain, wave([](int64_t t) { return 0.5f + 0.1f * std::sin(0.001f * t); }), true);
    b.host->run(64);
    b.host->setCountAllocations(true);
    b.host->run(48000, 17);
    EXPECT_EQ(b.host->allocationsDuringProcess(), 0);
}

TEST(Adsr, WakesFromSleepOnTheNextNote) {
    Bench b;
    b.host->connectAudioIn(kGate, wave([](int64_t t) { return (t >= 64 && t < 2000) || t >= 6000 ? 0.1f : 0.0f; }), false);
    for (int64_t t : {64, 2000, 6000})
        b.host->setStreaming(t, kGate, false);
    b.host->run(5000);
    EXPECT_TRUE(b.host->isAsleep());
    b.host->run(4000);
    EXPECT_TRUE(b.host->isAsleep()); // again, holding the sustain with static inputs
    const auto& out = b.out();
    EXPECT_EQ(out[5999], 0.0f);
    EXPECT_NEAR(out[6000], 1.0f / 48.0f, 1e-6);
    EXPECT_EQ(out[8999], 0.7f);
}
