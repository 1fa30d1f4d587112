// A shadow owned by one widget: its settings (colour, radius, offset, spread, all whole
// component pixels as the widgets give them) and the cache of its rendered masks. Drawn as
// a drop shadow (before the shape) or an inner shadow (after it), at an opacity.
// Message thread only.
#pragma once

#include "gui/toolkit/Shadows.h"

#include <cstdint>

namespace tavrix::toolkit {

class ShapeShadow {
public:
    ShapeShadow(uint32_t colour, int radius, int offsetX, int offsetY, int spread);

    // New settings; the cached masks go only when something changed.
    void set(uint32_t colour, int radius, int offsetX, int offsetY, int spread);
    // Drops the cached masks (they are made again on the next draw).
    void invalidate() { layer_.clear(); }

    void drawDrop(juce::Graphics& g, const juce::Path& shape, float opacity = 1.0f);
    void drawInner(juce::Graphics& g, const juce::Path& shape, float opacity = 1.0f);

    uint32_t colour() const { return colour_; }
    int radius() const { return radius_; }
    int offsetX() const { return offsetX_; }
    int offsetY() const { return offsetY_; }
    int spread() const { return spread_; }
    const ShadowLayer& layer() const { return layer_; }

private:
    ShadowParameters parameters(float opacity) const;

    uint32_t colour_;
    int radius_, offsetX_, offsetY_, spread_;
    ShadowLayer layer_;
};

} // namespace tavrix::toolkit
