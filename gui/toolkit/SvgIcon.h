// A stack of single-colour SVG outlines drawn over each other, all fitted by the first
// one's bounds, each optionally with a glow in its own colour made full-bright. Reports
// clicks through a callback. Message thread only.
#pragma once

#include "gui/toolkit/ShapeShadow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavrix::toolkit {

class SvgIcon : public juce::Component {
public:
    struct Layer {
        juce::Path path;
        juce::Colour colour;
        std::unique_ptr<ShapeShadow> glow; // null when the layer has none
    };

    SvgIcon();
    ~SvgIcon() override;

    // Appends the outline of an embedded SVG in a colour, with a glow of that radius when it
    // is not 0. An unknown name adds nothing. True when a layer was added.
    bool addIcon(const char* name, juce::Colour colour, int glowRadius);
    // The same from a path already at hand.
    void addLayer(const juce::Path& path, juce::Colour colour, int glowRadius);

    // The colour of a glow for a layer colour: opaque, red, green and blue scaled so that the
    // largest becomes 255 (integer division); black stays black.
    static juce::Colour glowColourFor(juce::Colour layerColour);

    // The transform that fits the first layer into the bounds (identity without layers).
    juce::AffineTransform layerTransform() const;

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    std::vector<Layer> layers;
    std::function<void()> onClick;
};

} // namespace tavrix::toolkit
