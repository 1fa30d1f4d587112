// The "OM PDR" module in a recording host: both release modes against the smoother alone,
// the unused attack input, and allocation.
#include "modules/loudness/OmPdr.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using tavrix::test::SdkTestHost;

namespace {

// Runs OM_PDR in a host that feeds it timed pin changes and audio, then compares the recorded gain
// with PdrSmootherDsp run directly or with a closed formula. Pins are set and audio connected
// before a run, and the output is read after it. Times count samples from the host's start and
// carry on across runs. The enumerators are the pin indices given to the host, so their order must
// match the module's pins.
enum Pin { autoRelease, attack, releaseMs, gainIn, gainOut };

// Gains with reductions of different depth and length.
std::vector<float> gains(int n) {
    std::vector<float> g(static_cast<size_t>(n));
    // The first 900 of every 3000 samples are reduced, alternately to 0.3 and 0.8: i = 100 gives
    // 0.3, i = 3100 gives 0.8 and i = 4000 gives 1.
    for (int i = 0; i < n; ++i)
        g[static_cast<size_t>(i)] =
            (i % 3000) < 900 ? 0.3f + 0.5f * static_cast<float>((i / 3000) % 2) : 1.0f;
    return g;
}

std::vector<float> runModule(bool automatic, float release, const std::vector<float>& in,
                             bool attackTraffic) {
    SdkTestHost host(48000.0f, 256);
    host.create<OM_PDR>();
    host.setPin(0, autoRelease, automatic);
    host.setPin(0, releaseMs, release);
    host.setPin(0, attack, 5.0f);
    if (attackTraffic) {
        // For 20000 samples this makes 12 changes, starting with 33 at sample 333 and 10 at sample
        // 2110.
        for (int64_t t = 333; t < static_cast<int64_t>(in.size()); t += 1777)
            host.setPin(t, attack, static_cast<float>(t % 50));
    }
    host.connectAudioIn(gainIn, in);
    host.run(static_cast<int64_t>(in.size()));
    return host.audioOut(gainOut);
}

} // namespace

// The comparison is exact, with no tolerance. The reference takes the input in one call, so the
// module must carry its state across the whole run.
TEST(GainSmootherModule, BothModesMatchTheSmootherAlone) {
    const std::vector<float> in = gains(20000);
    for (bool automatic : {true, false}) {
        PdrSmootherDsp alone;
        alone.prepare(48000.0);
        std::vector<float> expect(in.size());
        if (automatic) {
            alone.setAutoRelease();
            alone.processAuto(in.data(), expect.data(), static_cast<int>(in.size()));
        } else {
            alone.setFixedRelease(0.4f);
            alone.processFixed(in.data(), expect.data(), static_cast<int>(in.size()));
        }
        // Attack changes nothing, however often it changes.
        for (bool attackTraffic : {false, true})
            EXPECT_EQ(runModule(automatic, 0.4f, in, attackTraffic), expect) << automatic << attackTraffic;
    }
}

TEST(GainSmootherModule, FixedReleaseStepResponse) {
    SdkTestHost host(48000.0f, 64);
    auto& module = host.create<OM_PDR>();
    host.setPin(0, autoRelease, false);
    host.setPin(0, releaseMs, 0.4f);
    std::vector<float> in(400, 1.0f);
    std::fill(in.begin() + 100, in.begin() + 200, 0.5f);
    host.connectAudioIn(gainIn, in);
    host.run(400);
    // 0.4 ms at 48 kHz is 19.2 samples, and 0.8869858 to the power 19.2 is about 0.1: the
    // remaining reduction shrinks to a tenth in that time.
    EXPECT_NEAR(module.smoother().releaseCoefficient(), 0.8869858, 1e-7);
    const auto& out = host.audioOut(gainOut);
    ASSERT_EQ(out.size(), 400u);
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_EQ(out[100], 0.5f);
    // The gain drops at once but recovers gradually. Sample 200 is the first release step: n = 1
    // gives 1 - 0.5 * 0.8869858, about 0.5565.
    for (int n = 1; n < 200; ++n)
        ASSERT_NEAR(out[static_cast<size_t>(199 + n)], 1.0 - 0.5 * std::pow(0.8869858, n), 2e-6) << n;

    // Switching to automatic release at a time stamp takes effect from there on.
    host.setPin(400, autoRelease, true);
    host.run(64);
    EXPECT_TRUE(module.smoother().isAutoRelease());
    EXPECT_TRUE(host.sleepRequests().empty());
}

TEST(GainSmootherModule, ProcessingAllocatesNothing) {
    SdkTestHost host(44100.0f, 441);
    host.create<OM_PDR>();
    host.setPin(0, autoRelease, true);
    host.connectAudioIn(gainIn, gains(44100));
    // This first stretch runs before counting starts, so allocations made while starting up are
    // left out.
    host.run(441);
    host.setCountAllocations(true);
    for (int64_t t = 1000; t < 44100; t += 5000) {
        host.setPin(t, autoRelease, t % 10000 == 0);
        host.setPin(t + 1, releaseMs, 3.0f);
    }
    host.run(44100 - 441, 100);
    EXPECT_EQ(host.allocationsDuringProcess(), 0);
}
