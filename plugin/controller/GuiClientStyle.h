// The widget toolkit's cascading style record (nui::Style): colours, numbers, fills and drop
// shadow of the editor's visuals, each looked up through a chain of parent styles, and the one
// process-wide default style that a visual without a style uses (no parent, no entries: opaque
// white, a 2-pixel outline, no shadow). Framework-free: colours are 32-bit ARGB values.
//
// Message thread only; a style is a plain record owned by the composite that points its visuals
// at it, and must outlive them.
#pragma once

#include <cstdint>
#include <map>

namespace nui {

// The colour a lookup answers when no style in the chain defines the property.
inline constexpr uint32_t fallbackColour = 0xFFFFFFFF;
inline constexpr float fallbackOutlineWidth = 2.0f;

// Property keys.
inline constexpr int32_t foregroundKey = 0;    // colours: text and icon; rectangle outlines by default
inline constexpr int32_t outlineColourKey = 1; // colours
inline constexpr int32_t fillColourKey = 2;    // colours and fills
inline constexpr int32_t outlineWidthKey = 4;  // numbers

struct Fill {
    uint32_t colourA = 0;
    uint32_t colourB = 0;
    bool radial = false;
    bool solid = true;

    bool operator==(const Fill&) const = default;
};

struct DropShadowSettings {
    uint32_t colour = 0;
    int32_t radius = 0; // 0: this style defines no shadow
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t spread = 0;
};

class Style {
public:
    Style() = default;

    const Style* parent = nullptr; // not owned; null: no parent
    std::map<int32_t, uint32_t> colours;
    std::map<int32_t, float> numbers;
    DropShadowSettings shadow;
    std::map<int32_t, Fill> fills;

    // Colour 0: this style's, else the parent's, else white.
    uint32_t foreground() const {
        for (const Style* s = this; s; s = s->parent) {
            if (const auto it = s->colours.find(foregroundKey); it != s->colours.end())
                return it->second;
        }
        return fallbackColour;
    }
    // Colours 1 and 2: the style's own, then its own colour 0, then the parent's lookup.
    uint32_t outlineColour() const { return ownOrForeground(outlineColourKey); }
    uint32_t fillColour() const { return ownOrForeground(fillColourKey); }

    float outlineWidth() const {
        for (const Style* s = this; s; s = s->parent) {
            if (const auto it = s->numbers.find(outlineWidthKey); it != s->numbers.end())
                return it->second;
        }
        return fallbackOutlineWidth;
    }

    // Fill 2: the style's own, else its colour 2 as a solid fill, else the parent's; at the
    // root of the chain its colour 0 (else white) as a solid fill.
    Fill fill() const {
        if (const auto it = fills.find(fillColourKey); it != fills.end())
            return it->second;
        if (const auto it = colours.find(fillColourKey); it != colours.end())
            return solidFill(it->second);
        if (parent)
            return parent->fill();
        const auto it = colours.find(foregroundKey);
        return solidFill(it != colours.end() ? it->second : fallbackColour);
    }

    // The nearest shadow in the chain, or null.
    const DropShadowSettings* shadowSettings() const {
        for (const Style* s = this; s; s = s->parent) {
            if (s->shadow.radius != 0)
                return &s->shadow;
        }
        return nullptr;
    }

    static Fill solidFill(uint32_t colour) { return Fill{colour, colour, false, true}; }

private:
    uint32_t ownOrForeground(int32_t key) const {
        for (const Style* s = this; s; s = s->parent) {
            if (const auto it = s->colours.find(key); it != s->colours.end())
                return it->second;
            if (const auto it = s->colours.find(foregroundKey); it != s->colours.end())
                return it->second;
        }
        return fallbackColour;
    }
};

// The process-wide default style, built on first use.
inline const Style& defaultStyle() {
    static const Style style;
    return style;
}

// The style a visual paints with: its own, or the default one.
inline const Style& styleOrDefault(const Style* style) {
    return style ? *style : defaultStyle();
}

} // namespace nui
