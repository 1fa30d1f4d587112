/*
 * Formats parameter values as short texts. Each formatter picks a precision and perhaps a minimum
 * width, FixedNumber prints the digits into its own small buffer, and the result is appended to a
 * string with its unit. The handle lookup at the end returns one of these formatters, and nothing
 * is shared between calls.
 */
#include "plugin/bridge/HostParameterText.h"

#include "plugin/controller/ParameterHandles.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// One printed number: printf's "%<width>.<precision>f" in the C locale, cut to the bound.
class FixedNumber {
public:
    FixedNumber(double value, int precision, int width = 0) {
        // Wide enough for any float in fixed notation with two decimals.
        char digits[64];
        const auto result =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
        // A failed conversion counts as no digits, which leaves just the padding.
        const std::size_t count =
            result.ec == std::errc{} ? static_cast<std::size_t>(result.ptr - digits) : 0;
        // Compared before subtracting, because the unsigned difference would wrap for text longer
        // than the width. One digit at width 3 gets two spaces.
        std::size_t padding =
            count < static_cast<std::size_t>(width) ? static_cast<std::size_t>(width) - count : 0;
        for (; padding > 0 && length_ < maxValueNumberLength; --padding)
            text_[length_++] = ' ';
        // Padding uses up the same bound, and what does not fit is lost from the right.
        for (std::size_t i = 0; i < count && length_ < maxValueNumberLength; ++i)
            text_[length_++] = digits[i];
    }

    // The buffer has no terminator when full, so the length must go with it.
    void appendTo(std::string& out) const { out.append(text_, length_); }

private:
    char text_[maxValueNumberLength] = {};
    std::size_t length_ = 0;
};

// "%.0f" from magnitude `threshold` upwards, "%.1f" below it.
FixedNumber wholeAboveThreshold(double value, double threshold) {
    // The threshold sees the unrounded value, so 9.96 against 10 prints as "10.0".
    return FixedNumber(value, std::fabs(value) >= threshold ? 0 : 1);
}

std::string withSuffix(const FixedNumber& number, const char* suffix) {
    std::string text;
    number.appendTo(text);
    text += suffix;
    return text;
}

} // namespace

std::string formatDecibels(float value) {
    // One decimal already takes three characters, so the width of 2 never pads.
    return withSuffix(FixedNumber(value, 1, 2), " dB");
}

std::string formatPlainValue(float value) {
    const double x = value;
    return std::fabs(x) >= 20.0 ? withSuffix(FixedNumber(x, 0, 3), "") : withSuffix(FixedNumber(x, 1, 2), "");
}

std::string formatMilliseconds(float value) {
    return withSuffix(wholeAboveThreshold(value, 10.0), " ms");
}

std::string formatPercentInteger(float value) {
    // In double, so that adding the half never rounds a value just below it up.
    const double rounded = std::floor(static_cast<double>(value) + 0.5);
    // Through an integer where one holds it, so that no "-0" can appear.
    if (std::fabs(rounded) < 1e15)
        return withSuffix(FixedNumber(static_cast<double>(static_cast<long long>(rounded)) + 0.0, 0), "%");
    // NaN and the infinities also end here, since their conversion to an integer would be
    // undefined.
    return withSuffix(FixedNumber(rounded, 0), "%");
}

std::string formatClipLimitBalance(float value) {
    const double limit = value;
    // Nothing is clamped: a limit of 110 gives "-10% / 110%".
    const double clip = 100.0 - limit;
    std::string text;
    wholeAboveThreshold(clip, 10.0).appendTo(text);
    text += "% / ";
    wholeAboveThreshold(limit, 10.0).appendTo(text);
    text += "%";
    return text;
}

std::string formatDefaultParameterValue(float value) {
    const double x = value;
    const double magnitude = std::fabs(x);
    // Chosen before rounding, so 9.996 prints as "10.00" and 99.96 as "100.0".
    const int precision = magnitude < 10.0 ? 2 : magnitude < 100.0 ? 1 : 0;
    return withSuffix(FixedNumber(x, precision), "");
}

// The signature fits ValueTextChooser, and the default case means the result is never null.
ValueTextFunction valueTextFunctionForHandle(std::int32_t handle) {
    switch (handle) {
    case clipLimitHandle:
        return &formatClipLimitBalance;
    case ceilingHandle:
    case loudnessHandle:
        return &formatDecibels;
    case releaseHandle:
        return &formatMilliseconds;
    case contourHandle:
    case hardnessHandle:
        return &formatPercentInteger;
    default:
        return &formatPlainValue;
    }
}
