/*
 * Turns preset XML into a DawPreset and back, and takes a preset's hash from its written form.
 * Reading picks the element that holds the preset by the root of the document, looks up each
 * listed handle in the parameter table, converts the text by the table's data type, then adds
 * defaults for what was not listed. The hash comes last, because it covers the text the writer
 * makes of the finished preset. Reader and writer therefore have to agree: a change to the written
 * form changes the hash of every preset.
 */
#include "plugin/presets/PresetXml.h"

#include "engine/patch/RawValues.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

#include <charconv>
#include <cmath>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// The longest 64-bit value has 19 digits and a sign, so the 24 bytes suffice and the conversion
// result needs no error check.
std::string decimalText(std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// Fills the buffer from the last digit backwards, four bits at a time, so leading zeros are kept:
// 0x1A2B gives "00001a2b".
std::string hex8Text(std::uint32_t value) {
    char buf[8];
    for (int i = 7; i >= 0; --i) {
        buf[i] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    }
    return std::string(buf, 8);
}

// Without a format or precision, to_chars writes the fewest digits that read back to the same
// value in type T. A float must therefore stay a float here: 0.1f gives "0.1", but widened to
// double it would give a long run of digits.
template <class T> std::string shortestText(T value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// False for a float or double text that reads as NaN or an infinity.
bool isFiniteValueText(std::int32_t dataType, const char* text) {
    const bool floating = dataType == DT_FLOAT || dataType == DT_AUDIO || dataType == DT_DOUBLE;
    return !floating || std::isfinite(strtodText(text));
}

// Values past the cap are dropped silently; the ones already stored stay.
void appendValue(std::vector<std::string>& values, std::string raw) {
    if (values.size() < maxPatchListValues)
        values.push_back(std::move(raw));
}

// Table parameters the preset does not list, except those bound to a host control, take
// their defaults.
void addMissingDefaults(DawPreset& target, const ParameterTable& table) {
    for (const auto& [handle, entry] : table) {
        // Parameters bound to a host control stay absent here; setPresetRespectingIpc fills those
        // in later from the same table.
        if (entry.hostControl != -1 || target.parameters.count(handle))
            continue;
        ParamState& state = target.parameters[handle];
        state.dataType = entry.dataType;
        state.values = entry.defaultValues;
    }
}

// Reads the form with one "Param" per parameter. Name and category are replaced only when their
// attribute is present, so the target keeps its own otherwise.
void readParamElements(DawPreset& target, const ParameterTable& table, const XMLElement* presetElement) {
    // "pluginId" marks a preset written by this system; only then are the MIDI attributes
    // its own. Its value is not used.
    const bool readMidi = presetElement->Attribute("pluginId") != nullptr;
    if (const char* category = presetElement->Attribute("category"))
        target.category = category;
    if (const char* name = presetElement->Attribute("name"))
        target.name = name;

    for (const XMLElement* param = presetElement->FirstChildElement("Param"); param;
         param = param->NextSiblingElement("Param")) {
        // A missing "id" becomes -1, a handle buildParameterTable never stores, so the lookup
        // fails and the element is skipped.
        const auto entry = table.find(intAttribute(param, "id", -1));
        const char* val = param->Attribute("val");
        if (entry == table.end() || !val || !isFiniteValueText(entry->second.dataType, val))
            continue; // a non-finite number is refused: the parameter keeps its default
        ParamState& state = target.parameters[entry->first];
        state.dataType = entry->second.dataType;
        // A handle listed again starts over from patch 0, so the last entry wins, as it does
        // when the engine's patch manager reads the same text.
        state.values.assign(1, textToRaw(state.dataType, val, {}));
        if (readMidi) {
            if (param->Attribute("MIDI"))
                state.midiController = intAttribute(param, "MIDI", -1);
            state.sysex = utf8ToWide(nullToEmpty(param->Attribute("MIDI_SYSEX")));
        }
    }
}

// Reads the "Parameter" form of a parameters document, where one parameter may carry several
// values. One marked ignoreProgramChange is passed over here and then gets its default from
// addMissingDefaults, unless it is bound to a host control.
void readParameterElements(DawPreset& target, const ParameterTable& table, const XMLElement* parameters) {
    for (const XMLElement* parameter = parameters->FirstChildElement("Parameter"); parameter;
         parameter = parameter->NextSiblingElement("Parameter")) {
        const auto entry = table.find(intAttribute(parameter, "Handle", -1));
        if (entry == table.end() || entry->second.ignoreProgramChange)
            continue;
        ParamState& state = target.parameters[entry->first];
        state.dataType = entry->second.dataType;
        readPatchListInto(parameter, state.values, state.dataType);
    }
}

// The n-th element of a bank, counting from its first "Preset"; the last when the bank is
// shorter.
const XMLElement* bankPreset(const XMLElement* first, int presetIndex) {
    const XMLElement* chosen = first;
    int i = 0;
    // Index 0 stops after the first element. Index 5 in a bank of three runs out of siblings and
    // keeps the third. Siblings of any element name count, not just "Preset".
    for (const XMLElement* e = first; e && i <= presetIndex; e = e->NextSiblingElement(), ++i)
        chosen = e;
    return chosen;
}

} // namespace

std::int32_t intAttribute(const XMLElement* element, const char* name, std::int32_t missing) {
    const char* text = element->Attribute(name);
    return text ? strtolText(text) : missing;
}

double doubleAttribute(const XMLElement* element, const char* name, double missing) {
    const char* text = element->Attribute(name);
    return text ? strtodText(text) : missing;
}

std::string presetValueText(std::int32_t dataType, std::string_view raw) {
    switch (dataType) {
    case DT_FLOAT:
    case DT_AUDIO:
        return shortestText(rawValueTo<float>(raw.data(), static_cast<std::int64_t>(raw.size())));
    case DT_DOUBLE:
        return shortestText(rawValueTo<double>(raw.data(), static_cast<std::int64_t>(raw.size())));
    default:
        return rawToText(dataType, raw);
    }
}

void readPatchListInto(const XMLElement* element, std::vector<std::string>& values, std::int32_t dataType) {
    if (!element)
        return;
    const XMLElement* list = element->FirstChildElement("patch-list");
    // The "val" attribute counts only when there is no "patch-list" child at all; an empty list
    // does not fall back to it.
    if (!list) {
        if (const char* val = element->Attribute("val"); val && isFiniteValueText(dataType, val))
            appendValue(values, textToRaw(dataType, val, {}));
        return;
    }
    for (; list; list = list->NextSiblingElement()) {
        bool contributed = false;
        for (const XMLElement* s = list->FirstChildElement("s"); s; s = s->NextSiblingElement()) {
            const std::int32_t repeat = intAttribute(s, "repeat", 1);
            // A refused "s" does not count as a contribution, so a list with nothing but refused
            // ones still has its own text tried below.
            if (repeat <= 0 || !isFiniteValueText(dataType, nullToEmpty(s->GetText())))
                continue;
            const std::string raw = textToRaw(dataType, nullToEmpty(s->GetText()), {});
            // The cap is tested on every round, so a repeat count of two billion ends at 65536
            // values instead of exhausting memory. A repeat of 3 on the text 0.5 adds three equal
            // raw values.
            for (std::int32_t i = 0; i < repeat && values.size() < maxPatchListValues; ++i)
                values.push_back(raw);
            contributed = true;
        }
        if (contributed)
            continue;
        if (const char* own = list->GetText()) {
            std::vector<std::string> tokens;
            splitQuotedTokens(own, tokens);
            for (const std::string& token : tokens) {
                if (isFiniteValueText(dataType, token.c_str()))
                    appendValue(values, textToRaw(dataType, token, {}));
            }
        }
    }
}

void readPresetDocument(DawPreset& target, const ParameterTable& table, const XMLDocument& document,
                        int presetIndex) {
    const XMLElement* presetElement = nullptr;
    const XMLElement* bank = document.FirstChildElement("Presets");
    if (bank) {
        // A bank without a "Preset" child leaves presetElement null, and the other two preset
        // roots are then not tried.
        if (const XMLElement* first = bank->FirstChildElement("Preset"))
            presetElement = bankPreset(first, presetIndex < 0 ? 0 : presetIndex);
    } else {
        presetElement = document.FirstChildElement("Parameters");
        if (!presetElement)
            presetElement = document.FirstChildElement("Preset");
    }

    if (!presetElement) {
        // A parameters document: "Controller", its first child, and in that "Parameters".
        // Any of them missing reads nothing.
        const XMLElement* parameters = findParametersElement(document);
        if (!parameters)
            return;
        // The "Parameters" element may hold either form. One "Param" child is enough to have it
        // read like a preset; otherwise its "Parameter" children are read.
        if (!parameters->FirstChildElement("Param")) {
            readParameterElements(target, table, parameters);
            addMissingDefaults(target, table);
            calcPresetHash(target);
            return;
        }
        presetElement = parameters;
    }

    readParamElements(target, table, presetElement);
    addMissingDefaults(target, table);
    calcPresetHash(target);
}

DawPreset readPresetXml(const ParameterTable& table, std::string_view xml, int presetIndex) {
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // A failed parse is cleared so that no part of a broken tree is read. The empty document then
    // matches no root, and the preset comes back as constructed, without defaults from the table
    // and without a computed hash.
    if (xml.empty() || document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        document.Clear();
    DawPreset preset;
    readPresetDocument(preset, table, document, presetIndex);
    return preset;
}

// Has to run again after each change to the name, the category, a first value or learned MIDI.
// Presets that differ only in later patch values get the same hash, since the writer stores just
// the first value of each parameter.
void calcPresetHash(DawPreset& preset) {
    preset.hash = fnv1a64(writePresetXml(preset, 0));
}

std::string writePresetXml(const DawPreset& preset, std::uint32_t pluginId, std::string_view nameOverride,
                           std::int32_t version) {
    XMLDocument document;
    document.InsertEndChild(document.NewDeclaration());
    XMLElement* root = document.NewElement("Preset");
    document.InsertEndChild(root);

    // Every number is formatted here, never by the XML library, so no locale enters the text.
    if (version > 0)
        root->SetAttribute("version", decimalText(version).c_str());
    root->SetAttribute("pluginId", hex8Text(pluginId).c_str());
    const std::string name(nameOverride.empty() ? std::string_view(preset.name) : nameOverride);
    if (!name.empty())
        root->SetAttribute("name", name.c_str());
    if (!preset.category.empty())
        root->SetAttribute("category", preset.category.c_str());

    for (const auto& [handle, state] : preset.parameters) {
        // Also guards the front() call below, which is undefined on an empty vector.
        if (state.values.empty())
            continue;
        XMLElement* param = document.NewElement("Param");
        param->SetAttribute("id", decimalText(handle).c_str());
        param->SetAttribute("val", presetValueText(state.dataType, state.values.front()).c_str());
        // -1 means no controller is learned; a sysex text without a controller is then not written
        // either, and so does not affect the hash.
        if (state.midiController != -1) {
            param->SetAttribute("MIDI", decimalText(state.midiController).c_str());
            if (!state.sysex.empty())
                param->SetAttribute("MIDI_SYSEX", wideToUtf8(state.sysex).c_str());
        }
        root->InsertEndChild(param);
    }

    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize counts the terminating NUL, which is taken off here.
    return std::string(printer.CStr(),
                       static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}
