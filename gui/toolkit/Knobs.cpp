/*
 * Paints and hit-tests the rotary knobs and paints the mix slider. Painting runs in layers: the
 * bevelled body first, then either the current filmstrip frame while the widget's timer runs or
 * the value display, and for knobs the caption last. The value passes through proportionOf() to
 * become an arc angle, a curve shape or a thumb position. QorKnob supplies the steps that
 * ClipKnob::paint() rearranges, while VxKnob adds a strip and its own text size.
 */
#include "gui/toolkit/Knobs.h"

#include "gui/toolkit/DeviceBox.h"
#include "gui/toolkit/QorLookAndFeel.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tavrix::toolkit {
namespace {

constexpr juce::uint32 disabledArc = 0xff343b44u;
constexpr juce::uint32 disabledText = 0xff485059u;
constexpr int textOnColourId = 0x1000103; // the framework's text-on colour of text buttons

// Shared by the VxKnob instances: fetch_add() returns the old total, so each new knob is given a
// number frameStagger above the one before.
std::atomic<int> knobFrameCounter{0};

} // namespace

// ---- QorKnob ------------------------------------------------------------------------------

QorKnob::QorKnob() {
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

QorKnob::~QorKnob() = default;

float QorKnob::valueTextSize() const { return (static_cast<float>(getWidth()) - 2.0f * discMargin()) / 7.0f; }

// Accepts the circle that fits the shorter side, so corners do not count as hits. At 100 x 100 the
// limit is 2500: the point 0, 0 has 5000 and misses, while 50, 1 has 2401 and hits.
bool QorKnob::hitTest(int x, int y) {
    const int w = getWidth(), h = getHeight();
    if (x < 0 || y < 0 || x >= w || y >= h)
        return false;
    const double dx = x - w / 2, dy = y - h / 2, m = std::min(w, h);
    return dx * dx + dy * dy < m * m / 4.0;
}

void QorKnob::resized() {
    edit.setBounds(getLocalBounds());
    sliderBounds = getLookAndFeel().getSliderLayout(*this).sliderBounds;
    juce::Slider::resized();
}

// The arc grows from zeroAngle when the range crosses zero, otherwise from the start angle.
// Thickness rises slowly with the disc: a diameter of 46 gives 62 / 31 = 2, and a radius of 23 - 3
// = 20.
QorKnob::Arc QorKnob::valueArc() const {
    const auto rotary = getRotaryParameters();
    const float start = rotary.startAngleRadians, end = rotary.endAngleRadians;
    const double prop = proportionOf(getValue());
    Arc arc;
    arc.to = start + (end - start) * static_cast<float>(prop);
    arc.from = getMinimum() < 0.0 && getMaximum() > 0.0 ? zeroAngle : start;
    const float d = discDiameter();
    arc.thickness = d / 31.0f + 16.0f / 31.0f;
    arc.radius = std::max(d / 2.0f - 1.5f * arc.thickness, 0.0f);
    return arc;
}

void QorKnob::paintDisc(juce::Graphics& g) {
    const float m = discMargin(), d = discDiameter();
    juce::Path disc;
    disc.addEllipse(m, m, d, d);
    // The bevel fills the disc opaque black, so the radial gradient has to follow it.
    bevel.draw(g, disc, m, d + m);
    const float cx = m + d / 2.0f, cy = m + d / 2.0f;
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff202834u), cx, cy, juce::Colour(0xff0d1014u), cx, m, true));
    g.fillPath(disc);
}

// True tells the caller to leave out the value display, even when the disc is too small for the
// frame to be drawn.
bool QorKnob::paintFilmstripFrame(juce::Graphics& g) {
    if (!isTimerRunning() || strip == nullptr)
        return false;
    const float m = discMargin(), d = discDiameter();
    if (d <= 0.0f)
        return true;
    juce::Path disc;
    disc.addEllipse(m, m, d, d);
    juce::Graphics::ScopedSaveState save(g);
    g.reduceClipRegion(disc);
    // Moves the artwork's point 102.5, 76 to the origin, scales it and puts it on the disc centre.
    // At a diameter of 128 the scale is 1, so the clip shows 64 units around that point of the 205
    // x 160 box.
    g.addTransform(juce::AffineTransform::translation(-102.5f, -76.0f).scaled(d / 128.0f).translated(m + d / 2.0f, m + d / 2.0f));
    strip->drawCurrentFrame(g, 205.0f, 160.0f);
    return true;
}

void QorKnob::paintArc(juce::Graphics& g, const Arc& arc) {
    const float m = discMargin(), d = discDiameter();
    if (d <= 0.0f || arc.radius <= 0.0f)
        return;
    const float cx = m + d / 2.0f, cy = m + d / 2.0f;
    const auto rotary = getRotaryParameters();
    const juce::PathStrokeType stroke(arc.thickness * arcWidthFactor, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const bool enabled = enabledInChain();
    juce::Path value;
    value.addCentredArc(cx, cy, arc.radius, arc.radius, 0.0f, arc.from, arc.to, true);
    if (enabled) {
        juce::Path track;
        track.addCentredArc(cx, cy, arc.radius, arc.radius, 0.0f, rotary.startAngleRadians, rotary.endAngleRadians, true);
        g.setColour(findColour(juce::Slider::rotarySliderFillColourId));
        g.strokePath(track, stroke);
        if (hovered) {
            arcGlowLayer.drawDropShadow(g, strokePath(value, stroke), arcGlow);
        }
        g.setColour(findColour(textOnColourId));
    } else {
        g.setColour(juce::Colour(disabledArc));
    }
    g.strokePath(value, stroke);

    if (showMarker) {
        // Sorted because std::clamp needs lo not above hi, and a reversed range would break that.
        // NaN is replaced by lo because clamp would pass it on.
        const float lo = static_cast<float>(std::min(getMinimum(), getMaximum())), hi = static_cast<float>(std::max(getMinimum(), getMaximum()));
        const float mv = std::isnan(markerValue) ? lo : std::clamp(markerValue, lo, hi);
        const double prop = proportionOf(mv);
        const float angle = rotary.startAngleRadians + (rotary.endAngleRadians - rotary.startAngleRadians) * static_cast<float>(prop);
        const float r = arc.radius - arc.thickness * markerInset;
        if (r > 0.0f) {
            juce::Path marker;
            marker.addCentredArc(cx, cy, r, r, 0.0f, arc.from, angle, true);
            g.setColour(enabled ? markerColour : juce::Colour(disabledArc));
            g.strokePath(marker, stroke);
        }
    }
}

void QorKnob::paintCaption(juce::Graphics& g) {
    const juce::String title = getTitle();
    if (title.isEmpty())
        return;
    const float m = discMargin(), d = discDiameter();
    juce::Rectangle<float> box(m, m, d, static_cast<float>(getHeight()) - 2.0f * m);
    if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
        return;
    // Takes the lowest 17 units, or less on a small disc, and snaps the box to whole device
    // pixels; the font height then follows the snapped height.
    const juce::Rectangle<float> caption = snapBoxToDevicePixels(*this, box.removeFromBottom(std::min(d, 17.0f)));
    g.setFont(boldFont(getLookAndFeel(), caption.getHeight()));
    g.setColour(juce::Colour(0xff3a4b63u));
    g.drawText(title, caption, juce::Justification::centred, true);
}

void QorKnob::paint(juce::Graphics& g) {
    paintDisc(g);
    if (!paintFilmstripFrame(g) && showValueText && discDiameter() > 0.0f) {
        paintArc(g, valueArc());
        const float w = static_cast<float>(getWidth());
        drawValueText(g, {0.0f, 0.0f, w, w}, boldFont(getLookAndFeel(), valueTextSize()),
                      enabledInChain() ? findColour(juce::Slider::thumbColourId) : juce::Colour(disabledText), getValue());
    }
    paintCaption(g);
}

// ---- VxKnob, ClipKnob ---------------------------------------------------------------------

VxKnob::VxKnob() {
    // Neighbouring knobs animate out of step.
    loadFilmstrip("knob_disabled_gif", knobFrameCounter.fetch_add(frameStagger));
}

float VxKnob::valueTextSize() const {
    const float d = static_cast<float>(getWidth()) - 2.0f * discMargin();
    return d < 50.0f ? 14.0f : (d > 89.0f ? 30.0f : 19.0f);
}

juce::Path ClipKnob::clipCurve() const {
    const float m = discMargin(), d = discDiameter();
    const float cx = m + d / 2.0f, cy = m + d / 2.0f;
    const double p = proportionOf(getValue());
    // Runs from 1 at p = 0, a plain sine, down to about 0.031 at p = 1, where clamping the divided
    // wave leaves an almost square one. Stopping short of a quarter turn keeps the divisor above
    // zero.
    const double squash = std::sin(juce::MathConstants<double>::halfPi - p * 1.5393804);
    juce::Path curve;
    // 51 points cover one period, including both ends; the curve is 0.48 of the disc wide and up
    // to 0.384 high.
    for (int i = 0; i <= 50; ++i) {
        const double s = i * 0.02;
        const double wave = std::clamp(std::sin(juce::MathConstants<double>::twoPi * s) / squash, -1.0, 1.0);
        const float x = cx - 0.24f * d + 0.48f * d * static_cast<float>(s);
        const float y = cy - 0.192f * d * static_cast<float>(wave);
        if (i == 0)
            curve.startNewSubPath(x, y);
        else
            curve.lineTo(x, y);
    }
    return curve;
}

void ClipKnob::paint(juce::Graphics& g) {
    paintDisc(g);
    if (!paintFilmstripFrame(g) && discDiameter() > 0.0f) {
        const Arc arc = valueArc();
        paintArc(g, arc);
        const juce::Path curve = clipCurve();
        const juce::PathStrokeType stroke(arc.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        const bool enabled = enabledInChain();
        if (hovered && enabled) {
            arcGlowLayer.drawDropShadow(g, strokePath(curve, stroke), arcGlow);
        }
        // While the editor is open the curve is dimmed, since the number is drawn over it.
        g.setColour(enabled && !edit.isOpen() ? findColour(textOnColourId) : juce::Colour(disabledArc));
        g.strokePath(curve, stroke);
        if (edit.isOpen()) {
            const float w = static_cast<float>(getWidth());
            drawValueText(g, {0.0f, 0.0f, w, w}, boldFont(getLookAndFeel(), valueTextSize()),
                          enabled ? findColour(juce::Slider::thumbColourId) : juce::Colour(disabledText), getValue());
        }
    }
    paintCaption(g);
}

// ---- VxSlider -----------------------------------------------------------------------------

VxSlider::VxSlider() {
    setSliderStyle(juce::Slider::LinearVertical);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // The slider is drawn horizontally: a press must not jump it to the pointer's height.
    setSliderSnapsToMousePosition(false);
    loadFilmstrip("slider_disabled_gif", 0);
}

VxSlider::~VxSlider() = default;

void VxSlider::resized() {
    edit.setBounds(getLocalBounds());
    sliderBounds = getLookAndFeel().getSliderLayout(*this).sliderBounds;
    juce::Slider::resized();
}

juce::Rectangle<float> VxSlider::thumbBounds() const {
    const float m = trackMargin();
    const float f = std::max(static_cast<float>(getWidth()) - 2.0f * m, 0.0f), e = std::max(static_cast<float>(getHeight()) - 2.0f * m, 0.0f);
    const double prop = proportionOf(getValue());
    // Half the track wide less 12, sliding over the other half. With m 10 and f 200 the width is
    // 88 and x runs from 16 to 116, so the right edge ends at 204, 6 inside the track.
    return {m + 6.0f + static_cast<float>(prop) * f / 2.0f, m + 6.0f, std::max(f / 2.0f - 12.0f, 0.0f), std::max(e - 12.0f, 0.0f)};
}

void VxSlider::paint(juce::Graphics& g) {
    const float m = trackMargin();
    const float f = std::max(static_cast<float>(getWidth()) - 2.0f * m, 0.0f), e = std::max(static_cast<float>(getHeight()) - 2.0f * m, 0.0f);
    if (f <= 0.0f || e <= 0.0f)
        return;
    juce::Path track;
    track.addRoundedRectangle(m, m, f, e, e / 2.0f);
    bevel.draw(g, track, m, e + m);
    // Spans the whole track, not the thumb, so the thumb takes on the colour of its position:
    // yellow at the left, black in the middle, violet at the right.
    juce::ColourGradient grad(juce::Colour(0xffe6b41du), m, m, juce::Colour(0xff6b52ccu), f + m, m, false);
    grad.addColour(0.5, juce::Colours::black);
    const juce::Rectangle<float> thumb = thumbBounds();
    if (!thumb.isEmpty()) {
        g.setGradientFill(grad);
        g.fillRoundedRectangle(thumb, std::max((e - 12.0f) / 2.0f, 0.0f));
    }
    if (isTimerRunning() && strip != nullptr) {
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(track);
        // The factor times 322 is 1.1: the strip is drawn a tenth wider than the track, and the
        // clip cuts off the overhang.
        g.addTransform(juce::AffineTransform::translation(-161.0f, -30.0f).scaled(f * 0.0034161492f).translated(m + f / 2.0f, m + e / 2.0f));
        strip->drawCurrentFrame(g, 322.0f, 60.0f);
        return;
    }
    // The mix slider shows the other side of the blend: 100 - value.
    const juce::Font font = lookAndFeelFont(getLookAndFeel(), getLookAndFeel().getPopupMenuFont()).withHeight(std::clamp(0.4f * e * 1.72f - 0.2f, 0.1f, 10000.0f));
    drawValueText(g, {m, m, f, e}, font, enabledInChain() ? findColour(juce::Slider::thumbColourId) : juce::Colour(disabledText),
                  100.0 - getValue());
}

} // namespace tavrix::toolkit
