// The texts the editor shows for values: the loudness readout, the gain-reduction readout and
// the value texts of the RELEASE knob and the mix slider. Locale-free (std::to_chars and
// integer arithmetic), so a comma-decimal locale changes nothing. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace tavrix::editor {

// |v| with exactly one decimal, rounded half away from zero, with a minus sign for a negative
// v (so -0.04 gives "-0.0" and 2.25 gives "2.3"). "--" for a value that is not finite.
juce::String oneDecimalText(double v);

// "%.0f" from |v| >= 10, else "%.1f" (C formatting: correctly rounded).
juce::String numberText(double v);

// The LUFS readout: "-- LUFS" below -100 or not finite; whole LU from a magnitude of 20
// (half away from zero); else one decimal.
juce::String lufsReadoutText(float x);

// RELEASE: number then " ms". Mix slider: "<x>% / <100 - x>%".
juce::String millisecondsText(double x);
juce::String mixText(double x);

} // namespace tavrix::editor
