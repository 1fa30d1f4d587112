// A test plug-in built from the product's shared code: the product's processor over an engine
// runtime whose engine is the runtime tests' pass-through patch, rebuilt in the background
// whenever the host moves a parameter (every host parameter drives the patch's structural
// polyphony control). The engine that prepare builds has no latency; each background
// rebuild reports another: 16 samples, then 24, 0, 8, 16 ...
// Hosted tests load it as VST3 and VST2 to see a latency changed by a background rebuild
// reach the host.
#include "engine/runtime/SynthRuntime.h"
#include "plugin/juce/TavrixProcessor.h"
#include "tests/engine/SynthRuntimeTestSupport.h"

#include <memory>

namespace {

class RebuildOnParameterRuntime final : public IPluginRuntime {
public:
    RebuildOnParameterRuntime() { runtime_.setMasterBuilder(builder_.builder()); }

    void setMessageQueues(IProcessorMessageQues* queues) override { runtime_.setMessageQueues(queues); }
    void setStartedCallback(std::function<void()> callback) override {
        runtime_.setStartedCallback(std::move(callback));
    }
    std::int32_t prepare(IShellServices* services, double sampleRate, std::int32_t blockSize,
                         bool realTime) override {
        const std::int32_t previous = runtime_.prepare(services, sampleRate, blockSize, realTime);
        builder_.latencyStep = 8; // build n reports 8 x (n % 4) samples
        return previous;
    }
    std::int32_t getLatency() override { return runtime_.getLatency(); }
    void queuePreset(const PresetPtr&) override {} // the product's presets mean nothing to this patch
    void shutDown() override { runtime_.shutDown(); }
    int printPendingWarnings() override { return runtime_.printPendingWarnings(); }
    void setTimeInfo(const EngineTimeInfo& info) override { runtime_.setTimeInfo(info); }
    void sendMidiFromHost(std::int32_t offset, const std::uint8_t* bytes, std::int32_t size) override {
        runtime_.sendMidiFromHost(offset, bytes, size);
    }
    void setHostParameter(std::int32_t offset, std::int32_t, float normalised, std::int32_t field) override {
        runtime_.setHostParameter(offset, runtimetest::kPolyphonyHandle, normalised, field);
    }
    void process(std::int32_t count, const float* const* inputs, float* const* outputs, std::int32_t inputCount,
                 std::int32_t outputCount, std::uint64_t inputSilence, std::uint64_t& outputSilence) override {
        runtime_.process(count, inputs, outputs, inputCount, outputCount, inputSilence, outputSilence);
    }

private:
    runtimetest::PassThroughBuilder builder_; // outlives the runtime that builds with it
    SynthRuntime runtime_;
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new TavrixProcessor(std::make_unique<RebuildOnParameterRuntime>());
}
