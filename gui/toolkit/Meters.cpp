/*
 * Draws two level bars from values their owner has stored; the setters in the header only assign,
 * so a new value shows at the next repaint. The level meter turns dB into a pixel position through
 * its replaceable scale function, by default meterScale on top of meterLevelStep, then paints
 * background, bar, peak line and clip cap in that order, later ones on top. The reduction bar gets
 * its filled share from proportion and reveals that much of a full-size shape from the top down.
 */
#include "gui/toolkit/Meters.h"

#include "gui/toolkit/DeviceBox.h"

#include <algorithm>
#include <cmath>

namespace tavrix::toolkit {

float meterLevelStep(float dB) {
    // NaN is tested first because it fails every comparison and std::clamp could not bound it. The
    // branches meet without a jump: -6 dB gives 1 and -96 dB gives 5. In between, -12 dB gives 2,
    // which meterScale turns into 63 x 2 + 6 = 132 pixels.
    const float x = std::isnan(dB) ? -192.0f : std::clamp(dB, -192.0f, 2.0f);
    if (x > -6.0f)
        return -x / 6.0f;
    if (-x / 6.0f <= 16.0f)
        return std::log2(-x / 6.0f) + 1.0f;
    return 5.0f + (-x - 96.0f) / 44.0f;
}

float meterScale(float dB) { return 63.0f * meterLevelStep(dB) + 6.0f; }

AiVuMeter::AiVuMeter() = default;
AiVuMeter::~AiVuMeter() = default;

void AiVuMeter::paint(juce::Graphics& g) {
    const juce::Rectangle<float> box = snapBoxToDevicePixels(*this, getLocalBounds().toFloat().reduced(4.0f));
    const float x = box.getX(), top = box.getY(), w = box.getWidth(), h = box.getHeight();
    if (!(w > 0.0f && h > 0.0f))
        return;
    const float bottom = box.getBottom();
    // Levels below the box's bottom draw no bar; the background stops at the bottom.
    const float b = std::max(scale(level, top, h), 5.0f);

    // The background runs 5 pixels past the bar's top, so its rounded lower corners (radius 4) lie
    // beneath the bar instead of leaving notches beside it.
    const float backBottom = std::min(b + 5.0f, bottom);
    if (backBottom > top) {
        g.setColour(juce::Colour(0xff373d47u));
        g.fillRoundedRectangle(x, top, w, backBottom - top, 4.0f);
    }

    if (b < bottom) {
        juce::ColourGradient grad(juce::Colour(0xff3778a7u), 0.0f, b, juce::Colour(0xff262a33u), 0.0f, bottom, false);
        // Fades the bar over 50 pixels near the bottom: with h = 300 it is opaque at b = 238, half
        // at 263 and gone at 288.
        const float opacity = std::clamp((h - 12.0f - b) * 0.02f, 0.0f, 1.0f);
        if (opacity < 1.0f)
            grad.multiplyOpacity(opacity);
        // The radii shrink with the bar, so one only a few pixels tall gets no crossing curves.
        const float rx = std::min(w / 2.0f, 4.0f);
        const float ry = std::min((bottom - b) / 2.0f, 4.0f);
        juce::Path bar;
        bar.startNewSubPath(x, b);
        bar.lineTo(x + w, b);
        bar.lineTo(x + w, bottom - ry);
        bar.cubicTo(x + w, bottom - 0.45f * ry, x + w - 0.45f * rx, bottom, x + w - rx, bottom);
        bar.lineTo(x + rx, bottom);
        bar.cubicTo(x + 0.45f * rx, bottom, x, bottom - 0.45f * ry, x, bottom - ry);
        bar.closeSubPath();
        g.setGradientFill(grad);
        g.fillPath(bar);
    }

    if (peak != noPeak && !std::isnan(peak)) {
        // Smaller y is higher: the min keeps the line from sinking below the bar's top, and the
        // max, applied last, keeps it 6 pixels under the box's top.
        const float y = std::max(std::min(scale(peak, top, h), b), top + 6.0f);
        if (y < bottom) {
            const float opacity = std::clamp((h - 12.0f - y) * 0.02f, 0.0f, 1.0f);
            // The hold line on whole device pixels, like the box: crisp at any zoom.
            juce::Path line;
            line.addRectangle(snapBoxToDevicePixels(*this, {x, y - 0.5f, w, 2.0f}));
            // A copy, so this paint's opacity does not end up in peakGlow.
            ShadowParameters glow = peakGlow;
            glow.opacity = opacity;
            glowLayer.drawDropShadow(g, line, glow);
            g.setColour(juce::Colour(0xffeafea6u).withMultipliedAlpha(opacity));
            g.fillPath(line);
        }
    }

    if (clip) {
        juce::Path cap;
        cap.addRoundedRectangle(x, top + 1.0f, w, std::min(6.0f, h), 4.0f, 4.0f, true, true, false, false);
        g.setColour(juce::Colour(0xffff004du));
        g.fillPath(cap);
    }
}

CompressorMeter::CompressorMeter() = default;
CompressorMeter::~CompressorMeter() = default;

float CompressorMeter::proportion() const {
    if (std::isnan(value) || !std::isfinite(minimum) || !std::isfinite(maximum))
        return 0.0f;
    const float span = maximum - minimum;
    // Also catches a span that overflows to infinity. A reversed range passes and works: minimum
    // 0, maximum -20 and value -5 give 0.25.
    if (!(span != 0.0f) || !std::isfinite(span))
        return value >= maximum ? 1.0f : 0.0f;
    const float p = (value - minimum) / span;
    return std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
}

void CompressorMeter::paint(juce::Graphics& g) {
    if (!isEnabled())
        return; // isEnabled() is false when a parent is disabled too
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (w <= 0.0f || h <= 0.0f)
        return;
    const float p = proportion();
    const float e = p * h;
    const float filled = std::round(e);
    if (filled <= 0.0f)
        return;
    juce::ColourGradient grad;
    // From half upwards the gradient spans the whole height, so each depth keeps its colour as the
    // bar grows. Below half it is squeezed into the filled part, whose tip is then the blue. The
    // two agree at 0.5: with a height of 100 the blue sits at 50 either way.
    if (p >= 0.5f) {
        grad = juce::ColourGradient(juce::Colour(0xff26323fu), 0.0f, 0.0f, juce::Colour(0xff972621u), 0.0f, h, false);
        grad.addColour(0.5, juce::Colour(0xff3778a7u));
        grad.addColour(0.625, juce::Colour(0xff5e6a91u));
        grad.addColour(0.75, juce::Colour(0xff755a7au));
        grad.addColour(0.875, juce::Colour(0xff87475cu));
    } else {
        grad = juce::ColourGradient(juce::Colour(0xff26323fu), 0.0f, 0.0f, juce::Colour(0xff3778a7u), 0.0f, e, false);
    }
    juce::Graphics::ScopedSaveState save(g);
    // Clipping the full shape, rather than filling a shorter one, leaves a straight lower edge
    // until the fill reaches the rounded bottom corners.
    g.reduceClipRegion(juce::Rectangle<float>(0.0f, 0.0f, w, filled).getSmallestIntegerContainer());
    g.setGradientFill(grad);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 2.0f);
}

} // namespace tavrix::toolkit
