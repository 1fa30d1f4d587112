// A running graph of the arithmetic, level, gain, pan, cross-fade and one-pole units never
// touches the heap on the audio thread, while its controls change value, start and stop
// streaming, and its enum and float pins receive new values.
#include "tests/engine/ugens/UgenTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ugentest;

// Everything that is allowed to allocate comes before or after the counted loop: units,
// connections, control steps and host buffers are made first, and the recorded samples are copied
// and sorted last.
TEST(UnitsNoAllocation, AGraphOfTheseUnitsRunsWithoutHeapUseWhileItsControlsMove) {
    // Each host block of 256 frames spans four engine blocks of 64. The 1500 blocks make 384000
    // frames, or 8 seconds at 48 kHz.
    constexpr int kHostBlock = 256;
    constexpr int kBlocks = 1500;
    constexpr int64_t kFrames = int64_t{kHostBlock} * kBlocks;
    TestGraph g(48000.0f, 64);
    // An ASSERT cannot be used in a function that returns a value, so a unit that is not found is
    // only noted here. The HasFailure check after the last unit ends the test before a null
    // pointer is used for wiring.
    auto add = [&g](const char16_t* id) {
        ug_base* unit = g.addById(id);
        EXPECT_NE(unit, nullptr);
        return unit;
    };
    auto* audio = g.add<SignalSource>();
    audio->stream(0, [](int64_t t) { return 0.6f * std::sin(0.01f * static_cast<float>(t)); });
    // A control that alternates between holding values and streaming a ramp.
    auto* control = g.add<SignalSource>();
    control->steps.reserve(static_cast<size_t>(kFrames / 700 + 2));
    // Every third step streams and the hold after it stops the stream again, so all the
    // transitions recur throughout the run. Holds cycle through -0.1, 0.1, 0.3, 0.5 and 0.7. As
    // 700 is not a multiple of 64, most changes fall inside an engine block.
    for (int64_t t = 0, n = 0; t < kFrames; t += 700, ++n) {
        if (n % 3 == 2)
            control->stream(t, [](int64_t s) { return static_cast<float>(s % 1000) * 0.001f; });
        else
            control->hold(t, static_cast<float>(n % 5) * 0.2f - 0.1f);
    }
    auto* values = g.add<RecorderUnit>(); // float values for the comparator's levels

    ug_base* vca = add(u"VCA");
    ug_base* pan = add(u"Pan");
    ug_base* mix = add(u"X-Mix");
    ug_base* lp = add(u"1 Pole LP");
    ug_base* hp = add(u"1 Pole HP");
    ug_base* clipper = add(u"Clipper");
    ug_base* comparator = add(u"Comparator");
    ug_base* follower = add(u"Peak Follower");
    ug_base* mono = add(u"Monostable");
    ug_base* hold = add(u"Sample and Hold");
    ug_base* rect = add(u"Rectifier");
    ug_base* quant = add(u"Quantiser");
    ug_base* mult = add(u"Multiply");
    ug_base* ring = add(u"Ring Modulator");
    ug_base* div = add(u"Divide");
    auto* sink = g.add<RecorderUnit>();
    auto* filtered = g.add<RecorderUnit>();
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The single control source feeds nine of the units, so each of its changes reaches all nine
    // at the same sample time and puts the most work on event handling at once.
    g.connect(audio->plugs[0], vca->plugs[0]);
    g.connect(control->plugs[0], vca->plugs[1]);
    g.connect(vca->plugs[2], pan->plugs[0]);
    g.connect(control->plugs[0], pan->plugs[1]);
    g.connect(pan->plugs[2], mix->plugs[0]);
    g.connect(pan->plugs[3], mix->plugs[1]);
    g.connect(control->plugs[0], mix->plugs[2]);
    g.connect(mix->plugs[3], lp->plugs[0]);
    g.connect(control->plugs[0], lp->plugs[1]);
    g.connect(lp->plugs[2], hp->plugs[0]);
    g.connect(hp->plugs[2], clipper->plugs[0]);
    g.connect(control->plugs[0], clipper->plugs[1]);
    g.connect(clipper->plugs[3], comparator->plugs[0]);
    g.connect(control->plugs[0], comparator->plugs[1]);
    g.connect(values->plugs[RecorderUnit::kFloatOut], comparator->plugs[3]);
    g.connect(comparator->plugs[2], follower->plugs[0]);
    g.connect(control->plugs[0], follower->plugs[1]);
    g.connect(comparator->plugs[2], mono->plugs[0]);
    g.connect(audio->plugs[0], hold->plugs[0]);
    g.connect(mono->plugs[2], hold->plugs[1]);
    g.connect(hold->plugs[2], rect->plugs[0]);
    g.connect(rect->plugs[1], quant->plugs[0]);
    g.connect(control->plugs[0], quant->plugs[1]);
    g.connect(quant->plugs[2], mult->plugs[0]);
    g.connect(follower->plugs[3], mult->plugs[1]);
    g.connect(mult->plugs[2], ring->plugs[0]);
    g.connect(control->plugs[0], ring->plugs[1]);
    g.connect(ring->plugs[2], div->plugs[0]);
    g.connect(div->plugs[2], sink->plugs[RecorderUnit::kAudioIn]);
    g.connect(lp->plugs[2], filtered->plugs[RecorderUnit::kAudioIn]);
    mono->plugs[1]->setDefault(u"0.01");
    g.finish();

    std::vector<float> left(kHostBlock), right(kHostBlock);
    float* outs[2] = {left.data(), right.data()};
    // The inputs are the same buffers as the outputs, so the graph is run in place.
    const float* ins[2] = {left.data(), right.data()};
    const int64_t overflowsBefore = g.master->eventOverflows();
    // Starts at a value that the check below rejects, so the test can pass only if the counter was
    // really read.
    int64_t allocations = -1;
    {
        // The scope holds just the processing loop, and the count is read before it closes.
        tavrix::test::ScopedAllocationCount count;
        for (int block = 0; block < kBlocks; ++block) {
            const int64_t now = g.master->getSampleClock();
            values->floatOut = static_cast<float>(block % 11) - 5.0f;
            // The offset moves on by one frame per block and wraps at 256, so over the run the
            // value arrives at every position in a host block.
            values->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(now + block % kHostBlock);
            const int32_t curve = block % 4;
            // The events are queued before processBlock with times slightly ahead of the clock, so
            // they fall due inside the coming block. The different cycle lengths of four, three
            // and two values make the combinations of settings change from block to block.
            vca->queuePinEvent(now + 3, 3, DT_ENUM, &curve, 4);
            const int32_t law = block % 3;
            pan->queuePinEvent(now + 5, 5, DT_ENUM, &law, 4);
            mix->queuePinEvent(now + 7, 4, DT_ENUM, &law, 4);
            const int32_t scale = (block / 7) % 2;
            lp->queuePinEvent(now + 11, 3, DT_ENUM, &scale, 4);
            g.master->processBlock(kHostBlock, ins, outs, 2, 2);
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    // Checked beside the allocation count because a run that overflowed its events would not have
    // done the full work.
    EXPECT_EQ(g.master->eventOverflows(), overflowsBefore);
    EXPECT_FALSE(sink->states.empty()); // the chain announced its output
    // The chain did move: the filtered signal takes many values.
    std::vector<float> seen(filtered->samples.begin(), filtered->samples.end());
    // std::unique removes only neighbouring duplicates, so the samples must be sorted for the
    // distance to be the number of distinct values. A silent or stuck chain would give very few
    // and make the zero allocation count meaningless.
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 100);
}
