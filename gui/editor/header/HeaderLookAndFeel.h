// The header's two look-and-feels: the panel's own, which also draws the text buttons of the
// preset dialogs (outlined rounded buttons in the header's grey and bright blue-white, a faint
// fill while hovered or pressed), and a second one that draws no button background, for the
// two logos. Message thread only.
#pragma once

#include "gui/toolkit/QorLookAndFeel.h"

namespace tavrix::editor {

class HeaderPanelLookAndFeel : public toolkit::QorLookAndFeel {
public:
    static constexpr juce::uint32 textOn = 0xffe4f7fd;
    static constexpr juce::uint32 textOff = 0xffc0c0c0;

    HeaderPanelLookAndFeel();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                              bool highlighted, bool down) override;
    // The bold font of size 9, whatever the button's height.
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;

    // The fill drawButtonBackground uses for a state (public for tests).
    static juce::Colour fillFor(const juce::Button& button, juce::Colour background, bool highlighted, bool down);
};

class HeaderPanelLookAndFeel2 : public toolkit::QorLookAndFeel {
public:
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
};

} // namespace tavrix::editor
