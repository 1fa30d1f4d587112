// The parameter table: one entry per persistent parameter of the parameters document (data
// type, range, defaults, host control, learned MIDI), by parameter handle. The state manager
// and the controller each build their own copy at start-up; afterwards it is only read.
#pragma once

#include "sdk/HostControls.h"
#include "sdk/PinDatatypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

struct ParameterTableEntry {
    std::vector<std::string> defaultValues; // raw values, one per patch
    std::int32_t dataType = DT_FLOAT;       // an enum in the document is kept as int
    double rangeMinimum = 0.0;
    double rangeMaximum = 10.0;
    std::u16string metadata; // only for int and text8 parameters
    bool isPrivate = false;
    bool ignoreProgramChange = false;
    std::int32_t hostControl = -1;
    std::int32_t index = -1;
    std::int32_t midiController = -1;
    std::u16string sysex; // only when midiController is not -1
};

using ParameterTable = std::map<std::int32_t, ParameterTableEntry>;

// Adds an entry for every persistent "Parameter" child of a parameters element ("Parameter"
// first, then every following sibling element): elements without a "Handle" or with
// persistant="0" are skipped, an existing entry for a handle is replaced. A null element adds
// nothing.
void buildParameterTable(ParameterTable& table, const tinyxml2::XMLElement* parameters);

// The "Parameters" element of a parameters document: inside the first child element of the
// root "Controller". Null when any of them is missing.
const tinyxml2::XMLElement* findParametersElement(const tinyxml2::XMLDocument& document);
