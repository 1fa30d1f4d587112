// The runtime every processor gets: the engine runtime.
#include "engine/SynthRuntime.h"
#include "engine/PluginRuntime.h"

std::unique_ptr<IPluginRuntime> createPluginRuntime() {
    return std::make_unique<SynthRuntime>();
}
