/*
 * Formats numbers as display text by two routes: integer tenths where halves must round away from
 * zero, and to_chars elsewhere.
 */
#include "gui/editor/readouts/ValueTexts.h"

#include <charconv>
#include <cmath>

namespace tavrix::editor {

namespace {

juce::String fixedText(double v, int decimals) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    // A number too long for the buffer is reported here; to_chars adds no terminator, hence the
    // explicit length below.
    if (result.ec != std::errc())
        return "--";
    return juce::String(buffer, static_cast<size_t>(result.ptr - buffer));
}

// Integers of up to 15 digits stay exact in a double; larger magnitudes are no readout.
constexpr double largestShown = 1.0e14;

} // namespace

juce::String oneDecimalText(double v) {
    if (!std::isfinite(v) || std::fabs(v) > largestShown)
        return "--";
    const long long tenths = std::llround(10.0 * std::fabs(v)); // halves away from zero
    // The sign comes from v, not from the rounded tenths.
    juce::String text = v < 0.0 ? "-" : "";
    text << juce::String(tenths / 10) << "." << juce::String(static_cast<int>(tenths % 10));
    return text;
}

// The test uses the unrounded value: 9.96 gives "10.0", but 10.0 gives "10".
juce::String numberText(double v) { return fixedText(v, std::fabs(v) >= 10.0 ? 0 : 1); }

juce::String lufsReadoutText(float x) {
    if (!std::isfinite(x) || x < -100.0f || std::fabs(x) > largestShown)
        return "-- LUFS";
    // -23.5 gives "-24 LUFS", -14.26 gives "-14.3 LUFS".
    if (std::fabs(x) >= 20.0f)
        return juce::String(std::llround(static_cast<double>(x))) + " LUFS";
    return oneDecimalText(x) + " LUFS";
}

juce::String millisecondsText(double x) { return numberText(x) + " ms"; }

// Each side picks its own decimals, so 95 gives "95% / 5.0%".
juce::String mixText(double x) { return numberText(x) + "% / " + numberText(100.0 - x) + "%"; }

} // namespace tavrix::editor
