// Registration of the units a container inserts to connect its graph to patch parameters,
// host controls, MIDI and the host transport: "KV Patch Automator", "MIDI Automator Output",
// the legacy "MIDI Automator", "KV Patch Parameter Setter", "KV Patch Parameter Watcher" and
// "KV Voice Host Control Fanout".
//
// Threads: runs once, on whichever thread first starts the module types (never the audio
// thread), before the registry is first looked up.
#pragma once

class ModuleFactory;

// Files the units with the process-wide registry (ids already taken keep their first
// registration). Meant to run once, through addContainerUnits.
void registerContainerUnits();
// Adds registerContainerUnits to the registry's registration functions.
void addContainerUnits(ModuleFactory& registry);
