// A button drawn from a single-colour SVG outline, lit (bright, with a glow while hovered)
// when on or momentary. An optional right-click callback replaces the click on a right
// button release. Message thread only.
#pragma once

#include "gui/toolkit/ShapeShadow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavrix::toolkit {

class SvgButton : public juce::TextButton {
public:
    static constexpr int margin = 7;

    SvgButton();
    ~SvgButton() override;

    void mouseUp(const juce::MouseEvent& e) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    // Parse an SVG and keep its outline; data that is not an SVG, or a name not in the
    // embedded files, leaves the path as it is. True when a path was taken.
    bool setSvgData(const void* data, size_t size);
    bool setSvgResource(const char* name);

    // The box the icon is fitted into and the colour it is drawn in for a state.
    juce::Rectangle<float> iconBox() const;
    juce::Colour colourFor(bool highlighted, bool down) const;
    bool isLit() const;

    juce::Path path;
    int iconInset = 0;
    ShapeShadow glow{0xffaaaaaa, 7, 0, 0, 0};
    ShapeShadow pressGlow{0xffaaaaaa, 3, 0, 0, 0};
    juce::Colour idleColour{0xff464e5a};
    juce::Colour highlightColour{0xff8d9ab2};
    std::function<void()> onRightClick;
};

} // namespace tavrix::toolkit
