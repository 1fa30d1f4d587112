// Registration of the engine's own module descriptions that no unit's code registers: the GUI
// side of "Container" (its audio side, and the host input and output modules and the latency
// adjusters, are registered with the graph loader, engine/graph/PatchLoader.h) and the descriptions
// of the helper modules that the engine inserts into a graph by id ("KV Voice Mute",
// "KV Poly to MonoA", "KV LatencyAdjust", "KV DAW Sample Rate", ...), whose factories come
// with the modules themselves. The built-in unit generators of engine/ugens register through
// their own function (engine/ugens/BuiltInUnitGenerators.h).
//
// Threads: runs once, on whichever thread first starts the module types (never the audio
// thread), before the registry is first looked up.
#pragma once

// Files those descriptions with the process-wide registry; a description that another
// registration already filed under the same id is completed, not replaced. Meant to run
// once, as one of the registry's registration functions (plugin/bridge/ModuleRegistrations.h adds
// it).
void registerEngineModules();
