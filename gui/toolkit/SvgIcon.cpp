/*
 * Draws stacked SVG outlines and reports mouse releases. Layers are kept in drawing order, so the
 * last one added lies on top. One transform, worked out on each paint from the first layer and the
 * current bounds, places them all, which keeps their relative positions and follows a resize
 * without extra work.
 */
#include "gui/toolkit/SvgIcon.h"

#include "gui/toolkit/WidgetSupport.h"

#include <algorithm>

namespace tavrix::toolkit {

SvgIcon::SvgIcon() = default;
SvgIcon::~SvgIcon() = default;

juce::Colour SvgIcon::glowColourFor(juce::Colour c) {
    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    const int top = std::max({r, g, b});
    if (top == 0)
        return juce::Colour(0xff000000); // nothing to scale: an opaque black glow
    // Example: (70, 78, 90) has 90 as its largest part and becomes (198, 221, 255).
    return juce::Colour(static_cast<juce::uint8>(r * 255 / top), static_cast<juce::uint8>(g * 255 / top),
                        static_cast<juce::uint8>(b * 255 / top), static_cast<juce::uint8>(255));
}

void SvgIcon::addLayer(const juce::Path& path, juce::Colour colour, int glowRadius) {
    Layer layer{path, colour, nullptr};
    if (glowRadius != 0)
        layer.glow = std::make_unique<ShapeShadow>(glowColourFor(colour).getARGB(), glowRadius, 0, 0, 0);
    layers.push_back(std::move(layer));
    repaint();
}

bool SvgIcon::addIcon(const char* name, juce::Colour colour, int glowRadius) {
    int32_t size = 0;
    const char* data = findToolkitResource(name, &size);
    if (data == nullptr)
        return false;
    bool ok = false;
    auto outline = svgOutline(data, static_cast<size_t>(size), &ok);
    if (!ok)
        return false;
    addLayer(outline, colour, glowRadius);
    return true;
}

juce::AffineTransform SvgIcon::layerTransform() const {
    // Without a first outline, or an area to fit it into, there is no scale to work out, so paths
    // keep their own coordinates.
    if (layers.empty() || layers.front().path.isEmpty() || getLocalBounds().isEmpty())
        return {};
    const auto bounds = layers.front().path.getBounds();
    return juce::RectanglePlacement(36).getTransformToFit(bounds, getLocalBounds().toFloat());
}

void SvgIcon::mouseUp(const juce::MouseEvent&) {
    if (onClick)
        onClick();
}

void SvgIcon::paint(juce::Graphics& g) {
    if (layers.empty())
        return;
    const auto transform = layerTransform();
    for (const auto& layer : layers) {
        juce::Path shape(layer.path);
        shape.applyTransform(transform);
        if (layer.glow != nullptr) {
            // Drawing the same glow twice makes it denser. It comes before the fill so that the
            // outline stays on top.
            layer.glow->drawDrop(g, shape);
            layer.glow->drawDrop(g, shape);
        }
        g.setColour(layer.colour);
        g.fillPath(shape);
    }
}

} // namespace tavrix::toolkit
