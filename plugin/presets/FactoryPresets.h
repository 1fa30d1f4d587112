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
    std::array<FactoryPresetValue, 5> values; // values that differ from the parameters' defaults
};

// Mix ("CLIP <--> LIMIT"): 0 clips only, 100 limits only.
inline constexpr double clipperMix = 0.0;
inline constexpr double limiterMix = 100.0;

// Ceilings: a true-peak-limited master keeps 1 dB under full scale, room for the encoders of
// lossy formats; sample-peak presets keep the usual 0.3 dB.
inline constexpr double truePeakCeiling = -1.0;
inline constexpr double samplePeakCeiling = -0.3;

// The table with one row per preset family; "TP" variants add TPL on and the true-peak
// ceiling to their family's values. Drives ("LOUDNESS", dB) are where a mastering engineer
// would start: less for the hard clipper, whose edge is audible first, more for soft knees,
// contour (the bass no longer drives the clipper), slow releases and the automatic mode.
// clang-format off
#define TAVRIX_FACTORY_PRESET_FAMILY(name, tpName, ...)                                           \
    {tpName, {{__VA_ARGS__, {ceilingHandle, truePeakCeiling}, {truePeakHandle, 1}}}},               \
    {name, {{__VA_ARGS__, {ceilingHandle, samplePeakCeiling}}}}
// clang-format on

// In file-name order, as the resource table lists them.
inline constexpr std::array<FactoryPresetDefinition, 18> factoryPresetDefinitions{{
    {"AI Mastering Maximizer", {{{aiHandle, 1}, {loudnessHandle, 6}, {ceilingHandle, samplePeakCeiling}}}},
    TAVRIX_FACTORY_PRESET_FAMILY("Contoured Clipper", "Contoured Clipper TP", {clipLimitHandle, clipperMix},
                                 {contourHandle, 60}, {loudnessHandle, 5}),
    TAVRIX_FACTORY_PRESET_FAMILY("Fast Limiter", "Fast Limiter TP", {clipLimitHandle, limiterMix},
                                 {releaseHandle, 5}, {loudnessHandle, 4}),
    {"Fifty Fifty", {{{clipLimitHandle, 50}, {loudnessHandle, 5}, {ceilingHandle, samplePeakCeiling}}}},
    {"Full Reset", {}},
    TAVRIX_FACTORY_PRESET_FAMILY("Hard Clipper", "Hard Clipper TP", {clipLimitHandle, clipperMix},
                                 {hardnessHandle, 100}, {loudnessHandle, 3}),
    TAVRIX_FACTORY_PRESET_FAMILY("Medium Clipper", "Medium Clipper TP", {clipLimitHandle, clipperMix},
                                 {hardnessHandle, 50}, {loudnessHandle, 4}),
    TAVRIX_FACTORY_PRESET_FAMILY("Medium Limiter", "Medium Limiter TP", {clipLimitHandle, limiterMix},
                                 {releaseHandle, 50}, {loudnessHandle, 5}),
    TAVRIX_FACTORY_PRESET_FAMILY("Slow Limiter", "Slow Limiter TP", {clipLimitHandle, limiterMix},
                                 {releaseHandle, 250}, {loudnessHandle, 6}),
    {"Smart Dither", {{{adcHandle, 1}}}},
    TAVRIX_FACTORY_PRESET_FAMILY("Soft Clipper", "Soft Clipper TP", {clipLimitHandle, clipperMix},
                                 {hardnessHandle, 0}, {loudnessHandle, 5}),
}};

#undef TAVRIX_FACTORY_PRESET_FAMILY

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
