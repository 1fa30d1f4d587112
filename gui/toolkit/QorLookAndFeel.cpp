/*
 * Loads two embedded typefaces and hands them out through the alert-window font getters, which
 * mediumFont() and boldFont() read back from whichever look-and-feel they are given. It also
 * resolves placeholder fonts and computes the metrics for a line of text. The fonts are set once,
 * in the constructor.
 */
#include "gui/toolkit/QorLookAndFeel.h"

#include "sdk/Resources.h"

#include <algorithm>
#include <cmath>

namespace tavrix::toolkit {

juce::Typeface::Ptr embeddedTypeface(const char* resourceName) {
    int32_t size = 0;
    const char* data = findEmbeddedResource(resourceName, &size);
    // The caller gets null for a missing or empty resource, and the constructor then leaves the
    // default font in place.
    if (data == nullptr || size <= 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
}

QorLookAndFeel::QorLookAndFeel() {
    if (auto medium = embeddedTypeface("Figtree-Medium.ttf")) {
        medium_ = juce::Font(medium);
        hasMedium_ = true;
    }
    if (auto bold = embeddedTypeface("Figtree-Bold.ttf")) {
        bold_ = juce::Font(bold);
        hasBold_ = true;
    }
}

QorLookAndFeel::~QorLookAndFeel() {
    medium_ = juce::Font();
    bold_ = juce::Font();
}

juce::Font QorLookAndFeel::getAlertWindowMessageFont() { return medium_; }
juce::Font QorLookAndFeel::getAlertWindowFont() { return bold_; }

juce::Font mediumFont(juce::LookAndFeel& lookAndFeel, float size) {
    return lookAndFeel.getAlertWindowMessageFont().withHeight(fontHeightFor(size));
}

juce::Font boldFont(juce::LookAndFeel& lookAndFeel, float size) {
    return lookAndFeel.getAlertWindowFont().withHeight(fontHeightFor(size));
}

juce::Font lookAndFeelFont(juce::LookAndFeel& lookAndFeel, const juce::Font& font) {
    if (font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
        return font;
    const juce::Typeface::Ptr face = lookAndFeel.getTypefaceForFont(font);
    if (face == nullptr || face->getName().isEmpty())
        return font;
    // A font made from a typeface starts with its own defaults, so height, scale and kerning are
    // carried over from the original.
    return juce::Font(face)
        .withHeight(font.getHeight())
        .withHorizontalScale(font.getHorizontalScale())
        .withExtraKerningFactor(font.getExtraKerningFactor());
}

TextLine textLine(const juce::Font& font, float y, float size) {
    TextLine line;
    line.nominalHeight = fontHeightFor(size);
    // nominalHeight stays unclamped: size 0 gives -0.2 there while the font gets 0.1.
    const float height = std::clamp(line.nominalHeight, 0.1f, 10000.0f);
    line.font = font;
    if (std::abs(line.font.getHeight() - height) > height * 1.2e-7f)
        line.font.setHeight(height);
    line.step = std::ceil(2.0f * size);
    // The descent is read after the height is set, since it scales with it. With y 100, size 10
    // and descent 3.3, the step is 20 and 83.3 rounds to 83.5.
    line.textY = std::floor(2.0f * (y - line.step + line.font.getDescent()) + 0.5f) / 2.0f;
    return line;
}

} // namespace tavrix::toolkit
