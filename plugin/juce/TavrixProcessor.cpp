/*
 * Builds the bridge processor with the product's parameter customisation and a runtime that may be
 * null, and shuts the engine down in its own destructor, while the base class is still whole.
 */
#include "plugin/juce/TavrixProcessor.h"

#include "plugin/controller/ParameterHandles.h"

TavrixProcessor::TavrixProcessor() : TavrixProcessor(nullptr) {}

TavrixProcessor::TavrixProcessor(std::unique_ptr<IPluginRuntime> runtime)
    : KV2JUCE_Processor(nullptr, &customizeParameter, std::move(runtime)) {}

TavrixProcessor::~TavrixProcessor() {
    shutDownEngine();
}

void TavrixProcessor::prepareToPlay(double sampleRate, int maximumBlockSize) {
    KV2JUCE_Processor::prepareToPlay(sampleRate, maximumBlockSize);
}

juce::AudioProcessorParameter* TavrixProcessor::getBypassParameter() const {
    return getHostParameterForHandle(bypassHandle);
}
