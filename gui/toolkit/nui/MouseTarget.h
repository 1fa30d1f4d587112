// A transparent component laid over a composite's visuals that takes the mouse and reports
// hover, press, vertical/horizontal drags and Alt-clicks through callbacks. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavrix::toolkit::nui {

class MouseTarget : public juce::Component, public juce::SettableTooltipClient {
public:
    MouseTarget();
    ~MouseTarget() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    // Alt held: only the alt-click callback; otherwise the press callback (true).
    void mouseDown(const juce::MouseEvent& e) override;
    // While pressed: the drag callback with (dx - dy) / 1000 since the last position, so
    // moving right or up is positive.
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    bool isHovered() const { return hovered; }
    bool isPressed() const { return pressed; }

    int lastX = 0;
    int lastY = 0;
    bool hovered = false;
    bool pressed = false;
    std::function<void(bool)> onHover;
    std::function<void(bool)> onPress;
    std::function<void(float)> onDrag = [](float) {};
    std::function<void()> onAltClick = [] {};
};

} // namespace tavrix::toolkit::nui
