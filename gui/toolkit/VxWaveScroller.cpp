/*
 * Keeps four level histories and draws them as a graph that scrolls evenly although its data comes
 * in blobs. pushBlob checks a blob and passes its points to addValue, which thins straight runs
 * before they enter the rings, while vBlank moves the scroll position. paint rebuilds the paths
 * only when points were added and otherwise just shifts those it has. written_, painted_ and
 * scrollPosition_ all count pixels of history, and a sequence number of 0 or a resize sets them
 * back to zero.
 */
#include "gui/toolkit/VxWaveScroller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrix::toolkit {
namespace {

struct TraceColours {
    std::uint32_t fill, stroke;
};
constexpr TraceColours traceColours[VxWaveScroller::numTraces] = {
    {0xff101721u, 0xff233257u},
    {0x77241f3bu, 0xff6b52ccu},
    {0x77ad8610u, 0xffad8610u},
    {0xff2b3f57u, 0xff1f4981u},
};
constexpr int paintOrder[VxWaveScroller::numTraces] = {0, 3, 1, 2};
// paint repeats these values in its own array for the offline fill, and the two must agree.
constexpr float emptyValue[VxWaveScroller::numTraces] = {0.0f, VxWaveScroller::emptyGain, VxWaveScroller::emptyGain, 0.0f};
// Values far off the graph add nothing visible but would make paths enormous.
constexpr float valueLimit = 16.0f;
constexpr float straightTolerance = 0.01f;

bool isEnvelope(int trace) { return trace == 0 || trace == 3; }

} // namespace

// vblank_ is the last member, so it is built after everything its callback uses and destroyed
// before it. Filling the rings with empty points lets rebuildPaths read any slot from the start.
VxWaveScroller::VxWaveScroller() : vblank_(this, [this] { vBlank(); }) {
    for (int t = 0; t < numTraces; ++t)
        rings_[static_cast<std::size_t>(t)].points.fill(Point{1.0f, emptyValue[t]});
}

VxWaveScroller::~VxWaveScroller() = default;

VxWaveScroller::Point VxWaveScroller::ringPoint(int trace, int back) const {
    const Ring& r = rings_[static_cast<std::size_t>(trace)];
    // writeIndex is the next slot to fill. With it at 0 and back at 0, -1 % 4096 is -1, and adding
    // 4096 gives slot 4095.
    const int i = ((r.writeIndex - 1 - back) % ringSize + ringSize) % ringSize;
    return r.points[static_cast<std::size_t>(i)];
}

// Holds points back while they form a straight run, so that only the ends of runs use ring slots.
// Example: pending values 0, 0, 0 followed by 0.5 bend the run; the ring gets value 0 with dt 2,
// and the next run starts as 0, 0.5.
void VxWaveScroller::addValue(int trace, float v) {
    Decimator& d = decimators_[static_cast<std::size_t>(trace)];
    Ring& ring = rings_[static_cast<std::size_t>(trace)];
    if (!d.started) {
        d.started = true;
        d.count = 1;
        d.x[0] = 0.0f;
        d.v[0] = v;
        ring.write({0.0f, v});
        return;
    }
    d.x[static_cast<std::size_t>(d.count)] = d.x[static_cast<std::size_t>(d.count - 1)] + 1.0f;
    d.v[static_cast<std::size_t>(d.count)] = v;
    const int n = ++d.count;
    if (n < 3)
        return;
    // Cutting a run at capacity leaves count at 1023 or less between calls, so the next append
    // stays inside the arrays.
    bool straight = n < Decimator::capacity;
    const float f = d.v[0], l = d.v[static_cast<std::size_t>(n - 1)];
    for (int i = 0; straight && i < n; ++i)
        straight = std::fabs(d.v[static_cast<std::size_t>(i)] - (f + static_cast<float>(i) * (l - f) / static_cast<float>(n))) <= straightTolerance;
    if (straight)
        return;
    // The run bent (or the pending store is full): its end, the point before the newest, is
    // written, and a new run starts there.
    ring.write({d.x[static_cast<std::size_t>(n - 2)] - d.x[0], d.v[static_cast<std::size_t>(n - 2)]});
    d.v[0] = d.v[static_cast<std::size_t>(n - 2)];
    d.v[1] = d.v[static_cast<std::size_t>(n - 1)];
    d.x[0] = 0.0f;
    d.x[1] = 1.0f;
    d.count = 2;
}

// Writes the newest pending point early, so that x 0 is the same moment in all traces when the
// paths are built. The point stays as the start of the next run. A single pending point is already
// in the ring.
void VxWaveScroller::flushPending(int trace) {
    Decimator& d = decimators_[static_cast<std::size_t>(trace)];
    if (d.count < 2)
        return;
    const int last = d.count - 1;
    rings_[static_cast<std::size_t>(trace)].write({d.x[static_cast<std::size_t>(last)] - d.x[0], d.v[static_cast<std::size_t>(last)]});
    d.v[0] = d.v[static_cast<std::size_t>(last)];
    d.x[0] = 0.0f;
    d.count = 1;
}

void VxWaveScroller::addPoint(const float (&values)[numTraces]) {
    for (int t = 0; t < numTraces; ++t)
        addValue(t, values[t]);
}

bool VxWaveScroller::pushBlob(const void* data, int size) {
    if (data == nullptr || size <= 8)
        return false;
    if (size % static_cast<int>(sizeof(float)) != 0)
        return false;
    const int floats = size / static_cast<int>(sizeof(float));
    auto at = [data](int i) {
        float f;
        std::memcpy(&f, static_cast<const char*>(data) + static_cast<std::size_t>(i) * sizeof(float), sizeof f);
        return f;
    };
    // The checks all come before the first change, so a refused blob leaves the graph as it was.
    const float sequence = at(0);
    if (at(1) != static_cast<float>(numTraces) || (floats - 2) % numTraces != 0)
        return false;
    if (!std::isfinite(sequence) || sequence < 0.0f || sequence != std::floor(sequence))
        return false;
    // The rings keep their points. The zero rate makes a later blob place the scroll position
    // afresh.
    if (sequence == 0.0f) {
        written_ = painted_ = 0;
        scrollPosition_ = scrollStep_ = rate_ = 0.0;
    }
    if (getWidth() < 1)
        return true;
    const int points = (floats - 2) / numTraces;
    for (int p = 0; p < points; ++p) {
        float values[numTraces];
        for (int t = 0; t < numTraces; ++t) {
            const float v = at(2 + p * numTraces + t);
            values[t] = std::isfinite(v) ? std::clamp(v, -valueLimit, valueLimit) : emptyValue[t];
        }
        addPoint(values);
    }
    const std::int64_t added = std::int64_t{pixelsPerPoint} * points;
    written_ += added;
    // The rate is in pixels per refresh: 4 points add 12 pixels, which over 6 refreshes gives 2
    // and moves a rate of 3 to 2.9. With no refresh since the last count there is nothing to
    // divide by. The first rate also puts the scroll position lead pixels behind the newest point.
    if (vBlanks_ > 0) {
        const double newRate = static_cast<double>(added) / static_cast<double>(vBlanks_);
        if (rate_ > 0.0) {
            rate_ += 0.1 * (newRate - rate_);
        } else {
            scrollPosition_ = static_cast<double>(written_ - lead);
            rate_ = newRate;
        }
        vBlanks_ = 0;
    }
    return true;
}

void VxWaveScroller::vBlank() {
    if (!offline_)
        ++vBlanks_;
    // Offline there is no new data to chase, so a known rate is kept as it is. Otherwise 2% of the
    // distance to the target is added: rate 2 and 50 pixels behind give a step of 3. The floor of
    // 0 keeps the graph from running backwards.
    if (offline_ && rate_ > 0.0)
        scrollStep_ = rate_;
    else
        scrollStep_ = std::max((static_cast<double>(written_ - lead) - scrollPosition_) * 0.02 + rate_, 0.0);
    scrollPosition_ += scrollStep_;
    if (++frameCounter_ % 2 == 0 && rate_ > 0.0)
        repaint();
}

void VxWaveScroller::rebuildPaths() {
    for (int t = 0; t < numTraces; ++t)
        flushPending(t);
    const float h = static_cast<float>(getHeight());
    const float m = std::floor(h / 2.0f);
    // With scrolling 96 pixels behind, the visible x runs from -96 - width to -96, so this leaves
    // 96 pixels spare on the left.
    const float left = -192.0f - static_cast<float>(getWidth());
    // Newest first: x 0 at the newest point, older points to the left.
    auto& xs = xs_;
    auto& ys = ys_;
    for (int t = 0; t < numTraces; ++t) {
        juce::Path& fill = fill_[static_cast<std::size_t>(t)];
        juce::Path& stroke = stroke_[static_cast<std::size_t>(t)];
        fill.clear();
        stroke.clear();
        int n = 0;
        float x = 0.0f;
        for (int back = 0; back < ringSize; ++back) {
            const Point p = ringPoint(t, back);
            xs[static_cast<std::size_t>(n)] = x;
            ys[static_cast<std::size_t>(n)] = p.value;
            ++n;
            if (x <= left)
                break;
            x -= static_cast<float>(pixelsPerPoint) * std::max(p.dt, 0.0f);
        }
        if (isEnvelope(t)) {
            // At height 100 a value of 0.5 gives y 75 here and 25 in upper. The two halves of the
            // stroke are separate subpaths, so no line joins them at the ends.
            auto lower = [&](int i) { return juce::Point<float>(xs[static_cast<std::size_t>(i)], m + m * ys[static_cast<std::size_t>(i)]); };
            auto upper = [&](int i) { return juce::Point<float>(xs[static_cast<std::size_t>(i)], m - m * ys[static_cast<std::size_t>(i)]); };
            fill.startNewSubPath(lower(0));
            stroke.startNewSubPath(lower(0));
            for (int i = 1; i < n; ++i) {
                fill.lineTo(lower(i));
                stroke.lineTo(lower(i));
            }
            if (n >= 2) {
                stroke.startNewSubPath(upper(n - 1));
                for (int i = n - 1; i >= 1; --i) {
                    fill.lineTo(upper(i));
                    if (i != n - 1)
                        stroke.lineTo(upper(i));
                }
            }
            fill.closeSubPath();
        } else {
            // At height 100 a value of 1 lies at the top, 0 at the bottom and emptyGain at -10,
            // out of sight above.
            auto curve = [&](int i) { return juce::Point<float>(xs[static_cast<std::size_t>(i)], h - 2.0f * m * ys[static_cast<std::size_t>(i)]); };
            fill.startNewSubPath(xs[0], -4.0f);
            stroke.startNewSubPath(curve(0));
            for (int i = 0; i < n; ++i) {
                fill.lineTo(curve(i));
                if (i > 0)
                    stroke.lineTo(curve(i));
            }
            fill.lineTo(xs[static_cast<std::size_t>(n - 1)], -4.0f);
            fill.closeSubPath();
        }
    }
    painted_ = written_;
}

void VxWaveScroller::paint(juce::Graphics& g) {
    if (getWidth() < 1 || getHeight() < 1)
        return;
    if (offline_) {
        // While offline no real-time blobs arrive: the graph keeps scrolling through empty
        // history. Bounded per paint, so that a far-off scroll position cannot stall it.
        static constexpr float empty[numTraces] = {0.0f, emptyGain, emptyGain, 0.0f};
        for (int i = 0; i < ringSize && static_cast<double>(written_) < scrollPosition_ + lead; ++i) {
            addPoint(empty);
            written_ += pixelsPerPoint;
        }
    }
    if (painted_ < written_)
        rebuildPaths();
    juce::Graphics::ScopedSaveState save(g);
    // Example: painted_ 1200, scrollPosition_ 1104 and width 400 put the newest point at 496, 96
    // pixels past the right edge. Subtracting as doubles before narrowing keeps the fraction of a
    // pixel in long histories.
    g.addTransform(juce::AffineTransform::translation(static_cast<float>(static_cast<double>(painted_) - scrollPosition_ + getWidth()), 0.0f));
    const juce::PathStrokeType strokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    for (int t : paintOrder) {
        const juce::Path& fill = fill_[static_cast<std::size_t>(t)];
        const juce::Path& stroke = stroke_[static_cast<std::size_t>(t)];
        if (!fill.isEmpty()) {
            g.setColour(juce::Colour(traceColours[t].fill));
            g.fillPath(fill);
        }
        if (!stroke.isEmpty()) {
            g.setColour(juce::Colour(traceColours[t].stroke));
            g.strokePath(stroke, strokeType);
        }
    }
}

void VxWaveScroller::resized() {
    xRange_ = getWidth() + 192;
    scrollStep_ = scrollPosition_ = rate_ = 0.0;
    written_ = painted_ = 0;
}

} // namespace tavrix::toolkit
