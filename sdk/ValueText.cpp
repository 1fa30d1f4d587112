/*
 * Turns values into text and back, with a base64 codec for raw bytes. Both decoders run the same
 * group walker and differ only in where a byte goes: a growing string or a caller's fixed buffer.
 * Number parsing and UTF conversion are left to StringUtils, while blobs pass through the codec in
 * both directions.
 */
#include "sdk/ValueText.h"

#include "sdk/StringUtils.h"

#include <charconv>

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Position in the alphabet; a character outside it counts as all bits set.
unsigned base64Value(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z')
        return u - 'A';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 26;
    if (u >= '0' && u <= '9')
        return u - '0' + 52;
    if (u == '+')
        return 62;
    if (u == '/')
        return 63;
    // Wider than six bits, so the decoder masks its results. As fourth character it fills the
    // whole byte: "AAA*" ends in 0xFF, not 0x3F.
    return 0xFF;
}

} // namespace

std::string base64Encode(const void* bytes, std::size_t size) {
    std::string out;
    if (!bytes || size == 0)
        return out;
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Four characters for each started group of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out.push_back(base64Alphabet[(v >> 18) & 63]);
        out.push_back(base64Alphabet[(v >> 12) & 63]);
        out.push_back(base64Alphabet[(v >> 6) & 63]);
        out.push_back(base64Alphabet[v & 63]);
    }
    // Missing bytes count as zero bits, and b[i + 1] is read only when it exists. The single byte
    // 0x4D gives "TQ==".
    if (const std::size_t rest = size - i; rest > 0) {
        const unsigned v = (b[i] << 16) | (rest == 2 ? b[i + 1] << 8 : 0);
        out.push_back(base64Alphabet[(v >> 18) & 63]);
        out.push_back(base64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? base64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

namespace {
// The bytes of a base64 text, one call of put per byte, by base64Decode's rules.
template <class Put> void forEachBase64Byte(std::string_view text, Put&& put) {
    const std::size_t n = text.size();
    // Nothing is skipped: a line break takes a place in its group and shifts what follows.
    for (std::size_t i = 0; i < n; i += 4) {
        const unsigned c0 = base64Value(text[i]);
        // A text that ends after one character of a group has no second one: take its bits as 0.
        const unsigned c1 = i + 1 < n ? base64Value(text[i + 1]) : 0;
        // Written before the end is tested, so even a lone "T" (19) yields a byte, 19 << 2 = 0x4C.
        put(static_cast<std::uint8_t>(((c0 << 2) | ((c1 >> 4) & 3)) & 0xFF));
        if (i + 2 >= n)
            break;
        // Leaves the whole loop, so text after the padding is ignored.
        if (text[i + 2] == '=')
            break;
        const unsigned c2 = base64Value(text[i + 2]);
        put(static_cast<std::uint8_t>(((c1 << 4) | ((c2 >> 2) & 15)) & 0xFF));
        if (i + 3 >= n)
            break;
        if (text[i + 3] == '=')
            break;
        const unsigned c3 = base64Value(text[i + 3]);
        put(static_cast<std::uint8_t>(((c2 << 6) | c3) & 0xFF));
    }
}
} // namespace

std::string base64Decode(std::string_view text) {
    std::string out;
    // The extra 3 covers an incomplete last group, which yields at most two bytes.
    out.reserve(text.size() / 4 * 3 + 3);
    forEachBase64Byte(text, [&out](std::uint8_t b) { out.push_back(static_cast<char>(b)); });
    return out;
}

std::size_t base64DecodeBuffer(std::string_view text, std::uint8_t* dest, std::size_t capacity) {
    std::size_t length = 0;
    forEachBase64Byte(text, [&](std::uint8_t b) {
        // Counting goes on past capacity, so a result above capacity tells the caller the value
        // was cut; a null dest only measures.
        if (dest && length < capacity)
            dest[length] = b;
        ++length;
    });
    return length;
}

std::string intToText(std::int32_t value) {
    char buf[16];
    // The longest text, "-2147483648", has 11 characters and always fits. No terminator is
    // written, so r.ptr marks the end.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::int32_t intFromText(std::string_view text) {
    return strtolText(text, 10);
}
std::int32_t intFromWideText(std::u16string_view text) {
    return wcstolText(text, 10);
}

std::string floatToText(float value) {
    // Six significant digits can lose precision: 1234567 becomes "1.23457e+06".
    return formatGeneral(value, 6);
}
float floatFromText(std::string_view text) {
    return static_cast<float>(strtodText(text));
}
float floatFromWideText(std::u16string_view text) {
    return wcstodText(text);
}

std::string boolToText(bool value) {
    return value ? "1" : "0";
}
bool boolFromText(std::string_view text) {
    // A nonzero leading integer is true, so "2" is true, while "true" has no digits and is false.
    return strtolText(text, 10) != 0;
}
bool boolFromWideText(std::u16string_view text) {
    return wcstolText(text, 10) != 0;
}

std::string stringToText(const std::string& value) {
    return value;
}
std::string stringFromText(std::string_view text) {
    return std::string(text);
}
std::string stringFromWideText(std::u16string_view text) {
    return wideToUtf8(text);
}

std::string wstringToText(const std::u16string& value) {
    return wideToUtf8(value);
}
std::u16string wstringFromText(std::string_view text) {
    return utf8ToWide(text);
}

std::string blobToText(const MpBlob& value) {
    return base64Encode(value.data(), static_cast<std::size_t>(value.size()));
}

MpBlob blobFromText(std::string_view text) {
    const std::string bytes = base64Decode(text);
    // The size goes along because the decoded bytes may contain zeros.
    return MpBlob(static_cast<std::int64_t>(bytes.size()), bytes.data());
}

const char* stringCStr(const std::string& value) {
    // Valid only while value lives unchanged.
    return value.c_str();
}
const char* stringCStr(const MpBlob& value) {
    // Blob bytes may include zeros, so take the length from value.size(), not from a terminator.
    return reinterpret_cast<const char*>(value.data());
}
const char16_t* wstringCStr(const std::u16string& value) {
    return value.c_str();
}
