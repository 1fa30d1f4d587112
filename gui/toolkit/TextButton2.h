// A text button with a soft glow behind its text and a 7-pixel margin round it kept for the
// glow: the margin does not take the mouse. Message thread only.
#pragma once

#include "gui/toolkit/ShapeShadow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace tavrix::toolkit {

class TextButton2 : public juce::TextButton {
public:
    static constexpr int margin = 7;
    static constexpr juce::uint32 idleColour = 0xff464e5a;
    static constexpr juce::uint32 highlightColour = 0xff8d9ab2;
    static constexpr juce::uint32 brightColour = 0xffe8f8fd;

    TextButton2();
    explicit TextButton2(const juce::String& text);
    ~TextButton2() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    // The text colour and glow strength paintButton uses for a state.
    struct Look {
        juce::Colour text;
        float glow = 0.0f;
    };
    Look lookFor(bool highlighted, bool down) const;

    void setDisabledTextColour(std::optional<juce::Colour> c) { disabledTextColour = c; }

    ShapeShadow glow{0xffaaaaaa, 7, 0, 0, 0};
    int hoverId = 1;
    std::function<void(bool, int)> onHover = [](bool, int) {};
    std::optional<juce::Colour> disabledTextColour;
};

// The framework's text-button background, in the button's off or on colour.
void drawButtonBackground(juce::Graphics& g, juce::Button& b, bool highlighted, bool down);

} // namespace tavrix::toolkit
