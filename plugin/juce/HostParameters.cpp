/*
 * Turns parameter descriptions into JUCE parameter objects. The kind picks the class, and float
 * parameters also receive a function that turns their value into text. That function is chosen by
 * handle in customizeParameter, or is the same for every handle in defaultParameterAttributes.
 */
#include "plugin/juce/HostParameters.h"

namespace {

juce::String toJuceString(const std::string& text) {
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The text function is captured by value, so the attributes stay usable after this call. The
// requested maximum length is ignored and the text is not shortened.
juce::AudioParameterFloatAttributes attributesWithText(ValueTextFunction text) {
    return juce::AudioParameterFloatAttributes().withStringFromValueFunction(
        [text](float value, int /*maximumLength*/) { return toJuceString(text(value)); });
}

} // namespace

juce::AudioParameterFloatAttributes customizeParameter(std::int32_t handle) {
    return attributesWithText(valueTextFunctionForHandle(handle));
}

juce::AudioParameterFloatAttributes defaultParameterAttributes(std::int32_t) {
    return attributesWithText(&formatDefaultParameterValue);
}

std::unique_ptr<juce::RangedAudioParameter>
createHostParameter(const HostParameterInfo& info, const ParameterAttributeFunction& attributes) {
    const juce::ParameterID id(toJuceString(info.id), hostParameterVersionHint);
    const juce::String name = toJuceString(info.name);
    switch (info.kind) {
    case HostParameterKind::Choice: {
        juce::StringArray items;
        for (const std::string& item : info.items)
            items.add(toJuceString(item));
        return std::make_unique<juce::AudioParameterChoice>(id, name, items, info.defaultItem);
    }
    case HostParameterKind::Bool:
        return std::make_unique<juce::AudioParameterBool>(id, name, info.defaultOn);
    case HostParameterKind::Float:
    default: {
        // A range without extent cannot be normalised; it gets a nominal one.
        const float maximum = info.maximum > info.minimum ? info.maximum : info.minimum + 1.0f;
        // Interval 0 leaves the values unstepped and skew 1 makes the mapping linear. A
        // description with minimum and maximum both 2 gets the range 2 to 3.
        const juce::NormalisableRange<float> range(info.minimum, maximum, 0.0f, 1.0f);
        // An empty attribute function falls back to the default one, since calling an empty
        // std::function would throw.
        return std::make_unique<juce::AudioParameterFloat>(
            id, name, range, info.defaultValue,
            attributes ? attributes(info.handle) : defaultParameterAttributes(info.handle));
    }
    }
}
