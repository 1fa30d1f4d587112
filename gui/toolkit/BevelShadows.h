// The two-shadow bevel of knobs, sliders and the editor background: a light shadow to the
// upper left, a dark one to the lower right, the shape filled black and outlined with a
// vertical grey gradient. Message thread only.
#pragma once

#include "gui/toolkit/Shadows.h"

namespace tavrix::toolkit {

class BevelShadows {
public:
    explicit BevelShadows(int size);

    // Dark shadow, light shadow, the path filled opaque black, then a 3.0 outline (mitred,
    // butt ends) with a gradient from 0xff6d6a6a at y1 to 0xffb6b6b6 at y2. The outline is
    // skipped for an empty path or when nothing of the context is visible.
    void draw(juce::Graphics& g, const juce::Path& path, float y1, float y2);

    int halfSize() const { return half_; }
    int size() const { return size_; }
    int spread() const { return spread_; }
    int margin() const { return margin_; }
    const ShadowParameters& light() const { return light_; }
    const ShadowParameters& dark() const { return dark_; }
    ShadowLayer& layer() { return layer_; }

private:
    int half_;
    int size_;
    int spread_ = 2;
    int margin_;
    ShadowParameters light_;
    ShadowParameters dark_;
    ShadowLayer layer_;
};

} // namespace tavrix::toolkit
