// Helpers the toolkit's labels, buttons and icons share: one line of text laid out in a box
// as they draw it (centred horizontally, bottom-aligned, with an ellipsis when it does not
// fit; the same glyphs give the outline of its glow or shadow), the embedded files and SVG
// outlines. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrix::toolkit {

juce::GlyphArrangement layoutBottomLine(const juce::Font& font, const juce::String& text,
                                        juce::Rectangle<float> box);

// The outline of laid-out glyphs.
juce::Path glyphOutline(const juce::GlyphArrangement& glyphs);

// The bytes of an embedded file named by identifier or file name; null (size 0) for a null,
// empty or unknown name.
const char* findToolkitResource(const char* name, int32_t* size);

// The outline of an SVG's drawable as one path; empty when the data is not an SVG.
juce::Path svgOutline(const void* data, size_t size, bool* ok = nullptr);

} // namespace tavrix::toolkit
