/*
 * Makes and reads the texts of pin values, mostly by handing over to the StringUtils and ValueText
 * helpers. Both float forms start from one six-decimal text made here, which only the wide form
 * trims. Booleans match exactly "1", where boolFromText parses a number.
 */
#include "sdk/ValueConversions.h"

#include "sdk/StringUtils.h"
#include "sdk/ValueText.h"

#include <charconv>
#include <string_view>

namespace {
// "%f" of a float, written into buf; answers the text. Room for the largest float's 39
// integer digits, the point, six decimals and a sign.
std::string_view formatSixDecimals(float value, char (&buf)[64]) {
    const auto r =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6);
    // A failed conversion gives an empty text; the view points into buf and must not outlive it.
    return std::string_view(buf, r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - buf) : 0);
}

std::u16string asciiToWideText(std::string_view text) {
    // Widening char by char is right only for ASCII, which digits, sign, point, "inf" and "nan"
    // are.
    return std::u16string(text.begin(), text.end());
}
} // namespace

std::u16string intToWideText(std::int32_t value) {
    return intToWideString(value);
}

std::string intToText8(std::int32_t value) {
    return intToText(value);
}

std::u16string floatToWideText(float value) {
    char buf[64];
    std::string_view text = formatSixDecimals(value, buf);
    // Infinity and NaN have no point and stay whole. Trimming stops at the point, so 100 goes from
    // "100.000000" through "100." to "100".
    if (text.find('.') != std::string_view::npos) {
        while (!text.empty() && text.back() == '0')
            text.remove_suffix(1);
        if (!text.empty() && text.back() == '.')
            text.remove_suffix(1);
    }
    return asciiToWideText(text);
}

std::string floatToText8(float value) {
    char buf[64];
    return std::string(formatSixDecimals(value, buf));
}

std::u16string boolToWideText(bool value) {
    return value ? u"1" : u"0";
}
std::string boolToText8(bool value) {
    return value ? "1" : "0";
}

bool wideTextToBool(const std::u16string& text) {
    return text == u"1";
}
bool text8ToBool(const std::string& text) {
    return text == "1";
}

std::int32_t wideTextToInt(const std::u16string& text) {
    return wcstolText(text, 10);
}
float wideTextToFloat(const std::u16string& text) {
    return static_cast<float>(wcstodDoubleText(text));
}

std::string wideTextToText8(const std::u16string& text) {
    return wideToUtf8(text);
}
std::u16string text8ToWideText(const std::string& text) {
    return utf8ToWide(text);
}
