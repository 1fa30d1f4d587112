// Conversions of the value types of pins and parameters to and from text, and the base64
// codec that carries blob values as text. Used wherever values are stored in documents and
// presets. Locale independent; callable from any thread, but the text forms allocate, so not
// from the audio thread.
#pragma once

#include "sdk/MpBlob.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- base64 (standard alphabet, "=" padding, no line breaks) ------------------------------

std::string base64Encode(const void* bytes, std::size_t size);
inline std::string base64Encode(std::string_view bytes) {
    return base64Encode(bytes.data(), bytes.size());
}
// Lenient: reads groups of four characters, stops at "=" in the third or fourth place, takes
// a character outside the alphabet as all bits set, and never reads past the text's end.
std::string base64Decode(std::string_view text);
// The same into a caller's buffer, for code that may not allocate (the audio thread): writes
// at most capacity bytes and returns the length of the whole decoded value.
std::size_t base64DecodeBuffer(std::string_view text, std::uint8_t* dest, std::size_t capacity);

// ---- Value to text and back (narrow texts are UTF-8) ---------------------------------------

std::string intToText(std::int32_t value);
std::int32_t intFromText(std::string_view text); // atoi: lenient, 0 when no digits
std::int32_t intFromWideText(std::u16string_view text);

std::string floatToText(float value); // "%g"
float floatFromText(std::string_view text);
float floatFromWideText(std::u16string_view text);

std::string boolToText(bool value); // "1" or "0"
bool boolFromText(std::string_view text);
bool boolFromWideText(std::u16string_view text);

std::string stringToText(const std::string& value);
std::string stringFromText(std::string_view text);
std::string stringFromWideText(std::u16string_view text);

std::string wstringToText(const std::u16string& value);
std::u16string wstringFromText(std::string_view text);

std::string blobToText(const MpBlob& value);
MpBlob blobFromText(std::string_view text);

// Character data of a narrow text, or the data pointer of a blob; of a wide text.
const char* stringCStr(const std::string& value);
const char* stringCStr(const MpBlob& value);
const char16_t* wstringCStr(const std::u16string& value);

// The same conversions chosen by value type, for code that is written once for every type.
template <class T> struct ValueText;

template <> struct ValueText<std::int32_t> {
    static std::string toText(std::int32_t v) { return intToText(v); }
    static std::int32_t fromText(std::string_view t) { return intFromText(t); }
    static std::int32_t fromWideText(std::u16string_view t) { return intFromWideText(t); }
};
template <> struct ValueText<float> {
    static std::string toText(float v) { return floatToText(v); }
    static float fromText(std::string_view t) { return floatFromText(t); }
    static float fromWideText(std::u16string_view t) { return floatFromWideText(t); }
};
template <> struct ValueText<bool> {
    static std::string toText(bool v) { return boolToText(v); }
    static bool fromText(std::string_view t) { return boolFromText(t); }
    static bool fromWideText(std::u16string_view t) { return boolFromWideText(t); }
};
template <> struct ValueText<std::string> {
    static std::string toText(const std::string& v) { return stringToText(v); }
    static std::string fromText(std::string_view t) { return stringFromText(t); }
    static std::string fromWideText(std::u16string_view t) { return stringFromWideText(t); }
};
template <> struct ValueText<std::u16string> {
    static std::string toText(const std::u16string& v) { return wstringToText(v); }
    static std::u16string fromText(std::string_view t) { return wstringFromText(t); }
};
template <> struct ValueText<MpBlob> {
    static std::string toText(const MpBlob& v) { return blobToText(v); }
    static MpBlob fromText(std::string_view t) { return blobFromText(t); }
};
