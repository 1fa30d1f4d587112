// The plug-in processor with the engine runtime running an oversampled patch: the latency
// the processor reports to the host equals the delay an impulse takes through it, at the
// usual host rates.
#include "engine/runtime/SynthRuntime.h"
#include "plugin/juce/TavrixProcessor.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/support/TestEnv.h"
#include "tests/deliverables/support/ProcessorTestEnvironment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {
// The value goes in as text under a single patch entry: parameter(900, 23, 2) gives Handle 900,
// HostControl 23 and the one patch value 2.
std::string parameter(int handle, int hostControl, int value) {
    return "<Parameter DataType=\"24\" Handle=\"" + std::to_string(handle) + "\" HostControl=\"" +
           std::to_string(hostControl) + "\" Module=\"2\"><patch-list><s>" + std::to_string(value) +
           "</s></patch-list></Parameter>";
}

std::string oversampledPatch(int requested, int setting) {
    using namespace enginetest;
    // Module 3 is wired to module 4 and back, and to module 5 and back, so each channel has an
    // adder of its own in its path.
    return document(stereoPatch(parameter(900, 23, requested) + parameter(901, 24, setting),
                                module("Float Adder2", 4) + module("Float Adder2", 5),
                                line(3, 0, 4, 1) + line(4, 0, 3, 2) + line(3, 1, 5, 1) + line(5, 0, 3, 3)));
}
} // namespace

TEST(ProcessorOversampledLatency, HostIsToldTheDelayOfTheOversampler) {
    // Latency is in host samples: setting 7 expects 14 and setting 11 expects 22, with the rate
    // factor making no difference.
    const struct {
        double rate;
        int requested, setting, latency;
    } cases[] = {{44100.0, 2, 7, 14}, {48000.0, 2, 7, 14}, {96000.0, 4, 7, 14}, {48000.0, 2, 11, 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, rate " << c.requested << ", filter " << c.setting);
        auto runtime = std::make_unique<SynthRuntime>();
        // The patch is set first because the move below leaves this pointer empty.
        runtime->setPatchDocument(oversampledPatch(c.requested, c.setting));
        TavrixProcessor processor(std::move(runtime));
        processor.prepareToPlay(c.rate, 256);
        EXPECT_EQ(processor.getLatencySamples(), c.latency);

        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        std::vector<float> heard;
        for (int block = 0; block < 6; ++block) {
            // processBlock works in place, so without clearing, the last output would be fed back
            // in as input.
            buffer.clear();
            if (block == 1)
                buffer.setSample(0, 20, 1.0f); // at sample 276
            processor.processBlock(buffer, midi);
            for (int i = 0; i < 256; ++i)
                heard.push_back(buffer.getSample(0, i));
        }
        // The strict comparison keeps the earliest of equal peaks. Silent output leaves peak at 0,
        // giving -276 below, which fails the check.
        size_t peak = 0;
        for (size_t i = 1; i < heard.size(); ++i)
            if (std::abs(heard[i]) > std::abs(heard[peak]))
                peak = i;
        // With a latency of 14 the peak must sit at sample 290 of the 1536 collected.
        EXPECT_EQ(static_cast<int>(peak) - 276, c.latency);
        processor.releaseResources();
    }
}
