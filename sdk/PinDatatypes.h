// Pin data types: the small integer that every pin, plug and patch parameter carries to say
// what its value is. The numbers are stored in documents and presets, so they never change.
#pragma once

#include <cstdint>

// Plain int32 constants (not an enum) so that they mix with the integers read from documents
// and events without conversions or warnings.
inline constexpr std::int32_t DT_ENUM = 0;   // enumeration value, int32
inline constexpr std::int32_t DT_TEXT = 1;   // wide (UTF-16) text
inline constexpr std::int32_t DT_MIDI = 2;   // MIDI bytes
inline constexpr std::int32_t DT_DOUBLE = 3; // 64-bit float
inline constexpr std::int32_t DT_BOOL = 4;   // one byte, 0 or 1
inline constexpr std::int32_t DT_AUDIO = 5;  // a stream of float samples
inline constexpr std::int32_t DT_FLOAT = 6;  // 32-bit float
inline constexpr std::int32_t DT_INT = 8;    // int32
inline constexpr std::int32_t DT_INT64 = 9;  // int64
inline constexpr std::int32_t DT_BLOB = 10;  // counted bytes (MpBlob)
inline constexpr std::int32_t DT_CLASS = 11; // class value (the colour class: 4 floats)
inline constexpr std::int32_t DT_TEXT8 = 12; // UTF-8 text
inline constexpr std::int32_t DT_BLOB2 = 13; // counted bytes, second form

// Byte width of the raw value of a fixed-width type; 0 for text, blobs, MIDI, class values
// and unknown types, whose raw values are as long as their content.
constexpr int fixedRawSize(int datatype) {
    switch (datatype) {
    case DT_ENUM:
    case DT_AUDIO:
    case DT_FLOAT:
    case DT_INT:
        return 4;
    case DT_DOUBLE:
    case DT_INT64:
        return 8;
    case DT_BOOL:
        return 1;
    default:
        return 0;
    }
}
