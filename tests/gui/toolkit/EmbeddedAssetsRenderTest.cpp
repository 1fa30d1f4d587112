// The editor's embedded assets as the framework reads them: every SVG parses into a drawable
// with a non-empty outline, the filmstrips decode at their frame size, the fonts load from
// memory under their family and style. A contact sheet of every icon and font is saved under
// <build>/gui-snapshots for a person to look at.
#include "GuiTestSupport.h"

#include "sdk/Resources.h"
#include "tests/support/EditorAssetNames.h"
#include "tests/support/GifShape.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

// Checks that JUCE can read the editor's built-in pictures and fonts, not merely that they are
// present. A lookup by name gives a pointer and a size, which go to the JUCE loader for SVGs,
// images or typefaces; the tests then look at outlines, sizes, font names or lit pixels. The
// contact sheet brings the SVGs and fonts together by drawing them into one image. The helpers
// hand out plain pointers into the embedded data, so nothing here frees it.
struct Bytes {
    const char* data = nullptr;
    int32_t size = 0;
};

Bytes embedded(const char* name) {
    Bytes b;
    b.data = findEmbeddedResource(name, &b.size);
    return b;
}

// Gives an empty path when the data does not parse, so callers can test isEmpty() for a failed
// load and for a drawing without shapes alike.
juce::Path outlineOf(const Bytes& b) {
    auto drawable = juce::Drawable::createFromImageData(b.data, static_cast<std::size_t>(b.size));
    return drawable ? drawable->getOutlineAsPath() : juce::Path();
}

// The pointers refer to entries of the resource table itself, so this relies on the table
// outliving the vector.
std::vector<const ResourceEntry*> svgEntries() {
    std::vector<const ResourceEntry*> out;
    for (const ResourceEntry& entry : resourceTable())
        if (std::string_view(entry.fileName).ends_with(".svg"))
            out.push_back(&entry);
    return out;
}

// Lit pixels (any channel above 128) inside an area of an image.
int litPixels(const juce::Image& image, juce::Rectangle<int> area) {
    int lit = 0;
    // Opens the pixels once for the whole loop; area has to lie inside the image, as it is not
    // clipped here.
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const juce::Colour c = pixels.getPixelColour(x, y);
            if (c.getRed() > 128 || c.getGreen() > 128 || c.getBlue() > 128)
                ++lit;
        }
    return lit;
}

} // namespace

TEST(EditorAssets, EverySvgGivesANonEmptyOutline) {
    const auto svgs = svgEntries();
    // The exact count makes a lost or added SVG fail here, so change it together with the set of
    // icons.
    ASSERT_EQ(svgs.size(), 33u);
    for (const ResourceEntry* entry : svgs) {
        SCOPED_TRACE(entry->fileName);
        auto drawable = juce::Drawable::createFromImageData(entry->data, static_cast<std::size_t>(entry->size));
        ASSERT_NE(drawable, nullptr);
        const juce::Path outline = drawable->getOutlineAsPath();
        EXPECT_FALSE(outline.isEmpty());
        const auto bounds = outline.getBounds();
        // A path can be non-empty and still be a dot or a hairline, so both sides must exceed 1.
        EXPECT_GT(bounds.getWidth(), 1.0f);
        EXPECT_GT(bounds.getHeight(), 1.0f);
        EXPECT_TRUE(bounds.isFinite());
    }
    // Every SVG name the widgets ask for parses too (both name forms).
    for (const auto& asset : tavrix::test::editorAssets) {
        if (std::string_view(asset.fileName).ends_with(".svg")) {
            EXPECT_FALSE(outlineOf(embedded(asset.name)).isEmpty()) << asset.name;
        }
    }
}

TEST(EditorAssets, LogoAccentLayerLiesInsideTheWordmark) {
    // The logo icon fits both layers by the first layer's bounds: the accent must not stick out.
    const juce::Path word = outlineOf(embedded("product_logo_svg"));
    const juce::Path accent = outlineOf(embedded("product_logo_l2_svg"));
    ASSERT_FALSE(word.isEmpty());
    ASSERT_FALSE(accent.isEmpty());
    EXPECT_TRUE(word.getBounds().expanded(0.5f).contains(accent.getBounds()));
    // the accent fills the gap the white letters leave, it does not overlap them
    EXPECT_FALSE(word.getBounds().reduced(0.5f).isEmpty());
    EXPECT_LT(accent.getBounds().getWidth(), word.getBounds().getWidth() / 3);
}

TEST(EditorAssets, FilmstripsDecodeAtTheirFrameSize) {
    for (const auto& strip : tavrix::test::filmstripAssets) {
        SCOPED_TRACE(strip.fileName);
        const Bytes b = embedded(strip.fileName);
        ASSERT_NE(b.data, nullptr);
        // The framework's reader gives the first frame.
        const juce::Image first = juce::ImageFileFormat::loadFrom(b.data, static_cast<std::size_t>(b.size));
        ASSERT_TRUE(first.isValid());
        EXPECT_EQ(first.getWidth(), strip.width);
        EXPECT_EQ(first.getHeight(), strip.height);
        EXPECT_GT(litPixels(first, first.getBounds()), 0);
        // The frame count comes from the file's blocks.
        const auto shape = tavrix::test::gifShape({b.data, static_cast<std::size_t>(b.size)});
        EXPECT_TRUE(shape.valid);
        // JUCE's loader hands back a single image, so it cannot show that a strip was cut short;
        // the count from gifShape does.
        EXPECT_EQ(shape.frames, strip.frames);
        EXPECT_EQ(shape.fullFrames, strip.frames);
        tavrix::guitest::savePng(first, std::string("asset-") + strip.fileName + "-frame0");
    }
}

TEST(EditorAssets, FontsLoadFromMemoryWithTheirNames) {
    struct Case {
        const char* name;
        const char* family;
        const char* style;
    };
    const Case cases[] = {
        {"FigtreeMedium_ttf", "Figtree", "Medium"},
        {"FigtreeBold_ttf", "Figtree", "Bold"},
        {"LiberationSans-Regular.ttf", "Liberation Sans", "Regular"},
        {"LiberationSans-Bold.ttf", "Liberation Sans", "Bold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = embedded(c.name);
        ASSERT_NE(b.data, nullptr);
        const juce::Typeface::Ptr typeface =
            juce::Typeface::createSystemTypefaceFor(b.data, static_cast<std::size_t>(b.size));
        ASSERT_NE(typeface, nullptr);
        EXPECT_EQ(typeface->getName(), juce::String(c.family));
        EXPECT_EQ(typeface->getStyle(), juce::String(c.style));
        const juce::Font font = juce::Font(typeface).withHeight(20.0f);
        // The 13 characters need to average about 3 pixels at height 20, which a font without
        // usable widths would miss.
        EXPECT_GT(font.getStringWidthFloat("TAVRIX 0.0 dB"), 40.0f);
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions("A", glyphs, offsets);
        ASSERT_EQ(glyphs.size(), 1);
        juce::Path glyph;
        EXPECT_TRUE(typeface->getOutlineForGlyph(glyphs[0], glyph));
        EXPECT_FALSE(glyph.isEmpty());
    }
}

TEST(EditorAssets, ContactSheetShowsEveryIconAndFont) {
    const auto svgs = svgEntries();
    constexpr int cell = 96, columns = 8, label = 14;
    // Rounds up: 33 icons in 8 columns give (33 + 7) / 8 = 5 rows, so the sheet is 768 wide and 5
    // * 110 + 4 * 34 = 686 high.
    const int rows = (static_cast<int>(svgs.size()) + columns - 1) / columns;
    const int fontRows = 4, fontRow = 34;
    juce::Image sheet(juce::Image::ARGB, columns * cell, rows * (cell + label) + fontRows * fontRow, true);
    juce::Graphics g(sheet);
    // The background's channels are below 128, so litPixels counts what is drawn on it and not the
    // sheet itself.
    g.fillAll(juce::Colour(0xff1d2229));
    const juce::Typeface::Ptr medium = juce::Typeface::createSystemTypefaceFor(
        embedded("FigtreeMedium_ttf").data, static_cast<std::size_t>(embedded("FigtreeMedium_ttf").size));
    ASSERT_NE(medium, nullptr);
    for (int i = 0; i < static_cast<int>(svgs.size()); ++i) {
        // Icon 10, for example, is in column 2 of row 1, so its box starts at (192, 110); the 14
        // pixels between rows hold the label.
        const juce::Rectangle<int> box((i % columns) * cell, (i / columns) * (cell + label), cell, cell);
        juce::Path outline = outlineOf({svgs[i]->data, svgs[i]->size});
        const auto area = box.reduced(14).toFloat();
        // The true keeps the proportions, so a wide logo is fitted into the 68 x 68 area and not
        // stretched.
        outline.applyTransform(outline.getTransformToScaleToFit(area, true));
        // This blue still counts as lit, with green 130 and blue 200 above 128.
        g.setColour(std::string_view(svgs[i]->fileName) == "product_logo_l2.svg" ? juce::Colour(0xff4782c8)
                                                                                 : juce::Colours::white);
        g.fillPath(outline);
        g.setColour(juce::Colour(0xffb0bbcf));
        g.setFont(juce::Font(medium).withHeight(10.0f));
        g.drawText(svgs[i]->fileName, box.getX(), box.getBottom(), cell, label, juce::Justification::centred, true);
        // The label lies below box, outside area, so its text cannot make up for a missing icon.
        EXPECT_GT(litPixels(sheet, area.toNearestInt()), 10) << svgs[i]->fileName;
    }
    const char* fonts[] = {"FigtreeMedium_ttf", "FigtreeBold_ttf", "LiberationSans-Regular.ttf",
                           "LiberationSans-Bold.ttf"};
    for (int i = 0; i < fontRows; ++i) {
        const Bytes b = embedded(fonts[i]);
        const auto typeface = juce::Typeface::createSystemTypefaceFor(b.data, static_cast<std::size_t>(b.size));
        ASSERT_NE(typeface, nullptr);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(typeface).withHeight(22.0f));
        const juce::Rectangle<int> line(8, rows * (cell + label) + i * fontRow, columns * cell - 16, fontRow);
        g.drawText(typeface->getName() + " " + typeface->getStyle() + ": TAVRIX -14.3 LUFS 0123456789",
                   line, juce::Justification::centredLeft, true);
        EXPECT_GT(litPixels(sheet, line), 50) << fonts[i];
    }
    // The EXPECTs above let the run go on, so a sheet with a faint icon is still saved to look at;
    // a failed ASSERT ends the test before this.
    tavrix::guitest::savePng(sheet, "asset-contact-sheet");
}
