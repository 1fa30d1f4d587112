/*
 * Maps component coordinates to device pixels and rounds outlines there before mapping them back.
 * computePixelTransform does the full walk up the parents; the map and CachedPixelTransform each
 * keep its result and compare the display scale on every access. Neither notices a component that
 * merely moved, so invalidatePixelTransforms must run after a layout change: it empties the map
 * and advances the generation that the embedded records compare.
 */
#include "gui/toolkit/PixelSnapping.h"

#include <cmath>
#include <unordered_map>

namespace tavrix::toolkit {

namespace {

float& windowlessScale() {
    static float scale = 1.0f;
    return scale;
}

// Starts at 0 while a CachedPixelTransform starts at -1, so a new record is computed on its first
// use.
int32_t& generationCounter() {
    static int32_t generation = 0;
    return generation;
}

// The map, with a listener on each component so its entry goes when the component does.
class TransformMap : private juce::ComponentListener {
public:
    ~TransformMap() override { clear(); }

    // The returned reference survives later insertions, since unordered_map does not move its
    // elements, but not clear() or the component's deletion. Use it at once rather than storing
    // it.
    const PixelTransform& get(const juce::Component& component) {
        auto& c = const_cast<juce::Component&>(component);
        auto it = entries_.find(&c);
        const float scale = displayScaleOf(component);
        if (it == entries_.end()) {
            c.addComponentListener(this);
            it = entries_.emplace(&c, computePixelTransform(component)).first;
        } else if (it->second.scale != scale) {
            it->second = computePixelTransform(component);
        }
        return it->second;
    }

    // Unregisters before dropping the entries; otherwise the components would go on calling a
    // listener that no longer tracks them.
    void clear() {
        for (auto& entry : entries_)
            entry.first->removeComponentListener(this);
        entries_.clear();
    }

    size_t size() const { return entries_.size(); }

private:
    void componentBeingDeleted(juce::Component& component) override {
        component.removeComponentListener(this);
        entries_.erase(&component);
    }

    std::unordered_map<juce::Component*, PixelTransform> entries_;
};

TransformMap& transformMap() {
    static TransformMap map;
    return map;
}

} // namespace

void setWindowlessDisplayScale(float scale) {
    // Written as a negated comparison so that NaN is refused along with zero and negative values;
    // the previous scale then stays.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return;
    if (scale != windowlessScale()) {
        windowlessScale() = scale;
        invalidatePixelTransforms();
    }
}

float windowlessDisplayScale() { return windowlessScale(); }

float displayScaleOf(const juce::Component& component) {
    if (const auto* peer = component.getPeer())
        return static_cast<float>(peer->getPlatformScaleFactor()) * juce::Desktop::getInstance().getGlobalScaleFactor();
    return windowlessScale();
}

PixelTransform computePixelTransform(const juce::Component& component) {
    const juce::Component* top = component.getTopLevelComponent();
    juce::AffineTransform m;
    for (const juce::Component* c = &component; c != nullptr && c != top; c = c->getParentComponent()) {
        // Position first, then the component's own transform, as JUCE does. A child at (10, 5) in
        // a parent at (20, 0) scaled by 2 takes its origin to (10, 5), (30, 5) and finally (60,
        // 10).
        m = m.translated(static_cast<float>(c->getX()), static_cast<float>(c->getY()));
        if (c->isTransformed())
            m = m.followedBy(c->getTransform());
    }
    // The top level's own position is left out, because the result is relative to the window and
    // not to the screen.
    if (top != nullptr) {
        if (top->isTransformed())
            m = m.followedBy(top->getTransform());
        if (const auto* peer = top->getPeer()) {
            const auto window = peer->getBounds();
            // Covers a window whose size differs from its content: 2100 wide over a top level of
            // 1050 doubles x. The size test also prevents a division by zero.
            if (top->getWidth() > 0 && top->getHeight() > 0 &&
                (window.getWidth() != top->getWidth() || window.getHeight() != top->getHeight()))
                m = m.scaled(static_cast<float>(window.getWidth()) / static_cast<float>(top->getWidth()),
                             static_cast<float>(window.getHeight()) / static_cast<float>(top->getHeight()));
        }
    }
    PixelTransform t;
    t.scale = displayScaleOf(component);
    t.forward = m.scaled(t.scale);
    t.inverse = t.forward.inverted();
    return t;
}

const PixelTransform& getPixelTransform(const juce::Component& component) { return transformMap().get(component); }

void invalidatePixelTransforms() {
    transformMap().clear();
    ++generationCounter();
}

int32_t pixelTransformGeneration() { return generationCounter(); }

size_t pixelTransformCacheSize() { return transformMap().size(); }

const PixelTransform& CachedPixelTransform::get(const juce::Component& component) {
    // The component is compared too, so one record may serve different components in turn, at the
    // price of recomputing on each switch.
    if (generation_ != generationCounter() || component_ != &component ||
        transform_.scale != displayScaleOf(component)) {
        transform_ = computePixelTransform(component);
        generation_ = generationCounter();
        component_ = &component;
    }
    return transform_;
}

SnappedOutline snapOutline(const PixelTransform& transform, float strokeWidth, juce::Rectangle<float> rect) {
    // Only the diagonal of the matrix is read, so the transform is taken to scale and shift,
    // without rotation or shear.
    const float sx = transform.forward.mat00;
    const float sy = transform.forward.mat11;
    // At least one device pixel, so thin lines do not vanish when zoomed out: 0.5 at scale 0.5
    // rounds to 0 and becomes 1.
    const float p = std::max(std::round(strokeWidth * sx), 1.0f);
    float x = rect.getX(), y = rect.getY();
    transform.forward.transformPoint(x, y);
    // An odd stroke has half a pixel on each side of its path, so it needs a pixel centre: 10.7
    // goes to 10.5. An even one needs an edge: 10.7 goes to 11.
    if (static_cast<int>(p) % 2 == 1) {
        x = std::floor(x) + 0.5f;
        y = std::floor(y) + 0.5f;
    } else {
        x = std::round(x);
        y = std::round(y);
    }
    const float w = std::max(std::round(rect.getWidth() * sx), 1.0f);
    const float h = std::max(std::round(rect.getHeight() * sy), 1.0f);
    // Back to component units for drawing. At scale 1.5, a stroke of 1 becomes 2 device pixels and
    // returns as 1.33, and a width of 20.3 becomes 30 and returns as 20.
    transform.inverse.transformPoint(x, y);
    const float ix = transform.inverse.mat00;
    return SnappedOutline{p * ix, {x, y, w * ix, h * ix}};
}

SnappedOutline snapOutline(const juce::Component& component, float strokeWidth, juce::Rectangle<float> rect) {
    return snapOutline(getPixelTransform(component), strokeWidth, rect);
}

} // namespace tavrix::toolkit
