// "KV Float to Volts2": the first value at once, then a glide to each new value chosen by
// the smoothing mode, a static output (and sleep) once the target is reached.
#include "tests/modules/stock/StockTestSupport.h"

#include "modules/stock/FloatToVolts2.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 64;
constexpr int32_t kSmoothing = 0;
constexpr int32_t kFloatIn = 1;
constexpr int32_t kOut = 2;

float volts(float v) {
    return v * 0.1f;
}

// The first sample (from `from` on) at which the output holds `value` and keeps it.
int64_t settlesAt(const std::vector<float>& out, int64_t from, float value) {
    int64_t at = -1;
    for (int64_t i = from; i < static_cast<int64_t>(out.size()); ++i) {
        if (out[static_cast<size_t>(i)] != value)
            at = -1;
        else if (at < 0)
            at = i;
    }
    return at;
}

TEST(FloatToVolts2, TakesTheFirstValueAtOnceInEveryMode) {
    for (int32_t mode : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(mode);
        auto host = hostFor(u"KV Float to Volts2", kRate, kBlock);
        host->setPin(0, kSmoothing, mode);
        host->setPin(0, kFloatIn, 3.0f);
        host->run(kBlock * 3);
        EXPECT_EQ(settlesAt(host->audioOut(kOut), 0, volts(3.0f)), 0);
    }
}

TEST(FloatToVolts2, GlidesByTheSmoothingMode) {
    struct Case {
        int32_t mode;
        float to;
        int64_t settlesAfter; // samples after the change
    };
    const Case cases[] = {
        {3, 5.0f, 0},    // None: jumps
        {1, 4.0f, 3},    // Fast: four samples
        {2, 5.0f, 1439}, // Smooth: 30 ms = 1440 samples
        {0, 5.0f, 47},   // Auto, a big step (above 0.45 V/10): 1000 / fs per sample, 1 ms
        {0, 1.0f, 799},  // Auto, an isolated small step: the adaptive rate x 0.9
        {0, 5e-6f, 0},   // Auto, a step below 1e-6: jumps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " to " << c.to);
        auto host = hostFor(u"KV Float to Volts2", kRate, kBlock);
        host->setPin(0, kSmoothing, c.mode);
        host->setPin(20, kFloatIn, c.to);
        host->run(kBlock * 40);
        const auto& out = host->audioOut(kOut);
        EXPECT_EQ(out[19], 0.0f);
        EXPECT_EQ(settlesAt(out, 20, volts(c.to)), 20 + c.settlesAfter);
        for (int64_t i = 21; i < 20 + c.settlesAfter; ++i)
            ASSERT_LT(out[static_cast<size_t>(i - 1)], out[static_cast<size_t>(i)]) << "sample " << i;
    }
}

TEST(FloatToVolts2, FastModeStepsAQuarterOfTheDistancePerSample) {
    auto host = hostFor(u"KV Float to Volts2", kRate, kBlock);
    host->setPin(0, kSmoothing, 1);
    host->setPin(20, kFloatIn, 4.0f);
    host->run(kBlock);
    const double step = static_cast<double>(volts(4.0f)) * 0.25;
    const auto& out = host->audioOut(kOut);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[static_cast<size_t>(20 + i)], static_cast<float>(step * (i + 1))) << i;
}

// In Auto mode an isolated change glides slower (x 0.9, down to 20 / fs), a change that
// arrives while the last glide is still running faster (x 1.05, up to 1000 / fs).
TEST(FloatToVolts2, AdaptsItsRateToHowQuicklyValuesFollow) {
    SdkTestHost host(kRate, kBlock);
    auto& module = host.create<FloatToVolts2>();
    host.setPin(0, kFloatIn, 1.0f);
    host.open();
    const double start = 66.666666666666667 / kRate;
    EXPECT_DOUBLE_EQ(module.getAdaptiveRate(), start);

    host.setPin(10, kFloatIn, 2.0f); // isolated: slower
    host.run(kBlock);
    EXPECT_DOUBLE_EQ(module.getAdaptiveRate(), start * 0.9);
    host.setPin(kBlock + 1, kFloatIn, 3.0f); // the glide is still running: faster
    host.run(kBlock);
    EXPECT_DOUBLE_EQ(module.getAdaptiveRate(), start * 0.9 * 1.05);

    for (int i = 0; i < 60; ++i) // isolated changes, far apart: down to the minimum
        host.setPin(host.now() + 4000 * i + 1, kFloatIn, static_cast<float>(i % 2));
    host.run(4000 * 60);
    EXPECT_DOUBLE_EQ(module.getAdaptiveRate(), 20.0 / kRate);
    for (int i = 0; i < 200; ++i) // rapid changes: up to the maximum
        host.setPin(host.now() + 2 * i + 1, kFloatIn, static_cast<float>(i % 3) + 0.5f);
    host.run(500);
    EXPECT_DOUBLE_EQ(module.getAdaptiveRate(), 1000.0 / kRate);
}

TEST(FloatToVolts2, ReportsTheOutputStaticOnceThereAndSleeps) {
    auto host = hostFor(u"KV Float to Volts2", kRate, kBlock);
    host->setPin(0, kSmoothing, 1);
    host->setPin(100, kFloatIn, 4.0f);
    host->run(kBlock * 6);
    std::vector<std::pair<int64_t, bool>> changes;
    for (const auto& s : host->streamingChanges(kOut))
        changes.emplace_back(s.time, s.streaming);
    // Graph start; the first value (static from the next span); the glide from 100 to 103,
    // static from the start of the next span (the block at 128).
    const std::vector<std::pair<int64_t, bool>> expected = {
        {0, true}, {0, true}, {0, false}, {100, true}, {128, false}};
    EXPECT_EQ(changes, expected);
    // One more block after each static report, then sleep; the first one was cut short by
    // the value at 100.
    EXPECT_EQ(host->sleepRequests(), (std::vector<int64_t>{kBlock * 4}));
    EXPECT_TRUE(host->isAsleep());
    EXPECT_EQ(host->audioOut(kOut).back(), volts(4.0f));
}

TEST(FloatToVolts2, IgnoresValuesThatAreNotFinite) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (int32_t mode : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " value " << bad);
            auto host = hostFor(u"KV Float to Volts2", kRate, kBlock);
            host->setPin(0, kSmoothing, mode);
            host->setPin(0, kFloatIn, 2.0f);
            host->setPin(10, kFloatIn, bad);
            host->setPin(200, kFloatIn, 3.0f);
            host->run(kBlock * 30);
            const auto& out = host->audioOut(kOut);
            EXPECT_EQ(std::count(out.begin(), out.begin() + 200, volts(2.0f)), 200);
            EXPECT_GT(settlesAt(out, 200, volts(3.0f)), 0);
        }
    }
}

TEST(FloatToVolts2, IsSilentUntilAValueArrives) {
    auto host = hostFor(u"KV Float to Volts2", kRate, kBlock);
    host->setSendInitialValues(false);
    host->setPin(0, kSmoothing, 0); // a smoothing choice alone brings no value
    host->setPin(100, kFloatIn, 5.0f);
    host->run(kBlock * 3);
    const auto& out = host->audioOut(kOut);
    EXPECT_EQ(settlesAt(out, 0, 0.0f), -1);
    EXPECT_EQ(std::count(out.begin(), out.begin() + 100, 0.0f), 100);
    EXPECT_EQ(settlesAt(out, 0, volts(5.0f)), 100); // the first value without glide
}

TEST(FloatToVolts2, AllocatesNothingWhileProcessing) {
    auto host = hostFor(u"KV Float to Volts2", kRate, kBlock);
    host->open();
    for (int i = 0; i < 40; ++i) {
        host->setPin(i * 37, kFloatIn, static_cast<float>(i % 7));
        if (i % 10 == 0)
            host->setPin(i * 37, kSmoothing, i / 10);
    }
    host->setCountAllocations(true);
    host->run(kBlock * 30, 16);
    EXPECT_EQ(host->allocationsDuringProcess(), 0);
}

TEST(FloatToVolts2, RegistersItsOwnDescription) {
    const Module_Info* info = stockRegistry().getModuleInfo(u"KV Float to Volts2");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getName(), u"Float to Volts2");
    EXPECT_EQ(info->getCategory(), u"Conversion");
    ASSERT_EQ(info->getAudioPinCount(), 3);
    struct PinCase {
        const char16_t* name;
        int datatype;
        int direction;
        const char16_t* metadata;
    };
    const PinCase pins[] = {
        {u"Smoothing", DT_ENUM, MP_IN, u"Auto, Fast (4 samp), Smooth (30ms), None"},
        {u"Float In", DT_FLOAT, MP_IN, u""},
        {u"Volts Out", DT_AUDIO, MP_OUT, u""},
    };
    for (int i = 0; i < 3; ++i) {
        const InterfaceObject* pin = info->getPin(i);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->getName(), pins[i].name);
        EXPECT_EQ(pin->getDatatype(), pins[i].datatype);
        EXPECT_EQ(pin->getDirection(), pins[i].direction);
        EXPECT_EQ(pin->getMetadata(), pins[i].metadata);
    }
}

} // namespace
