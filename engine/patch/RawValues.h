// Raw values: the byte strings in which pin and parameter values travel and are stored, laid
// out by pin data type (see sdk/PinDatatypes.h), and their text forms for presets and
// documents. Text conversions allocate and run on the message or builder threads; the typed
// readers and writers of fixed-width values (rawValueTo, writeRawValue) allocate nothing and
// are safe on the audio thread.
#pragma once

#include "sdk/MpBlob.h"
#include "sdk/PinDatatypes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// The raw value for a text. The class type is understood only when metadata is "color".
std::string textToRaw(int datatype, std::string_view text, std::string_view metadata);
// The UTF-8 text of a raw value; types without a text form give the empty text.
std::string rawToText(int datatype, const void* data, std::int64_t size);
inline std::string rawToText(int datatype, std::string_view raw) {
    return rawToText(datatype, raw.data(), static_cast<std::int64_t>(raw.size()));
}

// "#RRGGBB" / "AARRGGBB" (optional "#", "0x") to four linear floats (red, green, blue, alpha),
// 16 bytes; empty when the text is not 6 or 8 hexadecimal digits.
std::string parseColour(std::string_view text);
// sRGB decoding of index / 255 (index taken & 0xFF), rounded to 6 decimals.
float srgbToLinear(std::int32_t index);

// Typed values from raw bytes and back.
std::u16string wideStringFromRaw(const void* data, std::int64_t size);
std::string rawFromWideString(const std::u16string& value);
MpBlob blobFromRaw(const void* data, std::int64_t size);
std::string text8FromRaw(const void* data, std::int64_t size);
std::string rawFromBlob(const MpBlob& value);

// Byte size of the raw form of a variable-size value.
inline std::int64_t rawSize(const std::string& text8) {
    return static_cast<std::int64_t>(text8.size());
}
inline std::int64_t rawSize(const std::u16string& text) {
    return static_cast<std::int64_t>(text.size()) * 2;
}
inline std::int64_t rawSize(const MpBlob& blob) {
    return blob.size();
}

// A fixed-width value from raw bytes: copies at most sizeof(T) bytes and zero-extends a
// shorter value, whatever size it is handed. A bool is true when a 4-byte value is non-zero,
// otherwise when its first byte is. Audio-thread safe.
template <class T> T rawValueTo(const void* data, std::int64_t size) {
    static_assert(std::is_arithmetic_v<T>);
    if constexpr (std::is_same_v<T, bool>) {
        if (!data || size <= 0)
            return false;
        if (size == 4) {
            std::int32_t v;
            std::memcpy(&v, data, 4);
            return v != 0;
        }
        return *static_cast<const unsigned char*>(data) != 0;
    } else {
        T value{};
        if (data && size > 0)
            std::memcpy(&value, data,
                        size < static_cast<std::int64_t>(sizeof(T)) ? static_cast<std::size_t>(size)
                                                                    : sizeof(T));
        return value;
    }
}

// Writes the raw form of a fixed-width value (a bool as one byte 0 or 1) into dest, which
// holds at least sizeof(T) bytes; answers the byte count. Audio-thread safe.
template <class T> std::int64_t writeRawValue(T value, void* dest) {
    static_assert(std::is_arithmetic_v<T>);
    if constexpr (std::is_same_v<T, bool>) {
        *static_cast<unsigned char*>(dest) = value ? 1 : 0;
        return 1;
    } else {
        std::memcpy(dest, &value, sizeof(T));
        return static_cast<std::int64_t>(sizeof(T));
    }
}

// The raw form of a fixed-width value as a byte string.
template <class T> std::string rawFromValue(T value) {
    char buf[sizeof(T) > 0 ? sizeof(T) : 1];
    const auto n = writeRawValue(value, buf);
    return std::string(buf, static_cast<std::size_t>(n));
}
