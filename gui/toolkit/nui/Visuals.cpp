/*
 * Draws labels, rectangles and SVG outlines in the colours and widths of a style chain. Each paint
 * first brings the shadow in line with the style, then draws it and lays the shape over it. Label
 * and Rectangle work out their geometry at paint time, snapped to device pixels, while Svg fits
 * its outline beforehand, when the path or the size changes. A style edited in place triggers no
 * repaint, so its owner must ask for one.
 */
#include "gui/toolkit/nui/Visuals.h"

#include "gui/toolkit/QorLookAndFeel.h"
#include "gui/toolkit/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace tavrix::toolkit::nui {

namespace {
// A box snapped to whole device pixels: its corner on pixel edges, its size whole pixels of at
// least one each.
juce::Rectangle<float> snapBox(const PixelTransform& t, juce::Rectangle<float> box) {
    // The corner goes to device pixels, is rounded there and comes back. At a scale of 1.5 a width
    // of 10.4 is 15.6 device pixels, rounds to 16 and returns as about 10.67. The size uses only
    // the diagonal terms, so this suits scaling and shifting, not rotation.
    float x = box.getX(), y = box.getY();
    t.forward.transformPoint(x, y);
    x = std::round(x);
    y = std::round(y);
    const float w = std::max(std::round(box.getWidth() * t.forward.mat00), 1.0f);
    const float h = std::max(std::round(box.getHeight() * t.forward.mat11), 1.0f);
    t.inverse.transformPoint(x, y);
    return {x, y, w * t.inverse.mat00, h * t.inverse.mat11};
}
} // namespace

// ---- Visual --------------------------------------------------------------------------------

Visual::Visual() {
    setInterceptsMouseClicks(false, false);
    setOpaque(false);
}

Visual::~Visual() = default;

bool Visual::hitTest(int, int) { return false; }

void Visual::setStyle(const Style* s) {
    style_ = s;
    repaint();
}

juce::Rectangle<int> Visual::contentArea() const {
    return {margin, margin, std::max(getWidth() - 2 * margin, 0), std::max(getHeight() - 2 * margin, 0)};
}

void Visual::refreshShadow() {
    // Looked up again on every paint, since the style may have been edited after the last one.
    const auto settings = style().shadowSettings();
    if (!settings) {
        shadow_.reset();
        return;
    }
    if (shadow_ == nullptr)
        shadow_ = std::make_unique<ShapeShadow>(settings->colour, settings->radius, settings->offsetX,
                                           settings->offsetY, settings->spread);
    else
        shadow_->set(settings->colour, settings->radius, settings->offsetX, settings->offsetY, settings->spread);
}

void Visual::drawShadow(juce::Graphics& g, const juce::Path& shape) {
    if (shadow_ != nullptr && !shape.isEmpty())
        shadow_->drawDrop(g, shape);
}

// ---- Label ---------------------------------------------------------------------------------

Label::~Label() = default;
bool Label::hitTest(int, int) { return false; }

void Label::setText(const juce::String& t) {
    if (t == text_)
        return;
    text_ = t;
    repaint();
}

juce::Rectangle<float> Label::snappedTextBox() const {
    const int w = getWidth(), h = getHeight();
    const float contentW = static_cast<float>(std::max(w - 2 * margin, 0));
    // Below 25 pixels the two margins of 12 leave nothing, so the height is 0 and snapBox raises
    // it to one device pixel. Otherwise the text box is the middle half of the content: a height
    // of 64 gives a content height of 40 and a box of 20 starting at 12 + 10 = 22, before
    // snapping.
    const float contentH = h < 25 ? 0.0f : static_cast<float>(h - 2 * margin);
    const float t = contentH / 2.0f;
    const juce::Rectangle<float> box(static_cast<float>(margin), static_cast<float>(margin) + (contentH - t) / 2.0f,
                                     contentW, t);
    return snapBox(getPixelTransform(*this), box);
}

void Label::paint(juce::Graphics& g) {
    refreshShadow();
    auto box = snappedTextBox();
    const auto line = textLine(boldFont(getLookAndFeel(), box.getHeight()), 0.0f, box.getHeight());
    // Bottom-aligned text sits its baseline on the box's bottom edge once moved by the descent.
    box = box.translated(0.0f, line.font.getDescent());
    const auto glyphs = layoutBottomLine(line.font, text_, box);
    juce::Path shape;
    glyphs.createPath(shape);
    drawShadow(g, shape);
    g.setColour(juce::Colour(style().colour()));
    glyphs.draw(g);
}

// ---- Rectangle -----------------------------------------------------------------------------

Rectangle::~Rectangle() = default;
bool Rectangle::hitTest(int, int) { return false; }

void Rectangle::setCornerRadius(float r) {
    cornerRadius_ = r;
    repaint();
}

void Rectangle::setFlatSides(int32_t sides) {
    flatSides_ = sides;
    repaint();
}

juce::Path Rectangle::outlinePath(float* strokeWidth) const {
    const auto content = contentArea().toFloat();
    const float c = content.getWidth(), d = content.getHeight();
    const auto& transform = transform_.get(*this);
    const float width = style().outlineWidth();
    juce::Path path;
    if (cornerRadius_ != 0.0f) {
        // A stroke straddles its path, so the inset of half its width keeps the outer edge within
        // the content area: content 100 wide and a stroke of 2 give a rectangle 98 wide from x =
        // 13, before snapping.
        const juce::Rectangle<float> inset(margin + width / 2.0f, margin + width / 2.0f,
                                           std::max(c - width, 0.0f), std::max(d - width, 0.0f));
        const auto snapped = snapOutline(transform, width, inset);
        const bool left = (flatSides_ & flatLeft) != 0, right = (flatSides_ & flatRight) != 0;
        const bool top = (flatSides_ & flatTop) != 0, bottom = (flatSides_ & flatBottom) != 0;
        // A corner is round only if neither side meeting there is flat, so flatLeft | flatTop
        // leaves just the bottom-right one round.
        path.addRoundedRectangle(snapped.rect.getX(), snapped.rect.getY(), snapped.rect.getWidth(),
                                 snapped.rect.getHeight(), cornerRadius_, cornerRadius_, !(left || top),
                                 !(right || top), !(left || bottom), !(right || bottom));
        if (strokeWidth != nullptr)
            *strokeWidth = snapped.strokeWidth;
    } else {
        const auto snapped = snapOutline(transform, width, content);
        path.addRectangle(snapped.rect);
        if (strokeWidth != nullptr)
            *strokeWidth = snapped.strokeWidth;
    }
    return path;
}

void Rectangle::paint(juce::Graphics& g) {
    refreshShadow();
    float strokeWidth = 1.0f;
    const juce::Path path = outlinePath(&strokeWidth);
    drawShadow(g, path);
    if (path.isEmpty())
        return;
    const Fill fill = style().fill();
    if (fill.solid) {
        g.setColour(juce::Colour(fill.colourA));
    } else {
        const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
        // Both gradients are laid over the whole bounds, margins included. A linear one runs from
        // top to bottom, so at height 124 the content starts 12 / 124, about 10 percent, of the
        // way to colour B. A radial one runs from the centre to the bottom-left corner.
        const juce::Point<float> from = fill.radial ? juce::Point<float>(w / 2.0f, h / 2.0f) : juce::Point<float>();
        g.setGradientFill(juce::ColourGradient(juce::Colour(fill.colourA), from, juce::Colour(fill.colourB),
                                               {0.0f, h}, fill.radial));
    }
    g.fillPath(path);
    g.setColour(juce::Colour(style().outlineColour()));
    // Stroked after the fill, so the inner half of the outline covers the fill's edge.
    g.strokePath(path, juce::PathStrokeType(strokeWidth, juce::PathStrokeType::mitered));
}

// ---- Svg -----------------------------------------------------------------------------------

Svg::~Svg() = default;
bool Svg::hitTest(int, int) { return false; }

void Svg::loadResource(const char* name) {
    int32_t size = 0;
    const char* data = findToolkitResource(name, &size);
    if (data == nullptr)
        return;
    bool ok = false;
    auto outline = svgOutline(data, static_cast<size_t>(size), &ok);
    if (ok)
        setPath(outline);
}

void Svg::setPath(const juce::Path& p) {
    outline_ = p;
    fit();
    repaint();
}

void Svg::setOffsets(float horizontal, float vertical) {
    horizontalOffset = horizontal;
    verticalOffset = vertical;
    repaint();
}

void Svg::resized() { fit(); }

void Svg::fit() {
    fitted_ = outline_;
    // Placed at the origin because paint adds the margin and the offsets as a translation; a
    // changed offset therefore needs no new fit.
    const auto box = contentArea().withPosition(0, 0).toFloat();
    if (fitted_.isEmpty())
        return;
    // Reached when the width or the height is 24 or less, which the margins use up.
    if (box.isEmpty()) {
        fitted_.clear(); // no room to draw it
        return;
    }
    // Proportions are kept: a 20 by 10 outline in a 40 by 40 box becomes 40 by 20.
    fitted_.applyTransform(fitted_.getTransformToScaleToFit(box, true, juce::Justification(36)));
}

void Svg::paint(juce::Graphics& g) {
    refreshShadow();
    g.addTransform(juce::AffineTransform::translation(margin + horizontalOffset, margin + verticalOffset));
    drawShadow(g, fitted_);
    g.setColour(juce::Colour(style().colour()));
    g.fillPath(fitted_);
}

} // namespace tavrix::toolkit::nui
