// A label whose text looks engraved: its glyph outlines filled faintly dark, a light edge
// one pixel below-right, and a dark inner shadow. Message thread only.
#pragma once

#include "gui/toolkit/ShapeShadow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavrix::toolkit {

class QorIndentLabel : public juce::Label {
public:
    QorIndentLabel();
    ~QorIndentLabel() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    // Drops the shadows' cached images (after a zoom change) and keeps their settings.
    void updateShadows();

    // The text's glyph outlines, centred in the bounds, as paint draws them.
    juce::Path textPath() const;

    ShapeShadow darkShadow{0xff000000, 3, 2, 2, 0};
    ShapeShadow lightShadow{0xffffffff, 3, -1, -1, 0};
    int hoverId = 1;
    std::function<void(bool, int)> onHover = [](bool, int) {};
};

// An invisible area that reports presses (true) and releases (false).
class QorClickTarget : public juce::Component {
public:
    QorClickTarget();
    ~QorClickTarget() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    std::function<void(bool)> onPress;
};

} // namespace tavrix::toolkit
