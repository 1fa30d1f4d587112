// The "KV PeakMeterHold" module in a recording host: slots, the held value on "Peak Out",
// sending only changes, and sleeping once the input has been static for a hold time.
#include "modules/loudness/PeakMeterHold.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <vector>

using tavrix::test::SdkTestHost;

namespace {
enum Pin { timeSeconds, in, peakOut };
}

TEST(PeakMeterHoldModule, HoldsAPeakForTheHoldTime) {
    SdkTestHost host(48000.0f, 480);
    auto& module = host.create<PeakMeterHold>();
    host.setPin(0, timeSeconds, 2.0f);
    std::vector<float> signal(48000 * 4, 0.1f);
    signal[48000] = 0.5f;
    host.connectAudioIn(in, signal);
    host.run(48000 * 4);
    EXPECT_EQ(module.hold().slots(), 200);
    EXPECT_EQ(module.hold().slotLength(), 480);

    const auto values = host.outputValues<float>(peakOut);
    // Graph start sends 0; the first slot closes at once with max(first sample, 0) = 0.1.
    ASSERT_GE(values.size(), 4u);
    EXPECT_EQ(values[0].second, 0.0f);
    EXPECT_FLOAT_EQ(values[1].second, 1.0f);
    EXPECT_EQ(values[1].first, 0);
    // The peak shows as 5 for two seconds of slots, then falls back to the level around it.
    EXPECT_FLOAT_EQ(values[2].second, 5.0f);
    EXPECT_GE(values[2].first, 48000);
    EXPECT_LE(values[2].first, 48000 + 480);
    EXPECT_FLOAT_EQ(values[3].second, 1.0f);
    EXPECT_NEAR(static_cast<double>(values[3].first - values[2].first), 96000.0, 480.0);
    // Only changes are sent.
    EXPECT_EQ(values.size(), 4u);
}

TEST(PeakMeterHoldModule, SleepsOnceTheInputWasStaticForAHoldTime) {
    SdkTestHost host(48000.0f, 480);
    host.create<PeakMeterHold>();
    host.setPin(0, timeSeconds, 0.1f); // 10 slots
    host.connectAudioIn(in, std::vector<float>(48000 * 2, 0.2f), false);
    host.run(48000);
    ASSERT_EQ(host.sleepRequests().size(), 1u);
    // One slot closes per block. The 12th (ring length + 2) closes in the block at 110 ms and
    // allows sleeping; the next block renders the last sample of the count-down that the
    // static input left and sleeps at its end.
    EXPECT_EQ(host.sleepRequests()[0], 13 * 480);

    // A streaming start wakes it up and keeps it awake while the input streams.
    host.setStreaming(host.now(), in, true);
    host.run(48000);
    EXPECT_EQ(host.sleepRequests().size(), 1u);
    EXPECT_FALSE(host.isAsleep());
}

TEST(PeakMeterHoldModule, ShortTimesKeepOneSlotAndNothingAllocates) {
    SdkTestHost host(48000.0f, 256);
    auto& module = host.create<PeakMeterHold>();
    host.setPin(0, timeSeconds, 0.004f);
    host.connectAudioIn(in, std::vector<float>(48000, 0.3f));
    host.run(256);
    EXPECT_EQ(module.hold().slots(), 1);
    host.setCountAllocations(true);
    for (int64_t t = 1000; t < 48000; t += 6000)
        host.setPin(t, timeSeconds, static_cast<float>(t) / 1000.0f);
    host.run(48000 - 256, 100);
    EXPECT_EQ(host.allocationsDuringProcess(), 0);
    EXPECT_FLOAT_EQ(host.lastOutput<float>(peakOut), 3.0f);
}
