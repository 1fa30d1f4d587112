// Buttons assembled from the visual layer: a mouse target, a state record and visuals, with
// style slots the owner fills (normal, hover, on, ...) and points the visuals at. The owner
// places the parts as siblings (addPartsTo adds them in painting order, the mouse target on
// top), supplies the state-change and redraw callbacks and restyles on redraw.
// Message thread only.
#pragma once

#include "gui/toolkit/nui/ButtonState2.h"
#include "gui/toolkit/nui/MouseTarget.h"
#include "gui/toolkit/nui/Visuals.h"

#include <array>

namespace tavrix::toolkit {

// Wires a mouse target to a state record: presses go to setPressed, hover changes redraw.
void wireButton(nui::MouseTarget& target, nui::ButtonState2& state);

struct RoundTextButton {
    RoundTextButton();
    RoundTextButton(const RoundTextButton&) = delete;
    RoundTextButton& operator=(const RoundTextButton&) = delete;
    void addPartsTo(juce::Component& parent);

    nui::MouseTarget mouseTarget;
    nui::ButtonState2 state;
    nui::Rectangle rectangle;
    nui::Label label;
    std::array<nui::Style, 5> styles;
};

struct AiButton {
    AiButton();
    AiButton(const AiButton&) = delete;
    AiButton& operator=(const AiButton&) = delete;
    void addPartsTo(juce::Component& parent);

    nui::ButtonState2 state;
    nui::MouseTarget mouseTarget;
    nui::Label label;
    nui::Rectangle rectangle;
    nui::Svg svg;
    std::array<nui::Style, 6> styles;
};

struct TpButton {
    TpButton();
    TpButton(const TpButton&) = delete;
    TpButton& operator=(const TpButton&) = delete;
    void addPartsTo(juce::Component& parent);

    nui::ButtonState2 state;
    nui::MouseTarget mouseTarget;
    nui::Label label;
    nui::Svg svg;
    std::array<nui::Style, 3> styles;
};

} // namespace tavrix::toolkit
