// Converters between control values and audio: static outputs that step at the input's time
// stamp, sample-accurate scans of an audio input, and sleeping once nothing changes.
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {

constexpr int32_t kBlock = 32;

// An output that holds one value from each step on; steps are (time, value).
std::vector<float> steps(int64_t length, std::vector<std::pair<int64_t, float>> changes) {
    std::vector<float> out(static_cast<size_t>(length), 0.0f);
    for (const auto& [time, value] : changes)
        std::fill(out.begin() + time, out.end(), value);
    return out;
}

TEST(ControlToVolts, HoldsAStaticLevelFromEachInputTimeStamp) {
    struct Case {
        const char16_t* id;
        std::vector<uint8_t> first, second;
        float firstLevel, secondLevel;
    };
    const Case cases[] = {
        {u"KV BoolToVolts", rawForHost(true), rawForHost(false), 1.0f, 0.0f},
        {u"KV IntToVolts", rawForHost(int32_t{5}), rawForHost(int32_t{-3}), 0.5f, -3.0f * 0.1f},
        {u"KV IntToVolts", rawForHost(int32_t{100}), rawForHost(int32_t{1}), 10.0f, 0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
        auto host = hostFor(c.id, 48000.0f, kBlock);
        host->setPinRaw(10, 0, c.first);
        host->setPinRaw(75, 0, c.second);
        host->run(kBlock * 6);
        EXPECT_EQ(host->audioOut(1), steps(kBlock * 6, {{10, c.firstLevel}, {75, c.secondLevel}}));

        // Streaming at the graph start, then static from each time stamp of a value.
        std::vector<std::pair<int64_t, bool>> changes;
        for (const auto& s : host->streamingChanges(1))
            changes.emplace_back(s.time, s.streaming);
        const std::vector<std::pair<int64_t, bool>> expected = {
            {0, true}, {0, false}, {10, false}, {75, false}};
        EXPECT_EQ(changes, expected);

        // Each static value is rendered for one block, then the module sleeps; the host keeps
        // the block of the last value.
        EXPECT_EQ(host->sleepRequests(), (std::vector<int64_t>{kBlock * 2, kBlock * 4}));
        EXPECT_TRUE(host->isAsleep());
        EXPECT_TRUE(host->errors().empty());
    }
}

TEST(VoltsToControl, SendsEachNewValueAtTheSampleWhereItAppears) {
    struct Case {
        const char16_t* id;
        std::vector<float> input;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> sent; // after the graph start's zero
    };
    std::vector<float> rising(40, 0.0f);
    rising[3] = 0.1f;  // true
    rising[4] = 0.2f;  // still true
    rising[5] = -0.1f; // false
    rising[6] = 0.0f;  // 0 is not above 0
    rising[37] = 1e-30f;
    std::vector<float> tenths(40, 0.0f);
    tenths[2] = 0.25f;  // 2.5 rounds to 3
    tenths[3] = 0.26f;  // 3 again: nothing
    tenths[4] = -0.25f; // -3
    tenths[5] = 0.14f;  // 1
    tenths[6] = 0.15f;  // 1.5 (in float) rounds to 2
    tenths[7] = 1e30f;  // saturates
    tenths[8] = -1e30f;
    tenths[9] = std::numeric_limits<float>::quiet_NaN(); // 0
    tenths[35] = 0.05f; // 0.5 rounds away from zero, across the block boundary
    const Case cases[] = {
        {u"KV VoltsToBool",
         rising,
         {{3, sentBytes(true)}, {5, sentBytes(false)}, {37, sentBytes(true)}, {38, sentBytes(false)}}},
        {u"KV VoltsToInt",
         tenths,
         {{2, sentBytes(int32_t{3})},
          {4, sentBytes(int32_t{-3})},
          {5, sentBytes(int32_t{1})},
          {6, sentBytes(int32_t{2})},
          {7, sentBytes(std::numeric_limits<int32_t>::max())},
          {8, sentBytes(std::numeric_limits<int32_t>::min())},
          {9, sentBytes(int32_t{0})},
          {35, sentBytes(int32_t{1})},
          {36, sentBytes(int32_t{0})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
        auto host = hostFor(c.id, 48000.0f, kBlock);
        host->connectAudioIn(0, c.input, true);
        host->run(kBlock * 2, 8); // spans of 8 samples: positions carry across spans
        const auto& values = host->pinValues();
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.front().time, 0); // the graph start's zero
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> sent;
        for (size_t i = 1; i < values.size(); ++i)
            sent.emplace_back(values[i].time, values[i].bytes);
        EXPECT_EQ(sent, c.sent);
    }
}

// A static input produces at most one value; the module sleeps after its input stops.
TEST(VoltsToControl, SleepsOnceTheInputIsStatic) {
    auto host = hostFor(u"KV VoltsToBool", 48000.0f, kBlock);
    host->connectAudioIn(0, std::vector<float>(1000, 0.3f), true);
    host->run(kBlock * 3);
    EXPECT_TRUE(host->sleepRequests().empty()); // scans while its input streams
    host->setStreaming(kBlock * 3 + 5, 0, false);
    host->run(kBlock * 3);
    EXPECT_EQ(host->sleepRequests(), (std::vector<int64_t>{kBlock * 4}));
    const auto values = host->outputValues<bool>(1);
    const std::vector<std::pair<int64_t, bool>> expected = {{0, false}, {0, true}};
    EXPECT_EQ(values, expected);
}

TEST(VoltsConverters, AllocateNothingWhileProcessing) {
    for (const char16_t* id : {u"KV BoolToVolts", u"KV IntToVolts"}) {
        auto host = hostFor(id, 48000.0f, kBlock);
        host->open();
        for (int i = 0; i < 30; ++i)
            host->setPinRaw(kBlock + i * 11, 0, rawForHost(int32_t{i % 3}));
        host->setCountAllocations(true);
        host->run(kBlock * 12, 8);
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
    }
    for (const char16_t* id : {u"KV VoltsToBool", u"KV VoltsToInt"}) {
        auto host = hostFor(id, 48000.0f, kBlock);
        host->connectAudioIn(
            0,
            [](int64_t t, float* out, int32_t n) {
                for (int32_t i = 0; i < n; ++i)
                    out[i] = std::sin(static_cast<float>(t + i) * 0.05f);
            },
            true);
        host->open();
        host->setCountAllocations(true);
        host->run(kBlock * 12, 8);
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
        EXPECT_GT(host->pinValues().size(), 4u);
    }
}

} // namespace
