// Unit conversions: the documented figures of both converters, an unknown mode (zeros at
// audio rate, nothing at control rate), and inputs that would overflow the bit-pattern
// approximations (NaN, infinities, huge values) giving defined, finite results.
#include "tests/modules/stock/StockTestSupport.h"

#include "modules/stock/UnitConverters.h"

#include <bit>
#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Pins of "KV Unit Converter (Volts)": 0 "A", 1 "B", 2 "Mode".
std::vector<float> voltsOutput(int32_t mode, const std::vector<float>& input) {
    auto host = hostFor(u"KV Unit Converter (Volts)", 48000.0f, 16);
    host->connectAudioIn(0, input, true);
    host->setPin(0, 2, mode);
    host->run(static_cast<int64_t>(input.size()), 5); // spans of 5: four at a time and the rest
    auto out = host->audioOut(1);
    out.resize(input.size());
    return out;
}

TEST(UnitConverterVolts, GivesTheDocumentedFigures) {
    struct Case {
        int32_t mode;
        float x;
        float y;
        float tolerance; // 0: bit-exact
    };
    const Case cases[] = {
        {0, 0.044f, 0.5f, 1e-6f},      {0, 0.0f, -1.706907f, 1e-6f},     {0, -3.0f, -1.706907f, 1e-6f},
        {1, 0.0f, 1.0f, 0.0f},         {1, -0.2f, 0.9485714f, 1e-7f},    {1, -4.0f, 0.0516f, 0.002f},
        {2, 0.0f, 1.0f, 0.01f},        {100, 0.5f, 0.044f, 2e-4f},       {100, 0.6f, 0.088f, 4e-4f},
        {101, 0.1f, -3.5f, 0.0f},      {101, 0.0f, -7.0f, 0.0f},         {101, 1.0f, 0.0f, 0.0f},
        {102, 0.0f, -6.0f, 0.0f},      {102, 1.0f, 0.0f, 0.05f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " x " + std::to_string(c.x));
        const auto out = voltsOutput(c.mode, std::vector<float>(13, c.x));
        for (float y : out) {
            if (c.tolerance == 0.0f)
                EXPECT_EQ(y, c.y);
            else
                EXPECT_NEAR(y, c.y, c.tolerance);
        }
    }
}

TEST(UnitConverterVolts, BitPatternModesStayFiniteForAnyInput) {
    const std::vector<float> inputs = {nan, inf, -inf, 1e30f, -1e30f, 3e9f, -3e9f, 0.5f};
    for (int32_t mode : {1, 2, 100, 102}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        for (float y : voltsOutput(mode, inputs))
            EXPECT_TRUE(std::isfinite(y)) << y;
    }
    // NaN takes the lower limit; beyond the largest finite pattern the result saturates there.
    EXPECT_EQ(unit_detail::pow2Bits(nan), unit_detail::pow2Bits(-126.0f));
    EXPECT_EQ(unit_detail::pow2Bits(0.0f), std::bit_cast<float>(1064872512));
    EXPECT_EQ(unit_detail::pow2Bits(1e30f), std::numeric_limits<float>::max());
    EXPECT_EQ(unit_detail::pow2Bits(inf), std::numeric_limits<float>::max());
}

// An unknown mode writes static zeros, not what the buffer held from an earlier mode.
TEST(UnitConverterVolts, UnknownModeWritesZeros) {
    auto host = hostFor(u"KV Unit Converter (Volts)", 48000.0f, 16);
    host->connectAudioIn(0, std::vector<float>(64, 0.1f), true);
    host->setPin(0, 2, int32_t{101});
    host->setPin(20, 2, int32_t{7});
    host->run(64, 4);
    const auto& out = host->audioOut(1);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], -3.5f) << i;
    for (int i = 20; i < 64; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
    const auto changes = host->streamingChanges(1);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().time, 20);
    EXPECT_FALSE(changes.back().streaming);
}

// "KV Unit Converter": 0 in, 1 out, 2 mode.
TEST(UnitConverter, GivesTheDocumentedFigures) {
    struct Case {
        int32_t mode;
        float x;
        float y;
        float tolerance;
    };
    const Case cases[] = {
        {0, 440.0f, 5.0f, 1e-4f},  {0, 0.0f, 0.0f, 0.0f},        {100, 5.0f, 440.0f, 1e-3f},
        {100, 6.0f, 880.0f, 2e-3f}, {3, 1000.0f, 7.5f, 1e-6f},   {1, 0.0f, 10.0f, 0.0f},
        {1, -40.0f, 0.516f, 1e-3f}, {102, 0.0f, -60.0f, 0.0f},   {102, 10.0f, 0.0f, 1e-5f},
        {101, 0.5f, -52.5f, 0.0f},  {101, 10.0f, 0.0f, 0.0f},    {103, 7.5f, 1000.0f, 1e-2f},
        {104, 8.666666f, 1000.0f, 1e-3f}, {104, -1.0f, 0.0f, 0.0f}, {4, 1000.0f, 8.666666f, 1e-5f},
        {2, 0.0f, 10.0f, 1e-5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " x " + std::to_string(c.x));
        auto host = hostFor(u"KV Unit Converter", 48000.0f, 16);
        host->setPin(0, 2, c.mode);
        host->setPin(0, 0, c.x);
        host->setPin(8, 0, c.x); // the same again: nothing new
        host->run(16, 4);
        const auto values = host->outputValues<float>(1);
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.front().first, 0); // the graph start's zero
        EXPECT_LE(values.size(), 2u);
        if (c.tolerance == 0.0f)
            EXPECT_EQ(values.back().second, c.y);
        else
            EXPECT_NEAR(values.back().second, c.y, c.tolerance);
    }
}

TEST(UnitConverter, UnknownModesAndNaNResultsSendNothing) {
    auto host = hostFor(u"KV Unit Converter", 48000.0f, 16);
    host->setPin(0, 2, int32_t{5});
    host->setPin(0, 0, 3.0f);
    host->setPin(4, 2, int32_t{3});      // 3 -> log10(0.003) x 2.5 + 7.5
    host->setPin(8, 2, int32_t{2});      // a NaN result: nothing
    host->setPin(8, 0, nan);
    host->setPin(12, 2, int32_t{-1});    // unknown again: nothing
    host->setPin(13, 0, 1000.0f);
    host->run(16, 4);
    const auto values = host->outputValues<float>(1);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].first, 4);
    EXPECT_NEAR(values[1].second, std::log10(0.003f) * 2.5f + 7.5f, 1e-5f);
}

} // namespace
