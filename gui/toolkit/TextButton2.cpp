/*
 * Paints a button's text with an optional glow and reports hovering to a callback. paintButton
 * lays the text out once, takes its colour and glow strength from lookFor, and draws the glow from
 * those same glyphs before the text, so the two line up. The margin is kept out of both the text
 * box and the hit test.
 */
#include "gui/toolkit/TextButton2.h"

#include "gui/toolkit/QorLookAndFeel.h"
#include "gui/toolkit/WidgetSupport.h"

#include <cmath>

namespace tavrix::toolkit {

TextButton2::TextButton2() = default;
TextButton2::TextButton2(const juce::String& text) : juce::TextButton(text) {}
TextButton2::~TextButton2() = default;

void TextButton2::mouseEnter(const juce::MouseEvent& e) {
    // The callback runs before the framework's handling, with no test of whether the button is
    // enabled.
    if (onHover)
        onHover(true, hoverId);
    // The framework's state rule: normal when disabled, hidden or blocked by a modal
    // component, down while held by the keyboard, else over.
    juce::TextButton::mouseEnter(e);
}

void TextButton2::mouseExit(const juce::MouseEvent& e) {
    if (onHover)
        onHover(false, hoverId);
    juce::TextButton::mouseExit(e);
}

bool TextButton2::hitTest(int x, int y) {
    if (!juce::TextButton::hitTest(x, y))
        return false;
    const int w = getWidth(), h = getHeight();
    // Below 15 pixels the limit is the margin itself, and no x is both above 6 and below 7, so the
    // button takes no mouse at all. At width 40, x from 7 to 32 counts.
    const int right = w >= 15 ? w - margin : margin;
    const int bottom = h >= 15 ? h - margin : margin;
    return 6 < x && 6 < y && x < right && y < bottom;
}

TextButton2::Look TextButton2::lookFor(bool highlighted, bool down) const {
    const juce::Colour idle(idleColour), high(highlightColour), bright(brightColour);
    if (!isEnabled())
        return {disabledTextColour.value_or(idle), 0.0f};
    // A momentary button is lit only while held, unlike in SvgButton::isLit, where it is lit all
    // the time.
    const bool lit = getToggleState() || (!getClickingTogglesState() && isDown());
    if (lit)
        return {high.interpolatedWith(bright, 0.99999994f), highlighted ? (down ? 1.0f : 0.75f) : 0.0f};
    return {idle.interpolatedWith(high, down ? 0.996f : highlighted ? 0.498f : 0.0f), 0.0f};
}

void drawButtonBackground(juce::Graphics& g, juce::Button& b, bool highlighted, bool down) {
    const auto colour = b.findColour(b.getToggleState() ? juce::TextButton::buttonOnColourId
                                                        : juce::TextButton::buttonColourId);
    b.getLookAndFeel().drawButtonBackground(g, b, colour, highlighted, down);
}

void TextButton2::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    const int h = getHeight();
    const int w = getWidth();
    drawButtonBackground(g, *this, highlighted, down);

    // At height 40, inner is 26, s is 13, y is 13 + 7 + 6.5 = 26.5 and the text box is 26 high.
    const int inner = std::max(h - 2 * margin, 0);
    const float s = static_cast<float>(inner) / 2.0f;
    const float y = static_cast<float>(inner / 2 + margin) + s / 2.0f;
    const auto line = textLine(lookAndFeelFont(getLookAndFeel(), getLookAndFeel().getPopupMenuFont()), y, s);
    const juce::Rectangle<float> box(static_cast<float>(margin), line.textY,
                                     static_cast<float>(std::max(w - 2 * margin, 0)), std::ceil(2.0f * s));

    const Look look = lookFor(highlighted, down);
    const auto glyphs = layoutBottomLine(line.font, getButtonText(), box);
    if (look.glow > 0.0f) {
        glow.drawDrop(g, glyphOutline(glyphs), look.glow);
    }
    g.setColour(look.text);
    glyphs.draw(g);
}

} // namespace tavrix::toolkit
