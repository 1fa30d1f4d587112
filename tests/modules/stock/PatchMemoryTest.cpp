// Patch memories: values pass on only when they change, in both directions (parameter to
// patch and patch to parameter), non-finite floats never pass, and the latchable memory
// substitutes and keeps its latched value.
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {

std::string narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

using Sent = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;

// What an output sent after the graph start's first value (which comes first, at 0).
Sent sentAfterFirst(const SdkTestHost& host, int32_t pin) {
    Sent sent;
    bool first = true;
    for (const auto& v : host.pinValues()) {
        if (v.pin != pin)
            continue;
        if (first) {
            EXPECT_EQ(v.time, 0);
            first = false;
            continue;
        }
        sent.emplace_back(v.time, v.bytes);
    }
    return sent;
}

TEST(PatchMemory, SendsEachChangeOnceInBothDirections) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char16_t* id;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> inputs; // pin 0 from time 0 on
        Sent expected;
    };
    const std::vector<std::pair<int64_t, std::vector<uint8_t>>> floats = {
        {0, rawForHost(0.0f)},   // equals the output's first zero: nothing
        {10, rawForHost(0.5f)},  // sent
        {20, rawForHost(0.5f)},  // the same value again (a preset reloaded): nothing
        {30, rawForHost(nan)},   // never reaches the patch
        {40, rawForHost(inf)},   // nor does an infinity
        {41, rawForHost(-inf)},  //
        {50, rawForHost(-0.25f)} // sent
    };
    const Sent floatSent = {{10, sentBytes(0.5f)}, {50, sentBytes(-0.25f)}};
    const Case cases[] = {
        {u"KV PatchMemory Float", floats, floatSent},
        {u"KV PatchMemory Float Out", floats, floatSent},
        {u"KV PatchMemory Float Out B2", floats, floatSent},
        {u"KV PatchMemory Bool",
         {{0, rawForHost(false)}, {5, rawForHost(true)}, {6, rawForHost(true)}, {9, rawForHost(false)}},
         {{5, sentBytes(true)}, {9, sentBytes(false)}}},
        {u"KV PatchMemory Bool Out",
         {{3, rawForHost(true)}, {7, rawForHost(true)}},
         {{3, sentBytes(true)}}},
        {u"KV PatchMemory Int",
         {{4, rawForHost(int32_t{7})}, {8, rawForHost(int32_t{7})}, {12, rawForHost(int32_t{-2})}},
         {{4, sentBytes(int32_t{7})}, {12, sentBytes(int32_t{-2})}}},
        {u"KV PatchMemory Int Out", {{4, rawForHost(int32_t{0})}, {5, rawForHost(int32_t{1})}}, {{5, sentBytes(int32_t{1})}}},
        {u"KV PatchMemory List3",
         {{2, rawForHost(int32_t{3})}, {6, rawForHost(int32_t{3})}},
         {{2, sentBytes(int32_t{3})}}},
        {u"KV PatchMemory Text2",
         {{2, rawForHost(u"abc")}, {3, rawForHost(u"abc")}, {4, rawForHost(u"")}},
         {{2, sentBytes(u"abc")}, {4, sentBytes(u"")}}},
        {u"KV PatchMemory Text Out", {{1, rawForHost(u"-14.3 LUFS")}}, {{1, sentBytes(u"-14.3 LUFS")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.id));
        auto host = hostFor(c.id, 48000.0f, 16);
        for (const auto& [time, bytes] : c.inputs)
            host->setPinRaw(time, 0, bytes);
        host->run(64, 4);
        EXPECT_EQ(sentAfterFirst(*host, 1), c.expected);
        EXPECT_TRUE(host->errors().empty());
    }
}

// Pins: 0 value, 1 output, 2 latch, 3 latched value, 4 second output.
TEST(PatchMemory, LatchableSubstitutesAndKeepsTheLatchedValue) {
    auto host = hostFor(u"KV PatchMemory Float Latchable", 48000.0f, 16);
    host->setPin(5, 0, 0.25f);  // both outputs 0.25
    host->setPin(10, 3, 0.75f); // latch still off: nothing
    host->setPin(15, 2, true);  // latched: 0.75
    host->setPin(20, 3, 0.5f);  // follows the latched value
    host->setPin(25, 3, std::numeric_limits<float>::quiet_NaN()); // dropped
    host->setPin(30, 2, false); // keeps 0.5, which is now pin 0's value
    host->setPin(35, 3, 0.9f);  // latch off: nothing
    host->setPin(40, 0, 0.125f);
    host->run(64, 4);
    const Sent expected = {{5, sentBytes(0.25f)}, {15, sentBytes(0.75f)}, {20, sentBytes(0.5f)},
                           {40, sentBytes(0.125f)}};
    EXPECT_EQ(sentAfterFirst(*host, 4), expected);
    EXPECT_EQ(sentAfterFirst(*host, 1), expected);
    // Output 4 is sent before output 1 at each time stamp.
    std::vector<int32_t> order;
    for (const auto& v : host->pinValues()) {
        if (v.time == 15)
            order.push_back(v.pin);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{4, 1}));
}

TEST(PatchMemory, AllocatesNothingForNumbers) {
    auto host = hostFor(u"KV PatchMemory Float", 48000.0f, 16);
    host->open();
    for (int i = 0; i < 40; ++i)
        host->setPin(16 + i * 3, 0, static_cast<float>(i % 4));
    host->setCountAllocations(true);
    host->run(160, 4);
    EXPECT_EQ(host->allocationsDuringProcess(), 0);
}

} // namespace
