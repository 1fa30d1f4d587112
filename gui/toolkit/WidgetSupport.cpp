/*
 * Lays out text, looks up embedded files and turns SVG bytes into a single path for the toolkit's
 * widgets. Failures come back as empty or null results, with the size or the ok flag cleared
 * before any early return.
 */
#include "gui/toolkit/WidgetSupport.h"

#include "sdk/Resources.h"

namespace tavrix::toolkit {

juce::GlyphArrangement layoutBottomLine(const juce::Font& font, const juce::String& text,
                                        juce::Rectangle<float> box) {
    juce::GlyphArrangement glyphs;
    if (text.isEmpty() || box.getWidth() <= 0.0f)
        return glyphs;
    // The line is laid out at the origin first, then moved into the box as a group.
    glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, box.getWidth(), true);
    glyphs.justifyGlyphs(0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                         juce::Justification(juce::Justification::horizontallyCentred | juce::Justification::bottom));
    return glyphs;
}

juce::Path glyphOutline(const juce::GlyphArrangement& glyphs) {
    juce::Path path;
    glyphs.createPath(path);
    return path;
}

const char* findToolkitResource(const char* name, int32_t* size) {
    if (size != nullptr)
        *size = 0;
    if (name == nullptr)
        return nullptr;
    return findEmbeddedResource(name, size);
}

juce::Path svgOutline(const void* data, size_t size, bool* ok) {
    if (ok != nullptr)
        *ok = false;
    if (data == nullptr || size == 0)
        return {};
    // Only text that opens like XML: the drawable reader would otherwise try it as an image.
    const auto* bytes = static_cast<const char*>(data);
    size_t at = 0;
    while (at < size && juce::CharacterFunctions::isWhitespace(bytes[at]))
        ++at;
    if (at == size || bytes[at] != '<')
        return {};
    // The cap of 2^30 bytes keeps the length within the range of int.
    auto xml = juce::parseXML(juce::String::fromUTF8(bytes, static_cast<int>(std::min<size_t>(size, 1u << 30))));
    if (xml == nullptr || !xml->hasTagName("svg"))
        return {};
    auto drawable = juce::Drawable::createFromSVG(*xml);
    if (drawable == nullptr)
        return {};
    // Reported apart from the path, because an SVG with nothing to draw gives true with an empty
    // outline.
    if (ok != nullptr)
        *ok = true;
    return drawable->getOutlineAsPath();
}

} // namespace tavrix::toolkit
