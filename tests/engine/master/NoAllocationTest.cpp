#include "engine/ugens/ug_midi_device.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
constexpr int kIn = RecorderUnit::kAudioIn;
constexpr int kOut = RecorderUnit::kAudioOut;

struct MidiCounter : ug_midi_device {
    void onMidiData(int size, const uint8_t*) override { received += size > 0; }
    int received = 0;
};
} // namespace

TEST(NoAllocation, ProcessingAHandBuiltGraphNeverTouchesTheHeap) {
    constexpr int kHostBlock = 300;
    constexpr int kBlocks = 2000;
    TestGraph g(48000.0f, calcDspBlockSize(512));
    auto* source = g.add<RecorderUnit>();
    source->source = true;
    auto* mixer = g.add<RecorderUnit>();
    auto* controls = g.add<RecorderUnit>();
    auto* smoothed = g.add<RecorderUnit>();
    auto* levels = g.add<RecorderUnit>();
    auto* midi = g.add<MidiCounter>();
    ug_base* audioLoop = g.addById(u"Feedback Delay");
    ug_base* valueLoop = g.addById(u"KV Feedback Delay - Float");
    ug_base* meter = g.addById(u"VoltsToFloat2");
    ASSERT_TRUE(audioLoop && valueLoop && meter);

    g.connect(source->plugs[kOut], mixer->plugs[kIn]);                         // audio ...
    g.connect(mixer->plugs[kOut], audioLoop->plugs[0]);                        // ... around a loop,
    g.connect(audioLoop->plugs[1], mixer->plugs[kIn]);                         // summed with the source
    g.connect(controls->plugs[RecorderUnit::kFloatOut], smoothed->plugs[kIn]); // float to audio
    g.connect(controls->plugs[RecorderUnit::kFloatOut], valueLoop->plugs[0]);  // values around a loop
    g.connect(valueLoop->plugs[1], controls->plugs[RecorderUnit::kFloatIn]);
    g.connect(mixer->plugs[kOut], meter->plugs[0]); // audio to float
    meter->plugs[1]->setDefault(u"2");
    meter->plugs[2]->setDefault(u"60");
    g.connect(meter->plugs[3], levels->plugs[RecorderUnit::kFloatIn]);
    g.finish();
    g.master->setProbe(mixer->handle, 5, kOut);

    std::vector<float> left(kHostBlock), right(kHostBlock);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    const uint8_t noteOn[3] = {0x90, 60, 100};
    const int64_t overflowsBefore = g.master->eventOverflows();
    int64_t allocations = -1;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int block = 0; block < kBlocks; ++block) {
            const int64_t now = g.master->getSampleClock();
            controls->floatOut = static_cast<float>(block % 17);
            controls->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(now + block % kHostBlock);
            midi->queuePinEvent(now + 7, 1, DT_MIDI, noteOn, 3);
            g.master->processBlock(kHostBlock, ins, outs, 2, 2);
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(g.master->eventOverflows(), overflowsBefore);
    EXPECT_EQ(midi->received, kBlocks);
    EXPECT_GT(smoothed->samples[1000], 0.0f);
    int reports = 0;
    for (const auto& e : levels->events)
        reports += e.type == kEventPinValue && e.pin == RecorderUnit::kFloatIn;
    EXPECT_GT(reports, 2); // the meter kept reporting
    EXPECT_GT(g.shell.drain().size(), 10u);
}
