// Shared set-up of the tests that run stock modules inside the engine: the process-wide
// registry with the built-in units, the graph loading units and the stock modules behind the
// engine's SDK module host, their pins from the module database.
#pragma once

#include "engine/graph/PatchLoader.h"
#include "engine/hosting/ug_plugin3.h"
#include "modules/stock/StockModules.h"
#include "tests/engine/EngineTestSupport.h"

#include <mutex>

namespace enginetest {

inline void registerHostedStockModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        ModuleFactory& registry = ModuleFactory::instance();
        addBuiltInUnitGenerators(registry);
        addGraphLoadingUnits(registry);
        addStockModules();
        installSdkModuleHosting();
        registry.loadModuleDatabase(); // the pins (and the converters' pins) come from the database
    });
}

// The SDK module an engine unit hosts, if it is one of type Module.
template <class Module> Module* moduleOf(ug_base* unit) {
    auto* host = dynamic_cast<ug_plugin3Base*>(unit);
    return host ? dynamic_cast<Module*>(host->getModule()) : nullptr;
}

} // namespace enginetest
