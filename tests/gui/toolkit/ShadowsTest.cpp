// The shadow layer: the three-box Gaussian, drop and inner shadows in rendered snapshots at
// scales 1.0 and 1.5, the mask cache, and the bevel.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/toolkit/BevelShadows.h"
#include "gui/toolkit/Shadows.h"

#include <functional>
#include <numeric>

namespace {

using namespace tavrix::toolkit;

TEST(Shadows, ThreeBoxesApproximateTheGaussian) {
    for (float sigma : {0.5f, 1.0f, 2.5f, 4.0f, 9.0f, 18.0f}) {
        SCOPED_TRACE(sigma);
        const auto widths = boxWidthsForSigma(sigma);
        double variance = 0.0;
        for (int w : widths) {
            EXPECT_EQ(w % 2, 1);
            variance += (double(w) * w - 1.0) / 12.0;
        }
        EXPECT_NEAR(std::sqrt(variance), sigma, 0.5);

        // An impulse keeps its mass and spreads with that variance.
        const int n = 301;
        std::vector<float> row(n, 0.0f);
        row[n / 2] = 1.0f;
        gaussianBlurPlane(row, n, 1, sigma);
        double mass = 0, var = 0;
        for (int i = 0; i < n; ++i) {
            mass += row[size_t(i)];
            var += row[size_t(i)] * double(i - n / 2) * (i - n / 2);
        }
        EXPECT_NEAR(mass, 1.0, 1e-4);
        EXPECT_NEAR(var, variance, 1e-3 * (1 + variance));
        // Symmetric, peaked in the middle.
        EXPECT_FLOAT_EQ(row[n / 2 - 3], row[n / 2 + 3]);
        EXPECT_GE(row[n / 2], row[n / 2 + 1]);
    }
    // Degenerate inputs do nothing.
    std::vector<float> empty;
    gaussianBlurPlane(empty, 0, 0, 3.0f);
    std::vector<float> one{1.0f};
    gaussianBlurPlane(one, 1, 1, 0.0f);
    EXPECT_EQ(one[0], 1.0f);
}

// Draws through a callback on a white background.
struct Canvas : juce::Component {
    std::function<void(juce::Graphics&)> draw;
    void paint(juce::Graphics& g) override {
        g.fillAll(juce::Colours::white);
        draw(g);
    }
};

float darkness(const juce::Image& image, float x, float y, float scale) {
    return 1.0f - image.getPixelAt(int(x * scale), int(y * scale)).getBrightness();
}

TEST(Shadows, DropShadowFallsOffRoundTheOffsetShape) {
    ShadowLayer layer;
    juce::Path square;
    square.addRectangle(30.0f, 30.0f, 40.0f, 40.0f);
    ShadowParameters p{juce::Colours::black, 8.0f, {6.0f, 6.0f}, 0.0f, 1.0f};
    Canvas canvas;
    canvas.setSize(110, 110);
    canvas.draw = [&](juce::Graphics& g) { layer.drawDropShadow(g, square, p); };
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        const juce::Image image = tavrix::guitest::snapshot(canvas, scale);
        tavrix::guitest::savePng(image, "shadow-drop-" + std::to_string(int(scale * 10)));
        // Inside the offset square: full shadow; far away: none; on its edges about half.
        EXPECT_GT(darkness(image, 56, 56, scale), 0.97f);
        EXPECT_LT(darkness(image, 5, 5, scale), 0.01f);
        EXPECT_LT(darkness(image, 100, 56, scale), 0.02f);
        EXPECT_NEAR(darkness(image, 76, 56, scale), 0.5f, 0.08f);
        EXPECT_NEAR(darkness(image, 36, 56, scale), 0.5f, 0.08f);
        // Falls off monotonically outside the edge.
        EXPECT_GT(darkness(image, 78, 56, scale), darkness(image, 82, 56, scale));
        EXPECT_GT(darkness(image, 82, 56, scale), darkness(image, 86, 56, scale));
    }
    // Spread grows the shape before the blur; opacity scales the colour.
    const juce::Image plain = tavrix::guitest::snapshot(canvas);
    p.spread = 4.0f;
    const juce::Image spread = tavrix::guitest::snapshot(canvas);
    EXPECT_GT(darkness(spread, 80, 56, 1), darkness(plain, 80, 56, 1) + 0.2f);
    EXPECT_GT(darkness(spread, 79, 56, 1), 0.5f);
    p.spread = 0.0f;
    p.opacity = 0.5f;
    const juce::Image half = tavrix::guitest::snapshot(canvas);
    EXPECT_NEAR(darkness(half, 56, 56, 1), 0.5f, 0.03f);
}

TEST(Shadows, InnerShadowDarkensTheEdgesTowardsTheLight) {
    ShadowLayer layer;
    juce::Path square;
    square.addRectangle(20.0f, 20.0f, 60.0f, 60.0f);
    const ShadowParameters p{juce::Colours::black, 10.0f, {4.0f, 4.0f}, 0.0f, 1.0f};
    Canvas canvas;
    canvas.setSize(100, 100);
    canvas.draw = [&](juce::Graphics& g) {
        g.setColour(juce::Colour(0xff808080u));
        g.fillRect(0, 0, 100, 100);
        g.setColour(juce::Colours::white);
        g.fillPath(square);
        layer.drawInnerShadow(g, square, p);
    };
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        const juce::Image image = tavrix::guitest::snapshot(canvas, scale);
        tavrix::guitest::savePng(image, "shadow-inner-" + std::to_string(int(scale * 10)));
        const auto brightness = [&](float x, float y) { return image.getPixelAt(int(x * scale), int(y * scale)).getBrightness(); };
        EXPECT_LT(brightness(21, 50), 0.45f);  // the upper-left edges are in shadow
        EXPECT_LT(brightness(50, 21), 0.45f);
        EXPECT_GT(brightness(78, 50), 0.8f);   // the lower-right ones barely
        EXPECT_GT(brightness(78, 50), brightness(22, 50) + 0.3f);
        EXPECT_GT(brightness(50, 50), 0.99f);  // the middle not at all
        EXPECT_NEAR(brightness(10, 10), 0x80 / 255.0f, 0.01f); // outside untouched
        EXPECT_NEAR(brightness(90, 90), 0x80 / 255.0f, 0.01f);
    }
}

TEST(Shadows, MasksAreCachedPerScaleAndParameters) {
    ShadowLayer layer;
    juce::Path circle;
    circle.addEllipse(20, 20, 30, 30);
    ShadowParameters p{juce::Colours::black, 6.0f, {2.0f, 2.0f}, 1.0f, 1.0f};
    Canvas canvas;
    canvas.setSize(70, 70);
    canvas.draw = [&](juce::Graphics& g) { layer.drawDropShadow(g, circle, p); };
    tavrix::guitest::snapshot(canvas);
    tavrix::guitest::snapshot(canvas);
    EXPECT_EQ(layer.renderCount(), 1);
    EXPECT_EQ(layer.cacheSize(), 1u);
    p.radius = 7.0f; // other parameters: a second mask
    tavrix::guitest::snapshot(canvas);
    EXPECT_EQ(layer.renderCount(), 2);
    EXPECT_EQ(layer.cacheSize(), 2u);
    // Another outline with the same bounds is not served the first one's mask.
    circle.clear();
    circle.addRectangle(20, 20, 30, 30);
    tavrix::guitest::snapshot(canvas);
    EXPECT_EQ(layer.renderCount(), 3);
    // A new scale drops the old masks.
    tavrix::guitest::snapshot(canvas, 1.5f);
    EXPECT_EQ(layer.renderCount(), 4);
    EXPECT_EQ(layer.cacheSize(), 1u);
    // Nothing to draw: no mask.
    p.opacity = 0.0f;
    tavrix::guitest::snapshot(canvas, 1.5f);
    EXPECT_EQ(layer.renderCount(), 4);

    // Text and strokes become outlines with shadows of their own.
    const juce::Path text = textPath("Ag", juce::Font(20.0f), 5.0f, 30.0f);
    EXPECT_FALSE(text.isEmpty());
    juce::Path line;
    line.startNewSubPath(5, 5);
    line.lineTo(60, 5);
    const juce::Path stroked = strokePath(line, juce::PathStrokeType(2.0f));
    EXPECT_NEAR(stroked.getBounds().getHeight(), 2.0f, 0.01f);
    ShadowLayer textLayer;
    canvas.draw = [&](juce::Graphics& g) {
        textLayer.drawDropShadow(g, text, {juce::Colours::black, 3.0f, {1.0f, 1.0f}, 0.0f, 1.0f});
    };
    const juce::Image image = tavrix::guitest::snapshot(canvas);
    tavrix::guitest::savePng(image, "shadow-text");
    EXPECT_GT(darkness(image, text.getBounds().getCentreX(), text.getBounds().getCentreY(), 1), 0.05f);
}

TEST(Shadows, BevelNumbersAndDrawing) {
    const BevelShadows bevel(9);
    EXPECT_EQ(bevel.halfSize(), 4);
    EXPECT_EQ(bevel.size(), 9);
    EXPECT_EQ(bevel.spread(), 2);
    EXPECT_EQ(bevel.margin(), 30);
    EXPECT_EQ(bevel.light().offset, juce::Point<float>(-4, -4));
    EXPECT_EQ(bevel.light().radius, 9.0f);
    EXPECT_EQ(bevel.light().colour.getARGB(), 0xccd2d2d2u);
    EXPECT_EQ(bevel.dark().offset, juce::Point<float>(8, 8));
    EXPECT_EQ(bevel.dark().radius, 18.0f);
    EXPECT_EQ(bevel.dark().colour.getARGB(), 0x59000000u);
    EXPECT_EQ(bevel.light().spread, 4.0f);

    BevelShadows knob(9);
    juce::Path disc;
    disc.addEllipse(40, 40, 60, 60);
    Canvas canvas;
    canvas.setSize(140, 140);
    canvas.draw = [&](juce::Graphics& g) {
        g.fillAll(juce::Colour(0xff404040u));
        knob.draw(g, disc, 40.0f, 100.0f);
    };
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        const juce::Image image = tavrix::guitest::snapshot(canvas, scale);
        tavrix::guitest::savePng(image, "bevel-" + std::to_string(int(scale * 10)));
        const auto at = [&](float x, float y) { return image.getPixelAt(int(x * scale), int(y * scale)); };
        EXPECT_EQ(at(70, 70).getARGB(), 0xff000000u); // filled black
        // The outline's gradient: darker at the top than at the bottom.
        EXPECT_LT(at(70, 40.5f).getBrightness(), at(70, 99.0f).getBrightness());
        EXPECT_NEAR(at(70, 40.5f).getBrightness(), juce::Colour(0xff6d6a6au).getBrightness(), 0.06f);
        // Light shadow to the upper left, dark to the lower right of the background grey.
        const float background = juce::Colour(0xff404040u).getBrightness();
        EXPECT_GT(at(42, 42).getBrightness(), background + 0.1f);
        EXPECT_LT(at(101, 101).getBrightness(), background - 0.03f);
        EXPECT_NEAR(at(2, 138).getBrightness(), background, 0.01f);
    }
}

} // namespace
