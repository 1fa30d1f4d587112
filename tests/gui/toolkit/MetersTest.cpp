// Level meter, gain-reduction bar and the level-history graph: the dB scale, what is drawn
// where (sampled pixels of snapshots saved under the build folder), the guards against
// zero sizes and non-finite values, and the history's merging, pacing and offline fill.
#include "gui/toolkit/Meters.h"
#include "gui/toolkit/PixelSnapping.h"
#include "gui/toolkit/VxWaveScroller.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tavrix::toolkit;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

// Channels within a tolerance (gradients and anti-aliasing differ by a step or two).
::testing::AssertionResult near(juce::Colour got, std::uint32_t want, int tol = 6) {
    const juce::Colour w(want);
    const int d = std::max({std::abs(got.getRed() - w.getRed()), std::abs(got.getGreen() - w.getGreen()), std::abs(got.getBlue() - w.getBlue()),
                            std::abs(got.getAlpha() - w.getAlpha())});
    if (d <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << got.toDisplayString(true) << ", expected " << w.toDisplayString(true);
}

std::vector<float> blob(float sequence, const std::vector<std::array<float, 4>>& points, float perPoint = 4.0f) {
    std::vector<float> b{sequence, perPoint};
    for (const auto& p : points)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

bool push(VxWaveScroller& s, const std::vector<float>& b) { return s.pushBlob(b.data(), static_cast<int>(b.size() * sizeof(float))); }

} // namespace

TEST(MeterScale, Table) {
    struct Case {
        float dB, y;
    };
    const Case cases[] = {
        {0.0f, 6.0f},      {-3.0f, 37.5f},  {-6.0f, 69.0f},  {-12.0f, 132.0f}, {-24.0f, 195.0f},
        {-48.0f, 258.0f},  {-96.0f, 321.0f}, {2.0f, -15.0f},  {10.0f, -15.0f},  {inf, -15.0f},
        {-192.0f, 63.0f * (2.8181818f + 192.0f * 0.022727273f) + 6.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(meterScale(c.dB), c.y, 0.01f) << c.dB;
    // Below -192 dB, -inf and NaN all land on the scale's bottom; the scale is continuous at -96.
    EXPECT_FLOAT_EQ(meterScale(-300.0f), meterScale(-192.0f));
    EXPECT_FLOAT_EQ(meterScale(-inf), meterScale(-192.0f));
    EXPECT_FLOAT_EQ(meterScale(qnan), meterScale(-192.0f));
    EXPECT_NEAR(meterScale(-96.001f), meterScale(-95.999f), 0.01f);
}

TEST(AiVuMeter, BarPeakAndClipCap) {
    AiVuMeter m;
    m.setSize(30, 420);
    m.setLevel(-12.0f); // bar top at 132
    m.setPeak(-6.0f);   // peak line at 69
    m.setClip(true);
    for (float scale : {1.0f, 1.5f}) {
        setWindowlessDisplayScale(scale); // the box snaps to the snapshot's device pixels
        const juce::Image img = tavrix::guitest::snapshot(m, scale);
        setWindowlessDisplayScale(1.0f);
        tavrix::guitest::savePng(img, scale == 1.0f ? "meter-bar-peak-clip" : "meter-bar-peak-clip-1.5");
        auto at = [&](int x, int y) { return img.getPixelAt(juce::roundToInt(x * scale), juce::roundToInt(y * scale)); };
        EXPECT_EQ(at(1, 200).getAlpha(), 0) << "outside the box, scale " << scale;
        EXPECT_TRUE(near(at(15, 100), 0xff373d47)) << "background above the bar, scale " << scale;
        EXPECT_TRUE(near(at(15, 134), 0xff3778a7, 12)) << "bar top, scale " << scale;
        EXPECT_TRUE(near(at(15, 410), 0xff262a33, 12)) << "bar bottom, scale " << scale;
        EXPECT_TRUE(near(at(15, 69), 0xffeafea6, 40)) << "peak line, scale " << scale;
        EXPECT_TRUE(near(at(15, 7), 0xffff004d)) << "clip cap, scale " << scale;
    }
}

TEST(AiVuMeter, NoPeakLineAndGuards) {
    AiVuMeter m;
    m.setSize(30, 420);
    m.setLevel(-12.0f);
    const juce::Image img = tavrix::guitest::snapshot(m);
    tavrix::guitest::savePng(img, "meter-no-peak");
    EXPECT_TRUE(near(img.getPixelAt(15, 69), 0xff373d47)) << "no peak line at -999";
    EXPECT_TRUE(near(img.getPixelAt(15, 7), 0xff373d47)) << "no clip cap";

    // A NaN level is silence: no bar, the background down to the bottom.
    m.setLevel(qnan);
    m.setPeak(qnan);
    const juce::Image silent = tavrix::guitest::snapshot(m);
    EXPECT_TRUE(near(silent.getPixelAt(15, 300), 0xff373d47));
    // Sizes that leave no box paint nothing and do not fail.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{8, 8}, std::pair{9, 3}, std::pair{30, 9}}) {
        m.setSize(w, h);
        m.setLevel(inf);
        m.setPeak(-inf);
        m.setClip(true);
        if (w > 0 && h > 0)
            tavrix::guitest::snapshot(m);
        juce::Image img2(juce::Image::ARGB, 40, 40, true);
        juce::Graphics g(img2);
        m.paint(g);
    }
}

TEST(CompressorMeter, StopsAndGuards) {
    CompressorMeter c;
    c.setSize(20, 200);
    c.setRange(0.0f, 18.0f);
    c.setValue(18.0f); // full: five-stop gradient over the whole height
    EXPECT_FLOAT_EQ(c.proportion(), 1.0f);
    juce::Image full = tavrix::guitest::snapshot(c);
    tavrix::guitest::savePng(full, "compressor-full");
    EXPECT_TRUE(near(full.getPixelAt(10, 1), 0xff26323f, 8));
    EXPECT_TRUE(near(full.getPixelAt(10, 100), 0xff3778a7, 8));
    EXPECT_TRUE(near(full.getPixelAt(10, 150), 0xff755a7a, 8));
    EXPECT_TRUE(near(full.getPixelAt(10, 198), 0xff972621, 8));

    c.setValue(4.5f); // a quarter: the two-stop gradient over that quarter
    juce::Image quarter = tavrix::guitest::snapshot(c);
    tavrix::guitest::savePng(quarter, "compressor-quarter");
    EXPECT_TRUE(near(quarter.getPixelAt(10, 1), 0xff26323f, 8));
    EXPECT_TRUE(near(quarter.getPixelAt(10, 48), 0xff3778a7, 8));
    EXPECT_EQ(quarter.getPixelAt(10, 52).getAlpha(), 0);
    EXPECT_EQ(quarter.getPixelAt(10, 150).getAlpha(), 0);

    struct Case {
        float value, minimum, maximum, p;
    };
    const Case cases[] = {
        {9.0f, 0.0f, 18.0f, 0.5f}, {-5.0f, 0.0f, 18.0f, 0.0f}, {40.0f, 0.0f, 18.0f, 1.0f}, {5.0f, 5.0f, 5.0f, 1.0f},
        {4.0f, 5.0f, 5.0f, 0.0f},  {qnan, 0.0f, 18.0f, 0.0f},   {inf, 0.0f, 18.0f, 1.0f},  {3.0f, qnan, 18.0f, 0.0f},
        {3.0f, 0.0f, inf, 0.0f},   {9.0f, 18.0f, 0.0f, 0.5f},
    };
    for (const Case& k : cases) {
        c.setRange(k.minimum, k.maximum);
        c.setValue(k.value);
        EXPECT_FLOAT_EQ(c.proportion(), k.p) << k.value << " in " << k.minimum << ".." << k.maximum;
        tavrix::guitest::snapshot(c);
    }

    // Nothing while a parent is disabled.
    juce::Component parent;
    parent.setSize(20, 200);
    parent.addAndMakeVisible(c);
    c.setRange(0.0f, 18.0f);
    c.setValue(18.0f);
    parent.setEnabled(false);
    const juce::Image off = tavrix::guitest::snapshot(c);
    EXPECT_EQ(off.getPixelAt(10, 100).getAlpha(), 0);
    c.setSize(0, 0);
    juce::Image img(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(img);
    parent.setEnabled(true);
    c.paint(g);
}

// ---- Level history ------------------------------------------------------------------------

TEST(VxWaveScroller, StartsEmptyAndRefusesUnknownLayouts) {
    VxWaveScroller s;
    s.setSize(300, 100);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(s.writeIndex(t), 0);
        EXPECT_FLOAT_EQ(s.ringPoint(t, 0).dt, 1.0f);
        EXPECT_FLOAT_EQ(s.ringPoint(t, 0).value, t == 1 || t == 2 ? 1.1f : 0.0f);
    }
    EXPECT_EQ(s.xRange(), 492);

    const std::vector<float> good = blob(1, {{0.5f, 1, 1, 0.5f}});
    std::vector<float> fivePerPoint = blob(1, {}, 5.0f);
    fivePerPoint.insert(fivePerPoint.end(), {0.5f, 1, 1, 0.5f, 0.0f});
    std::vector<float> partial = good;
    partial.pop_back();
    struct Case {
        const char* name;
        std::vector<float> floats;
        int bytes;
    };
    const Case refused[] = {
        {"8 bytes", {1, 4}, 8},
        {"not whole floats", good, static_cast<int>(good.size() * 4) - 1},
        {"five values per point", fivePerPoint, static_cast<int>(fivePerPoint.size() * 4)},
        {"partial point", partial, static_cast<int>(partial.size() * 4)},
        {"NaN per point", blob(1, {{0, 0, 0, 0}}, qnan), 24},
        {"negative sequence", blob(-1, {{0, 0, 0, 0}}), 24},
        {"fractional sequence", blob(1.5f, {{0, 0, 0, 0}}), 24},
        {"infinite sequence", blob(inf, {{0, 0, 0, 0}}), 24},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(s.pushBlob(c.floats.data(), c.bytes)) << c.name;
        EXPECT_EQ(s.written(), 0) << c.name;
        EXPECT_EQ(s.writeIndex(0), 0) << c.name;
    }
    EXPECT_FALSE(s.pushBlob(nullptr, 24));
    EXPECT_TRUE(push(s, good));
    EXPECT_EQ(s.written(), 3);
    EXPECT_EQ(s.writeIndex(0), 1);
}

TEST(VxWaveScroller, DecimatorMergesStraightRunsAndStepsAtABend) {
    VxWaveScroller s;
    s.setSize(300, 100);
    // The first value is written at once.
    ASSERT_TRUE(push(s, blob(1, {{0.5f, 1, 1, 0.2f}})));
    EXPECT_EQ(s.writeIndex(0), 1);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).dt, 0.0f);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).value, 0.5f);
    // 99 more constant values: one straight run, nothing written.
    std::vector<std::array<float, 4>> run(99, {0.5f, 1, 1, 0.2f});
    ASSERT_TRUE(push(s, blob(2, run)));
    EXPECT_EQ(s.writeIndex(0), 1);
    EXPECT_EQ(s.pendingCount(0), 100);
    // A step: the point before it (x 99) is written with dt 99, the run restarts there.
    ASSERT_TRUE(push(s, blob(3, {{0.9f, 1, 1, 0.2f}})));
    EXPECT_EQ(s.writeIndex(0), 2);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).dt, 99.0f);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).value, 0.5f);
    EXPECT_EQ(s.pendingCount(0), 2);
    // The new run starts at the step's foot, so its first level point bends it once; after
    // that, values within 0.01 of the line count as straight.
    ASSERT_TRUE(push(s, blob(4, {{0.905f, 1, 1, 0.2f}, {0.91f, 1, 1, 0.2f}})));
    EXPECT_EQ(s.writeIndex(0), 3);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).dt, 1.0f);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).value, 0.9f);
    EXPECT_EQ(s.pendingCount(0), 3);
    // The other traces ran straight all along.
    EXPECT_EQ(s.writeIndex(3), 1);
    EXPECT_EQ(s.written(), 3 * 103);

    // Painting flushes each run's last point and builds the paths.
    const juce::Image img = tavrix::guitest::snapshot(s);
    EXPECT_EQ(s.painted(), s.written());
    EXPECT_EQ(s.writeIndex(0), 4);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).value, 0.91f);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).dt, 2.0f);
    EXPECT_EQ(s.pendingCount(0), 1);
    EXPECT_EQ(s.writeIndex(3), 2);
    EXPECT_FLOAT_EQ(s.ringPoint(3, 0).dt, 102.0f);
    for (int t = 0; t < 4; ++t) {
        EXPECT_FALSE(s.fillPath(t).isEmpty()) << t;
        EXPECT_FALSE(s.strokePath(t).isEmpty()) << t;
    }
}

TEST(VxWaveScroller, PendingRunsAreBounded) {
    VxWaveScroller s;
    s.setSize(300, 100);
    std::vector<std::array<float, 4>> run(5000, {0.3f, 0.8f, 0.8f, 0.3f});
    ASSERT_TRUE(push(s, blob(1, run)));
    EXPECT_LT(s.pendingCount(0), 1024);
    EXPECT_GE(s.writeIndex(0), 4); // a long constant run is cut into bounded pieces
}

TEST(VxWaveScroller, RateFollowsTheBlobsAndScrollingTrails) {
    VxWaveScroller s;
    s.setSize(300, 100);
    const std::vector<std::array<float, 4>> five(5, {0.5f, 1, 1, 0.5f});
    ASSERT_TRUE(push(s, blob(1, five))); // no vertical blanks yet: no rate
    EXPECT_EQ(s.rate(), 0.0);
    for (int i = 0; i < 3; ++i)
        s.vBlank();
    EXPECT_EQ(s.vBlanksSinceBlob(), 3);
    ASSERT_TRUE(push(s, blob(2, five))); // 15 pixels over 3 blanks: rate 5, jump to written - 96
    EXPECT_DOUBLE_EQ(s.rate(), 5.0);
    EXPECT_DOUBLE_EQ(s.scrollPosition(), 30.0 - 96.0);
    EXPECT_EQ(s.vBlanksSinceBlob(), 0);
    for (int i = 0; i < 5; ++i)
        s.vBlank();
    ASSERT_TRUE(push(s, blob(3, five))); // 15 over 5: 3; rate 5 + 0.1 (3 - 5)
    EXPECT_DOUBLE_EQ(s.rate(), 4.8);

    // Step: 2 % of the distance to written - 96, plus the rate.
    const double before = s.scrollPosition();
    s.vBlank();
    EXPECT_NEAR(s.scrollStep(), (45.0 - 96.0 - before) * 0.02 + 4.8, 1e-9);
    EXPECT_NEAR(s.scrollPosition(), before + s.scrollStep(), 1e-9);
    // Without blobs the step shrinks to 0 once it is 50 x rate past written - 96, and stays.
    for (int i = 0; i < 2000; ++i)
        s.vBlank();
    EXPECT_NEAR(s.scrollStep(), 0.0, 1e-9);
    EXPECT_NEAR(s.scrollPosition(), 45.0 - 96.0 + 50.0 * 4.8, 0.5);
    s.vBlank();
    EXPECT_GE(s.scrollStep(), 0.0);

    // Sequence 0 restarts the counters; a resize does too.
    // The 2002 refreshes since the last blob then give the first rate anew.
    ASSERT_TRUE(push(s, blob(0, five)));
    EXPECT_EQ(s.written(), 15);
    EXPECT_DOUBLE_EQ(s.rate(), 15.0 / 2002.0);
    EXPECT_DOUBLE_EQ(s.scrollPosition(), 15.0 - 96.0);
    s.setSize(200, 100);
    EXPECT_EQ(s.written(), 0);
    EXPECT_EQ(s.scrollPosition(), 0.0);
    EXPECT_EQ(s.xRange(), 392);
}

TEST(VxWaveScroller, OfflineFillsEmptyHistoryAtTheLastRate) {
    VxWaveScroller s;
    s.setSize(300, 100);
    const std::vector<std::array<float, 4>> five(5, {0.5f, 0.4f, 0.6f, 0.5f});
    ASSERT_TRUE(push(s, blob(1, five)));
    s.vBlank();
    ASSERT_TRUE(push(s, blob(2, five))); // rate 15
    ASSERT_DOUBLE_EQ(s.rate(), 15.0);
    s.setOffline();
    for (int i = 0; i < 40; ++i)
        s.vBlank();
    EXPECT_EQ(s.vBlanksSinceBlob(), 0); // offline refreshes are not counted
    EXPECT_DOUBLE_EQ(s.scrollStep(), 15.0);
    const double pos = s.scrollPosition();
    EXPECT_DOUBLE_EQ(pos, 30.0 - 96.0 + 40.0 * 15.0);
    const juce::Image img = tavrix::guitest::snapshot(s);
    tavrix::guitest::savePng(img, "wave-scroller-offline");
    EXPECT_GE(static_cast<double>(s.written()), pos + 96.0);
    EXPECT_LT(static_cast<double>(s.written()), pos + 96.0 + 3.0);
    // The newest history is the empty point: envelopes 0, gains off the top.
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).value, 0.0f);
    EXPECT_FLOAT_EQ(s.ringPoint(1, 0).value, 1.1f);
}

TEST(VxWaveScroller, PaintsTheTracesAndSurvivesOddInput) {
    VxWaveScroller s;
    s.setSize(400, 120);
    ASSERT_TRUE(push(s, blob(1, {{0.1f, 1, 1, 0.1f}})));
    s.vBlank();
    std::vector<std::array<float, 4>> pts;
    for (int i = 0; i < 300; ++i) {
        const float env = 0.3f + 0.25f * std::sin(static_cast<float>(i) * 0.1f);
        pts.push_back({env + 0.15f, 0.75f + 0.1f * std::sin(static_cast<float>(i) * 0.05f), 0.9f, env});
    }
    ASSERT_TRUE(push(s, blob(2, pts))); // the scroll position jumps to written - 96
    const juce::Image img = tavrix::guitest::snapshot(s);
    tavrix::guitest::savePng(img, "wave-scroller");
    // Centre line (y = 60) lies inside the envelope band where history exists.
    EXPECT_EQ(img.getPixelAt(250, 60).getAlpha(), 255);
    EXPECT_EQ(img.getPixelAt(150, 60).getAlpha(), 255);
    // Above the envelopes and below the gain curves nothing is drawn but the gains' fill.
    EXPECT_LT(img.getPixelAt(250, 118).getAlpha(), 255);

    // Non-finite values count as empty; huge values are bounded; zero sizes paint nothing.
    ASSERT_TRUE(push(s, blob(3, {{qnan, inf, -inf, 1e30f}})));
    tavrix::guitest::snapshot(s);
    EXPECT_FLOAT_EQ(s.ringPoint(0, 0).value, 0.0f);
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(s.strokePath(t).getBounds().getHeight() < 5000.0f);
    s.setSize(0, 0);
    EXPECT_TRUE(push(s, blob(4, {{0.5f, 1, 1, 0.5f}})));
    EXPECT_EQ(s.written(), 0); // below one pixel wide: nothing taken in
    juce::Image none(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(none);
    s.paint(g);
}
