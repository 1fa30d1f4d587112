// The module database: the embedded module XML document "database.kv.xml" that gives the
// pins and parameters of the SDK modules the product's patch uses (their code registers only
// an id and a factory). The registry reads it once per process through
// ModuleFactory::loadModuleDatabase, on the first engine prepare or controller start; never
// on the audio thread.
#pragma once

#include "sdk/ModuleFactory.h"

#include <string_view>

// The name of the embedded database document.
inline constexpr const char* moduleDatabaseResourceName = "database.kv.xml";

// Files a module database document into a registry: the PluginList of its root `Document`
// (or the `Document` itself when it has none) goes to ModuleFactory::registerPluginList.
// A document that does not parse, or has no `Document` root, files nothing and reports
// nothing; parsed (when given) tells which happened.
PluginListResult fileModuleDatabase(ModuleFactory& factory, std::string_view document,
                                    bool* parsed = nullptr);
