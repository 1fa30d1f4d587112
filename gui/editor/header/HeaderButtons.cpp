#include "gui/editor/header/HeaderButtons.h"

#include "gui/toolkit/nui/CompositeButtons.h"

#include <algorithm>

namespace tavrix::editor {

namespace {

// Presses also redraw, so that a style chosen by the pressed flag shows while the mouse is
// down (a latching state changes only on release).
void wire(toolkit::nui::MouseTarget& target, toolkit::nui::ButtonState2& state) {
    toolkit::wireButton(target, state);
    target.onPress = [&state](bool down) {
        state.setPressed(down);
        state.onRedraw();
    };
}

} // namespace

void placeHeaderButton(juce::Rectangle<int> r, toolkit::nui::MouseTarget& target, toolkit::nui::Visual& frame,
                       toolkit::nui::Visual& content) {
    constexpr int m = toolkit::nui::Visual::margin;
    target.setBounds(r);
    frame.setBounds(r.expanded(m));
    const juce::Rectangle<int> inner(r.getX() + 10, r.getY() + 10, std::max(r.getWidth() - 20, 0),
                                     std::max(r.getHeight() - 20, 0));
    content.setBounds(inner.expanded(m));
}

HeaderSvgButton::HeaderSvgButton() { wire(mouseTarget, state); }

void HeaderSvgButton::addPartsTo(juce::Component& parent) {
    parent.addAndMakeVisible(frame);
    parent.addAndMakeVisible(icon);
    parent.addAndMakeVisible(mouseTarget);
}

HeaderTextButton::HeaderTextButton() { wire(mouseTarget, state); }

void HeaderTextButton::addPartsTo(juce::Component& parent) {
    parent.addAndMakeVisible(frame);
    parent.addAndMakeVisible(label);
    parent.addAndMakeVisible(mouseTarget);
}

} // namespace tavrix::editor
