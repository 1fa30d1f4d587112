// Boxes on whole device pixels: a filled box's corner and size rounded in device pixels
// through the component's cached pixel transform (each side at least one device pixel).
#pragma once

#include "gui/toolkit/PixelSnapping.h"

#include <algorithm>
#include <cmath>

namespace tavrix::toolkit {

inline juce::Rectangle<float> snapBoxToDevicePixels(const juce::Component& c, juce::Rectangle<float> r) {
    if (!(r.getWidth() > 0.0f && r.getHeight() > 0.0f))
        return {};
    const PixelTransform& t = getPixelTransform(c);
    const float sx = t.forward.mat00, sy = t.forward.mat11;
    if (!(sx > 0.0f && sy > 0.0f) || !std::isfinite(sx) || !std::isfinite(sy))
        return r;
    float x = r.getX(), y = r.getY();
    t.forward.transformPoint(x, y);
    x = std::round(x);
    y = std::round(y);
    const float w = std::max(std::round(r.getWidth() * sx), 1.0f), h = std::max(std::round(r.getHeight() * sy), 1.0f);
    t.inverse.transformPoint(x, y);
    return {x, y, w / sx, h / sy};
}

} // namespace tavrix::toolkit
