/*
 * Renders blurred shadows of paths into alpha masks, keeps them, and draws them tinted with the
 * shadow's colour. A draw call first rejects shadows that cannot be seen, then builds a key and
 * asks find() for a mask, which calls render() on a miss. render() rasterises the shape, grows it,
 * blurs it and stores the result with its position. Masks are in device pixels while keys, offsets
 * and origins are in component units, so the scale links the two throughout.
 */
#include "gui/toolkit/Shadows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix::toolkit {

std::array<int, 3> boxWidthsForSigma(float sigma) {
    constexpr int n = 3;
    // Written as a negation so that NaN is caught along with zero and negative values. Width 1
    // means radius 0, which makes every pass a no-op.
    if (!(sigma > 0.0f))
        return {1, 1, 1};
    const double s2 = double(sigma) * double(sigma);
    // A box of width w has variance (w * w - 1) / 12, and the variances of successive passes add
    // up. This finds the ideal equal width, which is then lowered to an odd number so each box has
    // a centre pixel.
    int wl = static_cast<int>(std::floor(std::sqrt(12.0 * s2 / n + 1.0)));
    if (wl % 2 == 0)
        --wl;
    wl = std::max(wl, 1);
    const int wu = wl + 2;
    // Picks how many boxes take the smaller width so that the total variance comes close to sigma
    // squared. For sigma 2 the ideal width 4.12 becomes 3, the larger is 5, mIdeal is 1.5 and m is
    // 2, giving 3, 3, 5.
    const double mIdeal = (12.0 * s2 - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::array<int, 3> widths{};
    for (int i = 0; i < n; ++i)
        widths[size_t(i)] = i < m ? wl : wu;
    return widths;
}

namespace {

// One box pass along a line of count values spaced stride apart; edges repeat.
void boxPass(float* line, int count, int stride, int radius, std::vector<float>& scratch) {
    if (radius <= 0 || count <= 0)
        return;
    // The results overwrite the line in place, while later positions still need the original
    // values, so these are copied out first. The caller's buffer is reused from line to line.
    scratch.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        scratch[size_t(i)] = line[size_t(i) * size_t(stride)];
    const auto at = [&](int i) { return scratch[size_t(std::clamp(i, 0, count - 1))]; };
    const float norm = 1.0f / float(2 * radius + 1);
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i)
        sum += at(i);
    for (int i = 0; i < count; ++i) {
        line[size_t(i) * size_t(stride)] = float(sum) * norm;
        sum += at(i + radius + 1) - at(i - radius);
    }
}

// Grows the non-zero region by radius pixels (a square max filter, rows then columns).
void dilatePlane(std::vector<float>& plane, int width, int height, int radius) {
    if (radius <= 0)
        return;
    std::vector<float> line;
    const auto pass = [&](float* start, int count, int stride) {
        line.assign(size_t(count), 0.0f);
        for (int i = 0; i < count; ++i)
            line[size_t(i)] = start[size_t(i) * size_t(stride)];
        for (int i = 0; i < count; ++i) {
            // Starting from 0 relies on the plane holding no negative values, which is true of
            // coverage.
            float m = 0.0f;
            for (int j = std::max(0, i - radius); j <= std::min(count - 1, i + radius); ++j)
                m = std::max(m, line[size_t(j)]);
            start[size_t(i) * size_t(stride)] = m;
        }
    };
    for (int y = 0; y < height; ++y)
        pass(plane.data() + size_t(y) * size_t(width), width, 1);
    // The columns work on the rows' results, so with radius 2 a single pixel grows to a 5 x 5
    // square.
    for (int x = 0; x < width; ++x)
        pass(plane.data() + x, height, width);
}

uint64_t outlineHash(const juce::Path& path) {
    // An FNV-style hash that stands in for the outline in the cache key, which saves storing and
    // comparing whole paths.
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        h = (h ^ bits) * 1099511628211ull;
    };
    for (juce::Path::Iterator it(path); it.next();) {
        mix(float(it.elementType));
        mix(it.x1), mix(it.y1), mix(it.x2), mix(it.y2), mix(it.x3), mix(it.y3);
    }
    // The same points can fill differently under the other winding rule, so the rule is part of
    // the hash.
    mix(path.isUsingNonZeroWinding() ? 1.0f : 0.0f);
    return h;
}

} // namespace

void gaussianBlurPlane(std::vector<float>& plane, int width, int height, float sigma) {
    // A plane smaller than its stated size is left untouched, since the passes would run past its
    // end.
    if (width <= 0 || height <= 0 || plane.size() < size_t(width) * size_t(height))
        return;
    std::vector<float> scratch;
    for (int w : boxWidthsForSigma(sigma)) {
        const int radius = (w - 1) / 2;
        for (int y = 0; y < height; ++y)
            boxPass(plane.data() + size_t(y) * size_t(width), width, 1, radius, scratch);
        for (int x = 0; x < width; ++x)
            boxPass(plane.data() + x, height, width, radius, scratch);
    }
}

juce::Path textPath(const juce::String& text, const juce::Font& font, float x, float baselineY) {
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, x, baselineY);
    juce::Path path;
    glyphs.createPath(path);
    return path;
}

juce::Path strokePath(const juce::Path& path, const juce::PathStrokeType& stroke) {
    juce::Path out;
    stroke.createStrokedPath(out, path);
    return out;
}

void ShadowLayer::clear() { entries_.clear(); }

void ShadowLayer::drawDropShadow(juce::Graphics& g, const juce::Path& shape, const ShadowParameters& p) {
    draw(g, shape, p, false);
}

void ShadowLayer::drawInnerShadow(juce::Graphics& g, const juce::Path& shape, const ShadowParameters& p) {
    draw(g, shape, p, true);
}

void ShadowLayer::draw(juce::Graphics& g, const juce::Path& shape, const ShadowParameters& p, bool inner) {
    // The shape's bounds are widened by more than the blur reaches before the clip test, so a
    // shadow is still drawn when only its soft edge is in view. The finite checks keep NaN and
    // infinity out of the size calculations in render().
    if (shape.isEmpty() || p.opacity <= 0.0f || p.colour.isTransparent() || !std::isfinite(p.radius) ||
        !std::isfinite(p.spread) || !g.getClipBounds().toFloat().intersects(shape.getBounds().expanded(
                                        std::abs(p.radius) * 2 + std::abs(p.spread) + p.offset.getDistanceFromOrigin() + 1)))
        return;
    // The lower limit also keeps the 1 / scale below finite.
    const float scale = std::clamp(g.getInternalContext().getPhysicalPixelScaleFactor(), 0.01f, 16.0f);
    if (scale != scale_) { // the host's scale changed: masks of the old one are no use
        clear();
        scale_ = scale;
    }
    // The bounds are in component coordinates and all the parameters count, so moving the shape or
    // changing only its opacity leads to a new mask.
    const Key key{shape.getBounds(), outlineHash(shape), scale, p, inner};
    // The reference points into the vector and holds only until the next find() or clear().
    const Entry& entry = find(key, shape);
    if (!entry.mask.isValid())
        return;
    juce::Graphics::ScopedSaveState state(g);
    // Opacity multiplies the colour's own alpha, so a half-transparent colour at opacity 0.5 draws
    // at about a quarter strength.
    g.setColour(p.colour.withMultipliedAlpha(std::clamp(p.opacity, 0.0f, 1.0f)));
    // The final true makes JUCE use the mask as a stencil for the current colour.
    g.drawImageTransformed(entry.mask,
                           juce::AffineTransform::scale(1.0f / scale).translated(entry.origin.x, entry.origin.y), true);
}

const ShadowLayer::Entry& ShadowLayer::find(const Key& key, const juce::Path& shape) {
    for (const Entry& e : entries_)
        if (e.key == key)
            return e;
    // The entry rendered first goes first; a hit does not move an entry back in the line.
    if (entries_.size() >= maxEntries)
        entries_.erase(entries_.begin());
    entries_.push_back(render(key, shape));
    return entries_.back();
}

ShadowLayer::Entry ShadowLayer::render(const Key& key, const juce::Path& shape) {
    ++renders_;
    const ShadowParameters& p = key.parameters;
    const float scale = key.scale;
    const float radius = std::max(p.radius, 0.0f);
    const float spread = std::max(p.spread, 0.0f);
    // Room for the blur's tails (3 sigma), the spread and, for an inner shadow, the offset.
    const float pad = spread + 1.5f * radius + 2.0f + (key.inner ? p.offset.getDistanceFromOrigin() : 0.0f);
    // For an inner shadow with radius 3 and offset (2, 2), pad is about 9.33, so a 40 x 20 shape
    // at scale 2 needs a mask of 118 x 78 pixels.
    const juce::Rectangle<float> area = key.bounds.expanded(pad);
    Entry entry;
    entry.key = key;
    const int w = static_cast<int>(std::ceil(area.getWidth() * scale));
    const int h = static_cast<int>(std::ceil(area.getHeight() * scale));
    constexpr int maxSide = 4096;
    // The entry comes back without a mask but is still cached, so an oversized shape is not tried
    // again on each draw, and draw() skips it.
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide)
        return entry;

    // The shape's coverage at device resolution.
    juce::Image coverage(juce::Image::SingleChannel, w, h, true);
    {
        juce::Graphics mg(coverage);
        // Moves the area's top-left corner to pixel (0, 0) before scaling, the reverse of what
        // draw() does with the origin.
        mg.addTransform(juce::AffineTransform::translation(-area.getX(), -area.getY()).scaled(scale));
        mg.setColour(juce::Colours::white);
        mg.fillPath(shape);
    }
    std::vector<float> shapeAlpha(size_t(w) * size_t(h));
    {
        const juce::Image::BitmapData bits(coverage, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                shapeAlpha[size_t(y) * size_t(w) + size_t(x)] = bits.getPixelPointer(x, y)[0] / 255.0f;
    }
    // Drop: the shape; inner: its complement. Both grow by the spread and are blurred alike.
    std::vector<float> plane = shapeAlpha;
    // Growing the complement eats into the shape, which is how spread shrinks the lit interior.
    // shapeAlpha stays unblurred for the clipping below.
    if (key.inner)
        for (float& a : plane)
            a = 1.0f - a;
    // Spread is rounded to whole device pixels: 1 at scale 1.5 becomes 2.
    dilatePlane(plane, w, h, static_cast<int>(std::lround(spread * scale)));
    // Sigma is in device pixels here: radius 3 at scale 2 gives sigma 3 and box widths 5, 5, 7.
    gaussianBlurPlane(plane, w, h, radius * 0.5f * scale);

    juce::Image mask(juce::Image::SingleChannel, w, h, true);
    {
        juce::Image::BitmapData bits(mask, juce::Image::BitmapData::writeOnly);
        const int dx = static_cast<int>(std::lround(p.offset.x * scale));
        const int dy = static_cast<int>(std::lround(p.offset.y * scale));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float a;
                if (key.inner) {
                    // The complement moved by the offset (outside the area it is all shadow),
                    // clipped to the shape.
                    const int sx = x - dx, sy = y - dy;
                    const float shifted = (sx < 0 || sy < 0 || sx >= w || sy >= h)
                                              ? 1.0f
                                              : plane[size_t(sy) * size_t(w) + size_t(sx)];
                    // Multiplying by the sharp coverage keeps the shape's antialiased edge and
                    // removes all shadow outside it.
                    a = shifted * shapeAlpha[size_t(y) * size_t(w) + size_t(x)];
                } else {
                    a = plane[size_t(y) * size_t(w) + size_t(x)];
                }
                bits.getPixelPointer(x, y)[0] = static_cast<uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f));
            }
    }
    entry.mask = mask;
    // A drop shadow's offset only moves where the mask is placed. An inner shadow's offset is
    // already in the pixels, because the clip shape must stay put.
    entry.origin = key.inner ? area.getTopLeft() : area.getTopLeft() + p.offset;
    return entry;
}

} // namespace tavrix::toolkit
