// The background artwork alone, in frame units: its geometry, the two scales (texts, heights,
// columns), the display panel's outline with the AI tab, and the ticks, numbers and group
// frames at their places in a rendering at the window's scale.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/editor/StaticBackground.h"
#include "gui/toolkit/PixelSnapping.h"

#include <cmath>

namespace {

using tavrix::editor::BackgroundGeometry;
using tavrix::editor::StaticBackground;

TEST(BackgroundGeometry, AtTheFrameSize) {
    const BackgroundGeometry g = BackgroundGeometry::of({0, 0, 2100, 1120});
    EXPECT_EQ(g.unit, 53);
    EXPECT_EQ(g.outer, juce::Rectangle<int>(20, 144, 2060, 956));
    EXPECT_EQ(g.inner, juce::Rectangle<int>(40, 164, 2020, 450));
    EXPECT_FLOAT_EQ(g.meterTop, 214.0f);
    EXPECT_FLOAT_EQ(g.levelBottom, 500.0f);
    EXPECT_FLOAT_EQ(g.lufsBottom, 456.0f);
    // Degenerate sizes give empty rectangles, never negative ones.
    const BackgroundGeometry tiny = BackgroundGeometry::of({0, 0, 10, 10});
    EXPECT_GE(tiny.outer.getWidth(), 0);
    EXPECT_GE(tiny.outer.getHeight(), 0);
    EXPECT_GE(tiny.inner.getWidth(), 0);
    EXPECT_GE(tiny.inner.getHeight(), 0);
}

TEST(StaticBackground, ScalesAreEvenlySpacedWithTheirTextsAndColumns) {
    StaticBackground b;
    b.setBounds(0, 0, 2100, 1120);
    const char* const level[] = {"0", "6", "12", "24", "48", "96", "~"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_FLOAT_EQ(b.levelHeights[size_t(i)], 214.0f + i * (500.0f - 214.0f) / 6.0f);
        EXPECT_FLOAT_EQ(b.lufsHeights[size_t(i)], 214.0f + i * (456.0f - 214.0f) / 6.0f);
        EXPECT_EQ(b.levelTexts[size_t(i)], level[i]);
        EXPECT_EQ(b.lufsTexts[size_t(i)], juce::String(6 * i));
    }
    EXPECT_FLOAT_EQ(b.levelTickColumns[0], 1996.5f);
    EXPECT_FLOAT_EQ(b.levelTickColumns[1], 1892.5f);
    EXPECT_FLOAT_EQ(b.levelNumberColumn, 1944.5f);
    EXPECT_FLOAT_EQ(b.lufsNumberColumns[0], 78.0f);
    EXPECT_FLOAT_EQ(b.lufsNumberColumns[1], 242.0f);
    EXPECT_FLOAT_EQ(b.lufsTickColumns[0], 134.0f);
    EXPECT_FLOAT_EQ(b.lufsTickColumns[1], 186.0f);
}

TEST(StaticBackground, TheDisplayPanelHasItsTabAndTheGroupFramesSurroundTheOuterKnobs) {
    StaticBackground b;
    b.setBounds(0, 0, 2100, 1120);
    const juce::Path display = b.displayPanelPath();
    EXPECT_EQ(display.getBounds(), juce::Rectangle<float>(40.0f, 164.0f, 2020.0f, 515.0f)); // the tab down to 679
    EXPECT_TRUE(display.contains(1050.0f, 670.0f));   // inside the tab
    EXPECT_FALSE(display.contains(590.0f, 620.0f));   // beside it
    EXPECT_FALSE(display.contains(1510.0f, 620.0f));
    EXPECT_TRUE(display.contains(605.0f, 612.0f));    // where the tab starts its curve
    EXPECT_FALSE(display.contains(41.0f, 165.0f));    // the rounded corner
    // Group frames: outer edges (64, 664, 663, 332) and its mirror, drawn half the stroke inside.
    const auto left = b.groupFramePath(false, 4.0f).getBounds();
    const auto right = b.groupFramePath(true, 4.0f).getBounds();
    EXPECT_NEAR(left.getX(), 66.0f, 0.5f);
    EXPECT_NEAR(left.getY(), 666.0f, 0.5f);
    EXPECT_NEAR(left.getRight(), 64.0f + 663.0f - 2.0f, 0.5f);
    EXPECT_NEAR(left.getBottom(), 664.0f + 332.0f - 2.0f, 0.5f);
    EXPECT_NEAR(right.getX(), 2100.0f - 64.0f - 663.0f + 2.0f, 0.5f);
    EXPECT_NEAR(right.getRight(), 2100.0f - 66.0f, 0.5f);
}

TEST(StaticBackground, RendersTicksNumbersAndFramesInTheirColours) {
    StaticBackground b;
    b.setBounds(0, 0, 2100, 1120);
    b.setTransform(juce::AffineTransform::scale(0.5f)); // window pixels at zoom 1
    juce::Component holder;
    holder.setSize(1050, 560);
    holder.addAndMakeVisible(b);
    tavrix::toolkit::invalidatePixelTransforms();
    const juce::Image image = tavrix::guitest::snapshot(holder, 1.0f);
    tavrix::guitest::savePng(image, "static-background");
    const auto near = [](juce::Colour c, juce::uint32 argb, int tolerance) {
        const juce::Colour e(argb);
        return std::abs(c.getRed() - e.getRed()) <= tolerance && std::abs(c.getGreen() - e.getGreen()) <= tolerance &&
               std::abs(c.getBlue() - e.getBlue()) <= tolerance;
    };
    // A LUFS tick at (134, 214) frame units: window (67, 107).
    EXPECT_TRUE(near(image.getPixelAt(67, 107), StaticBackground::scaleColour, 8)) << image.getPixelAt(67, 107).toString();
    // A level tick at (1996.5, 500): window (998, 250).
    EXPECT_TRUE(near(image.getPixelAt(998, 250), StaticBackground::scaleColour, 8)) << image.getPixelAt(998, 250).toString();
    // Between ticks: black.
    EXPECT_EQ(image.getPixelAt(67, 117).getARGB(), 0xff000000u);
    // Some pixels of the number "0" in its colour at LUFS column 78, height 214 (window 39, 107).
    int lit = 0;
    for (int y = 101; y <= 113; ++y)
        for (int x = 33; x <= 45; ++x)
            lit += image.getPixelAt(x, y).getRed() > 0x18;
    EXPECT_GT(lit, 4);
    // The left group frame's left edge at x = 66 frame units (window 33), grey-blue.
    EXPECT_TRUE(near(image.getPixelAt(33, 400), StaticBackground::groupFrameColour, 24)) << image.getPixelAt(33, 400).toString();
    EXPECT_EQ(b.groupFrameStroke, 2); // 4 frame units, 2 window pixels
}

} // namespace
