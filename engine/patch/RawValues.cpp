#include "engine/patch/RawValues.h"

#include "sdk/StringUtils.h"
#include "sdk/ValueText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

template <class T> std::string decimalText(T value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const std::array<float, 256>& srgbTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int n = 0; n < 256; ++n) {
            const double c = n / 255.0;
            const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            t[static_cast<std::size_t>(n)] = static_cast<float>(std::round(linear * 1e6) / 1e6);
        }
        return t;
    }();
    return table;
}

} // namespace

float srgbToLinear(std::int32_t index) {
    return srgbTable()[static_cast<std::size_t>(index & 0xFF)];
}

std::string parseColour(std::string_view text) {
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.size() != 6 && text.size() != 8)
        return {};
    std::uint32_t v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            return {};
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    const float rgba[4] = {
        srgbToLinear(static_cast<std::int32_t>((v >> 16) & 0xFF)),
        srgbToLinear(static_cast<std::int32_t>((v >> 8) & 0xFF)),
        srgbToLinear(static_cast<std::int32_t>(v & 0xFF)),
        text.size() == 6 ? 1.0f : static_cast<float>(v >> 24) / 255.0f,
    };
    return std::string(reinterpret_cast<const char*>(rgba), sizeof rgba);
}

std::u16string wideStringFromRaw(const void* data, std::int64_t size) {
    if (!data || size < 2)
        return {};
    std::u16string text(static_cast<std::size_t>(size / 2), u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    return text;
}

std::string rawFromWideString(const std::u16string& value) {
    return std::string(reinterpret_cast<const char*>(value.data()), value.size() * 2);
}

MpBlob blobFromRaw(const void* data, std::int64_t size) {
    if (!data || size <= 0)
        return {};
    return MpBlob(size, data);
}

std::string text8FromRaw(const void* data, std::int64_t size) {
    if (!data || size <= 0)
        return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string rawFromBlob(const MpBlob& value) {
    return text8FromRaw(value.data(), value.size());
}

std::string textToRaw(int datatype, std::string_view text, std::string_view metadata) {
    switch (datatype) {
    case DT_ENUM:
    case DT_INT:
        return rawFromValue<std::int32_t>(strtolText(text, 10));
    case DT_TEXT:
        return rawFromWideString(utf8ToWide(text));
    case DT_DOUBLE:
        return rawFromValue<double>(strtodText(text));
    case DT_AUDIO:
    case DT_FLOAT:
        return rawFromValue<float>(static_cast<float>(strtodText(text)));
    case DT_BOOL:
        return rawFromValue<bool>(strtolText(text, 10) != 0);
    case DT_INT64:
        return rawFromValue<std::int64_t>(strtollText(text, 10));
    case DT_BLOB:
    case DT_BLOB2:
        return base64Decode(text);
    case DT_CLASS:
        return metadata == "color" ? parseColour(text) : std::string();
    case DT_TEXT8:
        return std::string(text);
    default:
        return {};
    }
}

std::string rawToText(int datatype, const void* data, std::int64_t size) {
    if (!data || size <= 0)
        size = 0;
    switch (datatype) {
    case DT_ENUM:
    case DT_INT:
        return decimalText(rawValueTo<std::int32_t>(data, size));
    case DT_BOOL:
        return decimalText(static_cast<unsigned>(rawValueTo<std::uint8_t>(data, size)));
    case DT_TEXT:
        return wideToUtf8(wideStringFromRaw(data, size));
    case DT_DOUBLE:
        return formatGeneral(rawValueTo<double>(data, size), 6);
    case DT_AUDIO:
    case DT_FLOAT:
        return formatGeneral(rawValueTo<float>(data, size), 6);
    case DT_INT64:
        return decimalText(rawValueTo<std::int64_t>(data, size));
    case DT_BLOB:
    case DT_BLOB2:
        return size > 0 ? base64Encode(data, static_cast<std::size_t>(size)) : std::string();
    case DT_TEXT8:
        return text8FromRaw(data, size);
    default:
        return {};
    }
}
