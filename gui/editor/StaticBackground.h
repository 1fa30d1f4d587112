// The fixed artwork behind the frame's widgets, painted once per size into a buffered image:
// the black surround, the grey outer panel with its inner shadows, the bevelled black display
// panel with the tab that holds the AI switch, the LUFS and level scales with their ticks,
// and the two group frames round the outer knobs. Laid out in frame units (2100 x 1120).
// Message thread only.
#pragma once

#include "gui/editor/EditorScalableFrame.h"
#include "gui/toolkit/BevelShadows.h"
#include "gui/toolkit/Shadows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tavrix::editor {

class StaticBackground : public juce::Component {
public:
    StaticBackground();
    ~StaticBackground() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The scales as the last resize laid them out (frame units).
    std::array<float, 7> lufsHeights{}, levelHeights{};
    std::array<float, 2> lufsTickColumns{}, lufsNumberColumns{}, levelTickColumns{};
    float levelNumberColumn = 0.0f;
    std::array<juce::String, 7> lufsTexts, levelTexts;
    int groupFrameStroke = 0; // device pixels, as the last paint snapped it

    // The display panel's outline (with the tab) and the group frames' outlines.
    juce::Path displayPanelPath() const;
    juce::Path groupFramePath(bool right, float strokeWidth) const;

    static constexpr juce::uint32 scaleColour = 0xff373d47;
    static constexpr juce::uint32 groupFrameColour = 0xff646b78;

private:
    BackgroundGeometry geometry_;
    toolkit::ShadowParameters lightInner_, darkInner_;
    toolkit::ShadowLayer shadows_;
    toolkit::BevelShadows bevel_{6};
};

} // namespace tavrix::editor
