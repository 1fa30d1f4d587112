// The gain hold: ring sizes for a time, the minimum over its window against brute force,
// and ring changes without allocation.
#include "modules/loudness/PeakHoldDsp.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

TEST(PeakHold, RingLengthFollowsTheTime) {
    struct Case {
        float ms;
        int length, window;
    };
    // The length is the time in samples, rounded and at least 1: 1.45 ms gives 69.6 and so 70,
    // 0.03 ms gives 1.44 and so 1. Negative and NaN times also end at 1, and 1e9 ms stops at
    // 24000, half a second at 48 kHz. The window is the largest power of two that fits, so 70
    // slots look back over 64 samples.
    const Case cases[] = {
        {1.45f, 70, 64}, {0.0f, 1, 1},         {0.01f, 1, 1},
        {0.03f, 1, 1},   {0.04f, 2, 2},        {0.1f, 5, 4},
        {-3.0f, 1, 1},   {1e9f, 24000, 16384}, {std::numeric_limits<float>::quiet_NaN(), 1, 1},
    };
    PeakHoldDsp h;
    h.prepare(48000.0);
    EXPECT_EQ(h.length(), 0);
    for (const Case& c : cases) {
        h.setTime(c.ms);
        EXPECT_EQ(h.length(), c.length) << c.ms;
        EXPECT_EQ(h.window(), c.window) << c.ms;
    }
}

TEST(PeakHold, SingleDipIsHeldForEightSamplesWithEightSlots) {
    PeakHoldDsp h;
    h.prepare(1000.0);
    h.setTime(8.0f); // 8 slots at 1 kHz
    ASSERT_EQ(h.length(), 8);
    std::vector<float> in(20, 1.0f), out(20);
    // Eight slots give a window of 8 too, so this dip is the minimum for outputs 3 to 10 and has
    // left the window at 11.
    in[3] = 0.2f;
    h.process(in.data(), out.data(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(out[static_cast<size_t>(i)], (i >= 3 && i < 11) ? 0.2f : 1.0f) << i;
}

TEST(PeakHold, EqualsBruteForceMinimumOverItsWindow) {
    for (int slots : {2, 3, 4, 5, 7, 8, 13, 16, 31, 70, 100}) {
        PeakHoldDsp h;
        h.prepare(1000.0);
        h.setTime(static_cast<float>(slots));
        ASSERT_EQ(h.length(), slots);
        const int w = h.window();
        std::vector<float> in(2000), out(in.size());
        std::uint32_t seed = static_cast<std::uint32_t>(slots);
        for (float& x : in) {
            // Unsigned arithmetic wraps, so each slot count has a repeatable sequence. The top 24
            // bits divided by 2^24 fit a float exactly and stay in [0, 1), which lets the
            // comparison below be exact.
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float>(seed >> 8) / 16777216.0f;
        }
        // 77 is odd, so blocks start at shifting positions relative to the power-of-two windows.
        // The last block has 2000 - 25 * 77 = 75 samples.
        for (size_t pos = 0; pos < in.size(); pos += 77)
            h.process(in.data() + pos, out.data() + pos,
                      static_cast<int>(std::min<size_t>(77, in.size() - pos)));
        for (size_t n = 0; n < in.size(); ++n) {
            // Before the window has filled, the ring's initial 1.0 entries take part.
            float expect = n + 1 < static_cast<size_t>(w) ? 1.0f : std::numeric_limits<float>::max();
            // The index is unsigned, so the start is held at 0 until the window has filled: with w
            // = 4, n = 9 reads samples 6 to 9 and n = 2 reads 0 to 2.
            for (size_t k = n + 1 >= static_cast<size_t>(w) ? n + 1 - static_cast<size_t>(w) : 0; k <= n; ++k)
                expect = std::min(expect, in[k]);
            ASSERT_EQ(out[n], expect) << slots << " slots, sample " << n;
        }
    }
}

TEST(PeakHold, UnsizedOrSingleSlotPassesThroughAndTimesNeverAllocate) {
    PeakHoldDsp h;
    h.prepare(48000.0);
    const std::vector<float> in = {0.5f, 0.2f, 0.9f};
    std::vector<float> out(3);
    h.process(in.data(), out.data(), 3);
    EXPECT_EQ(out, in);
    h.setTime(0.0f);
    h.process(in.data(), out.data(), 3);
    EXPECT_EQ(out, in);

    const std::size_t capacity = h.capacity();
    EXPECT_EQ(capacity, 24000u);
    std::vector<float> block(256, 0.7f), result(256);
    // Counting starts after the vectors exist. The times go up and down and 10000 ms exceeds the
    // capacity, so each change has to fit into the storage that prepare left.
    tavrix::test::ScopedAllocationCount count;
    for (float ms : {1.45f, 500.0f, 10000.0f, 2.0f}) {
        h.setTime(ms);
        h.process(block.data(), result.data(), 256);
    }
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(h.capacity(), capacity);
}

TEST(PeakHold, ResetForgetsTheHeldMinimum) {
    PeakHoldDsp h;
    h.prepare(1000.0);
    h.setTime(16.0f);
    // With 16 slots the 0.1 still governs the second output. After the reset only the 1.0 is fed,
    // so a remembered 0.1 would show at once.
    std::vector<float> in = {0.1f, 1.0f}, out(2);
    h.process(in.data(), out.data(), 2);
    EXPECT_EQ(out[1], 0.1f);
    h.reset();
    h.process(in.data() + 1, out.data(), 1);
    EXPECT_EQ(out[0], 1.0f);
}
