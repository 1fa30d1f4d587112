// The visuals drawn from their styles: rendered with createComponentSnapshot at scales 1.0
// and 1.5 and checked at sampled pixels (fill and outline colours, crisp outlines, shadows in
// the margin, flat sides), with the snapped boxes and the SVG fit checked by their bounds.
#include "gui/toolkit/PixelSnapping.h"
#include "gui/toolkit/QorLookAndFeel.h"
#include "gui/toolkit/nui/Visuals.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

using namespace tavrix::toolkit;
using tavrix::guitest::savePng;
using tavrix::guitest::snapshot;

namespace {

constexpr uint32_t kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff;

// Renders at a scale with the windowless display scale set to match, so snapping sees the
// device pixels of the snapshot.
juce::Image render(juce::Component& c, float scale, const std::string& name) {
    setWindowlessDisplayScale(scale);
    invalidatePixelTransforms();
    auto image = snapshot(c, scale);
    savePng(image, name);
    setWindowlessDisplayScale(1.0f);
    return image;
}

uint32_t argb(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getARGB(); }
int alpha(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getAlpha(); }

TEST(NuiVisuals, NeverTakeTheMouse) {
    nui::Label label;
    nui::Rectangle rect;
    nui::Svg svg;
    for (juce::Component* c : {static_cast<juce::Component*>(&label), static_cast<juce::Component*>(&rect),
                               static_cast<juce::Component*>(&svg)}) {
        c->setBounds(0, 0, 50, 50);
        EXPECT_FALSE(c->hitTest(25, 25));
    }
    EXPECT_EQ(rect.contentArea(), juce::Rectangle<int>(12, 12, 26, 26));
    rect.setSize(20, 30);
    EXPECT_EQ(rect.contentArea(), juce::Rectangle<int>(12, 12, 0, 6));
}

// No style: opaque white with a 2-pixel outline and nothing in the margin.
TEST(NuiVisuals, RectangleWithoutStylePaintsWhiteWithoutShadow) {
    nui::Rectangle rect;
    rect.setBounds(0, 0, 100, 60);
    const auto image = render(rect, 1.0f, "nui_rectangle_default");
    EXPECT_EQ(argb(image, 50, 30), 0xffffffffu);
    EXPECT_EQ(argb(image, 12, 30), 0xffffffffu);
    EXPECT_EQ(alpha(image, 6, 30), 0);
    EXPECT_EQ(alpha(image, 50, 6), 0);
    EXPECT_EQ(rect.dropShadow(), nullptr);
}

// A style with colour 0 only: the outline and the fill take it. Colours 1 and 2 then split them.
// A 1-pixel outline is crisp at 1.0 (one whole pixel) and becomes 2 whole pixels at 1.5.
TEST(NuiVisuals, RectangleOutlineAndFillColoursAndCrispOutlines) {
    nui::Style style;
    style.colours[0] = kBlue;
    style.numbers[4] = 1.0f;
    nui::Rectangle rect;
    rect.setStyle(&style);
    rect.setBounds(0, 0, 100, 60);
    auto image = render(rect, 1.0f, "nui_rectangle_colour0");
    EXPECT_EQ(argb(image, 12, 30), kBlue);
    EXPECT_EQ(argb(image, 50, 30), kBlue);

    style.colours[2] = kGreen;
    image = render(rect, 1.0f, "nui_rectangle_outline_fill_1x");
    EXPECT_EQ(argb(image, 12, 30), kBlue);   // the outline column, whole
    EXPECT_EQ(argb(image, 13, 30), kGreen);  // the fill right inside it
    EXPECT_EQ(alpha(image, 11, 30), 0);      // nothing outside
    EXPECT_EQ(argb(image, 88, 30), kBlue);   // right edge: the outline's centre line at 88.5
    EXPECT_EQ(argb(image, 87, 30), kGreen);
    EXPECT_EQ(alpha(image, 89, 30), 0);
    EXPECT_EQ(argb(image, 50, 12), kBlue);   // top row
    EXPECT_EQ(argb(image, 50, 48), kBlue);   // bottom row
    EXPECT_EQ(argb(image, 50, 47), kGreen);

    style.colours[1] = kRed;
    image = render(rect, 1.5f, "nui_rectangle_outline_fill_1_5x");
    // At 1.5 the content starts at device pixel 18: the 2-pixel outline covers 17 and 18 whole.
    EXPECT_EQ(alpha(image, 16, 45), 0);
    EXPECT_EQ(argb(image, 17, 45), kRed);
    EXPECT_EQ(argb(image, 18, 45), kRed);
    EXPECT_EQ(argb(image, 19, 45), kGreen);
}

TEST(NuiVisuals, GradientFillRunsFromTopToBottom) {
    nui::Style style;
    style.fills[2] = nui::Fill{0xff000000, 0xffffffff, false, false};
    style.colours[1] = kRed;
    nui::Rectangle rect;
    rect.setStyle(&style);
    rect.setBounds(0, 0, 80, 100);
    const auto image = render(rect, 1.0f, "nui_rectangle_gradient");
    const auto top = image.getPixelAt(40, 16), bottom = image.getPixelAt(40, 84);
    EXPECT_LT(top.getBrightness(), 0.3f);
    EXPECT_GT(bottom.getBrightness(), 0.7f);
    EXPECT_LT(top.getBrightness(), image.getPixelAt(40, 50).getBrightness());
}

// The shadow is found through the chain, drawn in the margin, and goes when the chain has none.
TEST(NuiVisuals, DropShadowFromTheChainIsDrawnInTheMargin) {
    nui::Style root, leaf;
    leaf.parent = &root;
    leaf.colours[0] = kBlue;
    root.shadow = nui::ShadowSettings{0xff000000, 6, 0, 4, 0};
    nui::Rectangle rect;
    rect.setStyle(&leaf);
    rect.setBounds(0, 0, 100, 60);
    for (const float scale : {1.0f, 1.5f}) {
        const auto image = render(rect, scale, scale == 1.0f ? "nui_rectangle_shadow_1x" : "nui_rectangle_shadow_1_5x");
        ASSERT_NE(rect.dropShadow(), nullptr);
        EXPECT_EQ(rect.dropShadow()->radius(), 6);
        EXPECT_EQ(rect.dropShadow()->offsetY(), 4);
        const int below = static_cast<int>(51.0f * scale); // 3 pixels below the content
        EXPECT_GT(alpha(image, static_cast<int>(50 * scale), below), 40) << scale;
        // The leaf sets no fill: the fill is the root's (which has no colour 0: white).
        EXPECT_EQ(argb(image, static_cast<int>(50 * scale), static_cast<int>(30 * scale)), 0xffffffffu);
        EXPECT_EQ(argb(image, static_cast<int>(12 * scale), static_cast<int>(30 * scale)), kBlue);
        EXPECT_EQ(alpha(image, 0, 0), 0);
    }
    root.shadow.radius = 0;
    render(rect, 1.0f, "nui_rectangle_shadow_removed");
    EXPECT_EQ(rect.dropShadow(), nullptr);
}

TEST(NuiVisuals, RoundedCornersAndFlatSides) {
    nui::Style style;
    style.colours[0] = kBlue;
    nui::Rectangle rect;
    rect.setStyle(&style);
    rect.setBounds(0, 0, 100, 100);
    rect.setCornerRadius(30.0f);
    auto image = render(rect, 1.0f, "nui_rectangle_rounded");
    EXPECT_EQ(alpha(image, 15, 15), 0);
    EXPECT_EQ(alpha(image, 84, 84), 0);
    EXPECT_EQ(argb(image, 50, 50), kBlue);
    rect.setFlatSides(nui::Rectangle::flatLeft);
    image = render(rect, 1.0f, "nui_rectangle_flat_left");
    EXPECT_EQ(argb(image, 15, 15), kBlue); // top-left square
    EXPECT_EQ(argb(image, 15, 84), kBlue); // bottom-left square
    EXPECT_EQ(alpha(image, 84, 15), 0);    // top-right still round
    EXPECT_EQ(alpha(image, 84, 84), 0);
    rect.setFlatSides(nui::Rectangle::flatTop | nui::Rectangle::flatRight);
    image = render(rect, 1.0f, "nui_rectangle_flat_top_right");
    EXPECT_EQ(argb(image, 15, 15), kBlue);
    EXPECT_EQ(argb(image, 84, 15), kBlue);
    EXPECT_EQ(argb(image, 84, 84), kBlue);
    EXPECT_EQ(alpha(image, 15, 84), 0);
}

// Height 24 or less: content height 0, yet the text box and rectangle stay one device pixel.
TEST(NuiVisuals, ZeroContentStillOneDevicePixel) {
    for (const float scale : {1.0f, 1.5f}) {
        setWindowlessDisplayScale(scale);
        invalidatePixelTransforms();
        nui::Label label;
        label.setBounds(0, 0, 60, 24);
        const auto box = label.snappedTextBox();
        EXPECT_NEAR(box.getHeight() * scale, 1.0f, 1e-4f) << scale;
        nui::Rectangle rect;
        rect.setBounds(0, 0, 24, 20);
        float stroke = 0.0f;
        const auto bounds = rect.outlinePath(&stroke).getBounds();
        EXPECT_NEAR(bounds.getWidth() * scale, 1.0f, 1e-4f) << scale;
        EXPECT_NEAR(bounds.getHeight() * scale, 1.0f, 1e-4f) << scale;
        EXPECT_NEAR(stroke * scale, std::max(std::round(2.0f * scale), 1.0f), 1e-4f);
    }
    setWindowlessDisplayScale(1.0f);
}

// The text box: half the content height, centred, snapped to whole device pixels.
TEST(NuiVisuals, LabelTextBoxIsHalfTheContentCentredAndSnapped) {
    nui::Label label;
    label.setBounds(0, 0, 200, 60);
    setWindowlessDisplayScale(1.0f);
    invalidatePixelTransforms();
    EXPECT_EQ(label.snappedTextBox(), juce::Rectangle<float>(12, 21, 176, 18));
    setWindowlessDisplayScale(1.5f);
    invalidatePixelTransforms();
    const auto box = label.snappedTextBox();
    for (const float v : {box.getX(), box.getY(), box.getWidth(), box.getHeight()})
        EXPECT_NEAR(v * 1.5f, std::round(v * 1.5f), 1e-4f);
    setWindowlessDisplayScale(1.0f);
}

// A label paints its text in the foreground colour, with its shadow only when asked.
TEST(NuiVisuals, LabelTextInForegroundColour) {
    QorLookAndFeel lf;
    juce::Component parent;
    parent.setLookAndFeel(&lf);
    parent.setBounds(0, 0, 240, 80);
    nui::Style style;
    style.colours[0] = kRed;
    nui::Label label;
    label.setStyle(&style);
    label.setText("ADC");
    parent.addAndMakeVisible(label);
    label.setBounds(parent.getLocalBounds());
    for (const float scale : {1.0f, 1.5f}) {
        const auto image = render(label, scale, scale == 1.0f ? "nui_label_1x" : "nui_label_1_5x");
        int red = 0, outside = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) {
                const auto p = image.getPixelAt(x, y);
                if (p.getARGB() == kRed)
                    ++red;
                else if (p.getAlpha() > 0 && (x < 12 * scale || y < 12 * scale))
                    ++outside;
            }
        EXPECT_GT(red, 20) << scale;
        EXPECT_EQ(outside, 0) << scale; // no shadow asked for
    }
    parent.setLookAndFeel(nullptr);
}

TEST(NuiVisuals, SvgFitsTheContentKeepingProportionsAndSurvivesShrinking) {
    nui::Svg svg;
    svg.setBounds(0, 0, 124, 64); // content 100 x 40
    svg.loadResource("power_svg");
    ASSERT_FALSE(svg.fittedPath().isEmpty());
    auto b = svg.fittedPath().getBounds();
    EXPECT_NEAR(b.getHeight(), 40.0f, 0.01f);
    EXPECT_NEAR(b.getCentreX(), 50.0f, 0.01f);
    EXPECT_NEAR(b.getY(), 0.0f, 0.01f);

    svg.loadResource("no_such_icon_svg");
    EXPECT_EQ(svg.fittedPath().getBounds(), b);

    svg.setSize(10, 10); // no content: nothing drawn
    EXPECT_TRUE(svg.fittedPath().isEmpty());
    svg.setSize(124, 64); // the outline comes back whole
    EXPECT_EQ(svg.fittedPath().getBounds(), b);
}

TEST(NuiVisuals, SvgFilledInForegroundAtItsOffsets) {
    nui::Style style;
    style.colours[0] = kGreen;
    nui::Svg svg;
    svg.setStyle(&style);
    svg.setBounds(0, 0, 74, 74);
    juce::Path square;
    square.addRectangle(0, 0, 10, 10);
    svg.setPath(square);
    auto image = render(svg, 1.0f, "nui_svg_square");
    EXPECT_EQ(argb(image, 12, 12), kGreen);
    EXPECT_EQ(argb(image, 61, 61), kGreen);
    EXPECT_EQ(alpha(image, 62, 62), 0);
    svg.setOffsets(5.0f, -3.0f);
    image = render(svg, 1.5f, "nui_svg_square_offset_1_5x");
    EXPECT_EQ(alpha(image, 18, 18), 0);
    EXPECT_EQ(argb(image, static_cast<int>(17.5f * 1.5f), static_cast<int>(9.5f * 1.5f)), kGreen);
}

} // namespace
