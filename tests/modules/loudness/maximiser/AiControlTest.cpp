// Automatic control as a mastering engineer checks it: the measures read what the programme is
// (crest factor, low-frequency share), the documented mapping turns them into settings that move
// smoothly with the programme, and switching AI on or off glides between the user's settings and
// the AI's without a jump.
#include "modules/loudness/maximiser/AiControlDsp.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using Channel = std::vector<float>;
using Generator = std::function<float(std::size_t)>;

// Feeds the generator's signal on both channels in blocks, calling after(block index) after each.
void feed(AiControlDsp& ai, double fs, double seconds, const Generator& g, int block = 480,
          const std::function<void(std::size_t)>& after = {}) {
    // The loop always sends full blocks, so a length that is no multiple of the block is rounded
    // up. The sample index restarts at 0 with each call, which means a generator based on it
    // begins again from its first phase.
    const std::size_t n = static_cast<std::size_t>(fs * seconds);
    Channel buffer(static_cast<std::size_t>(block));
    for (std::size_t at = 0, k = 0; at < n; at += static_cast<std::size_t>(block), ++k) {
        for (int i = 0; i < block; ++i)
            buffer[static_cast<std::size_t>(i)] = g(at + static_cast<std::size_t>(i));
        ai.process(buffer.data(), buffer.data(), block);
        if (after)
            after(k);
    }
}

Generator sine(double fs, double freq, double amp) {
    return [=](std::size_t i) { return static_cast<float>(amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / fs)); };
}

Generator gaussianNoise(std::uint32_t seed, double sigma) {
    // The generator's state sits behind shared pointers because std::function may copy the lambda,
    // and all copies have to draw from one sequence. The sample index is ignored: values depend on
    // the order of calls, and the fixed seed makes them repeatable.
    auto rng = std::make_shared<std::mt19937>(seed);
    auto dist = std::make_shared<std::normal_distribution<double>>(0.0, sigma);
    return [=](std::size_t) { return static_cast<float>((*dist)(*rng)); };
}

// Sparse drum hits (a decaying 1.5 kHz burst every 0.5 s) over a quiet bed: very high crest.
Generator drums(double fs) {
    // The crest can be worked out by hand. The peak is about 0.89, and the burst's mean square is
    // 0.81 / 2 * (1 / 80) / 0.5 = 0.0101, an RMS of 0.10. That makes about 19 dB, the value the
    // tests expect.
    return [=](std::size_t i) {
        const double t = static_cast<double>(i) / fs;
        const double beat = std::fmod(t, 0.5);
        return static_cast<float>(0.9 * std::exp(-beat * 40.0) * std::sin(2 * M_PI * 1500.0 * beat) +
                                  0.01 * std::sin(2 * M_PI * 440.0 * t));
    };
}

// Release is in milliseconds and reaches from 30 to 300 in the mapping, so it gets three times the
// tolerance of the 0 to 100 controls: a tolerance of 4 allows 12 ms. The autoRelease flag is not
// compared here.
void expectControls(const AiControlDsp::Controls& a, const AiControlDsp::Controls& b, float tolerance,
                    const char* what) {
    EXPECT_NEAR(a.mix, b.mix, tolerance) << what;
    EXPECT_NEAR(a.hardness, b.hardness, tolerance) << what;
    EXPECT_NEAR(a.contour, b.contour, tolerance) << what;
    EXPECT_NEAR(a.releaseMs, b.releaseMs, 3.0f * tolerance) << what;
}

} // namespace

TEST(AiControl, MeasuresReadTheCrestFactorAndTheLowFrequencyShareOfTheProgramme) {
    struct Case {
        const char* name;
        std::function<Generator(double)> make;
        float crestDb, crestTolerance;
        float lowShare, shareTolerance;
    };
    // A sine has a crest of 20 * log10(sqrt(2)) = 3.01 dB at any level. The low shares fit a power
    // response of 1 / (1 + (f / 150)^4): 50 Hz gives 81 / 82 = 0.988, 150 Hz gives 0.5 and 1 kHz
    // almost nothing.
    const Case cases[] = {
        {"1 kHz sine", [](double fs) { return sine(fs, 1000.0, 0.5); }, 3.01f, 0.05f, 0.0f, 0.01f},
        {"50 Hz sine", [](double fs) { return sine(fs, 50.0, 0.5); }, 3.01f, 0.05f, 0.988f, 0.01f},
        {"150 Hz sine", [](double fs) { return sine(fs, 150.0, 0.5); }, 3.01f, 0.05f, 0.5f, 0.02f},
        // Gaussian noise: the largest of 2 x 48000 samples lies about 4.4 sigma out.
        {"noise", [](double) { return gaussianNoise(3, 0.1); }, 12.9f, 0.8f, 0.006f, 0.005f},
        {"drums", [](double fs) { return drums(fs); }, 19.0f, 1.0f, 0.0f, 0.01f},
    };
    // Both rates share the same expected values, so the measures have to work in hertz and
    // seconds, not in samples. The block is 10 ms at either rate, 441 or 960 samples.
    for (double fs : {44100.0, 96000.0}) {
        for (const Case& c : cases) {
            AiControlDsp ai;
            ai.prepare(fs);
            feed(ai, fs, 16.0, c.make(fs), static_cast<int>(fs / 100));
            EXPECT_NEAR(ai.crestDb(), c.crestDb, c.crestTolerance) << c.name << " at " << fs;
            EXPECT_NEAR(ai.lowShare(), c.lowShare, c.shareTolerance) << c.name << " at " << fs;
        }
    }
}

TEST(AiControl, TheMappingHasItsDocumentedEndsAndIsContinuousAndMonotonic) {
    struct Case {
        float crestDb, lowShare;
        AiControlDsp::Controls expected;
    };
    // The fields are release, auto release, mix, hardness and contour. The last row is the mean of
    // the four corners above it, for example a release of (200 + 30 + 300 + 130) / 4 = 165 ms.
    const Case cases[] = {
        {6.0f, 0.1f, {200.0f, true, 70.0f, 30.0f, 20.0f}},   // dense, light low end
        {20.0f, 0.1f, {30.0f, true, 30.0f, 80.0f, 20.0f}},   // transient-rich, light
        {6.0f, 0.9f, {300.0f, true, 90.0f, 10.0f, 80.0f}},   // dense and bass-heavy
        {20.0f, 0.9f, {130.0f, true, 50.0f, 60.0f, 80.0f}},  // transient-rich and bass-heavy
        {13.0f, 0.45f, {165.0f, true, 60.0f, 45.0f, 50.0f}}, // in between
    };
    for (const Case& c : cases) {
        const AiControlDsp::Controls m = AiControlDsp::map(c.crestDb, c.lowShare);
        expectControls(m, c.expected, 1e-4f, "corner");
        EXPECT_TRUE(m.autoRelease);
    }
    // Small steps of the measures move the controls by small steps, in one direction.
    for (float share = 0.0f; share <= 1.0f; share += 0.05f) {
        AiControlDsp::Controls previous = AiControlDsp::map(0.0f, share);
        for (float crest = 0.1f; crest <= 30.0f; crest += 0.1f) {
            const AiControlDsp::Controls m = AiControlDsp::map(crest, share);
            ASSERT_LE(m.mix, previous.mix);
            ASSERT_GE(m.hardness, previous.hardness);
            ASSERT_LE(m.releaseMs, previous.releaseMs);
            // The corners differ by 40 points of mix, 50 of hardness and 170 ms of release along
            // the crest axis. Spread over 10 dB that is 0.4, 0.5 and 1.7 for each step of 0.1 dB,
            // and the limits add 0.01 for rounding.
            ASSERT_LE(std::fabs(m.mix - previous.mix), 0.41f);
            ASSERT_LE(std::fabs(m.hardness - previous.hardness), 0.51f);
            ASSERT_LE(std::fabs(m.releaseMs - previous.releaseMs), 1.71f);
            for (const float* value : {&m.mix, &m.hardness, &m.contour})
                ASSERT_TRUE(*value >= 0.0f && *value <= 100.0f);
            previous = m;
        }
    }
}

TEST(AiControl, SwitchingGlidesBetweenTheUsersSettingsAndTheAisOverAHundredMilliseconds) {
    const double fs = 48000.0;
    AiControlDsp ai;
    ai.prepare(fs);
    // The arguments are release, mix, hardness and contour. They lie far from what a steady 60 Hz
    // tone maps to, so the glide has a long way to go and a jump would stand out.
    ai.setUserControls(500.0f, 10.0f, 95.0f, 0.0f);
    feed(ai, fs, 8.0, sine(fs, 60.0, 0.7));
    // Off: the user's settings exactly.
    EXPECT_EQ(ai.controls().mix, 10.0f);
    EXPECT_EQ(ai.controls().hardness, 95.0f);
    EXPECT_EQ(ai.controls().contour, 0.0f);
    EXPECT_EQ(ai.controls().releaseMs, 500.0f);
    EXPECT_FALSE(ai.controls().autoRelease);
    for (bool on : {true, false}) {
        ai.setEnabled(on);
        std::vector<AiControlDsp::Controls> seen;
        // Blocks of 48 samples last 1 ms, so seen[k] holds the controls after k + 1 ms: seen[49]
        // is the state at 50 ms and seen[99] the state at 100 ms.
        feed(ai, fs, 0.2, sine(fs, 60.0, 0.7), 48, [&](std::size_t) { seen.push_back(ai.controls()); });
        // Both ends are read after the feed, while the half-way point was recorded during it. The
        // tolerance of 0.5 leaves room for the AI settings to drift a little in between.
        const AiControlDsp::Controls target = on ? ai.aiControls() : ai.userControls();
        const AiControlDsp::Controls from = on ? ai.userControls() : ai.aiControls();
        // A flag has no middle value, so it has to switch within the first block in either
        // direction while the numbers glide.
        EXPECT_EQ(seen.front().autoRelease, on);
        // Half-way after 50 ms, there after 100 ms, in even steps.
        const AiControlDsp::Controls& half = seen[49];
        EXPECT_NEAR(half.mix, 0.5f * (from.mix + target.mix), 0.5f);
        EXPECT_NEAR(half.hardness, 0.5f * (from.hardness + target.hardness), 0.5f);
        // An even glide over 100 blocks moves a hundredth of the distance each time. From a mix of
        // 10 to one of 90 that is 0.8 per block, with 0.01 added for rounding.
        for (std::size_t k = 1; k < seen.size(); ++k)
            ASSERT_LE(std::fabs(seen[k].mix - seen[k - 1].mix), std::fabs(target.mix - from.mix) / 100.0f + 0.01f);
        const AiControlDsp::Controls& end = seen[99];
        // The comparison is exact: the glide has to land on its target and not merely approach it.
        EXPECT_EQ(end.mix, target.mix);
        EXPECT_EQ(end.hardness, target.hardness);
        EXPECT_EQ(end.contour, target.contour);
        EXPECT_EQ(end.releaseMs, target.releaseMs);
    }
}

TEST(AiControl, ControlsFollowAChangeOfProgrammeSmoothlyAndHoldThroughSilence) {
    const double fs = 48000.0;
    AiControlDsp ai;
    ai.prepare(fs);
    ai.setEnabled(true);
    // A dense, bass-heavy programme, then sparse drums: the settings move from one end towards
    // the other without a jump.
    const Generator dense = [](std::size_t i) {
        // Clipping 1.5 times a 55 Hz sine at 1.0 flattens the tops, which lowers the crest, and
        // keeps most of the energy in the bass. Both measures go to the end of the mapping that
        // the limits below check.
        const double t = static_cast<double>(i) / 48000.0;
        return static_cast<float>(std::clamp(1.5 * std::sin(2 * M_PI * 55.0 * t) + 0.3 * std::sin(2 * M_PI * 700.0 * t), -1.0, 1.0));
    };
    feed(ai, fs, 12.0, dense);
    const AiControlDsp::Controls denseSettings = ai.controls();
    EXPECT_GT(denseSettings.mix, 80.0f);
    EXPECT_GT(denseSettings.contour, 70.0f);
    std::vector<AiControlDsp::Controls> seen;
    feed(ai, fs, 14.0, drums(fs), 480, [&](std::size_t) { seen.push_back(ai.controls()); });
    // One entry covers 10 ms. At 0.5 per entry, a mix falling from about 90 to 30 needs at least
    // 120 entries, or 1.2 s, so the 14 s of drums leave ample time to arrive.
    for (std::size_t k = 1; k < seen.size(); ++k) {
        ASSERT_LE(std::fabs(seen[k].mix - seen[k - 1].mix), 0.5f) << k;
        ASSERT_LE(std::fabs(seen[k].hardness - seen[k - 1].hardness), 0.5f) << k;
        ASSERT_LE(std::fabs(seen[k].contour - seen[k - 1].contour), 0.5f) << k;
        ASSERT_LE(std::fabs(seen[k].releaseMs - seen[k - 1].releaseMs), 2.0f) << k;
    }
    const AiControlDsp::Controls drumSettings = ai.controls();
    // 19 dB and a share of 0 are the measures the drums have in the first test. This ties the
    // running controls to the static mapping.
    expectControls(drumSettings, AiControlDsp::map(19.0f, 0.0f), 4.0f, "drums");
    // Digital silence: everything holds.
    feed(ai, fs, 5.0, [](std::size_t) { return 0.0f; });
    // Silence has neither a crest nor a low share, so the last valid measures have to stay. The
    // tight tolerance rules out even a slow drift over the five seconds.
    expectControls(ai.controls(), drumSettings, 1e-4f, "silence");
}

TEST(AiControl, NonFiniteSamplesLeaveTheMeasuresFiniteAndProcessingAllocatesNothing) {
    const double fs = 48000.0;
    AiControlDsp ai, reference;
    for (AiControlDsp* a : {&ai, &reference}) {
        a->prepare(fs);
        a->setEnabled(true);
    }
    const Generator clean = sine(fs, 200.0, 0.5);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // One sample in 1000 is replaced, cycling through the three values: index 7 is NaN, 1007 is
    // plus infinity and 2007 minus infinity.
    const Generator dirty = [&](std::size_t i) { return i % 1000 == 7 ? bad[(i / 1000) % 3] : clean(i); };
    const std::size_t n = static_cast<std::size_t>(fs * 6.0);
    Channel x(n);
    // The signal is computed before counting starts, so that only calls to the processor fall
    // within the counted scope.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = dirty(i);
    {
        tavrix::test::ScopedAllocationCount count;
        for (std::size_t at = 0; at < n; at += 256) {
            ai.setUserControls(static_cast<float>(at % 1000), 50.0f, std::numeric_limits<float>::quiet_NaN(), 10.0f);
            // AI is on in even seconds and off in odd ones. The last second is therefore off, and
            // the controls checked at the end come from the user's side, where the hardness was
            // set to NaN.
            ai.setEnabled((at / 48000) % 2 == 0);
            ai.process(x.data() + at, x.data() + at, static_cast<int>(std::min<std::size_t>(256, n - at)));
        }
        EXPECT_EQ(count.count(), 0);
    }
    // The reference hears the same tone without the bad samples and in the same block size.
    // Feeding it allocates a buffer, so it stays outside the counted scope.
    feed(reference, fs, 6.0, clean, 256);
    for (float v : {ai.crestDb(), ai.lowShare(), ai.controls().mix, ai.controls().hardness, ai.controls().contour,
                    ai.controls().releaseMs})
        EXPECT_TRUE(std::isfinite(v));
    // With a thousandth of the samples unusable the measures may differ slightly from the
    // reference, but one infinity reaching the peak or the mean would put them far outside these
    // limits.
    EXPECT_NEAR(ai.crestDb(), reference.crestDb(), 0.2f);
    EXPECT_NEAR(ai.lowShare(), reference.lowShare(), 0.01f);
}
