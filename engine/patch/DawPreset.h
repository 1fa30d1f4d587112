// A preset in memory: the whole persistent state of the patch (one or more raw values per
// parameter, learned MIDI controllers and SysEx texts) with a name, a category and the hash of
// its canonical XML text. A plain value passed between the state manager, the controller, the
// undo history and the engine; handed between threads as std::shared_ptr<const DawPreset>.
// Built, copied and hashed on the message and host threads, never on the audio thread.
#pragma once

#include "sdk/PinDatatypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct ParamState {
    std::vector<std::string> values; // raw values, one per patch or voice; patch 0 first
    std::int32_t dataType = DT_FLOAT;
    std::int32_t midiController = -1; // -1: none learned
    std::u16string sysex;
};

struct DawPreset {
    std::string name;                              // UTF-8
    std::string category;                          // UTF-8
    std::map<std::int32_t, ParamState> parameters; // by parameter handle, ascending
    std::uint64_t hash = 0;                        // FNV-1a of the canonical text; 0 until calcPresetHash (plugin/presets/PresetXml.h)
    bool resetAll = false;                   // applying it also sets parameters marked ignoreProgramChange
    bool respectIgnoreProgramChange = false; // applying it leaves those parameters alone
    bool addToUndo = true;                   // applying it restarts the undo history with it

};

// An independent copy (name, category, parameters, hash and the three flags).
DawPreset copyPreset(const DawPreset& preset);
// Assigns every field of source to target.
void copyPresetValues(DawPreset& target, const DawPreset& source);

// 64-bit FNV-1a over the bytes of a text.
std::uint64_t fnv1a64(std::string_view bytes);

// Fixed byte size of a raw value of a data type as presets and the parameter table size it:
// 4 for enum, float and int, 8 for double and int64, 1 for bool, 0 for variable-size types.
std::int32_t rawSizeOfDataType(std::int32_t dataType);
// The value's own little-endian bytes: exactly 4, 8 and 1 bytes (the 4-byte form also holds
// int32 values).
std::string valueToRawFloat(float value);
std::string valueToRawDouble(double value);
std::string valueToRawBool(bool value);
