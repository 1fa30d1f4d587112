/*
 * Pairs one widget's whole-pixel shadow settings with its own ShadowLayer and converts them to
 * float parameters for each draw. The settings persist between draws, while opacity is given per
 * call and not stored.
 */
#include "gui/toolkit/ShapeShadow.h"

namespace tavrix::toolkit {

ShapeShadow::ShapeShadow(uint32_t colour, int radius, int offsetX, int offsetY, int spread)
    : colour_(colour), radius_(radius), offsetX_(offsetX), offsetY_(offsetY), spread_(spread) {}

void ShapeShadow::set(uint32_t colour, int radius, int offsetX, int offsetY, int spread) {
    // Widgets can pass the same settings repeatedly without losing their masks.
    if (colour == colour_ && radius == radius_ && offsetX == offsetX_ && offsetY == offsetY_ && spread == spread_)
        return;
    colour_ = colour;
    radius_ = radius;
    offsetX_ = offsetX;
    offsetY_ = offsetY;
    spread_ = spread;
    layer_.clear();
}

ShadowParameters ShapeShadow::parameters(float opacity) const {
    ShadowParameters p;
    p.colour = juce::Colour(colour_);
    p.radius = static_cast<float>(radius_);
    p.offset = {static_cast<float>(offsetX_), static_cast<float>(offsetY_)};
    p.spread = static_cast<float>(spread_);
    p.opacity = opacity;
    return p;
}

void ShapeShadow::drawDrop(juce::Graphics& g, const juce::Path& shape, float opacity) {
    // An empty shape or zero opacity returns before the layer is reached, so it neither renders
    // nor evicts a mask.
    if (!shape.isEmpty() && opacity > 0.0f)
        layer_.drawDropShadow(g, shape, parameters(opacity));
}

void ShapeShadow::drawInner(juce::Graphics& g, const juce::Path& shape, float opacity) {
    if (!shape.isEmpty() && opacity > 0.0f)
        layer_.drawInnerShadow(g, shape, parameters(opacity));
}

} // namespace tavrix::toolkit
