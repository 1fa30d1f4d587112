// Oscillators opened by two engines on two threads at once, at a sample rate new to the
// process: both get the same shared band tables, filled once and complete when handed over.
#include "engine/ugens/ug_oscillator.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TwoThreads.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace {
// A band sample as the shared table stores it (values within 1e-20 of 0 are stored as 0).
float storedSample(int32_t top, int32_t k) {
    const double v = osc::waveSample(2, top, true, k);
    return std::fabs(v) < 1e-20 ? 0.0f : static_cast<float>(v);
}
} // namespace

TEST(OscillatorTablesThreads, TwoEnginesOpeningAtOnceShareCompleteTables) {
    ensureBuiltIns();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const float fs = 40001.0f + static_cast<float>(round);
        const float* saw[2] = {};
        bool complete[2] = {};
        tavrix::test::onTwoThreadsAtOnce([&](int k, auto together) {
            TestGraph g(fs, 64);
            auto* o = static_cast<ug_oscillator2*>(g.addById(u"Oscillator"));
            auto* pd = static_cast<ug_oscillator_pd*>(g.addById(u"Phase Dist Osc"));
            together(); // both open together, whatever was made
            if (!o || !pd)
                return;
            g.finish();
            saw[k] = o->current ? o->current->samples : nullptr;
            // The default pitch (440 Hz) reads the smooth saw band whose top harmonic is 36.
            bool ok = o->current != nullptr && o->currentBand == 6;
            for (int32_t i = 0; ok && i < 514; ++i)
                ok = o->current->samples[i] == storedSample(36, i);
            complete[k] = ok;
            g.run(256, 64);
        });
        ASSERT_NE(saw[0], nullptr);
        EXPECT_EQ(saw[0], saw[1]) << "one table per rate";
        EXPECT_TRUE(complete[0]);
        EXPECT_TRUE(complete[1]);
    }
}
