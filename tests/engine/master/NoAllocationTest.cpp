/*
 * Runs complete graphs inside a scope that counts heap allocations and expects the count to be
 * zero. One test plays a long stretch of audio with feedback loops, converters, a probe, MIDI and
 * value events; the other sends typed texts to unconnected inputs of several data types. Graphs,
 * buffers and payloads are made before the counting scope opens, and the expectations are
 * evaluated after it closes, because both may allocate. Each test then checks the results too, so
 * a graph that did no work could not pass.
 */
#include "engine/ugens/ug_midi_device.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace enginetest;

namespace {
constexpr int kIn = RecorderUnit::kAudioIn;
constexpr int kOut = RecorderUnit::kAudioOut;

struct MidiCounter : ug_midi_device {
    // Adds one for each message that carries data; an empty one adds nothing.
    void onMidiData(int size, const uint8_t*) override { received += size > 0; }
    int received = 0;
};
} // namespace

TEST(NoAllocation, ProcessingAHandBuiltGraphNeverTouchesTheHeap) {
    // 300 frames is deliberately not a power of two, so a host block does not divide evenly into
    // engine blocks whose size is one.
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
    // The units are looked up by name, so a missing one has to stop the test here, before its
    // plugs are used.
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
    // With a probe attached, the work of reporting on a plug falls under the count as well.
    g.master->setProbe(mixer->handle, 5, kOut);

    std::vector<float> left(kHostBlock), right(kHostBlock);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    const uint8_t noteOn[3] = {0x90, 60, 100};
    const int64_t overflowsBefore = g.master->eventOverflows();
    // Starts at a value that no successful count gives, so the expectation cannot pass unless the
    // scope assigned it.
    int64_t allocations = -1;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int block = 0; block < kBlocks; ++block) {
            const int64_t now = g.master->getSampleClock();
            // The value runs from 0 to 16 and starts over, so it differs from the previous block's
            // each time and is a real change to transmit.
            controls->floatOut = static_cast<float>(block % 17);
            // The offset stays within 0 to 299, inside the block about to be played: block 299
            // sends on its last frame, block 300 on its first. The clock is read before
            // processBlock because that call advances it.
            controls->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(now + block % kHostBlock);
            midi->queuePinEvent(now + 7, 1, DT_MIDI, noteOn, 3);
            g.master->processBlock(kHostBlock, ins, outs, 2, 2);
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    // Running out of event room must not be the way allocations are avoided, so no event may have
    // been dropped.
    EXPECT_EQ(g.master->eventOverflows(), overflowsBefore);
    EXPECT_EQ(midi->received, kBlocks);
    // Counting frames from zero, block 3 sends the value 3 at frame 903, so the smoothed signal
    // must be above zero by frame 1000.
    EXPECT_GT(smoothed->samples[1000], 0.0f);
    int reports = 0;
    for (const auto& e : levels->events)
        reports += e.type == kEventPinValue && e.pin == RecorderUnit::kFloatIn;
    EXPECT_GT(reports, 2); // the meter kept reporting
    EXPECT_GT(g.shell.drain().size(), 10u);
}

TEST(NoAllocation, TypedValuesReachInputsFedByTheDefaultSetterWithoutTheHeap) {
    TestGraph g(48000.0f, 64);
    // Unconnected inputs of each kind: the container's default setter feeds them.
    ug_base* unit = g.unit({{DR_IN, DT_FLOAT}, {DR_IN, DT_INT}, {DR_IN, DT_TEXT}, {DR_IN, DT_TEXT8},
                            {DR_IN, DT_AUDIO}, {DR_IN, DT_AUDIO}, {DR_IN, DT_BLOB}});
    g.finish();
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    // One block runs and its messages are drained before counting, which keeps start-up work out
    // of the measurements.
    g.master->processBlock(64, ins, outs, 2, 2);
    g.shell.drain();
    // Builds the message body: plug index, number of UTF-16 units, then the units themselves. For
    // "2.5" that is 4 + 4 + 6 = 14 bytes.
    auto setd = [](int32_t plug, const std::u16string& text) {
        std::vector<uint8_t> payload(8 + 2 * text.size());
        const auto count = static_cast<int32_t>(text.size());
        std::memcpy(payload.data(), &plug, 4);
        std::memcpy(payload.data() + 4, &count, 4);
        std::memcpy(payload.data() + 8, text.data(), 2 * text.size());
        return payload;
    };
    const struct {
        int32_t plug;
        std::u16string text;
    } cases[] = {
        {0, u"0.333333333333333314829616256247"}, // longer than a short-string buffer
        {1, u"-1234567"},
        {2, u"a typed text of some length, beyond any short-string buffer"},
        {3, u"eight-bit text of some length, \u00e9t\u00e9 included"},
        {4, u"2.5"},
        {5, u"-7.5"},
        {4, u"3"},
        {6, u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v"}, // bytes 0 to 47
    };
    // The vectors allocate, so all payloads are ready before the first count begins.
    std::vector<std::vector<uint8_t>> payloads;
    for (const auto& c : cases)
        payloads.push_back(setd(c.plug, c.text));
    for (size_t i = 0; i < payloads.size(); ++i) {
        int64_t allocations = -1;
        {
            tavrix::test::ScopedAllocationCount count;
            gmpi::hosting::memory_input_stream in(payloads[i].data(), payloads[i].size());
            g.master->dispatchMessage(unit->handle, gmpi::hosting::makeMessageId("setd"), in);
            // The block is counted together with the message, so neither taking the text in nor
            // delivering the value may allocate.
            g.master->processBlock(64, ins, outs, 2, 2);
            allocations = count.count();
        }
        EXPECT_EQ(allocations, 0) << "plug " << cases[i].plug;
    }
    // An unconnected input is fed by the default setter, so its first connection is the plug that
    // holds the value. front() relies on that connection being there.
    auto driver = [&](int plug) { return unit->plugs[static_cast<size_t>(plug)]->connections.front(); };
    EXPECT_NEAR(*driver(0)->valueAs<float>(), 1.0f / 3.0f, 1e-7f);
    EXPECT_EQ(*driver(1)->valueAs<int32_t>(), -1234567);
    EXPECT_EQ(*driver(2)->valueAs<std::u16string>(), cases[2].text);
    EXPECT_EQ(*driver(3)->valueAs<std::string>(), "eight-bit text of some length, \xc3\xa9t\xc3\xa9 included");
    // Each audio constant has a block of its own now: one value does not change the other.
    EXPECT_FLOAT_EQ(driver(4)->getSampleBlock()[10], 0.3f);
    // Audio inputs hold a tenth of the typed number: -7.5 becomes -0.75, and the later 3 replaces
    // 2.5 on plug 4 and becomes 0.3.
    EXPECT_FLOAT_EQ(driver(5)->getSampleBlock()[10], -0.75f);
    EXPECT_NE(driver(4)->getSampleBlock(), driver(5)->getSampleBlock());
    const MpBlob* blob = driver(6)->valueAs<MpBlob>();
    ASSERT_EQ(blob->size(), 48);
    EXPECT_EQ(blob->data()[0], 0);
    EXPECT_EQ(blob->data()[47], 47);
}
