/*
 * Draws an SVG outline as a button icon and gives right clicks their own callback. The setters
 * store the parsed outline in its own coordinates, and each paint fits a copy of it into the box
 * left by the margin and the inset, so a resize loses no precision. Toggle state, hover and press
 * then choose the colour and the glow. Other clicks and toggling stay with the framework's button.
 */
#include "gui/toolkit/SvgButton.h"

#include "gui/toolkit/TextButton2.h"
#include "gui/toolkit/WidgetSupport.h"

namespace tavrix::toolkit {

SvgButton::SvgButton() = default;
SvgButton::~SvgButton() = default;

// Without a callback, a right release goes through the framework's handling like any other.
void SvgButton::mouseUp(const juce::MouseEvent& e) {
    if (e.mods.isRightButtonDown() && onRightClick) {
        onRightClick();
        // The press that began this click set the framework's state to down; without the
        // framework's release handling it would stay drawn pressed.
        setState(isMouseOver(true) ? buttonOver : buttonNormal);
        return;
    }
    juce::TextButton::mouseUp(e);
}

bool SvgButton::setSvgData(const void* data, size_t size) {
    bool ok = false;
    auto outline = svgOutline(data, size, &ok);
    if (!ok)
        return false;
    // An SVG with nothing to draw still counts as taken and empties the icon.
    path = outline;
    repaint();
    return true;
}

bool SvgButton::setSvgResource(const char* name) {
    int32_t size = 0;
    const char* data = findToolkitResource(name, &size);
    return data != nullptr && setSvgData(data, static_cast<size_t>(size));
}

juce::Rectangle<float> SvgButton::iconBox() const {
    const float at = static_cast<float>(iconInset + margin);
    // Example: width 40 and inset 3 give a left edge of 10 and a width of 40 - 6 - 14 = 20. A
    // button too small for both gives 0, not a negative size.
    const float w = static_cast<float>(std::max(getWidth() - 2 * iconInset - 2 * margin, 0));
    const float h = static_cast<float>(std::max(getHeight() - 2 * iconInset - 2 * margin, 0));
    return {at, at, w, h};
}

bool SvgButton::isLit() const { return getToggleState() || !getClickingTogglesState(); }

juce::Colour SvgButton::colourFor(bool highlighted, bool down) const {
    if (!isEnabled())
        return idleColour;
    if (isLit())
        return juce::Colour(TextButton2::highlightColour)
            .interpolatedWith(juce::Colour(TextButton2::brightColour), 0.99999994f);
    // 1.66 * 0.6 = 0.996 when pressed and 1.66 * 0.3 = 0.498 when hovered, the same blends as in
    // TextButton2::lookFor.
    return idleColour.interpolatedWith(highlightColour, 1.66f * (down ? 0.6f : highlighted ? 0.3f : 0.0f));
}

void SvgButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    drawButtonBackground(g, *this, highlighted, down);
    const auto box = iconBox();
    juce::Path shape(path);
    if (box.isEmpty())
        shape.clear(); // no room: a fit would collapse the outline to a point
    else if (!shape.isEmpty())
        shape.applyTransform(shape.getTransformToScaleToFit(box, true, juce::Justification(36)));
    if (isLit() && highlighted && isEnabled()) {
        glow.drawDrop(g, shape);
        if (down)
            pressGlow.drawDrop(g, shape);
    }
    g.setColour(colourFor(highlighted, down));
    g.fillPath(shape);
}

} // namespace tavrix::toolkit
