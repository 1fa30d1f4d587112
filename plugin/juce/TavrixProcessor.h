// The product's processor: the bridge processor with the product's editor. The framework's
// plug-in clients (VST3, VST2) create it through createPluginFilter, with their wrapper type
// announced for the time of the construction.
//
// Threads as for KV2JUCE_Processor.
#pragma once

#include "plugin/juce/KV2JUCE_Processor.h"

class TavrixProcessor : public KV2JUCE_Processor {
public:
    TavrixProcessor();
    explicit TavrixProcessor(std::unique_ptr<IPluginRuntime> runtime);
    // The engine's background work ends before anything of the processor goes.
    ~TavrixProcessor() override;

    // The same steps as the bridge's.
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    // The product's editor window (the framework owns it). Defined with the deliverables,
    // which may see the editor: the processor's own layer may not.
    juce::AudioProcessorEditor* createEditor() override;
    // The product's own "Bypass" is the host's bypass switch, so the format wrappers add no
    // bypass of their own and never call processBlockBypassed: the patch bypasses (the input
    // delayed by the latency) and crossfades itself.
    juce::AudioProcessorParameter* getBypassParameter() const override;
};

// The lock-free queues inside the state manager want their cache lines to themselves.
static_assert(alignof(TavrixProcessor) >= 64, "processors are allocated 64-byte aligned");
