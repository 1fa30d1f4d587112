/*
 * Draws the editor's fixed backdrop in two stages. resized() derives the panel rectangles from the
 * component's size and stores the scale positions and texts; paint() then reads these and draws
 * back to front, so it relies on resized() having run. The two path methods rebuild their outlines
 * from the same stored geometry on each call. Snapping to device pixels is not part of the stored
 * layout, because it depends on the current transform, which can change while the bounds stay the
 * same.
 */
#include "gui/editor/StaticBackground.h"

#include "gui/toolkit/DeviceBox.h"
#include "gui/toolkit/PixelSnapping.h"

#include <algorithm>
#include <cmath>

namespace tavrix::editor {

namespace {

constexpr float cornerSize = 20.0f;
// 9 / 20 = 0.45 of the corner, close to the 0.448 with which a cubic approximates a quarter
// circle; change it together with cornerSize to keep the corners round.
constexpr float cornerControl = 9.0f; // control points of the display panel's corners
constexpr float tabDepth = 65.0f;

// A rectangle's outline with cubic corners, each either small (size 30, control points 13.5
// from the corner) or a long curve (spanning 100, control points 45 from the corner).
// Corners in order: top left, top right, bottom right, bottom left.
juce::Path groupOutline(juce::Rectangle<float> r, const bool (&longCurve)[4]) {
    const auto span = [&](int i) { return longCurve[i] ? 100.0f : 30.0f; };
    const auto control = [&](int i) { return longCurve[i] ? 45.0f : 13.5f; };
    const float x0 = r.getX(), y0 = r.getY(), x1 = r.getRight(), y1 = r.getBottom();
    juce::Path p;
    // Runs clockwise. Each side must be at least as long as its two spans, 30 + 100 = 130 for the
    // corner sets used below, or its straight piece would run backwards.
    p.startNewSubPath(x0 + span(0), y0);
    p.lineTo(x1 - span(1), y0);
    p.cubicTo(x1 - control(1), y0, x1, y0 + control(1), x1, y0 + span(1));
    p.lineTo(x1, y1 - span(2));
    p.cubicTo(x1, y1 - control(2), x1 - control(2), y1, x1 - span(2), y1);
    p.lineTo(x0 + span(3), y1);
    p.cubicTo(x0 + control(3), y1, x0, y1 - control(3), x0, y1 - span(3));
    p.lineTo(x0, y0 + span(0));
    p.cubicTo(x0, y0 + control(0), x0 + control(0), y0, x0 + span(0), y0);
    p.closeSubPath();
    return p;
}

} // namespace

StaticBackground::StaticBackground() {
    lightInner_ = {juce::Colour(0xccd2d2d2u), 6.0f, {4.0f, 4.0f}, 0.0f, 1.0f};
    darkInner_ = {juce::Colour(0x59000000u), 6.0f, {-4.0f, -4.0f}, 0.0f, 1.0f};
    // The cached image is reused until something invalidates it. A zoom changes only the
    // transform, not the 2100 x 1120 bounds, so resized() does not run again and the editor calls
    // repaint() to have the artwork snapped afresh.
    setBufferedToImage(true);
    // The artwork takes no clicks; the frame above it does.
    setInterceptsMouseClicks(false, false);
}

StaticBackground::~StaticBackground() = default;

void StaticBackground::resized() {
    geometry_ = BackgroundGeometry::of(getLocalBounds());
    const BackgroundGeometry& g = geometry_;
    const float T = g.meterTop;
    static const char* const levelScale[] = {"0", "6", "12", "24", "48", "96", "~"};
    // Both scales have seven evenly spaced rows from the same top. The level texts mostly double
    // from row to row, so that scale is not linear: row 3, halfway down, reads 24 there but 18 on
    // the LUFS scale.
    for (int i = 0; i < 7; ++i) {
        lufsHeights[static_cast<size_t>(i)] = T + static_cast<float>(i) * (g.lufsBottom - T) / 6.0f;
        lufsTexts[static_cast<size_t>(i)] = juce::String(6 * i);
        levelHeights[static_cast<size_t>(i)] = T + static_cast<float>(i) * (g.levelBottom - T) / 6.0f;
        levelTexts[static_cast<size_t>(i)] = levelScale[i];
    }
    const float u = static_cast<float>(g.unit);
    const float c = static_cast<float>(g.inner.getRight()) - 0.5f * u - 37.0f;
    // Level ticks stand 52 either side of a single number column; the LUFS scale below is the
    // reverse, two tick columns between two number columns.
    levelTickColumns = {c, c - 104.0f};
    levelNumberColumn = c - 52.0f;
    const float d = static_cast<float>(g.inner.getX() + g.unit - 15);
    lufsNumberColumns = {d, d + 164.0f};
    lufsTickColumns = {d + 56.0f, d + 108.0f};
}

juce::Path StaticBackground::displayPanelPath() const {
    const auto& r = geometry_.inner;
    juce::Path p;
    // Before the first layout the rectangle is empty, and paint() skips an empty path.
    if (r.isEmpty())
        return p;
    const float x0 = static_cast<float>(r.getX()), y0 = static_cast<float>(r.getY());
    const float x1 = static_cast<float>(r.getRight()), y1 = static_cast<float>(r.getBottom());
    // Twice the panel's centre x. The fractions pair up to 1 (2/7 + 5/7, 11/28 + 17/28), which
    // keeps the tab symmetric: with edges at 70 and 2030, S is 2100 and the tab spans 600 to 1500
    // at the top, 833 to 1267 at its floor.
    const float S = x0 + x1;
    // The tab under the middle of the lower edge, where the AI switch sits.
    const float tabLeft = 2.0f * S / 7.0f, tabRight = 5.0f * S / 7.0f;
    const float floorLeft = 11.0f * S / 28.0f + 8.0f, floorRight = 17.0f * S / 28.0f - 8.0f;
    // Half the sideways run of one flank, 116.5 in that example. Both control points of a flank
    // share this middle x, so the curve starts and ends horizontally, without a kink.
    const float slope = (floorLeft - tabLeft) / 2.0f;
    const float k = cornerSize, c = cornerControl;
    p.startNewSubPath(x0 + k, y0);
    p.lineTo(x1 - k, y0);
    p.cubicTo(x1 - c, y0, x1, y0 + c, x1, y0 + k);
    p.lineTo(x1, y1 - k);
    p.cubicTo(x1, y1 - c, x1 - c, y1, x1 - k, y1);
    p.lineTo(tabRight, y1);
    p.cubicTo(tabRight - slope, y1, tabRight - slope, y1 + tabDepth, floorRight, y1 + tabDepth);
    p.lineTo(floorLeft, y1 + tabDepth);
    p.cubicTo(tabLeft + slope, y1 + tabDepth, tabLeft + slope, y1, tabLeft, y1);
    p.lineTo(x0 + k, y1);
    p.cubicTo(x0 + c, y1, x0, y1 - c, x0, y1 - k);
    p.lineTo(x0, y0 + k);
    p.cubicTo(x0, y0 + c, x0 + c, y0, x0 + k, y0);
    p.closeSubPath();
    return p;
}

juce::Path StaticBackground::groupFramePath(bool right, float strokeWidth) const {
    const BackgroundGeometry& g = geometry_;
    const float top = static_cast<float>(g.inner.getBottom() + 50);
    const float width = static_cast<float>(g.inner.getRight()) * 0.35f - 58.0f;
    const float height = static_cast<float>(getHeight()) - 124.0f - top;
    // Without a layout the width comes out as -58; the empty path then strokes nothing. The
    // negated test also catches NaN.
    if (!(width > 0.0f && height > 0.0f))
        return {};
    const float left = right ? static_cast<float>(getWidth()) - 64.0f - width : 64.0f;
    const juce::Rectangle<float> edge(left, top, width, height);
    // A stroke straddles its path, so moving the path in by half the width puts the outer side of
    // the stroke on the edge before snapping.
    const toolkit::SnappedOutline snapped = toolkit::snapOutline(*this, strokeWidth, edge.reduced(strokeWidth / 2.0f));
    // The left frame's long curves are at top right and bottom left; the right one mirrors it.
    const bool leftCorners[4] = {false, true, false, true};
    const bool rightCorners[4] = {true, false, true, false};
    return groupOutline(snapped.rect, right ? rightCorners : leftCorners);
}

void StaticBackground::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff000000u));
    const BackgroundGeometry& geo = geometry_;

    // Outer panel.
    if (!geo.outer.isEmpty()) {
        const auto outer = toolkit::snapBoxToDevicePixels(*this, geo.outer.toFloat());
        juce::Path panel;
        panel.addRoundedRectangle(outer, cornerSize);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xffe4e4e4u), 0.0f, outer.getY(),
                                               juce::Colour(0xff888888u), 0.0f, outer.getBottom(), false));
        g.fillPath(panel);
        // Inner shadows go over the fill, which would otherwise hide them.
        shadows_.drawInnerShadow(g, panel, lightInner_);
        shadows_.drawInnerShadow(g, panel, darkInner_);
    }

    // Display panel with its tab.
    const juce::Path display = displayPanelPath();
    if (!display.isEmpty()) {
        // These bounds include the tab, so the bevel's range ends 65 below the panel's own lower
        // edge.
        const auto b = display.getBounds();
        bevel_.draw(g, display, b.getY(), b.getBottom());
    }

    // Ticks.
    g.setColour(juce::Colour(scaleColour));
    const auto tick = [&](float column, float y) {
        g.fillRect(toolkit::snapBoxToDevicePixels(*this, {column - 5.0f, y - 1.5f, 10.0f, 3.0f}));
    };
    for (float y : lufsHeights)
        for (float column : lufsTickColumns)
            tick(column, y);
    for (float y : levelHeights)
        for (float column : levelTickColumns)
            tick(column, y);

    // Scale numbers.
    g.setFont(juce::Font(20.0f));
    // Numbers keep the colour set for the ticks. The box reaches 30 from the column's centre,
    // clear of the nearest tick, whose edge is 47 away or more.
    const auto number = [&](const juce::String& text, float column, float y) {
        const auto box = toolkit::snapBoxToDevicePixels(*this, {column - 30.0f, y - 13.0f, 60.0f, 26.0f});
        g.drawText(text, box, juce::Justification::centred, true);
    };
    for (size_t i = 0; i < lufsTexts.size(); ++i)
        for (float column : lufsNumberColumns)
            number(lufsTexts[i], column, lufsHeights[i]);
    for (size_t i = 0; i < levelTexts.size(); ++i)
        number(levelTexts[i], levelNumberColumn, levelHeights[i]);

    // Group frames round the outer knobs.
    const toolkit::SnappedOutline stroke = toolkit::snapOutline(*this, 4.0f, {0.0f, 0.0f, 1.0f, 1.0f});
    const float sx = toolkit::getPixelTransform(*this).forward.mat00;
    // Only recorded, in device pixels: a width of 4 at a scale of 0.5 gives 2. The strokes below
    // use the snapped width in frame units.
    groupFrameStroke = static_cast<int>(std::lround(stroke.strokeWidth * sx));
    g.setColour(juce::Colour(groupFrameColour));
    for (bool right : {false, true})
        g.strokePath(groupFramePath(right, stroke.strokeWidth),
                     juce::PathStrokeType(stroke.strokeWidth, juce::PathStrokeType::mitered));
}

} // namespace tavrix::editor
