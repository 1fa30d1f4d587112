/*
 * Copies presets member by member, hashes text with FNV-1a, and turns values into raw bytes
 * through the RawValues helpers.
 */
#include "engine/patch/DawPreset.h"

#include "engine/patch/RawValues.h"

DawPreset copyPreset(const DawPreset& preset) {
    return preset;
}

void copyPresetValues(DawPreset& target, const DawPreset& source) {
    target = source;
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // The cast keeps bytes above 0x7F from being sign-extended where char is signed, which
        // would flip the upper bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::int32_t rawSizeOfDataType(std::int32_t dataType) {
    // Presets keep audio values as variable-size ones.
    return dataType == DT_AUDIO ? 0 : fixedRawSize(dataType);
}

std::string valueToRawFloat(float value) {
    return rawFromValue(value);
}

std::string valueToRawDouble(double value) {
    return rawFromValue(value);
}

std::string valueToRawBool(bool value) {
    return rawFromValue(value);
}
