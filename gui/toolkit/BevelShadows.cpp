/*
 * Derives a light and a dark shadow from one size in the constructor, and draw() paints both
 * through the same ShadowLayer, beneath the filled and outlined shape.
 */
#include "gui/toolkit/BevelShadows.h"

namespace tavrix::toolkit {

// The margin equals the dark shadow's offset, radius and spread added up: size 5 gives half 2, so
// 4 + 10 + 4 = 18.
BevelShadows::BevelShadows(int size)
    : half_(size / 2), size_(size), margin_(2 * (size / 2) + 2 * size + 4) {
    light_.colour = juce::Colour(0xccd2d2d2u);
    light_.radius = float(size_);
    light_.offset = {float(-half_), float(-half_)};
    light_.spread = 4.0f;
    dark_.colour = juce::Colour(0x59000000u);
    dark_.radius = float(2 * size_);
    dark_.offset = {float(2 * half_), float(2 * half_)};
    dark_.spread = 4.0f;
}

void BevelShadows::draw(juce::Graphics& g, const juce::Path& path, float y1, float y2) {
    layer_.drawDropShadow(g, path, dark_);
    layer_.drawDropShadow(g, path, light_);
    g.setColour(juce::Colour(0xff000000u));
    g.fillPath(path);
    if (path.isEmpty() || g.isClipEmpty())
        return;
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff6d6a6au), 0.0f, y1, juce::Colour(0xffb6b6b6u), 0.0f, y2,
                                           false));
    g.strokePath(path, juce::PathStrokeType(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

} // namespace tavrix::toolkit
