// The value texts hosts show for the host parameters: the formats, their switch points and
// rounding, the bound on long numbers, the choice by handle, and independence of the locale.
#include "plugin/bridge/HostParameterText.h"
#include "plugin/controller/ParameterHandles.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Runs the text functions over fixed values and compares whole strings, so padding, sign, decimals
// and suffix all count. The table is shared: expectCases walks it once in the ordinary locale and
// once while a comma locale is set, and both passes must give identical texts. Two further tests
// stand apart from the table, one measuring texts of huge numbers against maxValueNumberLength,
// the other comparing the function chosen for a handle by address.
struct TextCase {
    ValueTextFunction format;
    // A function pointer prints as a bare address, so the name is kept for the failure message.
    const char* formatName;
    float value;
    const char* expected;
};

// The number of decimals is chosen before rounding: 9.96 ms still counts as below 10 and becomes
// "10.0 ms", while 10 gives "10 ms"; likewise 9.999 becomes "10.00". The plain format drops its
// decimal at 20 in either direction and pads to three characters, hence " 20". The balance shows
// 100 minus the value first: 95 gives "5.0% / 95%". Its 92.5 ends as 92, a tie going to the even
// digit, unlike formatPercentInteger.
const TextCase textCases[] = {
    {&formatDecibels, "formatDecibels", -0.3f, "-0.3 dB"},
    {&formatDecibels, "formatDecibels", 0.0f, "0.0 dB"},
    {&formatDecibels, "formatDecibels", -12.0f, "-12.0 dB"},
    {&formatDecibels, "formatDecibels", 29.96f, "30.0 dB"},
    {&formatPlainValue, "formatPlainValue", 20.0f, " 20"},
    {&formatPlainValue, "formatPlainValue", 19.94f, "19.9"},
    {&formatPlainValue, "formatPlainValue", -20.0f, "-20"},
    {&formatPlainValue, "formatPlainValue", 5.0f, "5.0"},
    {&formatPlainValue, "formatPlainValue", 999.6f, "1000"},
    {&formatMilliseconds, "formatMilliseconds", 5.0f, "5.0 ms"},
    {&formatMilliseconds, "formatMilliseconds", 250.0f, "250 ms"},
    {&formatMilliseconds, "formatMilliseconds", 9.96f, "10.0 ms"},
    {&formatMilliseconds, "formatMilliseconds", 10.0f, "10 ms"},
    {&formatMilliseconds, "formatMilliseconds", 1.0f, "1.0 ms"},
    {&formatPercentInteger, "formatPercentInteger", 2.5f, "3%"},
    {&formatPercentInteger, "formatPercentInteger", -2.5f, "-2%"},
    {&formatPercentInteger, "formatPercentInteger", 49.5f, "50%"},
    {&formatPercentInteger, "formatPercentInteger", -0.5f, "0%"},
    {&formatPercentInteger, "formatPercentInteger", -0.7f, "-1%"},
    {&formatPercentInteger, "formatPercentInteger", 0.49999997f, "0%"},
    {&formatPercentInteger, "formatPercentInteger", 100.0f, "100%"},
    {&formatClipLimitBalance, "formatClipLimitBalance", 95.0f, "5.0% / 95%"},
    {&formatClipLimitBalance, "formatClipLimitBalance", 30.0f, "70% / 30%"},
    {&formatClipLimitBalance, "formatClipLimitBalance", 50.0f, "50% / 50%"},
    {&formatClipLimitBalance, "formatClipLimitBalance", 0.0f, "100% / 0.0%"},
    {&formatClipLimitBalance, "formatClipLimitBalance", 100.0f, "0.0% / 100%"},
    {&formatClipLimitBalance, "formatClipLimitBalance", 92.5f, "7.5% / 92%"},
    {&formatDefaultParameterValue, "formatDefaultParameterValue", 1.234f, "1.23"},
    {&formatDefaultParameterValue, "formatDefaultParameterValue", 12.34f, "12.3"},
    {&formatDefaultParameterValue, "formatDefaultParameterValue", -123.4f, "-123"},
    {&formatDefaultParameterValue, "formatDefaultParameterValue", 9.999f, "10.00"},
};

void expectCases() {
    for (const TextCase& c : textCases)
        EXPECT_EQ(c.format(c.value), c.expected) << c.formatName << "(" << c.value << ")";
}

// Percent halves go upwards, as floor(x + 0.5) does: 2.5 gives 3, -2.5 gives -2. The sum must not
// be formed in float, where 0.49999997 + 0.5 rounds to 1 and would show 1% instead of 0%.
TEST(HostParameterText, FormatsSwitchPointsAndRounding) {
    expectCases();
}

TEST(HostParameterText, TextsDoNotDependOnTheProcessLocale) {
    // A named object, so that it lives until the test ends; a temporary would be gone before
    // expectCases runs.
    tavrix::test::ScopedCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    expectCases();
}

TEST(HostParameterText, NumbersAreCutToTheBound) {
    // Still finite as a float, but 39 digits long when written out.
    const float huge = 3.0e38f;
    // Each number part holds at most the bound; the suffix follows it.
    EXPECT_EQ(formatDecibels(huge).size(), maxValueNumberLength + 3);
    // The minus sign counts towards the bound.
    EXPECT_EQ(formatPlainValue(-huge).size(), maxValueNumberLength);
    EXPECT_EQ(formatPercentInteger(huge).size(), maxValueNumberLength + 1);
    // Both halves are cut, as 100 minus the value is huge too; "% / " and the final "%" add the 5.
    EXPECT_EQ(formatClipLimitBalance(huge).size(), 2 * maxValueNumberLength + 5);
    // The cut takes the tail, so the sign and leading digits remain.
    EXPECT_EQ(formatPlainValue(-huge).substr(0, 5), "-3000");
    EXPECT_EQ(formatMilliseconds(std::numeric_limits<float>::quiet_NaN()), "nan ms");
}

// The number 12345 sits beside the named handles to show that a handle without a text of its own
// falls back to the plain value.
TEST(HostParameterText, TheProductChoosesTheTextByHandle) {
    struct Case {
        std::int32_t handle;
        ValueTextFunction expected;
    };
    const Case cases[] = {
        {clipLimitHandle, &formatClipLimitBalance}, {ceilingHandle, &formatDecibels},
        {loudnessHandle, &formatDecibels},          {releaseHandle, &formatMilliseconds},
        {contourHandle, &formatPercentInteger},     {hardnessHandle, &formatPercentInteger},
        {resetHandle, &formatPlainValue},           {12345, &formatPlainValue},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueTextFunctionForHandle(c.handle), c.expected) << c.handle;
}

} // namespace
