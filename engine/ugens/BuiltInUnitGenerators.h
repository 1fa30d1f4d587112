// Registration of the built-in unit generators: the stock units that patch documents name by
// type id (each family registers through its own function) and those the engine creates by
// id while it builds a graph (summing points, default setters, container connection points,
// float and audio converters, feedback delays). Registration runs once, before the registry
// is first used, on whichever thread loads the module types; never on the audio thread.
#pragma once

class ModuleFactory;

// Registers the unit generators with the process-wide registry (also installs the engine's
// unit-generator operations there). Meant to run once, through addBuiltInUnitGenerators.
void registerBuiltInUnitGenerators();
// Adds registerBuiltInUnitGenerators to the registry's registration functions.
void addBuiltInUnitGenerators(ModuleFactory& registry);
