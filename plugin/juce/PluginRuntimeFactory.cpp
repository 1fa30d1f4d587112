// The runtime every processor gets: the engine runtime.
#include "engine/runtime/SynthRuntime.h"
#include "engine/runtime/PluginRuntime.h"

std::unique_ptr<IPluginRuntime> createPluginRuntime() {
    return std::make_unique<SynthRuntime>();
}
