// Registration of the product's loudness and dynamics modules with the module registry: one
// audio-side factory per module type id. Their pins come from the module database where it
// describes the id.
//
// Threads: runs once, on whichever thread first starts the module types (never the audio
// thread), before the registry is first looked up.
#pragma once

class ModuleFactory;

// Files every loudness module's factory (sub-type 0) with the process-wide registry. Meant to
// run once, as one of the registry's registration functions (plugin/bridge/ModuleRegistrations.h).
void registerLoudnessModules();
// The same registrations into a given registry; answers how many factories were newly filed
// (an id that already has an audio-side factory keeps it).
int registerLoudnessModulesIn(ModuleFactory& registry);
