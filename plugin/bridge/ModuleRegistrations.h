// Start-up registration of every module type the plug-in can build: one registration
// function per library, added to the process-wide module registry in a fixed order (the
// engine's built-in unit generators, its SDK module hosting and own modules, the stock
// modules, then the product's loudness modules last) and run once before the registry is
// first used. Nothing here runs from a static initialiser, so the result does not depend on
// initialisation order and no registration is lost when the libraries are linked statically.
//
// Threads: any thread except the audio thread (registration allocates); any number of
// threads may call at once, and each registration function still runs exactly once.
#pragma once

// Adds every library's registration function to the process-wide registry, in order. Cheap;
// adding again does nothing. The registry runs them at its next ensureModulesRegistered
// (loadModuleDatabase runs it first).
void addModuleRegistrations();
// Adds them (once) and runs every registration that has not run yet. Call before the first
// lookup in the registry; returns once every module type is registered.
void registerAllModules();
