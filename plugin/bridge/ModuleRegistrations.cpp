#include "plugin/bridge/ModuleRegistrations.h"

#include "engine/containers/ContainerUnits.h"
#include "engine/master/EngineRegistration.h"
#include "engine/graph/PatchLoader.h"
#include "engine/hosting/ug_plugin3.h"
#include "engine/ugens/BuiltInUnitGenerators.h"
#include "modules/loudness/LoudnessRegistration.h"
#include "modules/stock/StockModules.h"
#include "sdk/ModuleFactory.h"

#include <mutex>
#include <span>

namespace {

std::span<const ModuleRegistrationFunction> moduleRegistrationFunctions() {
    // Inside the function: the table exists on first use, whatever else is initialised.
    static constexpr ModuleRegistrationFunction functions[] = {
        &registerBuiltInUnitGenerators, // also installs the engine's unit-generator operations
        &installSdkModuleHosting,       // SDK module descriptions make their units through it
        &registerGraphLoadingUnits,     // before the container's GUI side: it files "Container" only when new
        &registerEngineModules,         // the container's GUI side, helper module descriptions
        &registerContainerUnits,        // patch automator and output, parameter setters and watcher
        &registerStockModules,          // the stock module library
        &registerLoudnessModules,       // the product's own modules, last
    };
    return functions;
}

} // namespace

void addModuleRegistrations() {
    ModuleFactory& registry = ModuleFactory::instance();
    for (ModuleRegistrationFunction function : moduleRegistrationFunctions())
        registry.addRegistrationFunction(function);
}

void registerAllModules() {
    static std::once_flag added;
    std::call_once(added, addModuleRegistrations);
    ModuleFactory::instance().ensureModulesRegistered();
}
