/*
 * Resolves style properties by walking from a style through its parents to the first one that
 * answers, with a fixed default when none does. The colour, width and shadow lookups share one
 * loop shape, while fill ends on the last style reached and reads that one again. Nothing is
 * cached, so a change to a style or an ancestor shows in the next lookup.
 */
#include "gui/toolkit/nui/NuiStyle.h"

namespace tavrix::toolkit::nui {

namespace {
constexpr uint32_t kWhite = 0xffffffff;
// Walks the chain from `s`; a cycle (a style made its own ancestor) ends the walk instead of
// looping forever.
constexpr int kMaxDepth = 64;

template <typename Map>
const typename Map::mapped_type* find(const Map& map, int32_t key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}
} // namespace

uint32_t Style::colour() const {
    int depth = 0;
    for (const Style* s = this; s != nullptr && depth < kMaxDepth; s = s->parent, ++depth)
        if (const auto* c = find(s->colours, foregroundKey))
            return *c;
    return kWhite;
}

uint32_t Style::outlineColour() const {
    int depth = 0;
    for (const Style* s = this; s != nullptr && depth < kMaxDepth; s = s->parent, ++depth) {
        // Both keys are tried on one style before its parent, so a child with only a foreground
        // colour hides the outline colour its parent sets.
        if (const auto* c = find(s->colours, outlineKey))
            return *c;
        if (const auto* c = find(s->colours, foregroundKey))
            return *c;
    }
    return kWhite;
}

uint32_t Style::fillColour() const {
    int depth = 0;
    for (const Style* s = this; s != nullptr && depth < kMaxDepth; s = s->parent, ++depth) {
        if (const auto* c = find(s->colours, fillKey))
            return *c;
        if (const auto* c = find(s->colours, foregroundKey))
            return *c;
    }
    return kWhite;
}

float Style::outlineWidth() const {
    int depth = 0;
    for (const Style* s = this; s != nullptr && depth < kMaxDepth; s = s->parent, ++depth)
        if (const auto* n = find(s->numbers, outlineWidthKey))
            return *n;
    return 2.0f;
}

Fill Style::fill() const {
    int depth = 0;
    const Style* s = this;
    // Unlike in fillColour, a foreground colour met on the way is passed over and only the last
    // style's counts. s must not advance to null, because it is still read after the loop.
    for (; depth < kMaxDepth; ++depth) {
        if (const auto* f = find(s->fills, fillKey))
            return *f;
        if (const auto* c = find(s->colours, fillKey))
            return Fill{*c, *c, false, true};
        if (s->parent == nullptr)
            break;
        s = s->parent;
    }
    // The root of the chain: its own foreground colour as a solid fill.
    const auto* c = find(s->colours, foregroundKey);
    const uint32_t colour = c != nullptr ? *c : kWhite;
    return Fill{colour, colour, false, true};
}

std::optional<ShadowSettings> Style::shadowSettings() const {
    int depth = 0;
    // Radius 0 passes the question to the parent, so a child cannot use it to switch off an
    // inherited shadow.
    for (const Style* s = this; s != nullptr && depth < kMaxDepth; s = s->parent, ++depth)
        if (s->shadow.radius != 0)
            return s->shadow;
    return std::nullopt;
}

const Style& Style::defaultStyle() {
    static const Style style;
    return style;
}

} // namespace tavrix::toolkit::nui
