// The framework's parameter objects for the public parameters: their value-text attributes
// chosen by parameter handle, and their creation from the framework-free descriptions of
// plugin/bridge/HostParameterTable.h.
//
// Thread that constructs the processor; the value-text functions run on whatever thread the
// host asks for a text (never the audio thread).
#pragma once

#include "plugin/bridge/HostParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

// The attributes a float host parameter gets, by parameter handle.
using ParameterAttributeFunction = std::function<juce::AudioParameterFloatAttributes(std::int32_t handle)>;

// The product's attribute function: only a value-to-text function, chosen by handle.
juce::AudioParameterFloatAttributes customizeParameter(std::int32_t handle);
// The attribute function of a processor that is given none (formatDefaultParameterValue).
juce::AudioParameterFloatAttributes defaultParameterAttributes(std::int32_t handle);

// The framework parameter for one description; float parameters take their attributes from
// the function.
std::unique_ptr<juce::RangedAudioParameter> createHostParameter(const HostParameterInfo& info,
                                                                const ParameterAttributeFunction& attributes);
