// The readout and value texts: one decimal rounded half away from zero with the sign kept,
// the LUFS readout's three forms and its no-value form, and the RELEASE and mix texts, under
// the classic and a comma-decimal locale.
#include "gui/editor/readouts/ValueTexts.h"

#include "tests/support/LocaleParamTest.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tavrix::editor;

namespace {

// Compares the output of the text formatters with exact strings, one table per test or per
// formatter, and runs every table once for each locale that bothLocales() supplies. Because the
// expected strings contain a dot, a formatter that took its decimal separator from the current
// locale would fail under the comma-decimal one.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

class ValueTexts : public tavrix::test::LocaleParamTest {};
INSTANTIATE_TEST_SUITE_P(Locales, ValueTexts, tavrix::test::bothLocales(), tavrix::test::localeName);

TEST_P(ValueTexts, OneDecimalRoundsHalvesAwayFromZeroAndKeepsTheSign) {
    // 2.25 is exact in binary, so it is a true tie. A small negative keeps its sign after rounding
    // (-0.04 gives "-0.0"), but negative zero itself prints "0.0".
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.0"},   {-3.24f, "-3.2"}, {-0.04f, "-0.0"}, {2.25f, "2.3"},  {-2.25f, "-2.3"},
        {0.05f, "0.1"},  {17.96f, "18.0"}, {-12.0f, "-12.0"}, {123.44f, "123.4"}, {-0.0f, "0.0"},
        {qnan, "--"},    {inf, "--"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(oneDecimalText(v), juce::String(text)) << v;
}

TEST_P(ValueTexts, LufsReadout) {
    // The form follows the unrounded value: -19.96 keeps its decimal and prints "-20.0", while
    // -20.0 prints "-20". -100 is the last level shown as a number.
    const std::pair<float, const char*> cases[] = {
        {-14.26f, "-14.3 LUFS"}, {-23.5f, "-24 LUFS"},   {-19.96f, "-20.0 LUFS"}, {-100.0f, "-100 LUFS"},
        {-100.01f, "-- LUFS"},   {-300.0f, "-- LUFS"},   {qnan, "-- LUFS"},       {-inf, "-- LUFS"},
        {inf, "-- LUFS"},        {-20.0f, "-20 LUFS"},   {-9.05f, "-9.1 LUFS"},   {0.0f, "0.0 LUFS"},
        {-24.5f, "-25 LUFS"},    {3.0f, "3.0 LUFS"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(lufsReadoutText(v), juce::String(text)) << v;
}

TEST_P(ValueTexts, ReleaseAndMix) {
    // Here too the choice precedes rounding: 9.96 gives "10.0 ms", 10.4 gives "10 ms".
    const std::pair<double, const char*> ms[] = {
        {20.0, "20 ms"}, {5.5, "5.5 ms"}, {9.96, "10.0 ms"}, {1.0, "1.0 ms"}, {1000.0, "1000 ms"}, {10.4, "10 ms"},
    };
    for (const auto& [v, text] : ms)
        EXPECT_EQ(millisecondsText(v), juce::String(text)) << v;
    // Each side picks its own form, so 95 pairs a whole "95%" with "5.0%".
    const std::pair<double, const char*> mix[] = {
        {50.0, "50% / 50%"}, {95.0, "95% / 5.0%"}, {0.0, "0.0% / 100%"}, {30.0, "30% / 70%"}, {100.0, "100% / 0.0%"},
    };
    for (const auto& [v, text] : mix)
        EXPECT_EQ(mixText(v), juce::String(text)) << v;
}

} // namespace
