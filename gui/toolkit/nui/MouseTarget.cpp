/*
 * Turns JUCE mouse events into callbacks, setting the hovered and pressed flags before each report
 * so that repeated events are dropped and a drag counts only between a press and its release.
 */
#include "gui/toolkit/nui/MouseTarget.h"

namespace tavrix::toolkit::nui {

MouseTarget::MouseTarget() {
    setInterceptsMouseClicks(true, false);
    setOpaque(false);
}

MouseTarget::~MouseTarget() = default;

void MouseTarget::mouseEnter(const juce::MouseEvent&) {
    if (hovered)
        return;
    hovered = true;
    if (onHover)
        onHover(true);
}

void MouseTarget::mouseExit(const juce::MouseEvent&) {
    if (!hovered)
        return;
    hovered = false;
    if (onHover)
        onHover(false);
}

void MouseTarget::mouseDown(const juce::MouseEvent& e) {
    lastX = e.x;
    lastY = e.y;
    if (e.mods.isAltDown()) {
        if (onAltClick)
            onAltClick();
        // Returns without setting pressed, so after an Alt-click alone the drags and the release
        // report nothing.
        return;
    }
    if (pressed)
        return;
    pressed = true;
    if (onPress)
        onPress(true);
}

void MouseTarget::mouseDrag(const juce::MouseEvent& e) {
    // Screen y grows downwards: 10 pixels right and 5 up gives (10 + 5) * 0.001 = 0.015.
    if (pressed && onDrag)
        onDrag(static_cast<float>((e.x - lastX) - (e.y - lastY)) * 0.001f);
    lastX = e.x;
    lastY = e.y;
}

void MouseTarget::mouseUp(const juce::MouseEvent&) {
    if (!pressed)
        return;
    pressed = false;
    if (onPress)
        onPress(false);
}

} // namespace tavrix::toolkit::nui
