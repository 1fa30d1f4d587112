// Level displays: the vertical level meter with peak hold and clip cap on a logarithmic dB
// scale, and the gain-reduction bar that grows downwards. Message thread only.
#pragma once

#include "gui/toolkit/Shadows.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrix::toolkit {

// The meter's level law in steps of its scale (0 at 0 dB): -x / 6 from +2 dB down to -6 dB, one
// step per octave of level (log2(-x / 6) + 1) down to -96 dB, then one step per 44 dB down to
// -192 dB. A NaN level counts as the bottom of the scale.
float meterLevelStep(float dB);
// The meter's dB scale: a y position in pixels from the meter's top, 63 pixels a step below a
// 6-pixel top margin.
float meterScale(float dB);

class AiVuMeter : public juce::Component, public juce::SettableTooltipClient {
public:
    static constexpr float noPeak = -999.0f;

    AiVuMeter();
    ~AiVuMeter() override;

    // Where a level sits: a y position in component pixels for the bar box (its top and
    // height). The default is meterScale, which ignores the box; an owner whose printed scale
    // spans the box gives its own.
    using Scale = float (*)(float dB, float boxTop, float boxHeight);
    static float defaultScale(float dB, float, float) { return meterScale(dB); }
    Scale scale = defaultScale;

    // Non-finite levels are kept; painting treats NaN as silence.
    void setLevel(float dB) { level = dB; }
    void setPeak(float dB) { peak = dB; }
    void setClip(bool on) { clip = on; }

    void paint(juce::Graphics& g) override;

    float level = 0.0f;
    float peak = noPeak;
    bool clip = false;
    ShadowParameters peakGlow{juce::Colour(0xffffff00u), 4.0f, {0.0f, 0.0f}, 0.0f, 1.0f};
    ShadowLayer glowLayer;
};

class CompressorMeter : public juce::Component {
public:
    CompressorMeter();
    ~CompressorMeter() override;

    void setRange(float minimum, float maximum) {
        this->minimum = minimum;
        this->maximum = maximum;
    }
    void setValue(float v) { value = v; }
    // The filled share of the height: 0..1, 0 for a NaN value; with an empty range 1 when the
    // value reaches the maximum, else 0.
    float proportion() const;

    void paint(juce::Graphics& g) override;

    float value = 0.0f, minimum = 0.0f, maximum = 1.0f;
};

} // namespace tavrix::toolkit
