// The peak meter hold: slots per hold time, the held value over time, and slot rings that
// never allocate after prepare.
#include "modules/loudness/MeterHoldDsp.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST(MeterHold, SlotsFollowTheTime) {
    struct Case {
        float seconds;
        int slots;
    };
    const Case cases[] = {
        {2.0f, 200},
        {0.5f, 50},
        {0.01f, 1},
        {0.005f, 1},
        {0.0f, 1},
        {-1.0f, 1},
        {std::numeric_limits<float>::quiet_NaN(), 1},
        {1e9f, 6000},
    };
    MeterHoldDsp h;
    h.prepare(48000.0);
    EXPECT_EQ(h.slotLength(), 480);
    EXPECT_EQ(h.slots(), 0);
    for (const Case& c : cases) {
        h.setTime(c.seconds);
        EXPECT_EQ(h.slots(), c.slots) << c.seconds;
        for (int i = 0; i < h.slots(); ++i)
            ASSERT_EQ(h.slot(i), -10000.0f);
    }
}

TEST(MeterHold, SinglePeakIsHeldForTheHoldTime) {
    MeterHoldDsp h;
    h.prepare(48000.0);
    h.setTime(2.0f);
    std::vector<float> block(96, 0.1f);
    std::vector<float> values;
    // First call closes the first slot at once: max(first sample, running maximum 0).
    EXPECT_TRUE(h.process(block.data(), 96));
    EXPECT_FLOAT_EQ(h.heldValue(), 1.0f);
    block[10] = 0.5f;
    h.process(block.data(), 96);
    block[10] = 0.1f;
    int closes = 0;
    int fiveUntil = -1;
    for (int call = 0; call < 2 * 48000 / 96 + 40; ++call) {
        if (h.process(block.data(), 96)) {
            ++closes;
            if (h.heldValue() == 5.0f)
                fiveUntil = closes;
        }
    }
    // The peak's slot is closed in the first few slots and held for 200 slots in all.
    EXPECT_GE(fiveUntil, 198);
    EXPECT_LE(fiveUntil, 201);
    EXPECT_FLOAT_EQ(h.heldValue(), 1.0f);
}

TEST(MeterHold, SlotsCloseEveryTenMillisecondsAtCallGranularity) {
    MeterHoldDsp h;
    h.prepare(48000.0);
    h.setTime(1.0f);
    std::vector<float> block(64, 0.0f);
    int closes = 0;
    const int calls = 48000 / 64; // one second
    for (int i = 0; i < calls; ++i)
        closes += h.process(block.data(), 64) ? 1 : 0;
    EXPECT_NEAR(closes, 100, 1);
    // NaN samples never reach a slot.
    std::vector<float> nan(64, std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 20; ++i)
        h.process(nan.data(), 64);
    EXPECT_EQ(h.heldValue(), h.heldValue());
}

TEST(MeterHold, TimeChangesAllocateNothing) {
    MeterHoldDsp h;
    h.prepare(44100.0);
    EXPECT_EQ(h.slotLength(), 441);
    const std::size_t capacity = h.capacity();
    std::vector<float> block(128, 0.25f);
    tavrix::test::ScopedAllocationCount count;
    for (float t : {2.0f, 60.0f, 0.001f, 120.0f, 0.3f}) {
        h.setTime(t);
        for (int i = 0; i < 50; ++i)
            h.process(block.data(), 128);
    }
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(h.capacity(), capacity);
}

TEST(MeterHold, ResetEmptiesTheSlots) {
    MeterHoldDsp h;
    h.prepare(48000.0);
    h.setTime(1.0f);
    std::vector<float> loud(480, 0.9f), quiet(480, 0.2f);
    for (int i = 0; i < 5; ++i)
        h.process(loud.data(), 480);
    EXPECT_FLOAT_EQ(h.heldValue(), 9.0f);
    h.reset();
    EXPECT_TRUE(h.process(quiet.data(), 480)); // a new slot closes at once
    EXPECT_FLOAT_EQ(h.heldValue(), 2.0f);
}
