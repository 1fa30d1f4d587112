/*
 * Builds the parameter table from the parameters document, converting each default text to a raw
 * value once the entry's data type is known. Every entry ends up with at least one default value,
 * which code that reads the first value can build on.
 */
#include "plugin/state/ParameterTable.h"

#include "engine/patch/DawPreset.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

using tinyxml2::XMLElement;

namespace {

std::u16string wideAttribute(const XMLElement* element, const char* name) {
    return utf8ToWide(nullToEmpty(element->Attribute(name)));
}

} // namespace

void buildParameterTable(ParameterTable& table, const XMLElement* parameters) {
    if (!parameters)
        return;
    for (const XMLElement* element = parameters->FirstChildElement("Parameter"); element;
         element = element->NextSiblingElement()) {
        const std::int32_t handle = intAttribute(element, "Handle", -1);
        // -1 stands for a missing handle, so it can never be a key; lookups with a missing id rely
        // on that.
        if (handle == -1 || intAttribute(element, "persistant", 1) == 0)
            continue;

        ParameterTableEntry entry;
        entry.dataType = intAttribute(element, "ValueType", DT_FLOAT);
        // Has to happen before the metadata test and the reading of defaults below, which both go
        // by the data type.
        if (entry.dataType == DT_ENUM)
            entry.dataType = DT_INT;
        entry.index = intAttribute(element, "Index", -1);
        entry.isPrivate = intAttribute(element, "Private", 0) != 0;
        entry.hostControl = intAttribute(element, "HostControl", -1);
        entry.ignoreProgramChange = intAttribute(element, "ignoreProgramChange", 0) != 0;
        entry.rangeMinimum = doubleAttribute(element, "RangeMinimum", 0.0);
        entry.rangeMaximum = doubleAttribute(element, "RangeMaximum", 10.0);
        if (entry.dataType == DT_INT || entry.dataType == DT_TEXT8)
            entry.metadata = wideAttribute(element, "MetaData");
        entry.midiController = intAttribute(element, "MIDI", -1);
        if (entry.midiController != -1)
            entry.sysex = wideAttribute(element, "MIDI_SYSEX");

        readPatchListInto(element, entry.defaultValues, entry.dataType);
        if (entry.defaultValues.empty()) {
            // One default per key, 128 in all: key 69 gives 5.0, key 81 gives 12 twelfths more,
            // 6.0, and key 57 gives 4.0.
            if (entry.hostControl == hostControlVoicePitch) {
                // One volt per octave with key 69 at 5, in single precision as the engine has it.
                for (int key = 0; key < 128; ++key)
                    entry.defaultValues.push_back(
                        valueToRawFloat(static_cast<float>(key - 69) * 0.083333336f + 5.0f));
            } else {
                // Zero bytes in the size of the data type stand in for a default the document does
                // not give.
                entry.defaultValues.emplace_back(static_cast<std::size_t>(rawSizeOfDataType(entry.dataType)),
                                                 '\0');
            }
        }
        table[handle] = std::move(entry);
    }
}

const XMLElement* findParametersElement(const tinyxml2::XMLDocument& document) {
    // Each step passes a null on, so a document that lacks any level gives null instead of a
    // crash.
    const XMLElement* controller = document.FirstChildElement("Controller");
    const XMLElement* manager = controller ? controller->FirstChildElement() : nullptr;
    return manager ? manager->FirstChildElement("Parameters") : nullptr;
}
