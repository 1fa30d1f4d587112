// Utility modules: the slider's glide, the inverter's sign flip, the silence gate at its
// threshold, the look-ahead's reported latency, the tempo signals and the text pass-through.
#include "tests/modules/stock/StockTestSupport.h"

#include "modules/stock/UtilityModules.h"

#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Changes = std::vector<std::pair<int64_t, bool>>;

Changes streamingOf(const SdkTestHost& host, int32_t pin) {
    Changes changes;
    for (const auto& s : host.streamingChanges(pin))
        changes.emplace_back(s.time, s.streaming);
    return changes;
}

// The sample from which out holds target up to `to`; -1 when it does not.
int64_t arrival(const std::vector<float>& out, int64_t from, int64_t to, float target) {
    int64_t at = -1;
    for (int64_t i = from; i < to; ++i) {
        if (out[static_cast<size_t>(i)] != target)
            at = -1;
        else if (at < 0)
            at = i;
    }
    return at;
}

// Pins: 0 "S0", 1 "Signal Out".
TEST(Slider, TakesTheFirstValueAtOnceAndGlidesUpAndDown) {
    auto host = hostFor(u"KV Slider", 48000.0f, 64);
    host->setPin(0, 0, 5.0f);    // the first value: 0.5 at once
    host->setPin(96, 0, 8.0f);   // glides up to 0.8
    host->setPin(1000, 0, nan);  // ignored
    host->setPin(1500, 0, 2.0f); // glides down to 0.2
    host->run(4000, 16);
    const auto& out = host->audioOut(1);
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0.5f) << i;

    const int64_t up = arrival(out, 96, 1500, 0.8f);
    ASSERT_GT(up, 96);
    for (int64_t i = 96; i < up; ++i) {
        ASSERT_GT(out[static_cast<size_t>(i)], out[static_cast<size_t>(i - 1)]) << i; // rising
        ASSERT_LT(out[static_cast<size_t>(i)], 0.8f) << i;
    }
    // An isolated change glides at 0.9 of the starting rate (66.67/fs per sample): 0.3 in
    // about 800 samples.
    EXPECT_NEAR(static_cast<double>(up - 96), 0.3 / (0.3 * 66.66666666666667 / 48000.0 * 0.9), 2.0);
    for (int64_t i = up; i < 1500; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0.8f) << i;

    const int64_t down = arrival(out, 1500, 4000, 0.2f);
    ASSERT_GT(down, 1500);
    for (int64_t i = 1500; i < down; ++i) {
        ASSERT_LT(out[static_cast<size_t>(i)], out[static_cast<size_t>(i - 1)]) << i; // falling
        ASSERT_GT(out[static_cast<size_t>(i)], 0.2f) << i;
    }
    EXPECT_NEAR(static_cast<double>(down - 1500), 1.0 / (66.66666666666667 / 48000.0 * 0.81), 2.0);

    // Streaming while gliding, static at the graph start's first value and from each arrival.
    const Changes expected = {{0, true}, {0, false}, {96, true}, {up, false}, {1500, true}, {down, false}};
    EXPECT_EQ(streamingOf(*host, 1), expected);
}

TEST(Slider, AValueDuringAGlideSpeedsItUp) {
    auto host = hostFor(u"KV Slider", 48000.0f, 64);
    host->setPin(0, 0, 0.0f);
    host->setPin(64, 0, 10.0f); // isolated: 0.9 x the starting rate
    host->setPin(128, 0, 5.0f); // while gliding: x 1.05
    host->run(1024, 16);
    const auto& out = host->audioOut(1);
    const double firstStep = out[70] - out[69];
    const double secondStep = out[130] - out[131];
    EXPECT_NEAR(firstStep, 1.0 * 66.66666666666667 / 48000.0 * 0.9, 1e-7);
    // The second glide covers its distance at 1.05 x the rate.
    const double secondDistance = out[127] - 0.5;
    EXPECT_NEAR(secondStep, secondDistance * 66.66666666666667 / 48000.0 * 0.9 * 1.05, 1e-7);
}

// Pins: 0 "Signal In", 1 "Signal Out".
TEST(Inverter, FlipsTheSignBitAndFollowsTheInputsStreaming) {
    auto host = hostFor(u"Korvane Inverter2", 48000.0f, 16);
    host->connectAudioIn(0, std::vector<float>{0.0f, 0.5f, -0.25f, -0.0f, 1e-40f}, true);
    host->setStreaming(8, 0, false);
    host->run(32, 4);
    const auto& out = host->audioOut(1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(std::signbit(out[0])); // 0.0 becomes -0.0
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 0.25f);
    EXPECT_FALSE(std::signbit(out[3]));
    EXPECT_EQ(out[4], -1e-40f);
    EXPECT_TRUE(std::signbit(out[5])); // the zeros after the samples, inverted
    EXPECT_EQ(streamingOf(*host, 1), (Changes{{0, true}, {0, true}, {8, false}}));
}

// Pins: 0 in, 1 out. Spans of 8 samples.
TEST(SilenceGate, PassesASpanAboveTheThresholdAndSilencesOneAtIt) {
    const float at = SilenceGate::threshold;
    const float above = std::nextafter(at, 1.0f);
    std::vector<float> input(32, 0.0f);
    input[1] = at; // at the threshold, both signs: silence
    input[5] = -at;
    input[11] = -above; // one sample above: the whole span passes unchanged
    input[12] = 0.3f;
    input[30] = at;
    auto host = hostFor(u"KV Silence Gate", 48000.0f, 32);
    host->connectAudioIn(0, input, true);
    host->run(32, 8);
    const auto& out = host->audioOut(1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
    for (int i = 8; i < 16; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], input[static_cast<size_t>(i)]) << i;
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_EQ(streamingOf(*host, 1), (Changes{{0, true}, {0, false}, {8, true}, {16, false}}));
}

TEST(SilenceGate, AStaticInputMakesTheOutputStatic) {
    auto host = hostFor(u"KV Silence Gate", 48000.0f, 16);
    host->connectAudioIn(0, std::vector<float>(16, 0.25f), false);
    host->run(48, 8);
    EXPECT_EQ(streamingOf(*host, 1), (Changes{{0, true}, {0, false}}));
    EXPECT_EQ(host->audioOut(1)[3], 0.25f);
    EXPECT_FALSE(host->sleepRequests().empty());
}

TEST(Lookahead, ReportsTheLatencyInSamples) {
    struct Case {
        float sampleRate;
        float milliseconds;
        int32_t samples;
    };
    const Case cases[] = {
        {48000.0f, 10.0f, 480},   {44100.0f, 1.0f, 44},       {48000.0f, 0.0f, 0},
        {48000.0f, -5.0f, 0},     {48000.0f, nan, 0},         {48000.0f, 1e9f, 48000},
        {48000.0f, std::numeric_limits<float>::infinity(), 48000},
        {96000.0f, 1000.0f, 96000}, {44100.0f, 0.0113f, 0},   {44100.0f, 0.0114f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, " + std::to_string(c.milliseconds) + " ms");
        EXPECT_EQ(Lookahead::latencySamples(c.sampleRate, c.milliseconds), c.samples);
        auto host = hostFor(u"KV Lookahead", c.sampleRate, 16);
        host->setPin(0, 0, c.milliseconds);
        host->run(16);
        EXPECT_EQ(host->latencies(), std::vector<int32_t>{c.samples});
    }
}

// Pins: 0 time, 1 in, 2 out. The path itself is not delayed.
TEST(Lookahead, CopiesItsInputAndReportsOnlyOnATimeChange) {
    std::vector<float> input(48);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i) * 0.01f;
    auto host = hostFor(u"KV Lookahead", 48000.0f, 16);
    host->connectAudioIn(1, input, true);
    host->setPin(0, 0, 10.0f);
    host->setPin(20, 0, 10.0f); // a fresh event: reported again
    host->setStreaming(30, 1, false);
    host->run(48, 8);
    const auto& out = host->audioOut(2);
    for (size_t i = 0; i < 30; ++i) // while the input streams
        EXPECT_EQ(out[i], input[i]) << i;
    EXPECT_EQ(host->latencies(), (std::vector<int32_t>{480, 480}));
    EXPECT_EQ(streamingOf(*host, 2).back(), (std::pair<int64_t, bool>{30, false}));
}

// Pins: 0 "Host BPM", 1 "Host Transport", 2 "Tempo Out", 3 "Transport Run", 4 clear tails,
// 5 "Processor Resumed".
TEST(BpmTempo, WritesTempoAndTransportAndFlagsAResume) {
    auto host = hostFor(u"KV BPM Tempo", 48000.0f, 32);
    host->setPin(0, 0, 120.0f);
    host->setPin(20, 1, true);
    host->setPin(40, 4, int32_t{1});
    host->run(64, 8);
    for (float v : host->audioOut(2))
        EXPECT_EQ(v, 12.0f);
    const auto& run = host->audioOut(3);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(run[static_cast<size_t>(i)], i < 20 ? 0.0f : 1.0f) << i;
    EXPECT_EQ(streamingOf(*host, 2), (Changes{{0, true}, {0, false}}));
    EXPECT_EQ(streamingOf(*host, 3), (Changes{{0, true}, {0, false}, {20, false}}));
    // True for one span after each change of the counter (the graph start's first value is
    // one), lowered at the following sample.
    const std::vector<std::pair<int64_t, bool>> resumed = {{0, false}, {0, true}, {1, false}, {40, true}, {41, false}};
    EXPECT_EQ(host->outputValues<bool>(5), resumed);
}

TEST(UserSettingText, PassesNewTextsOn) {
    auto host = hostFor(u"KV UserSettingText", 48000.0f, 16);
    host->setPin(4, 0, u"Dark");
    host->setPin(8, 0, u"Dark");
    host->setPin(12, 0, u"Light");
    host->run(16, 4);
    const auto values = host->outputValues<std::u16string>(1);
    const std::vector<std::pair<int64_t, std::u16string>> expected = {{0, u""}, {4, u"Dark"}, {12, u"Light"}};
    EXPECT_EQ(values, expected);
}

TEST(CancellationFolder, SendsItsFolderAtTheGraphStart) {
    auto host = hostFor(u"KV CancellationFolder", 48000.0f, 16);
    host->run(32);
    const auto values = host->outputValues<std::u16string>(0);
    const std::vector<std::pair<int64_t, std::u16string>> expected = {{0, u""}, {0, CancellationFolder::folder}};
    EXPECT_EQ(values, expected);
}

TEST(UtilityModules, AllocateNothingWhileProcessing) {
    struct Case {
        const char16_t* id;
        int32_t audioIn;   // -1: none
        int32_t controlIn; // a float input, -1: none
        int32_t modeIn;    // an enumeration input, -1: none
    };
    const Case cases[] = {
        {u"KV Slider", -1, 0, -1},      {u"Korvane Inverter2", 0, -1, -1},
        {u"KV Silence Gate", 0, -1, -1}, {u"KV Lookahead", 1, 0, -1},
        {u"KV Unit Converter (Volts)", 0, -1, 2}, {u"KV BPM Tempo", -1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
        auto host = hostFor(c.id, 48000.0f, 32);
        if (c.audioIn >= 0) {
            host->connectAudioIn(
                c.audioIn,
                [](int64_t t, float* out, int32_t n) {
                    for (int32_t i = 0; i < n; ++i)
                        out[i] = ((t + i) / 7) % 3 == 0 ? 0.0f : std::sin(static_cast<float>(t + i) * 0.05f);
                },
                true);
        }
        host->open();
        const int32_t modes[] = {0, 1, 2, 100, 101, 102, 9};
        for (int i = 0; i < 21; ++i) {
            if (c.controlIn >= 0)
                host->setPin(32 + i * 13, c.controlIn, static_cast<float>(i % 5));
            if (c.modeIn >= 0)
                host->setPin(32 + i * 13, c.modeIn, modes[i % 7]);
        }
        host->setCountAllocations(true);
        host->run(32 * 12, 8);
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
    }
}

} // namespace
