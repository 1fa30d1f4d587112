// The processor the framework's plug-in clients create. A file of its own, so that a program
// linking the plug-in's shared code may bring its own (a test plug-in does).
#include "plugin/juce/TavrixProcessor.h"

// The clients call this with their wrapper type already set; the processor makes its
// controller for its own state manager.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new TavrixProcessor();
}
