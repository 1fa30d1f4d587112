// The LUFS readout and its meter-mode title: the last value of each of the three loudness
// meters (integrated, momentary, short-term, in the order of the meter-mode list "I,M,S") and
// the mode the user chose; the readout shows the chosen meter's value. The two labels belong
// to the editor frame, which places and styles them. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tavrix::editor {

class LoudnessReadout {
public:
    // What a readout holds before its meter has sent a value: shown as "-- LUFS".
    static constexpr float noValue = -300.0f;

    // Shows "-- LUFS" and "INTEGRATED" at once (mode 0, no values yet).
    LoudnessReadout(juce::Label& readout, juce::Label& title);

    // Stores meter i's value; when i is the chosen mode, the readout shows it.
    void setLufsReadout(int index, float value);
    // 0 integrated, 1 momentary, 2 short-term: the title names it and the readout shows that
    // meter's last value. Any other value changes nothing.
    void setMeterMode(int mode);

    int meterMode() const { return mode_; }
    float lastValue(int index) const { return values_.at(static_cast<std::size_t>(index)); }

    static juce::String titleFor(int mode);

private:
    juce::Label& readout_; // not owned
    juce::Label& title_;   // not owned
    int mode_ = 0;
    std::array<float, 3> values_{noValue, noValue, noValue};
};

} // namespace tavrix::editor
