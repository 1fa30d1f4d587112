// The stock module library: modules written against the module SDK (sdk/MpBase.h) that the
// engine creates by type id, for the patch or on its own account. It holds the
// type converters that the engine inserts between pins of different data types ("KV <Source>
// To<Target>"), the converters between control values and audio, the smoothing float-to-audio
// converter and the blob and text helpers that go with them; also the patch memories (the
// audio ends of patch parameters), switches, waveshapers and utility modules (slider,
// inverter, unit converters, silence gate, look-ahead, BPM tempo, a preference-backed text).
//
// Threads: registration runs once, on whichever thread first loads the module types (never
// the audio thread). Modules are constructed, opened and destroyed on the thread that builds
// the graph; their processing (process, onSetPins, sub-process routines) runs on the audio
// thread only and takes no lock. The one controller-side part ("KV UserSettingText",
// sub-type 4) runs on the message thread.
#pragma once

class ModuleFactory;

// Registers the stock modules' factories (sub-type 0) under their type ids with the
// process-wide registry. Run once, through addStockModules; never on the audio thread.
void registerStockModules();
// The same registrations into a given registry (the process uses registerStockModules).
void registerStockModulesIn(ModuleFactory& registry);
// Adds registerStockModules to the process-wide registry's registration functions, so that
// it runs (once) before the registry's first lookup. Adding it again does nothing.
void addStockModules();
