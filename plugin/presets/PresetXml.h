// Preset XML: the text form of a DawPreset used for the host state of every deliverable,
// user preset files, factory presets, imported presets and undo steps. A root "Preset" with
// "pluginId" (eight hex digits), "name" and "category", and one "Param" per parameter with
// "id", "val" and optional "MIDI" and "MIDI_SYSEX". Also the reader of the "patch-list"
// values of the parameters document.
//
// Everything read here is untrusted: a missing attribute means its default, malformed text
// gives an empty preset, nothing is dereferenced unchecked. Numbers are read and written
// without the process locale. Message and host threads only, never the audio thread.
#pragma once

#include "engine/patch/DawPreset.h"
#include "plugin/state/ParameterTable.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

// Parses the text (entities processed, whitespace preserved; text that is not well-formed
// reads as an empty document) and reads the preset at presetIndex of it. The table supplies
// data types and defaults; handles it lacks are skipped.
DawPreset readPresetXml(const ParameterTable& table, std::string_view xml, int presetIndex = 0);

// Reads into target from a document whose root is "Presets" (a bank: the preset at
// presetIndex, or the last one), "Parameters", "Preset" or "Controller" (a parameters
// document). Any other document leaves target unchanged.
void readPresetDocument(DawPreset& target, const ParameterTable& table, const tinyxml2::XMLDocument& document,
                        int presetIndex = 0);

// The preset as XML text, as tinyxml2's standard printer prints it: the declaration, then
// "Preset" with "version" (only above 0), "pluginId", "name" (the override when not empty,
// else the preset's own when not empty) and "category" (when not empty), and one "Param" per
// parameter in ascending handle order. A parameter state without any value is not written.
// No terminating NUL.
std::string writePresetXml(const DawPreset& preset, std::uint32_t pluginId,
                           std::string_view nameOverride = {}, std::int32_t version = 0);

// Computes and stores the preset's hash: FNV-1a of its canonical text, the preset XML written
// with plug-in id 0, no name override and no version.
void calcPresetHash(DawPreset& preset);

// The text of a raw value as presets store it: the data type's text form (engine/patch/RawValues.h),
// except that floats and doubles are written with the shortest text that reads back to the
// same number, so that writing, reading and hashing agree exactly.
std::string presetValueText(std::int32_t dataType, std::string_view raw);

// Appends the values of one parameter element in the "patch-list" form: without a
// "patch-list" child, its "val" attribute (when present); otherwise, per "patch-list" (and
// every following sibling element), each "s" child (and every following sibling element)
// repeated "repeat" times, or, when that gave nothing, the element's own text split into
// tokens at white space. Each text is turned into a raw value of the data type. A list never
// grows past maxPatchListValues values, whatever the repeat counts say.
void readPatchListInto(const tinyxml2::XMLElement* element, std::vector<std::string>& values,
                       std::int32_t dataType);

inline constexpr std::size_t maxPatchListValues = 65536;

// Lenient attribute readers of the parameters document and presets (leading blanks and a sign
// accepted, trailing text ignored, no digits give 0); a missing attribute gives `missing`.
std::int32_t intAttribute(const tinyxml2::XMLElement* element, const char* name, std::int32_t missing);
double doubleAttribute(const tinyxml2::XMLElement* element, const char* name, double missing);
