/*
 * Turns a row of the factory table into a preset, its XML text and its file name. The text is
 * written from the preset, whose values come from factoryPresetValue and are encoded by rawOf in
 * the parameter's own type.
 */
#include "plugin/presets/FactoryPresets.h"

#include "engine/patch/RawValues.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/StringUtils.h"

#include <cmath>

namespace {

std::string rawOf(int32_t dataType, double value) {
    switch (dataType) {
    case DT_BOOL:
        return valueToRawBool(value != 0.0);
    case DT_INT:
    case DT_ENUM:
        // Rounds to the nearest integer, halves away from zero: 2.5 becomes 3, where a plain cast
        // would give 2.
        return rawFromValue<std::int32_t>(static_cast<std::int32_t>(std::lround(value)));
    case DT_DOUBLE:
        return valueToRawDouble(value);
    default:
        return valueToRawFloat(static_cast<float>(value));
    }
}

} // namespace

double factoryPresetValue(const FactoryPresetDefinition& definition, int32_t handle) {
    // Unused slots of the fixed-size array have handle 0 and are skipped; the first match wins
    // over the default.
    for (const FactoryPresetValue& v : definition.values)
        if (v.handle != 0 && v.handle == handle)
            return v.value;
    for (int32_t i = 0; i < publicParameterCount; ++i)
        if (productParameters[i].handle == handle)
            return strtodText(nullToEmpty(productParameters[i].value));
    return 0.0;
}

DawPreset makeFactoryPreset(const FactoryPresetDefinition& definition) {
    DawPreset preset;
    preset.name = definition.name;
    for (int32_t i = 0; i < publicParameterCount; ++i) {
        const ProductParameter& p = productParameters[i];
        if (!p.persistent)
            continue;
        ParamState& state = preset.parameters[p.handle];
        state.dataType = p.valueType;
        state.values = {rawOf(p.valueType, factoryPresetValue(definition, p.handle))};
    }
    // Taken last, once the name and all states are in place.
    calcPresetHash(preset);
    return preset;
}

std::string factoryPresetText(const FactoryPresetDefinition& definition) {
    return writePresetXml(makeFactoryPreset(definition), factoryPresetPluginId);
}

std::string factoryPresetFileName(const FactoryPresetDefinition& definition) {
    return std::string(definition.name) + ".xmlpreset";
}
