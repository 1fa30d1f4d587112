/*
 * Draws the header's text buttons as outlined rounded boxes: one path is filled with the colour
 * fillFor picks for the button's state, then stroked in the text colour. The outline is fitted to
 * the device pixel grid, so its width is chosen in device pixels and divided back into component
 * units.
 */
#include "gui/editor/header/HeaderLookAndFeel.h"

#include "gui/toolkit/PixelSnapping.h"

#include <algorithm>
#include <cmath>

namespace tavrix::editor {

HeaderPanelLookAndFeel::HeaderPanelLookAndFeel() {
    setColour(juce::TextButton::textColourOnId, juce::Colour(textOn));
    setColour(juce::TextButton::textColourOffId, juce::Colour(textOff));
}

juce::Colour HeaderPanelLookAndFeel::fillFor(const juce::Button& button, juce::Colour background, bool highlighted,
                                             bool down) {
    if (!button.isEnabled()) // false as well when a parent is disabled
        return juce::Colour(0xff1a1a1au).interpolatedWith(background, 0.1f);
    // Hovering alone leaves an untoggled button unfilled; only a press tints it. The factor scales
    // the background's own alpha: 0.07 on an opaque colour gives about 18 of 255, 0.12 about 31.
    float factor = 0.0f;
    if (button.getToggleState())
        factor = down ? 0.12f : (highlighted ? 0.07f : 0.0f);
    else if (down)
        factor = 0.07f;
    return background.withMultipliedAlpha(factor);
}

void HeaderPanelLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                  const juce::Colour& background, bool highlighted, bool down) {
    const toolkit::PixelTransform& t = toolkit::getPixelTransform(button);
    // The fallback to 1 keeps the division below from being by zero. At scale 2, a stroke of 2
    // device pixels becomes 1 component unit.
    const float scale = t.forward.mat00 > 0.0f ? t.forward.mat00 : 1.0f;
    const float deviceStroke = std::max(1.0f, std::round(toolkit::displayScaleOf(button)));
    const float stroke = deviceStroke / scale; // component units
    const juce::Rectangle<float> area = button.getLocalBounds().toFloat().reduced(1.0f).reduced(stroke / 2.0f);
    const toolkit::SnappedOutline snapped = toolkit::snapOutline(t, stroke, area);
    const juce::Rectangle<float> r = snapped.rect;

    juce::Path path;
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight(),
               top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();
    // A corner is rounded only when neither of the two sides that form it adjoins another button.
    path.addRoundedRectangle(r.getX(), r.getY(), r.getWidth(), r.getHeight(), 4.0f, 4.0f, !(left || top),
                             !(right || top), !(left || bottom), !(right || bottom));
    g.setColour(fillFor(button, background, highlighted, down));
    g.fillPath(path);
    const bool lit = button.getToggleState() || down;
    g.setColour(button.findColour(lit ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.strokePath(path, juce::PathStrokeType(snapped.strokeWidth));
}

juce::Font HeaderPanelLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return toolkit::boldFont(*this, 9.0f); }

} // namespace tavrix::editor
