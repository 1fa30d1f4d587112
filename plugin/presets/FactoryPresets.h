// The factory presets: the one table that the eighteen embedded preset files in resources/
// are generated from and checked against (a test compares them byte for byte). Each preset
// starts from the defaults of the thirteen public parameters (plugin/controller/ParameterHandles.h) and
// sets the few values that make it what its name says.
//
// Plain constants and pure functions; any thread may read the table, the functions allocate
// and belong to the message thread and tools.
#pragma once

#include "engine/patch/DawPreset.h"
#include "plugin/controller/ParameterHandles.h"

#include <array>
#include <cstdint>
#include <string>

// "pluginId" of the embedded files: the plug-in id of the factory document, 1450717233.
inline constexpr std::uint32_t factoryPresetPluginId = 0x56783031;

struct FactoryPresetValue {
    int32_t handle = 0; // 0 ends the list
    double value = 0.0;
};

struct FactoryPresetDefinition {
    const char* name;                         // also the file name, with ".xmlpreset"
    std::array<FactoryPresetValue, 4> values; // values that differ from the parameters' defaults
};

// Mix ("CLIP <--> LIMIT"): 0 clips only, 100 limits only.
inline constexpr double clipperMix = 0.0;
inline constexpr double limiterMix = 100.0;

// In file-name order, as the resource table lists them.
inline constexpr std::array<FactoryPresetDefinition, 18> factoryPresetDefinitions{{
    {"AI Mastering Maximizer", {{{aiHandle, 1}}}},
    {"Contoured Clipper TP", {{{clipLimitHandle, clipperMix}, {contourHandle, 60}, {truePeakHandle, 1}}}},
    {"Contoured Clipper", {{{clipLimitHandle, clipperMix}, {contourHandle, 60}}}},
    {"Fast Limiter TP", {{{clipLimitHandle, limiterMix}, {releaseHandle, 5}, {truePeakHandle, 1}}}},
    {"Fast Limiter", {{{clipLimitHandle, limiterMix}, {releaseHandle, 5}}}},
    {"Fifty Fifty", {{{clipLimitHandle, 50}}}},
    {"Full Reset", {}},
    {"Hard Clipper TP", {{{clipLimitHandle, clipperMix}, {hardnessHandle, 100}, {truePeakHandle, 1}}}},
    {"Hard Clipper", {{{clipLimitHandle, clipperMix}, {hardnessHandle, 100}}}},
    {"Medium Clipper TP", {{{clipLimitHandle, clipperMix}, {hardnessHandle, 50}, {truePeakHandle, 1}}}},
    {"Medium Clipper", {{{clipLimitHandle, clipperMix}, {hardnessHandle, 50}}}},
    {"Medium Limiter TP", {{{clipLimitHandle, limiterMix}, {releaseHandle, 50}, {truePeakHandle, 1}}}},
    {"Medium Limiter", {{{clipLimitHandle, limiterMix}, {releaseHandle, 50}}}},
    {"Slow Limiter TP", {{{clipLimitHandle, limiterMix}, {releaseHandle, 250}, {truePeakHandle, 1}}}},
    {"Slow Limiter", {{{clipLimitHandle, limiterMix}, {releaseHandle, 250}}}},
    {"Smart Dither", {{{adcHandle, 1}}}},
    {"Soft Clipper TP", {{{clipLimitHandle, clipperMix}, {hardnessHandle, 0}, {truePeakHandle, 1}}}},
    {"Soft Clipper", {{{clipLimitHandle, clipperMix}, {hardnessHandle, 0}}}},
}};

// The definition's value for a public parameter: its own, else the parameter's default.
double factoryPresetValue(const FactoryPresetDefinition& definition, int32_t handle);

// The preset: the definition's name and one state per public parameter, typed as the
// parameters table says; the hash is computed.
DawPreset makeFactoryPreset(const FactoryPresetDefinition& definition);

// The preset file's text, exactly as embedded: the preset XML of makeFactoryPreset with
// factoryPresetPluginId and no version.
std::string factoryPresetText(const FactoryPresetDefinition& definition);

// The definition's name followed by ".xmlpreset".
std::string factoryPresetFileName(const FactoryPresetDefinition& definition);
