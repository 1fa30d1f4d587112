// The "KV Loudness" module in a recording host: what it sends and when, Reset and Response,
// block splits, sleeping and allocation.
#include "modules/loudness/Ebu128LoudnessMeter.h"
#include "tests/modules/loudness/LoudnessSignals.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace loudness_test;
using tavrix::test::SdkTestHost;

namespace {

enum Pin { leftIn, rightIn, response, reset, firstOutput = 4, integrated = 6, momentaryMax = 7, lraMin = 9 };
const char* outputNames[] = {"Momentary",      "Short Term", "Integrated", "Momentary Max",
                             "Short Term Max", "LRA Min",    "LRA Max"};

// A 1 kHz tone whose level steps every two seconds: -30, -22, -14 dBFS.
float steppedTone(int rate, int64_t t) {
    const double level = -30.0 + 8.0 * static_cast<double>((t / (2 * rate)) % 3);
    return gainOf(level) *
           static_cast<float>(std::sin(2.0 * pi * 1000.0 * static_cast<double>(t % rate) / rate));
}
std::vector<float> steppedTone(int rate, int seconds) {
    std::vector<float> v(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = steppedTone(rate, static_cast<int64_t>(i));
    return v;
}

struct MeterHost {
    SdkTestHost host;
    Ebu128LoudnessMeter& meter;
    explicit MeterHost(float rate = 48000.0f, int block = 480)
        : host(rate, block), meter(host.create<Ebu128LoudnessMeter>()) {}
    void connect(const std::vector<float>& samples, bool streaming = true) {
        host.connectAudioIn(leftIn, samples, streaming);
        host.connectAudioIn(rightIn, samples, streaming);
    }
    std::array<float, 7> lastOutputs() const {
        std::array<float, 7> v{};
        for (int i = 0; i < 7; ++i)
            v[static_cast<size_t>(i)] = host.lastOutput<float>(firstOutput + i);
        return v;
    }
};

} // namespace

TEST(LoudnessModule, SendsChangedReadingsAboutEveryFiftyMilliseconds) {
    const std::vector<float> signal = steppedTone(48000, 6);
    MeterHost m;
    m.connect(signal);
    m.host.run(static_cast<int64_t>(signal.size()));
    EXPECT_EQ(m.meter.sendInterval(), 2400);

    // The same signal measured alone gives the readings each send must carry.
    LoudnessMeterDsp alone;
    alone.prepare(48000.0);
    int64_t measured = 0;
    const auto readingsAt = [&](int64_t t) {
        alone.process(signal.data() + measured, signal.data() + measured, static_cast<int>(t - measured));
        measured = t;
        return alone.readings();
    };
    std::array<std::vector<std::pair<int64_t, float>>, 7> sent;
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(outputNames[i]);
        sent[static_cast<size_t>(i)] = m.host.outputValues<float>(firstOutput + i);
        const auto& values = sent[static_cast<size_t>(i)];
        ASSERT_GE(values.size(), 2u);
        // Graph start sends the pins' initial 0; the first send after open reports -300,
        // except for the maxima, which follow 10 ms steps and so may have risen already.
        EXPECT_EQ(values[0].first, 0);
        EXPECT_EQ(values[0].second, 0.0f);
        if (i != momentaryMax - firstOutput && i != momentaryMax + 1 - firstOutput) {
            EXPECT_EQ(values[1].second, -300.0f);
        }
        for (size_t k = 1; k < values.size(); ++k) {
            // Sent at the start of a routine call on the 50 ms grid of the send count-down,
            // and only when the value changed.
            EXPECT_EQ(values[k].first % 2400, 480) << k;
            if (k > 1) {
                EXPECT_NE(values[k].second, values[k - 1].second) << k;
            }
        }
    }
    // Every send carries the readings of the moment it was sent.
    for (int64_t t = 480; t < static_cast<int64_t>(signal.size()); t += 2400) {
        const auto expect = readingsAt(t);
        for (int i = 0; i < 7; ++i) {
            float latest = 0.0f;
            for (const auto& [time, value] : sent[static_cast<size_t>(i)])
                if (time <= t)
                    latest = value;
            ASSERT_EQ(latest, expect[static_cast<size_t>(i)]) << outputNames[i] << " at " << t;
        }
    }
    EXPECT_NEAR(m.lastOutputs()[0], -14.0, 0.1); // momentary: the last step at -14 dBFS
    EXPECT_TRUE(m.host.sleepRequests().empty()); // never sleeps
    EXPECT_TRUE(m.host.errors().empty());
}

TEST(LoudnessModule, ReadingsIgnoreSplitsResponseAndResetFalse) {
    const std::vector<float> signal = steppedTone(48000, 5);
    MeterHost plain;
    plain.connect(signal);
    plain.host.run(48000 * 5);

    MeterHost busy(48000.0f, 512);
    busy.connect(signal);
    // Events split the blocks at odd places; none of them may change a reading.
    for (int64_t t = 777; t < 48000 * 5; t += 12345) {
        busy.host.setPin(t, response, static_cast<int32_t>(t % 7));
        busy.host.setPin(t + 5, reset, false);
    }
    busy.host.run(48000 * 5, 100);

    EXPECT_EQ(busy.meter.meter().readings(), plain.meter.meter().readings());
}

TEST(LoudnessModule, ResetTrueStartsOver) {
    MeterHost m;
    m.connect(steppedTone(48000, 9));
    const int64_t resetAt = 48000 * 5 + 100;
    m.host.setPin(resetAt, reset, true);
    m.host.run(resetAt + 1);
    for (float v : m.meter.meter().readings())
        EXPECT_EQ(v, -300.0f);

    // Afterwards the meter measures afresh: the integrated value waits for a whole 400 ms
    // window and then reads the new level only (-14 dBFS until 6 s).
    m.host.run(48000 - 101);
    EXPECT_NEAR(m.meter.meter().reading(LoudnessMeterDsp::integrated), -14.0, 0.1);
    EXPECT_NEAR(m.meter.meter().reading(LoudnessMeterDsp::momentaryMax), -14.0, 0.1);
    // The quieter stretches that follow leave the maximum where it was.
    m.host.run(48000 * 3);
    EXPECT_NEAR(m.meter.meter().reading(LoudnessMeterDsp::momentaryMax), -14.0, 0.1);
    EXPECT_LT(m.meter.meter().reading(LoudnessMeterDsp::momentary), -20.0f);
    const auto integratedValues = m.host.outputValues<float>(integrated);
    bool sawFloorAfterReset = false;
    // Sends are stamped at the start of their block, so the one that follows the reset may
    // carry the start of the reset's block.
    const int64_t resetBlock = resetAt - resetAt % 480;
    for (const auto& [time, value] : integratedValues) {
        if (time >= resetBlock) {
            sawFloorAfterReset = value == -300.0f;
            break;
        }
    }
    EXPECT_TRUE(sawFloorAfterReset);
}

TEST(LoudnessModule, SilenceReadsFloorOnEveryOutput) {
    for (bool streaming : {true, false}) {
        MeterHost m;
        m.connect(std::vector<float>(48000, 0.0f), streaming);
        m.host.run(48000 * 4);
        for (float v : m.lastOutputs())
            EXPECT_EQ(v, -300.0f);
        EXPECT_TRUE(m.host.sleepRequests().empty());
    }
}

TEST(LoudnessModule, ProcessingAllocatesNothing) {
    MeterHost m(44100.0f, 441);
    m.connect(steppedTone(44100, 4));
    m.host.setPin(0, response, 1);
    m.host.run(441); // graph start and first values
    m.host.setCountAllocations(true);
    for (int64_t t = 44100; t < 44100 * 4; t += 10000)
        m.host.setPin(t, reset, t % 20000 == 0);
    m.host.run(44100 * 4, 147);
    EXPECT_EQ(m.host.allocationsDuringProcess(), 0);
}
