// The header's composite buttons: a mouse target that takes the mouse and carries the tooltip,
// a frame (rounded rectangle) and the content (an SVG icon or a text label), with a state
// record. The parts are siblings in the header: frame, content, mouse target on top. The
// owner chooses styles in the redraw callback. Message thread only.
#pragma once

#include "gui/toolkit/nui/ButtonState2.h"
#include "gui/toolkit/nui/MouseTarget.h"
#include "gui/toolkit/nui/Visuals.h"

namespace tavrix::editor {

// Places a composite at r: the mouse target on r, the frame drawn on r (its bounds grown by the
// visual margin), the content in r less 10 on each side.
void placeHeaderButton(juce::Rectangle<int> r, toolkit::nui::MouseTarget& target, toolkit::nui::Visual& frame,
                       toolkit::nui::Visual& content);

struct HeaderSvgButton {
    HeaderSvgButton();
    HeaderSvgButton(const HeaderSvgButton&) = delete;
    HeaderSvgButton& operator=(const HeaderSvgButton&) = delete;
    void addPartsTo(juce::Component& parent);
    void place(juce::Rectangle<int> r) { placeHeaderButton(r, mouseTarget, frame, icon); }

    toolkit::nui::MouseTarget mouseTarget;
    toolkit::nui::Rectangle frame;
    toolkit::nui::Svg icon;
    toolkit::nui::ButtonState2 state;
};

struct HeaderTextButton {
    HeaderTextButton();
    HeaderTextButton(const HeaderTextButton&) = delete;
    HeaderTextButton& operator=(const HeaderTextButton&) = delete;
    void addPartsTo(juce::Component& parent);
    void place(juce::Rectangle<int> r) { placeHeaderButton(r, mouseTarget, frame, label); }

    toolkit::nui::MouseTarget mouseTarget;
    toolkit::nui::Rectangle frame;
    toolkit::nui::Label label;
    toolkit::nui::ButtonState2 state;
};

} // namespace tavrix::editor
