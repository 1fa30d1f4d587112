/*
 * Keeps the last value of each loudness meter and writes the chosen one to the readout label.
 */
#include "gui/editor/readouts/LoudnessReadout.h"

#include "gui/editor/readouts/ValueTexts.h"

namespace tavrix::editor {

LoudnessReadout::LoudnessReadout(juce::Label& readout, juce::Label& title) : readout_(readout), title_(title) {
    title_.setText(titleFor(0), juce::dontSendNotification);
    readout_.setText(lufsReadoutText(noValue), juce::dontSendNotification);
}

juce::String LoudnessReadout::titleFor(int mode) {
    switch (mode) {
    case 0: return "INTEGRATED";
    case 1: return "MOMENTARY";
    case 2: return "SHORT-TERM";
    default: return {};
    }
}

void LoudnessReadout::setLufsReadout(int index, float value) {
    if (index < 0 || index > 2)
        return;
    // Stored before the mode is checked, so that a meter not on show still has its latest value
    // ready when the user switches to it.
    values_[static_cast<std::size_t>(index)] = value;
    if (index != mode_)
        return;
    readout_.setText(lufsReadoutText(value), juce::dontSendNotification);
}

void LoudnessReadout::setMeterMode(int mode) {
    if (mode < 0 || mode > 2)
        return;
    // Set before the loop, because setLufsReadout writes the label only for the current mode: with
    // mode 2, only the pass for index 2 does.
    mode_ = mode;
    title_.setText(titleFor(mode), juce::dontSendNotification);
    for (int i = 0; i < 3; ++i)
        setLufsReadout(i, values_[static_cast<std::size_t>(i)]);
}

} // namespace tavrix::editor
