// The scrolling level-history graph: four traces (input level, limiter gain, clipper gain,
// output level) received as blobs from the engine's level-history module, merged into
// straight runs, kept in fixed rings and scrolled at the rate the blobs arrive, paced by the
// display's vertical blank. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace tavrix::toolkit {

class VxWaveScroller : public juce::Component {
public:
    static constexpr int numTraces = 4;
    static constexpr int ringSize = 4096;
    // Pixels between a history point and the next, and how far scrolling trails the newest.
    static constexpr int pixelsPerPoint = 3;
    static constexpr int lead = 96;
    // Values a trace holds where it has no history: envelopes at 0, gains above the top.
    static constexpr float emptyGain = 1.1f;

    struct Point {
        float dt = 1.0f; // input points that the segment ending here spans
        float value = 0.0f;
    };

    VxWaveScroller();
    ~VxWaveScroller() override;

    // One blob of the level-history module: floats [0] sequence number, [1] values per point
    // (4), then the points. Anything else is refused: a byte count that is not whole floats,
    // another count of values per point, a partial point, a sequence number that is not a
    // whole number >= 0. Non-finite values count as the trace's empty value.
    // Returns whether the blob was taken.
    bool pushBlob(const void* data, int size);

    // One display refresh (the vertical-blank callback calls it).
    void vBlank();

    // Set while the host renders offline (no real-time blobs arrive); the owner may clear it
    // again when real-time blobs come back.
    void setOffline(bool on = true) { offline_ = on; }
    bool isOffline() const { return offline_; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    // What the graph holds, for its owner's checks and its tests.
    std::int64_t written() const { return written_; }
    std::int64_t painted() const { return painted_; }
    double scrollPosition() const { return scrollPosition_; }
    double scrollStep() const { return scrollStep_; }
    double rate() const { return rate_; }
    std::int64_t vBlanksSinceBlob() const { return vBlanks_; }
    int xRange() const { return xRange_; }
    int writeIndex(int trace) const { return rings_[static_cast<std::size_t>(trace)].writeIndex; }
    // The ring point `back` steps before the newest (0 = newest).
    Point ringPoint(int trace, int back) const;
    int pendingCount(int trace) const { return decimators_[static_cast<std::size_t>(trace)].count; }
    const juce::Path& fillPath(int trace) const { return fill_[static_cast<std::size_t>(trace)]; }
    const juce::Path& strokePath(int trace) const { return stroke_[static_cast<std::size_t>(trace)]; }

private:
    struct Ring {
        std::array<Point, ringSize> points;
        int writeIndex = 0;
        void write(Point p) {
            points[static_cast<std::size_t>(writeIndex)] = p;
            writeIndex = (writeIndex + 1) % ringSize;
        }
    };
    // Pending points of a run that still looks straight; bounded, so that a constant input
    // that is never painted cannot grow it.
    struct Decimator {
        static constexpr int capacity = 1024;
        std::array<float, capacity> x{}, v{};
        int count = 0;
        bool started = false;
    };

    void addValue(int trace, float v);
    void flushPending(int trace);
    void addPoint(const float (&values)[numTraces]);
    void rebuildPaths();

    std::array<Decimator, numTraces> decimators_;
    std::array<Ring, numTraces> rings_;
    std::array<juce::Path, numTraces> fill_, stroke_;
    std::array<float, ringSize> xs_{}, ys_{}; // scratch of the path rebuild
    std::int64_t written_ = 0, painted_ = 0, vBlanks_ = 0;
    double scrollPosition_ = 0.0, scrollStep_ = 0.0, rate_ = 0.0;
    int xRange_ = 192;
    int frameCounter_ = 0;
    bool offline_ = false;
    juce::VBlankAttachment vblank_;
};

} // namespace tavrix::toolkit
