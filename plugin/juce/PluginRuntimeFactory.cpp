// The runtime every processor gets: the engine runtime.
#include "engine/SynthRuntime.h"
#include "plugin/juce/PluginRuntime.h"

std::unique_ptr<IPluginRuntime> createPluginRuntime() {
    return std::make_unique<SynthRuntime>();
}
