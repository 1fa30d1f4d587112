// Component-to-device-pixel transforms and the rules that snap outlines to whole pixels, so a
// 1-pixel line sits on pixel centres and a 2-pixel one on pixel edges at any editor zoom.
//
// Two caches: a process-wide map from component to transform (getPixelTransform), and a record
// embedded in an object (CachedPixelTransform) that recomputes when the process-wide generation
// moves on. A map entry is dropped when its component is deleted (so a new component at a reused
// address never gets a stale transform), and both caches are invalidated by
// invalidatePixelTransforms (the editor's resize) and by any change of the display scale.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace tavrix::toolkit {

struct PixelTransform {
    juce::AffineTransform forward; // component coordinates -> device pixels
    juce::AffineTransform inverse;
    float scale = 1.0f; // display scale the record was made for
};

// The display scale of a component in a window: the window's platform scale times the
// desktop's global scale. Components without a window (snapshots, tests) use this value,
// 1.0 unless set; setting a different one invalidates every cached transform.
void setWindowlessDisplayScale(float scale);
float windowlessDisplayScale();
float displayScaleOf(const juce::Component& component);

// Computes the transform: positions and own transforms of the chain up to the top level, the
// window-to-top-level size ratio, then the display scale.
PixelTransform computePixelTransform(const juce::Component& component);

// The process-wide map's record for the component, computed when absent or stale.
const PixelTransform& getPixelTransform(const juce::Component& component);
// Clears the map and moves the generation on (the editor calls it from resized).
void invalidatePixelTransforms();
int32_t pixelTransformGeneration();
size_t pixelTransformCacheSize(); // for tests

// A transform record kept in an object, recomputed when the generation or the scale changed.
class CachedPixelTransform {
public:
    const PixelTransform& get(const juce::Component& component);

private:
    int32_t generation_ = -1;
    const juce::Component* component_ = nullptr;
    PixelTransform transform_;
};

struct SnappedOutline {
    float strokeWidth = 1.0f;
    juce::Rectangle<float> rect;
};

// Snaps a rectangle for an outline of the given stroke width (component units): the device
// stroke is max(round(width x scale), 1); an odd stroke puts the corner on a pixel centre, an
// even one on a pixel edge; width and height become whole device pixels (at least one).
SnappedOutline snapOutline(const PixelTransform& transform, float strokeWidth, juce::Rectangle<float> rect);
SnappedOutline snapOutline(const juce::Component& component, float strokeWidth, juce::Rectangle<float> rect);

} // namespace tavrix::toolkit
