// Conversions between the value types of control pins, as the type-converter modules apply
// them: bool, int32, int64, float, double, wide (UTF-16) text and UTF-8 text.
//
// `ValueConversion<From, To>::convert` takes its argument by value and returns the new value;
// only the pairs below exist. Text forms never depend on the process locale. Conversions
// between fixed-width types allocate nothing and may run on the audio thread; those that make
// or read a text allocate (the audio thread uses them only for text pins, whose values are
// copies anyway).
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

// ---- Text conversions (defined in ValueConversions.cpp) ----------------------------------

// "%d".
std::u16string intToWideText(std::int32_t value);
// "%d" (a leading "-" for negatives).
std::string intToText8(std::int32_t value);
// "%f" (six decimals); then, when the text holds a '.', trailing '0's and a trailing '.'
// are removed: 1.5 gives "1.5", 2 gives "2", 1e-7 gives "0".
std::u16string floatToWideText(float value);
// "%f", six decimals kept: 1.5 gives "1.500000".
std::string floatToText8(float value);
// "1" or "0".
std::u16string boolToWideText(bool value);
std::string boolToText8(bool value);
// Exactly "1" is true; everything else (" 1", "1.0", "true", "01", "") is false.
bool wideTextToBool(const std::u16string& text);
bool text8ToBool(const std::string& text);
// The leading base-10 integer (blanks skipped, optional sign, stops at the first non-digit,
// 0 when there is none); out of range saturates at the int32 limits.
std::int32_t wideTextToInt(const std::u16string& text);
// The leading floating-point number (blanks, sign, digits, point, exponent; also "inf",
// "nan" and hexadecimal forms; 0 when there is none), read as a double, then rounded to float.
float wideTextToFloat(const std::u16string& text);
// UTF-16 to UTF-8 and back; invalid input becomes U+FFFD.
std::string wideTextToText8(const std::u16string& text);
std::u16string text8ToWideText(const std::string& text);

// ---- Saturating numeric conversions -------------------------------------------------------

// Truncates toward zero; NaN gives 0 and values beyond the int32 range give its limits.
inline std::int32_t truncateToInt(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483649.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}
// Rounds half away from zero (2.5 gives 3, -2.5 gives -3), saturating like truncateToInt.
inline std::int32_t roundToInt(double value) {
    return truncateToInt(std::round(value));
}

// ---- The table of conversions -------------------------------------------------------------

template <class From, class To> struct ValueConversion; // only the pairs below exist

template <class From, class To>
concept HasValueConversion = requires(From v) {
    { ValueConversion<From, To>::convert(v) } -> std::same_as<To>;
};

// Same type (an enumeration value carried as int to an int).
template <class T> struct ValueConversion<T, T> {
    static T convert(T v) { return v; }
};

template <> struct ValueConversion<bool, float> {
    static float convert(bool v) { return v ? 1.0f : 0.0f; }
};
template <> struct ValueConversion<bool, std::int32_t> {
    static std::int32_t convert(bool v) { return v ? 1 : 0; }
};
template <> struct ValueConversion<bool, std::u16string> {
    static std::u16string convert(bool v) { return boolToWideText(v); }
};
template <> struct ValueConversion<bool, std::string> {
    static std::string convert(bool v) { return boolToText8(v); }
};

template <> struct ValueConversion<double, float> {
    // Rounded to the nearest float; beyond the float range gives an infinity.
    static float convert(double v) { return static_cast<float>(v); }
};

template <> struct ValueConversion<float, bool> {
    // NaN compares false.
    static bool convert(float v) { return v > 0.0f; }
};
template <> struct ValueConversion<float, double> {
    static double convert(float v) { return static_cast<double>(v); }
};
template <> struct ValueConversion<float, std::int32_t> {
    static std::int32_t convert(float v) { return truncateToInt(v); }
};
template <> struct ValueConversion<float, std::u16string> {
    static std::u16string convert(float v) { return floatToWideText(v); }
};
template <> struct ValueConversion<float, std::string> {
    static std::string convert(float v) { return floatToText8(v); }
};

template <> struct ValueConversion<std::int64_t, std::int32_t> {
    // The low 32 bits.
    static std::int32_t convert(std::int64_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    }
};

template <> struct ValueConversion<std::int32_t, bool> {
    static bool convert(std::int32_t v) { return v != 0; }
};
template <> struct ValueConversion<std::int32_t, float> {
    // The nearest float (16777217 gives 16777216).
    static float convert(std::int32_t v) { return static_cast<float>(v); }
};
template <> struct ValueConversion<std::int32_t, std::int64_t> {
    static std::int64_t convert(std::int32_t v) { return v; } // sign-extended
};
template <> struct ValueConversion<std::int32_t, std::u16string> {
    static std::u16string convert(std::int32_t v) { return intToWideText(v); }
};
template <> struct ValueConversion<std::int32_t, std::string> {
    static std::string convert(std::int32_t v) { return intToText8(v); }
};

template <> struct ValueConversion<std::u16string, std::string> {
    static std::string convert(const std::u16string& v) { return wideTextToText8(v); }
};
template <> struct ValueConversion<std::u16string, bool> {
    static bool convert(const std::u16string& v) { return wideTextToBool(v); }
};
template <> struct ValueConversion<std::u16string, float> {
    static float convert(const std::u16string& v) { return wideTextToFloat(v); }
};
template <> struct ValueConversion<std::u16string, std::int32_t> {
    static std::int32_t convert(const std::u16string& v) { return wideTextToInt(v); }
};

template <> struct ValueConversion<std::string, bool> {
    static bool convert(const std::string& v) { return text8ToBool(v); }
};
template <> struct ValueConversion<std::string, std::u16string> {
    static std::u16string convert(const std::string& v) { return text8ToWideText(v); }
};
