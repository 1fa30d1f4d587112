// The toolkit's shadow layer: drop and inner shadows of a path (text and strokes become paths
// first), with colour, radius, offset, spread and opacity. Shadows are rendered at device
// resolution as an alpha mask: the shape is rasterised, grown by the spread, blurred by a
// Gaussian of sigma = radius / 2 made of three box passes, and drawn in the colour. An inner
// shadow runs the same steps on the shape's complement, shifted by the offset and clipped to
// the shape. Each ShadowLayer caches its masks by path (bounds and outline), display scale,
// parameters and kind; the cache goes with the layer and is dropped when the scale changes.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tavrix::toolkit {

struct ShadowParameters {
    juce::Colour colour;
    float radius = 0.0f;       // blur radius in component units; sigma = radius / 2
    juce::Point<float> offset; // component units
    float spread = 0.0f;       // the shape grows (drop) or shrinks (inner) by this much first
    float opacity = 1.0f;

    bool operator==(const ShadowParameters& o) const {
        return colour == o.colour && radius == o.radius && offset == o.offset && spread == o.spread &&
               opacity == o.opacity;
    }
};

// Odd widths of the three boxes whose successive passes approximate a Gaussian of sigma.
std::array<int, 3> boxWidthsForSigma(float sigma);
// Blurs a width x height plane of floats in place (rows, then columns; edges repeat).
void gaussianBlurPlane(std::vector<float>& plane, int width, int height, float sigma);

// Outline helpers: the outline of a line of text and of a stroked path.
juce::Path textPath(const juce::String& text, const juce::Font& font, float x, float baselineY);
juce::Path strokePath(const juce::Path& path, const juce::PathStrokeType& stroke);

class ShadowLayer {
public:
    // Draws the shadow; call before filling the shape.
    void drawDropShadow(juce::Graphics& g, const juce::Path& shape, const ShadowParameters& p);
    // Draws the shadow inside the shape; call after filling it.
    void drawInnerShadow(juce::Graphics& g, const juce::Path& shape, const ShadowParameters& p);

    void clear();
    size_t cacheSize() const { return entries_.size(); }
    int renderCount() const { return renders_; } // masks rendered so far, for tests

    static constexpr size_t maxEntries = 16;

private:
    struct Key {
        juce::Rectangle<float> bounds;
        uint64_t outline = 0;
        float scale = 1.0f;
        ShadowParameters parameters;
        bool inner = false;
        bool operator==(const Key& o) const {
            return bounds == o.bounds && outline == o.outline && scale == o.scale && parameters == o.parameters &&
                   inner == o.inner;
        }
    };
    struct Entry {
        Key key;
        juce::Image mask;          // single channel, device pixels
        juce::Point<float> origin; // component position of the mask's top-left pixel
    };

    void draw(juce::Graphics& g, const juce::Path& shape, const ShadowParameters& p, bool inner);
    const Entry& find(const Key& key, const juce::Path& shape);
    Entry render(const Key& key, const juce::Path& shape);

    std::vector<Entry> entries_;
    float scale_ = 0.0f;
    int renders_ = 0;
};

} // namespace tavrix::toolkit
