// Number <-> text conversions: exact "%g" / fixed texts and lenient C-style parsing, the same
// under the classic locale and under a comma-decimal locale.
#include "sdk/StringUtils.h"
#include "tests/support/LocaleParamTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks number formatting and parsing against fixed tables, with each test run once for every
// locale named at the end. The expected results don't depend on the locale, so a conversion that
// takes its decimal separator from the process fails under the comma locale. The main parsing
// table feeds the same text to the narrow and wide functions, which keeps the two in step.
class NumberText : public tavrix::test::LocaleParamTest {};

TEST_P(NumberText, FormatsIntegersAndDoubles) {
    EXPECT_EQ(intToWideString(0), u"0");
    EXPECT_EQ(intToWideString(-42), u"-42");
    // The smallest value has no positive counterpart in 32 bits, so a conversion that negates
    // first would overflow.
    EXPECT_EQ(intToWideString(std::numeric_limits<std::int32_t>::min()), u"-2147483648");
    EXPECT_EQ(intToWideString(1234567), u"1234567"); // no digit grouping

    // Six significant digits are kept, so 1234567 is rounded to 1.23457e+06. The exponent form
    // starts at 1e6 and below 0.0001, and the rows lie on both sides of these limits.
    const struct {
        double value;
        const char16_t* text;
    } doubles[] = {
        {0.0, u"0"},
        {0.1, u"0.1"},
        {0.5, u"0.5"},
        {-2.25, u"-2.25"},
        {1e6, u"1e+06"},
        {123456.0, u"123456"},
        {1234567.0, u"1.23457e+06"},
        {1e-5, u"1e-05"},
        {0.0001, u"0.0001"},
        {3.14159265, u"3.14159"},
    };
    for (const auto& c : doubles)
        EXPECT_EQ(doubleToWideString(c.value), c.text) << c.value;
}

TEST_P(NumberText, FormatsFloatsWithDecimalsOrThreeSignificantDigits) {
    const struct {
        float value;
        int decimals;
        const char16_t* text;
    } cases[] = {
        {1.5f, 2, u"1.50"},    {1234.5f, -1, u"1.23e+03"}, {-0.0001f, 3, u"0.000"}, {-0.001f, 2, u"0.00"},
        {-0.01f, 2, u"-0.01"}, {-0.0f, 1, u"0.0"},         {-1.0f, 0, u"-1"},       {-0.4f, 0, u"0"},
        {0.5f, -1, u"0.5"},    {-12.345f, 1, u"-12.3"},    {100.0f, 0, u"100"},     {-0.0f, -1, u"0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(floatToWideString(c.value, c.decimals), c.text) << c.value << " decimals " << c.decimals;
}

TEST_P(NumberText, ParsesLeniently) {
    const struct {
        const char* text;
        double number;        // what strtod gives
        std::int32_t integer; // what strtol base 10 gives
    } cases[] = {
        {"12", 12.0, 12},
        {"  -3.75xyz", -3.75, -3},
        {"+0.5", 0.5, 0},
        {"\t\n 7", 7.0, 7},
        {"abc", 0.0, 0},
        {"", 0.0, 0},
        {"-", 0.0, 0},
        {"1e3", 1000.0, 1},
        {"2,5", 2.0, 2}, // a comma is never a decimal point
        {".25", 0.25, 0},
        {"12 34", 12.0, 12},
        {"99999999999", 99999999999.0, std::numeric_limits<std::int32_t>::max()},
        {"-99999999999", -99999999999.0, std::numeric_limits<std::int32_t>::min()},
        {"\xC3\xA9"
         "5",
         0.0, 0},
    };
    for (const auto& c : cases) {
        const std::u16string wide = utf8ToWide(c.text);
        EXPECT_EQ(strtodText(c.text), c.number) << c.text;
        EXPECT_EQ(wcstodDoubleText(wide), c.number) << c.text;
        // The expected double is rounded to float first, since 99999999999 has no exact float
        // value.
        EXPECT_EQ(wcstodText(wide), static_cast<float>(c.number)) << c.text;
        EXPECT_EQ(strtolText(c.text), c.integer) << c.text;
        EXPECT_EQ(wcstolText(wide), c.integer) << c.text;
    }
}

TEST_P(NumberText, ParsesOtherBasesAndWidths) {
    EXPECT_EQ(strtolText("ff", 16), 255);
    EXPECT_EQ(strtolText("0x1A", 16), 26);
    // Without a digit after the prefix just the "0" is read.
    EXPECT_EQ(strtolText("0x", 16), 0);
    // Base 0 takes the base from the prefix: 0x means 16 and a leading 0 means 8.
    EXPECT_EQ(strtolText("0x1A", 0), 26);
    EXPECT_EQ(strtolText("017", 0), 15);
    EXPECT_EQ(strtolText("-101", 2), -5);
    EXPECT_EQ(wcstolText(u"zz", 36), 35 * 36 + 35);
    EXPECT_EQ(strtolText("12", 1), 0); // invalid base
    EXPECT_EQ(strtolText("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(strtollText("  -9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // One above the largest 64-bit value, so it is clamped.
    EXPECT_EQ(strtollText("9223372036854775808"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(wcstollText(u"8589934592 samples"), 8589934592LL);
    EXPECT_TRUE(std::isinf(strtodText("inf")));
    EXPECT_TRUE(std::isnan(strtodText("nan")));
}

// The TEST_P bodies run only through this instantiation.
INSTANTIATE_TEST_SUITE_P(Locales, NumberText, tavrix::test::bothLocales(), tavrix::test::localeName);

} // namespace
