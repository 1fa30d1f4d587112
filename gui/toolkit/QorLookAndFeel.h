// The toolkit's look-and-feel: two fonts made explicitly from the embedded Figtree Medium and
// Figtree Bold typefaces (never from JUCE's global default, which is left alone), the
// font-height rule every widget uses (mediumFont, boldFont) and textLine, which puts a line
// of text on a half-pixel step. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrix::toolkit {

// A typeface from an embedded font file (looked up by file name or identifier); null when the
// resource is missing or not a font.
juce::Typeface::Ptr embeddedTypeface(const char* resourceName);

class QorLookAndFeel : public juce::LookAndFeel_V4 {
public:
    QorLookAndFeel();
    ~QorLookAndFeel() override;

    // The toolkit's font sources: bold for the alert-window font, medium for its message font.
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    // Whether the embedded typefaces were found (a missing resource falls back to JUCE's font).
    bool hasEmbeddedFonts() const { return hasMedium_ && hasBold_; }

private:
    juce::Font medium_;
    juce::Font bold_;
    bool hasMedium_ = false;
    bool hasBold_ = false;
};

// A font on the framework's default sans-serif placeholder, resolved through this
// look-and-feel's default typeface (setDefaultSansSerifTypeface). The framework itself resolves
// the placeholder through the process-wide default look-and-feel only, which the toolkit never
// changes, so widgets that draw the look-and-feel's own fonts (popup-menu, label) pass them
// through here. Other fonts, and a look-and-feel without a default typeface, give the font back
// unchanged in effect.
juce::Font lookAndFeelFont(juce::LookAndFeel& lookAndFeel, const juce::Font& font);

// Height rule: size x 1.72 - 0.2 (JUCE clamps it to 0.1 .. 10000).
inline float fontHeightFor(float size) { return size * 1.72f - 0.2f; }
juce::Font mediumFont(juce::LookAndFeel& lookAndFeel, float size);
juce::Font boldFont(juce::LookAndFeel& lookAndFeel, float size);

struct TextLine {
    juce::Font font;
    float nominalHeight = 0.0f;
    float textY = 0.0f;
    float step = 0.0f;
};
// The font with its height set to 1.72 b - 0.2 (clamped), the text's y on a half-pixel step:
// floor(2 (y - ceil(2b) + descent) + 0.5) / 2, and the line step ceil(2b).
TextLine textLine(const juce::Font& font, float y, float size);

} // namespace tavrix::toolkit
