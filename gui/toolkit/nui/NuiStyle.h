// The visual layer's cascading style record: colours, numbers, fills and a drop shadow, each
// looked up through a chain of parent styles. Styles are plain values owned by the composite
// or editor whose visuals point at them; message thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace tavrix::toolkit::nui {

// A rectangle's fill: solid colour A, or a gradient from A to B (linear or radial).
struct Fill {
    uint32_t colourA = 0xffffffff;
    uint32_t colourB = 0xffffffff;
    bool radial = false;
    bool solid = true;
    bool operator==(const Fill&) const = default;
};

// The drop shadow a style asks for; radius 0 means "none here".
struct ShadowSettings {
    uint32_t colour = 0;
    int32_t radius = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t spread = 0;
    bool operator==(const ShadowSettings&) const = default;
};

struct Style {
    // Property keys of the maps.
    static constexpr int32_t foregroundKey = 0;   // colours: text and icon colour
    static constexpr int32_t outlineKey = 1;      // colours: rectangle outline
    static constexpr int32_t fillKey = 2;         // colours and fills: rectangle fill
    static constexpr int32_t outlineWidthKey = 4; // numbers: outline width in pixels

    const Style* parent = nullptr; // not owned
    std::map<int32_t, uint32_t> colours;
    std::map<int32_t, float> numbers;
    ShadowSettings shadow;
    std::map<int32_t, Fill> fills;

    // Lookups through the parent chain.
    uint32_t colour() const;        // own colour 0, the parent's; 0xffffffff at the end
    uint32_t outlineColour() const; // own colour 1, own colour 0, the parent's outline colour
    uint32_t fillColour() const;    // own colour 2, own colour 0, the parent's fill colour
    float outlineWidth() const;     // own number 4, the parent's; 2.0 at the end
    Fill fill() const;              // own fill 2, own colour 2 solid, the parent's fill; the root's colour 0 solid
    std::optional<ShadowSettings> shadowSettings() const; // nearest style with a radius other than 0

    // The style of a visual without one: no parent, nothing set (opaque white, 2-pixel outline,
    // no shadow).
    static const Style& defaultStyle();
};

} // namespace tavrix::toolkit::nui
