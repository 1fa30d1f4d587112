// Pixel transforms and outline snapping: the numbers, crisp outlines in rendered snapshots at
// scales 1.0 and 1.5, and cache invalidation (resize, deleted component, scale change).
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/toolkit/PixelSnapping.h"

#include <memory>
#include <new>

namespace {

using namespace tavrix::toolkit;

struct ScaleGuard {
    explicit ScaleGuard(float s) { setWindowlessDisplayScale(s); }
    ~ScaleGuard() { setWindowlessDisplayScale(1.0f); }
};

TEST(PixelSnapping, OutlineNumbersAtScalesOneAndOneAndAHalf) {
    struct Case {
        float scale, stroke;
        juce::Rectangle<float> rect;
        float expectStroke;
        juce::Rectangle<float> expect;
    };
    const juce::Rectangle<float> r{10.3f, 5.7f, 20.4f, 8.6f};
    const Case cases[] = {
        // 1 device pixel, odd: the corner on pixel centres.
        {1.0f, 1.0f, r, 1.0f, {10.5f, 5.5f, 20.0f, 9.0f}},
        // 2 device pixels, even: the corner on pixel edges.
        {1.0f, 2.0f, r, 2.0f, {10.0f, 6.0f, 20.0f, 9.0f}},
        // Width 1 at 1.5 is round(1.5) = 2 device pixels, on edges: (15.45, 8.55) -> (15, 9).
        {1.5f, 1.0f, r, 2.0f / 1.5f, {10.0f, 6.0f, 31.0f / 1.5f, 13.0f / 1.5f}},
        // Width 2 at 1.5 is 3 device pixels, on centres: 15.5, 8.5.
        {1.5f, 2.0f, r, 3.0f / 1.5f, {15.5f / 1.5f, 8.5f / 1.5f, 31.0f / 1.5f, 13.0f / 1.5f}},
        // Odd and even rectangle widths, and one that rounds to nothing: one device pixel.
        {1.0f, 1.0f, {2.0f, 2.0f, 7.0f, 0.2f}, 1.0f, {2.5f, 2.5f, 7.0f, 1.0f}},
        {1.5f, 1.0f, {2.0f, 2.0f, 8.0f, 0.2f}, 2.0f / 1.5f, {2.0f, 2.0f, 8.0f, 1.0f / 1.5f}},
        // A stroke thinner than a pixel still draws one.
        {1.0f, 0.2f, r, 1.0f, {10.5f, 5.5f, 20.0f, 9.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " stroke " << c.stroke << " w " << c.rect.getWidth());
        PixelTransform t;
        t.forward = juce::AffineTransform::scale(c.scale);
        t.inverse = t.forward.inverted();
        const SnappedOutline s = snapOutline(t, c.stroke, c.rect);
        EXPECT_FLOAT_EQ(s.strokeWidth, c.expectStroke);
        EXPECT_FLOAT_EQ(s.rect.getX(), c.expect.getX());
        EXPECT_FLOAT_EQ(s.rect.getY(), c.expect.getY());
        EXPECT_FLOAT_EQ(s.rect.getWidth(), c.expect.getWidth());
        EXPECT_FLOAT_EQ(s.rect.getHeight(), c.expect.getHeight());
    }
}

// Paints one snapped outline in opaque black on white.
struct Outline : juce::Component {
    float stroke = 1.0f;
    juce::Rectangle<float> rect{10.3f, 5.7f, 20.4f, 8.6f};
    SnappedOutline last;
    void paint(juce::Graphics& g) override {
        last = snapOutline(*this, stroke, rect);
        juce::Path p;
        p.addRectangle(last.rect);
        g.setColour(juce::Colours::black);
        g.strokePath(p, juce::PathStrokeType(last.strokeWidth));
    }
};

TEST(PixelSnapping, SnappedOutlinesRenderCrisp) {
    for (float scale : {1.0f, 1.5f}) {
        for (float stroke : {1.0f, 2.0f}) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << " stroke " << stroke);
            ScaleGuard guard(scale);
            struct White : juce::Component {
                void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::white); }
            } top;
            top.setSize(60, 30);
            Outline outline;
            outline.stroke = stroke;
            outline.setBounds(3, 2, 50, 25); // a child: the transform includes its position
            top.addAndMakeVisible(outline);
            // The window's whole image: the device grid is the top level's, as on screen.
            const juce::Image image = top.createComponentSnapshot(top.getLocalBounds(), true, scale);
            tavrix::guitest::savePng(image, "snap-outline-" + std::to_string(int(scale * 10)) + "-" +
                                                std::to_string(int(stroke)));
            // The outline's left edge covers whole device columns: p columns black, both neighbours white.
            const int p = static_cast<int>(std::lround(outline.last.strokeWidth * scale));
            const float centre = (float(outline.getX()) + outline.last.rect.getX()) * scale;
            const int first = static_cast<int>(std::lround(centre - p / 2.0f));
            const int row = int((float(outline.getY()) + outline.last.rect.getCentreY()) * scale);
            for (int x = first; x < first + p; ++x)
                EXPECT_EQ(image.getPixelAt(x, row).getARGB(), 0xff000000u) << "column " << x;
            EXPECT_EQ(image.getPixelAt(first - 1, row).getARGB(), 0xffffffffu);
            EXPECT_EQ(image.getPixelAt(first + p, row).getARGB(), 0xffffffffu);
            // And the top edge, across rows.
            const int column = int((float(outline.getX()) + outline.last.rect.getCentreX()) * scale);
            const int top0 = static_cast<int>(
                std::lround((float(outline.getY()) + outline.last.rect.getY()) * scale - p / 2.0f));
            for (int y = top0; y < top0 + p; ++y)
                EXPECT_EQ(image.getPixelAt(column, y).getARGB(), 0xff000000u) << "row " << y;
            EXPECT_EQ(image.getPixelAt(column, top0 + p).getARGB(), 0xffffffffu);
        }
    }
}

TEST(PixelSnapping, TransformFoldsPositionsAndTransformsOfTheChain) {
    juce::Component top, middle, leaf;
    top.setSize(200, 200);
    middle.setBounds(10, 20, 100, 100);
    leaf.setBounds(5, 7, 30, 30);
    top.addAndMakeVisible(middle);
    middle.addAndMakeVisible(leaf);
    middle.setTransform(juce::AffineTransform::scale(2.0f));
    const PixelTransform t = computePixelTransform(leaf);
    float x = 1.0f, y = 1.0f;
    t.forward.transformPoint(x, y);
    // leaf (1,1) -> middle (6,8) -> parent (16,28) -> scaled by middle's own transform (32,56).
    EXPECT_FLOAT_EQ(x, 32.0f);
    EXPECT_FLOAT_EQ(y, 56.0f);
    t.inverse.transformPoint(x, y);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, 1.0f);
}

TEST(PixelSnapping, CachesAreInvalidatedByResizeDeletionAndScaleChange) {
    invalidatePixelTransforms();
    juce::Component top, label;
    top.setSize(100, 100);
    label.setBounds(10, 10, 20, 20);
    top.addAndMakeVisible(label);
    CachedPixelTransform embedded;
    EXPECT_FLOAT_EQ(getPixelTransform(label).forward.getTranslationX(), 10.0f);
    EXPECT_FLOAT_EQ(embedded.get(label).forward.getTranslationX(), 10.0f);

    // The editor's resize moves the label; after the invalidation both caches see the new place.
    label.setTopLeftPosition(40, 10);
    invalidatePixelTransforms();
    EXPECT_FLOAT_EQ(getPixelTransform(label).forward.getTranslationX(), 40.0f);
    EXPECT_FLOAT_EQ(embedded.get(label).forward.getTranslationX(), 40.0f);

    // A new display scale is never served from the old one's records.
    {
        ScaleGuard guard(1.5f);
        EXPECT_FLOAT_EQ(getPixelTransform(label).forward.mat00, 1.5f);
        EXPECT_FLOAT_EQ(embedded.get(label).forward.getTranslationX(), 60.0f);
    }
    EXPECT_FLOAT_EQ(getPixelTransform(label).forward.mat00, 1.0f);

    // A deleted component leaves the map, so a new one at the same address gets its own transform.
    alignas(juce::Component) unsigned char storage[sizeof(juce::Component)];
    auto* first = new (storage) juce::Component();
    first->setBounds(70, 0, 5, 5);
    top.addAndMakeVisible(first);
    const size_t before = pixelTransformCacheSize();
    EXPECT_FLOAT_EQ(getPixelTransform(*first).forward.getTranslationX(), 70.0f);
    EXPECT_EQ(pixelTransformCacheSize(), before + 1);
    first->~Component();
    EXPECT_EQ(pixelTransformCacheSize(), before);
    auto* second = new (storage) juce::Component();
    second->setBounds(3, 0, 5, 5);
    top.addAndMakeVisible(second);
    EXPECT_FLOAT_EQ(getPixelTransform(*second).forward.getTranslationX(), 3.0f);
    second->~Component();
}

} // namespace
