/*
 * Connects each composite button's mouse target to its on/off state and puts its parts into a
 * parent component.
 */
#include "gui/toolkit/nui/CompositeButtons.h"

namespace tavrix::toolkit {

// The callbacks hold the state by reference, so it must stay at the same address for as long as
// the target can call them.
void wireButton(nui::MouseTarget& target, nui::ButtonState2& state) {
    state.latching = true;
    target.onPress = [&state](bool down) { state.setPressed(down); };
    target.onHover = [&state](bool) {
        if (state.onRedraw)
            state.onRedraw();
    };
}

RoundTextButton::RoundTextButton() { wireButton(mouseTarget, state); }

void RoundTextButton::addPartsTo(juce::Component& parent) {
    parent.addAndMakeVisible(rectangle);
    parent.addAndMakeVisible(label);
    // Added last, the mouse target lies in front of the other parts and so gets the mouse.
    parent.addAndMakeVisible(mouseTarget);
}

AiButton::AiButton() { wireButton(mouseTarget, state); }

void AiButton::addPartsTo(juce::Component& parent) {
    parent.addAndMakeVisible(rectangle);
    parent.addAndMakeVisible(svg);
    parent.addAndMakeVisible(label);
    parent.addAndMakeVisible(mouseTarget);
}

TpButton::TpButton() { wireButton(mouseTarget, state); }

void TpButton::addPartsTo(juce::Component& parent) {
    parent.addAndMakeVisible(svg);
    parent.addAndMakeVisible(label);
    parent.addAndMakeVisible(mouseTarget);
}

} // namespace tavrix::toolkit
