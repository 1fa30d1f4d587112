// Round knobs (a bevelled disc with a value arc and a value text), the product's knob with a
// filmstrip and size-dependent text, the clip knob that draws a clipping curve, and the
// pill-shaped mix slider. Message thread only.
#pragma once

#include "gui/toolkit/AiSliderBase.h"
#include "gui/toolkit/BevelShadows.h"

namespace tavrix::toolkit {

class QorKnob : public AiSliderBase {
public:
    QorKnob();
    ~QorKnob() override;

    // Inside the component and strictly inside its inscribed circle.
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // The value text's size: (width - 2 x bevel margin) / 7.
    virtual float valueTextSize() const;

    // Disc geometry: margin, diameter, centre.
    float discMargin() const { return static_cast<float>(bevel.margin()); }
    float discDiameter() const { return std::max(static_cast<float>(getWidth()) - 2.0f * discMargin(), 0.0f); }
    // The angle at which the arc starts when the range spans 0 (default 2 pi: the top).
    float zeroAngle = juce::MathConstants<float>::twoPi;
    bool showValueText = true;
    float arcWidthFactor = 1.0f;
    float markerInset = 1.5f;
    bool showMarker = false;
    float markerValue = 0.0f;
    juce::Colour markerColour{0xffe0342au};

    juce::Rectangle<int> sliderBounds;

    // The value arc: its stroke path and the angles it spans (from, to), as painted.
    struct Arc {
        float from = 0.0f, to = 0.0f, radius = 0.0f, thickness = 0.0f;
    };
    Arc valueArc() const;

protected:
    void paintDisc(juce::Graphics& g);
    void paintArc(juce::Graphics& g, const Arc& arc);
    void paintCaption(juce::Graphics& g);
    bool paintFilmstripFrame(juce::Graphics& g);

    BevelShadows bevel{21};
};

class VxKnob : public QorKnob {
public:
    VxKnob();
    // 14 below a disc of 50 pixels, 30 above 89, else 19.
    float valueTextSize() const override;
    // Frames the next knob starts ahead of this one.
    static constexpr int frameStagger = 40;
};

class ClipKnob : public VxKnob {
public:
    void paint(juce::Graphics& g) override;
    // The clipping curve of the current proportion: 51 points from a sine at 0 to an almost
    // square wave at 1.
    juce::Path clipCurve() const;
};

class VxSlider : public AiSliderBase {
public:
    VxSlider();
    ~VxSlider() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    float trackMargin() const { return static_cast<float>(bevel.margin()); }
    juce::Rectangle<float> thumbBounds() const;
    juce::Rectangle<int> sliderBounds;

private:
    BevelShadows bevel{21};
};

} // namespace tavrix::toolkit
