/*
 * Draws a label's text as an engraved outline instead of ordinary text, and passes mouse events on
 * through callbacks. Painting starts from textPath(), which returns an empty path when there is
 * nothing to draw, and paint() then stops. Hover and press callbacks are tested before each call,
 * so a widget may leave them unset.
 */
#include "gui/toolkit/QorIndentLabel.h"

#include "gui/toolkit/QorLookAndFeel.h"

namespace tavrix::toolkit {

QorIndentLabel::QorIndentLabel() = default;
QorIndentLabel::~QorIndentLabel() = default;

void QorIndentLabel::mouseEnter(const juce::MouseEvent&) {
    if (onHover)
        onHover(true, hoverId);
}

void QorIndentLabel::mouseExit(const juce::MouseEvent&) {
    if (onHover)
        onHover(false, hoverId);
}

void QorIndentLabel::updateShadows() {
    // Assigning a fresh ShapeShadow replaces its layer and cached masks too, and puts the settings
    // back to these numbers, which match the member initialisers.
    darkShadow = ShapeShadow{0xff000000, 3, 2, 2, 0};
    lightShadow = ShapeShadow{0xffffffff, 3, -1, -1, 0};
    repaint();
}

juce::Path QorIndentLabel::textPath() const {
    juce::Path path;
    const juce::String text = getText();
    if (text.isEmpty())
        return path;
    juce::GlyphArrangement glyphs;
    auto& self = const_cast<QorIndentLabel&>(*this);
    glyphs.addLineOfText(lookAndFeelFont(getLookAndFeel(), getLookAndFeel().getLabelFont(self)), text, 0.0f, 0.0f);
    glyphs.createPath(path);
    if (path.isEmpty())
        return path;
    const auto bounds = path.getBounds();
    const auto centre = getLocalBounds().toFloat().getCentre();
    // Centring uses the glyphs' own bounds, so the baseline at 0 has no effect. Outlines spanning
    // (2, -8) to (42, 0) in a 100 x 20 label move by (28, 14).
    path.applyTransform(juce::AffineTransform::translation(centre.x - bounds.getCentreX(),
                                                           centre.y - bounds.getCentreY()));
    return path;
}

void QorIndentLabel::paint(juce::Graphics& g) {
    const juce::Path path = textPath();
    if (path.isEmpty())
        return;
    g.setColour(juce::Colour(0x66ffffff));
    g.strokePath(path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered),
                 juce::AffineTransform::translation(1.0f, 1.0f));
    g.setColour(juce::Colour(0x1a000000));
    g.fillPath(path);
    // The inner shadow comes last, because the fill would tint it.
    darkShadow.drawInner(g, path);
}

QorClickTarget::QorClickTarget() = default;
QorClickTarget::~QorClickTarget() = default;

void QorClickTarget::mouseDown(const juce::MouseEvent&) {
    if (onPress)
        onPress(true);
}

void QorClickTarget::mouseUp(const juce::MouseEvent&) {
    if (onPress)
        onPress(false);
}

} // namespace tavrix::toolkit
