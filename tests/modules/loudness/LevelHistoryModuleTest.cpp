// The "VX SignalPeakScroller" module in a recording host: inputs made from its description,
// blob sizes, timing and contents, and allocation.
#include "modules/loudness/TavrixGraph.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using tavrix::test::SdkPinDescription;
using tavrix::test::SdkTestHost;

namespace {

std::vector<SdkPinDescription> description(int audioInputs) {
    std::vector<SdkPinDescription> pins = {{MP_OUT, DT_BLOB}};
    for (int i = 0; i < audioInputs; ++i)
        pins.push_back({MP_IN, DT_AUDIO});
    return pins;
}

std::vector<float> floatsOf(const MpBlob& blob) {
    std::vector<float> v(static_cast<size_t>(blob.size()) / sizeof(float));
    if (!v.empty())
        std::memcpy(v.data(), blob.data(), v.size() * sizeof(float));
    return v;
}

} // namespace

TEST(LevelHistoryModule, OpenNeedsExactlyFourAudioInputs) {
    for (int inputs : {0, 3, 5}) {
        SdkTestHost host(48000.0f, 64);
        auto& graph = host.create<TavrixGraph>();
        host.describePins(description(inputs));
        EXPECT_EQ(host.open(), gmpi::MP_FAIL) << inputs;
        EXPECT_EQ(graph.inputCount(), inputs);
        // A host that runs it anyway gets no history and no fault.
        host.run(48000);
        for (const auto& [time, blob] : host.outputValues<MpBlob>(0))
            EXPECT_EQ(blob.size(), 0);
    }
    SdkTestHost host(48000.0f, 64);
    auto& graph = host.create<TavrixGraph>();
    host.describePins(description(4));
    EXPECT_EQ(host.open(), gmpi::MP_OK);
    EXPECT_EQ(graph.inputCount(), 4);
    EXPECT_NE(graph.getPin(4), nullptr);
}

TEST(LevelHistoryModule, BlobsOfPointsAtTheirSamplePositions) {
    struct Case {
        float rate;
        int floats, every;
    };
    for (const Case c : {Case{48000.0f, 22, 2405}, Case{44100.0f, 22, 2210}, Case{22050.0f, 18, 888}}) {
        SdkTestHost host(c.rate, 512);
        host.create<TavrixGraph>();
        host.describePins(description(4));
        host.connectAudioIn(1, std::vector<float>(100000, -0.5f));
        host.connectAudioIn(2, std::vector<float>(100000, 1.0f));
        host.connectAudioIn(3, std::vector<float>(100000, 0.25f));
        host.connectAudioIn(4, std::vector<float>(100000, 0.75f));
        // Streaming events split the blocks at odd places.
        for (int64_t t = 301; t < 5 * c.every; t += 997)
            host.setStreaming(t, 3, true);
        ASSERT_EQ(host.open(), gmpi::MP_OK);
        host.run(5 * c.every + 10);
        auto blobs = host.outputValues<MpBlob>(0);
        // Graph start sends the pin's first value: an empty blob.
        ASSERT_EQ(blobs.size(), 6u) << c.rate;
        EXPECT_EQ(blobs[0].first, 0);
        EXPECT_EQ(blobs[0].second.size(), 0);
        blobs.erase(blobs.begin());
        for (size_t k = 0; k < blobs.size(); ++k) {
            EXPECT_EQ(blobs[k].first, static_cast<int64_t>((k + 1) * c.every) - 1) << c.rate;
            const auto f = floatsOf(blobs[k].second);
            ASSERT_EQ(f.size(), static_cast<size_t>(c.floats));
            EXPECT_EQ(f[0], static_cast<float>(k));
            EXPECT_EQ(f[1], 4.0f);
            for (size_t p = 2; p < f.size(); p += 4) {
                EXPECT_EQ(f[p], 0.5f);
                EXPECT_EQ(f[p + 1], 1.0f); // a constant-1 gain reads 1 from the first point on
                EXPECT_EQ(f[p + 2], 0.25f);
                EXPECT_EQ(f[p + 3], 0.75f);
            }
        }
        EXPECT_TRUE(host.sleepRequests().empty());
    }
}

TEST(LevelHistoryModule, ProcessingAllocatesNothing) {
    SdkTestHost host(48000.0f, 480);
    host.create<TavrixGraph>();
    host.describePins(description(4));
    for (int pin = 1; pin <= 4; ++pin)
        host.connectAudioIn(pin, std::vector<float>(48000, 0.1f * static_cast<float>(pin)));
    ASSERT_EQ(host.open(), gmpi::MP_OK);
    host.setCountAllocations(true);
    host.run(48000, 160);
    EXPECT_EQ(host.allocationsDuringProcess(), 0);
    EXPECT_EQ(host.outputValues<MpBlob>(0).size(), 1u + 48000u / 2405u);
}
