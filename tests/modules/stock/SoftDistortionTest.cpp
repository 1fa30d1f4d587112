// "Brelwin BW_SoftDist 1.2J": the tanh curve and its interpolation (the 0.1 point, the ends,
// beyond them, values that are not numbers), the output's streaming state, no allocation.
#include "modules/stock/SoftDistortion.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {
// Must come out of the shaper as the centre of the curve, not as NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The order gives the pin numbers, 0 to 3, that the host calls take.
enum Pin { kSignal, kDrive, kLevel, kOut };

// The value is captured by copy, because the host calls the source long after this function has
// returned.
SdkTestHost::AudioSource constant(float v) {
    return [v](int64_t, float* out, int32_t n) { std::fill_n(out, n, v); };
}
} // namespace

// The curve has 1024 steps from tanh(-10) to tanh(10). An input of -1 to 1 is placed at (x + 1) *
// 512, so 0 falls on entry 512.
TEST(SoftDistortion, CurveAndInterpolation) {
    float curve[softdist::curvePoints];
    for (int32_t i = 0; i < softdist::curvePoints; ++i)
        curve[i] = softdist::curveEntry(i);
    // Exact, because the rows for silence and NaN below allow no tolerance and read this entry.
    EXPECT_EQ(curve[512], 0.0f);
    EXPECT_FLOAT_EQ(curve[0], static_cast<float>(std::tanh(-10.0)));
    EXPECT_FLOAT_EQ(curve[1024], static_cast<float>(std::tanh(10.0)));
    // The product of signal and drive is limited to -1 to 1 before the lookup, and level scales
    // the result afterwards. A product of 0.1 lands at 563.2, where the sag is about 1.95e-5: just
    // inside the 2e-5 allowed, and half of that at level 0.5.
    const struct {
        const char* name;
        float signal, drive, level, expected, tolerance;
    } cases[] = {
        {"signal 0, any drive", 0.0f, 37.0f, 1.0f, 0.0f, 0.0f},
        // tanh(1) = 0.761594 less the straight line's sag 0.2 of the way between two points.
        {"signal x drive 0.1", 0.5f, 0.2f, 1.0f, 0.761594f, 2e-5f},
        {"signal x drive 0.1, level 0.5", 1.0f, 0.1f, 0.5f, 0.5f * 0.761594f, 1e-5f},
        {"signal x drive -0.1", -0.1f, 1.0f, 1.0f, -0.761594f, 2e-5f},
        {"top end", 1.0f, 1.0f, 1.0f, 1.0f, 1e-7f},
        {"bottom end", -1.0f, 1.0f, 1.0f, -1.0f, 1e-7f},
        {"above +1", 3.3f, 1.0f, 0.8f, 0.8f, 1e-6f},
        {"below -1", -2.7f, 1.0f, 0.8f, -0.8f, 1e-6f},
        {"1e30", 1e30f, 1.0f, 1.0f, 1.0f, 1e-6f},
        {"-1e30", 1.0f, -1e30f, 1.0f, -1.0f, 1e-6f},
        {"+infinity", kInf, 1.0f, 1.0f, 1.0f, 1e-6f},
        {"-infinity", -kInf, 1.0f, 1.0f, -1.0f, 1e-6f},
        {"NaN signal reads the centre", kNaN, 1.0f, 1.0f, 0.0f, 0.0f},
        {"infinity x 0 is NaN: the centre", kInf, 0.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(softdist::shape(curve, c.signal, c.drive, c.level), c.expected, c.tolerance) << c.name;
    // Between two points the curve is the straight line through them.
    const float half = softdist::shape(curve, (1.5f / 512.0f) - 1.0f, 1.0f, 1.0f);
    // The input above maps to position 1.5 exactly, so the result is the mean of entries 1 and 2.
    EXPECT_FLOAT_EQ(half, curve[1] + 0.5f * (curve[2] - curve[1]));
    // Worked out in float, like the lookup, so that the fraction near 0.2 carries comparable
    // rounding.
    const float x = (0.1f + 1.0f) * 512.0f; // 563.2
    EXPECT_FLOAT_EQ(softdist::shape(curve, 0.1f, 1.0f, 1.0f), curve[563] + (x - 563.0f) * (curve[564] - curve[563]));
}

// One streaming input is enough to make the output stream; with none, it must be reported as
// static.
TEST(SoftDistortion, RendersTheCurveAndStreamsWhenAnInputStreams) {
    const struct {
        bool signal, drive, level, streams;
    } cases[] = {{false, false, false, false}, {true, false, false, true}, {false, true, false, true},
                 {false, false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signal << c.drive << c.level);
        auto host = hostFor(u"Brelwin BW_SoftDist 1.2J");
        host->connectAudioIn(kSignal, constant(0.25f), c.signal);
        host->connectAudioIn(kDrive, constant(0.4f), c.drive);
        host->connectAudioIn(kLevel, constant(0.6f), c.level);
        host->run(256);
        const auto changes = host->streamingChanges(kOut);
        // Even the all-static row needs one report, and back() needs a non-empty list.
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().streaming, c.streams);
        const auto& out = host->audioOut(kOut);
        ASSERT_FALSE(out.empty());
        // 0.25 * 0.4 is again 0.1, so the first sample is already tanh(1) times the level 0.6,
        // with no ramp from zero.
        EXPECT_NEAR(out.front(), std::tanh(1.0) * 0.6, 2e-5);
    }
}

TEST(SoftDistortion, ProcessingNeverAllocates) {
    auto host = hostFor(u"Brelwin BW_SoftDist 1.2J");
    host->connectAudioIn(kSignal, [](int64_t t, float* out, int32_t n) {
        // With drive 0.7 the product swings to 1.4, so the run also crosses both ends of the
        // curve.
        for (int32_t i = 0; i < n; ++i)
            out[i] = 2.0f * std::sin(0.01f * static_cast<float>(t + i));
    });
    host->connectAudioIn(kDrive, constant(0.7f), false);
    host->connectAudioIn(kLevel, constant(1.0f), false);
    // One block before counting starts keeps first-time setup out of the figure.
    host->run(64);
    host->setCountAllocations(true);
    for (int i = 0; i < 20; ++i) {
        // Each pass flips the drive's streaming state, on at even steps and off at odd ones, three
        // samples after the current time and so away from the pass's start.
        host->setStreaming(host->now() + 3, kDrive, i % 2 == 0);
        host->run(64 * 4, 13);
    }
    EXPECT_EQ(host->allocationsDuringProcess(), 0);
    for (float v : host->audioOut(kOut))
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
}
