// The level history behind the scrolling graph: points and frames per sample rate, their
// contents and timing.
#include "modules/loudness/LevelHistoryDsp.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Frame {
    long long sample; // absolute index of the sample that closed it
    std::vector<float> floats;
};

// Feeds constant or generated inputs in blocks and records every frame.
struct HistoryRun {
    LevelHistoryDsp history;
    std::vector<Frame> frames;
    long long played = 0;
    explicit HistoryRun(double rate) { history.prepare(rate); }
    void play(const std::array<float, 4>& levels, int samples, int block = 512) {
        std::array<std::vector<float>, 4> buffers;
        for (int i = 0; i < 4; ++i)
            buffers[static_cast<size_t>(i)].assign(static_cast<size_t>(block),
                                                   levels[static_cast<size_t>(i)]);
        const float* in[4] = {buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
        for (int done = 0; done < samples;) {
            const int n = std::min(block, samples - done);
            history.process(in, n, [&](int s, const float* f, int count) {
                frames.push_back({played + s, std::vector<float>(f, f + count)});
            });
            done += n;
            played += n;
        }
    }
};

} // namespace

TEST(LevelHistory, PointsAndFramesPerSampleRate) {
    struct Case {
        double rate;
        int decimation, points, floats;
    };
    const Case cases[] = {
        {48000.0, 480, 5, 22}, {44100.0, 441, 5, 22}, {96000.0, 960, 5, 22}, {22050.0, 221, 4, 18},
        {40.0, 1, 2, 10},      {0.0, 1, 1, 6},        {-5.0, 1, 1, 6},
    };
    for (const Case& c : cases) {
        HistoryRun run(c.rate);
        EXPECT_EQ(run.history.decimation(), c.decimation) << c.rate;
        EXPECT_EQ(run.history.pointsPerFrame(), c.points) << c.rate;
        EXPECT_EQ(run.history.frameFloats(), c.floats) << c.rate;
        const int period = (c.decimation + 1) * c.points;
        run.play({0.5f, 0.5f, 0.5f, 0.5f}, 3 * period + period / 2, 100);
        ASSERT_EQ(run.frames.size(), 3u) << c.rate;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(run.frames[k].sample, static_cast<long long>((k + 1) * period) - 1) << c.rate;
            ASSERT_EQ(run.frames[k].floats.size(), static_cast<size_t>(c.floats));
            EXPECT_EQ(run.frames[k].floats[0], static_cast<float>(k));
            EXPECT_EQ(run.frames[k].floats[1], 4.0f);
        }
    }
}

TEST(LevelHistory, FramesCarryPeaksOfSignalsAndTroughsOfGains) {
    struct Case {
        std::array<float, 4> levels;
        std::array<float, 4> expect;
    };
    const Case cases[] = {
        {{0.8f, 1.0f, 1.0f, -0.6f}, {0.8f, 1.0f, 1.0f, 0.6f}}, // constant-1 gains read 1, first point too
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {{0.1f, 1.5f, 2.0f, 0.1f}, {0.1f, 1.1f, 1.1f, 0.1f}}, // gains above 1.1 report 1.1
        {{0.1f, -0.4f, 0.3f, 0.1f}, {0.1f, 0.4f, 0.3f, 0.1f}},
    };
    for (const Case& c : cases) {
        HistoryRun run(48000.0);
        run.play(c.levels, 2405 * 2);
        ASSERT_EQ(run.frames.size(), 2u);
        for (const Frame& f : run.frames)
            for (int k = 0; k < 5; ++k)
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(f.floats[static_cast<size_t>(2 + k * 4 + i)], c.expect[static_cast<size_t>(i)])
                        << "point " << k << " input " << i;
    }
}

TEST(LevelHistory, PointsCondenseTheirOwnSamplesOnly) {
    LevelHistoryDsp h;
    h.prepare(48000.0);
    std::vector<std::vector<float>> in(4, std::vector<float>(2405));
    for (size_t s = 0; s < 2405; ++s) {
        in[0][s] = s == 481 ? 0.9f : 0.1f; // first sample of point 1
        in[1][s] = s == 480 ? 0.2f : 1.0f; // last sample of point 0
        in[2][s] = std::numeric_limits<float>::quiet_NaN();
        in[3][s] = s == 2404 ? -0.7f : 0.0f; // last sample of the last point
    }
    const float* ptrs[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    std::vector<float> frame;
    h.process(ptrs, 2405, [&](int s, const float* f, int count) {
        EXPECT_EQ(s, 2404);
        frame.assign(f, f + count);
    });
    ASSERT_EQ(frame.size(), 22u);
    const float expect[5][4] = {
        {0.1f, 0.2f, 1.1f, 0.0f}, {0.9f, 1.0f, 1.1f, 0.0f}, {0.1f, 1.0f, 1.1f, 0.0f},
        {0.1f, 1.0f, 1.1f, 0.0f}, {0.1f, 1.0f, 1.1f, 0.7f},
    };
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(frame[static_cast<size_t>(2 + 4 * k + i)], expect[k][i]) << k << "," << i;
}

TEST(LevelHistory, ProcessingAllocatesNothing) {
    HistoryRun run(48000.0);
    run.frames.reserve(100);
    std::vector<float> a(480, 0.5f);
    const float* in[4] = {a.data(), a.data(), a.data(), a.data()};
    int frames = 0;
    tavrix::test::ScopedAllocationCount count;
    for (int i = 0; i < 500; ++i)
        run.history.process(in, 480, [&](int, const float*, int) { ++frames; });
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(frames, 500 * 480 / 2405);
}

TEST(LevelHistory, ResetStartsAgainAtSequenceZero) {
    HistoryRun run(48000.0);
    run.play({0.5f, 0.5f, 0.5f, 0.5f}, 2405 * 2);
    run.history.reset();
    run.frames.clear();
    run.play({0.5f, 0.5f, 0.5f, 0.5f}, 2405);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0].floats[0], 0.0f);
}
