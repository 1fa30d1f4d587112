// The analyser and scope modules: spectrum frames of Freq Analyser2 (size, timing, the peak of a
// sine, the sample rate last) and of Freq Analyser3 with overlapping frames; frame sizes taken
// only as powers of two from 128 to 32768, frame rates below 1 as 1; two frames after the input
// stops; impulse responses raw and as magnitudes in whole floats; Scope3 frames on rising zero
// crossings, free running without them, two after A stops; no allocation while sizes change.
#include "modules/stock/Analysers.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <cstring>
#include <numbers>

using namespace tavrix::test;

namespace {
struct Frame {
    int64_t time;
    std::vector<float> values;
};

std::vector<Frame> frames(const SdkTestHost& host, int32_t pin) {
    std::vector<Frame> v;
    for (const auto& p : host.pinValues()) {
        if (p.pin != pin || p.bytes.empty())
            continue;
        Frame f{p.time, std::vector<float>(p.bytes.size() / 4)};
        std::memcpy(f.values.data(), p.bytes.data(), f.values.size() * 4);
        EXPECT_EQ(p.bytes.size() % 4, 0u); // whole floats
        v.push_back(std::move(f));
    }
    return v;
}

SdkTestHost::AudioSource sine(double hz, float fs) {
    const double w = 2.0 * std::numbers::pi * hz / fs;
    return [w](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(0.5 * std::sin(w * static_cast<double>(t + i)));
    };
}

std::unique_ptr<SdkTestHost> analyserHost(const char16_t* id, int32_t size, int32_t rate, bool streaming = true) {
    auto host = hostFor(id);
    host->setPin(0, 2, size);
    host->setPin(0, 3, rate);
    host->connectAudioIn(1, sine(50.0 * 48000.0 / 1024.0, 48000.0f), streaming); // bin 50 of 1024
    return host;
}

size_t peakBin(const std::vector<float>& spectrum) {
    return static_cast<size_t>(std::max_element(spectrum.begin(), spectrum.end() - 1) - spectrum.begin());
}
} // namespace

TEST(FreqAnalyser, FramesOf1024AtTenPerSecond) {
    auto host = analyserHost(u"KV Freq Analyser2", 1024, 10);
    host->run(3 * 5721 + 100);
    const auto f = frames(*host, 0);
    ASSERT_EQ(f.size(), 3u);
    for (size_t i = 0; i < f.size(); ++i) {
        ASSERT_EQ(f[i].values.size(), 513u); // 512 powers and the sample rate
        EXPECT_EQ(f[i].values.back(), 48000.0f);
        EXPECT_EQ(peakBin(f[i].values), 50u);
        if (i > 0) {
            EXPECT_EQ(f[i].time - f[i - 1].time, 5721); // 1024 captured, 4697 waited
        }
    }
    // A Hann-windowed sine of amplitude 0.5 on a bin: |X| = 0.5 x 1024 / 4.
    EXPECT_NEAR(std::sqrt(f[0].values[50]), 128.0, 0.5);
    EXPECT_LT(f[0].values[40], f[0].values[50] * 1e-6f);
}

TEST(FreqAnalyser, FrameSizesAndRatesItTakes) {
    const struct {
        int32_t size, rate;
        bool sends;
    } cases[] = {
        {128, 10, true}, {32768, 10, true}, {1024, 0, true},  {1024, -7, true}, {1024, 1, true}, {99, 10, false},
        {127, 10, false}, {1000, 10, false}, {65536, 10, false}, {0, 10, false}, {-1024, 10, false},
    };
    for (const bool third : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (third ? "3" : "2") << ": N " << c.size << " R " << c.rate);
            // Analyser2 waits (fs - N) / R (at least 100) after each frame; Analyser3 starts a
            // frame every fs / R samples, overlapping the last when N is longer.
            const int32_t r = c.rate < 1 ? 1 : c.rate;
            const int64_t period = third ? 48000 / r : c.size + std::max(100, (48000 - c.size) / r);
            auto host = analyserHost(third ? u"KV Freq Analyser3" : u"KV Freq Analyser2", c.size, c.rate);
            host->run(c.sends ? 2 * std::max<int64_t>(period, c.size) + 64 : 50000);
            const auto f = frames(*host, 0);
            if (!c.sends) {
                EXPECT_TRUE(f.empty());
                continue;
            }
            ASSERT_GE(f.size(), 2u);
            EXPECT_EQ(f[0].values.size(), static_cast<size_t>(c.size / 2 + 1));
            EXPECT_EQ(f[1].time - f[0].time, period);
        }
    }
}

TEST(FreqAnalyser, StaticInputSendsTwoFramesThenSleeps) {
    auto host = analyserHost(u"KV Freq Analyser2", 256, 50, false);
    host->run(48000);
    EXPECT_EQ(frames(*host, 0).size(), 2u);
    EXPECT_TRUE(host->isAsleep());
}

TEST(FreqAnalyser, Analyser3FramesOverlapWhenTheRateAsksForMore) {
    // N = 1024 at 100 frames per second: a hop of 480 keeps 544 samples of the last frame.
    auto host = analyserHost(u"KV Freq Analyser3", 1024, 100);
    host->run(1024 + 4 * 480 + 10);
    const auto f = frames(*host, 0);
    ASSERT_EQ(f.size(), 5u);
    for (size_t i = 1; i < f.size(); ++i) {
        EXPECT_EQ(f[i].time - f[i - 1].time, 480);
        EXPECT_EQ(peakBin(f[i].values), 50u); // each frame is a whole, intact capture
    }
}

TEST(ImpulseResponse, RawAndMagnitudeFramesInWholeFloats) {
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto host = hostFor(u"KV Impulse Response");
        host->setPin(0, 2, mode);
        // The trigger is high from 2000 on: consecutive frames; the signal an impulse at 2000.
        host->connectAudioIn(0, [](int64_t t, float* o, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                o[i] = t + i >= 2000 ? 1.0f : 0.0f;
        });
        host->connectAudioIn(1, [](int64_t t, float* o, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                o[i] = (t + i - 2000) % 1024 == 0 && t + i >= 2000 ? 1.0f : 0.0f;
        });
        host->run(2000 + 3 * 1024 + 10);
        auto f = frames(*host, 3);
        ASSERT_GE(f.size(), 3u);
        f.erase(f.begin()); // the capture that ran from the start without a trigger
        EXPECT_EQ(f[0].time, 2000 + 1023);
        EXPECT_EQ(f[1].time - f[0].time, 1024);
        ASSERT_EQ(f[0].values.size(), 512u); // 2048 bytes
        if (mode == 0) {
            EXPECT_EQ(f[0].values[0], 1.0f);
            EXPECT_EQ(f[0].values[1], 0.0f);
        } else {
            EXPECT_FLOAT_EQ(f[0].values[0], 0.5f); // |DC| x 0.5
            for (size_t k = 1; k < 512; ++k)
                ASSERT_NEAR(f[0].values[k], 1.0f, 1e-5f) << k;
        }
        EXPECT_EQ(host->lastOutput<float>(4), 48000.0f);
    }
}

TEST(ImpulseResponse2, WindowAroundTheTrigger) {
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto host = hostFor(u"KV Impulse Response2");
        host->setPin(0, 2, mode);
        host->connectAudioIn(0, [](int64_t t, float* o, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                o[i] = t + i == 5000 ? 1.0f : 0.0f;
        });
        // The signal counts samples (mode 0), or is an impulse at the trigger (mode 1).
        host->connectAudioIn(1, [mode](int64_t t, float* o, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                o[i] = mode == 0 ? static_cast<float>(t + i) : (t + i == 5000 ? 1.0f : 0.0f);
        });
        host->run(10000);
        const auto f = frames(*host, 3);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].time, 5000 + 2048);
        ASSERT_EQ(f[0].values.size(), 2048u); // 8192 bytes
        if (mode == 0) {
            for (size_t k = 0; k < 2048; ++k)
                ASSERT_EQ(f[0].values[k], static_cast<float>(5000 - 1024 + static_cast<int64_t>(k))) << k;
        } else {
            EXPECT_FLOAT_EQ(f[0].values[0], 0.5f);
            for (size_t k = 1; k < 2048; ++k)
                ASSERT_NEAR(f[0].values[k], 1.0f, 1e-5f) << k;
        }
    }
}

TEST(Scope3, FramesOnRisingZeroCrossingsAndFreeRunning) {
    {
        auto host = hostFor(u"KV Scope3 XP");
        host->connectAudioIn(2, sine(1000.0, 48000.0f));
        host->connectAudioIn(3, [](int64_t t, float* o, int32_t n) {
            for (int32_t i = 0; i < n; ++i)
                o[i] = static_cast<float>(t + i);
        });
        host->setPin(0, 4, 0.75f);
        host->run(48000);
        const auto a = frames(*host, 0);
        const auto b = frames(*host, 1);
        ASSERT_GE(a.size(), 3u);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].values.size(), 400u);
            EXPECT_EQ(a[i].values[399], 0.75f); // the voice's activity rides in the last float
            if (i == 0)
                continue; // the first frame starts at once
            // From a rising zero crossing of A: the first sample above 0, its predecessor not.
            const int64_t start = a[i].time - 399;
            EXPECT_GT(a[i].values[0], 0.0f);
            EXPECT_LE(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(start - 1) / 48000.0), 1e-6);
            EXPECT_EQ(b[i].values[0], static_cast<float>(start));
            EXPECT_GE(a[i].time - a[i - 1].time, 400 + 4800);
            EXPECT_LE(a[i].time - a[i - 1].time, 400 + 4800 + 48);
        }
    }
    {
        // No zero crossings: free running every 0.1 s + 1/3 s (plus the frame itself).
        auto host = hostFor(u"KV Scope3 XP");
        host->connectAudioIn(2, [](int64_t, float* o, int32_t n) { std::fill_n(o, n, 0.5f); });
        host->run(70000);
        const auto a = frames(*host, 0);
        ASSERT_GE(a.size(), 3u);
        for (size_t i = 1; i < a.size(); ++i)
            EXPECT_NEAR(static_cast<double>(a[i].time - a[i - 1].time), 400 + 4800 + 16000, 2.0);
    }
    {
        // A static A: two frames after its last change, then asleep.
        auto host = hostFor(u"KV Scope3 XP");
        host->connectAudioIn(2, sine(1000.0, 48000.0f), false);
        host->run(96000);
        EXPECT_EQ(frames(*host, 0).size(), 2u);
        EXPECT_TRUE(host->isAsleep());
    }
}

TEST(Analysers, SizesChangeAndFramesFlowWithoutAllocation) {
    for (const char16_t* id : {u"KV Freq Analyser2", u"KV Freq Analyser3"}) {
        auto host = analyserHost(id, 1024, 40);
        host->run(64);
        host->setCountAllocations(true);
        for (int i = 0; i < 60; ++i) {
            host->setPin(host->now() + 5, 2, int32_t{128} << (i % 9));
            host->setPin(host->now() + 5, 3, i % 50 - 5);
            host->run(2048, i % 2 ? 31 : 0);
        }
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
    }
    for (const char16_t* id : {u"KV Impulse Response", u"KV Impulse Response2", u"KV Scope3 XP"}) {
        auto host = hostFor(id);
        host->connectAudioIn(0, sine(300.0, 48000.0f));
        host->connectAudioIn(1, sine(700.0, 48000.0f));
        host->connectAudioIn(2, sine(300.0, 48000.0f));
        host->run(64);
        host->setCountAllocations(true);
        host->run(48000, 37);
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
    }
}
