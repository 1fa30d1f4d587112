/*
 * Checks the engine's helper units: summing, float-to-audio conversion, output smoothing, level
 * metering, MIDI channel filtering and constant sources. The graph tests add units, connect them,
 * set defaults, call finish() and then run a number of samples, after which the samples, values
 * and events kept by a RecorderUnit are compared. Units that the graph inserts by itself are
 * reached through the sink's connections. The smoother and MIDI tests do without a graph run and
 * call render() or handleEvent() directly.
 */
#include "engine/ugens/ug_adder2.h"
#include "engine/ugens/ug_default_setter.h"
#include "engine/ugens/ug_midi_device.h"
#include "engine/ugens/ug_output_smoother.h"
#include "engine/ugens/ug_volts_converters.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
constexpr int kIn = RecorderUnit::kAudioIn;
constexpr int kOut = RecorderUnit::kAudioOut;

// A constant audio source: its output's default is filed as a constant buffer, announced
// once at the start.
class ConstUnit : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ConstUnit(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", nullptr);
    }
    // The samples already sit in the constant buffer, so the unit has nothing to compute and goes
    // to sleep. The announcement is posted for the current clock instead of being sent from
    // open(), when other units in the graph may not be open yet.
    int open() override {
        ug_base::open();
        setSubProcess(&ug_base::sleepIfIdle);
        postDeferredCall(sampleClock, &ug_base::sendInitialOutputValuesCall);
        return 0;
    }
};

// The text is in volts and the samples are a tenth of it, so u"1" is heard as 0.1. Call it before
// finish(), as the default is turned into a buffer when the graph starts.
ConstUnit* addConstant(TestGraph& g, const char16_t* volts) {
    auto* unit = g.add<ConstUnit>();
    unit->plugs[0]->setDefault(volts);
    return unit;
}

// Walks the unit's pending events without removing them, so a caller can go through the same list
// again.
int countEvents(const EventProcessor& p, int type) {
    int n = 0;
    for (DspEvent* e = p.firstEvent(); e; e = p.nextEvent(e))
        n += e->eventType == type;
    return n;
}
} // namespace

TEST(FloatAdder2, SumsStaticInputsAndAddsStreamingOnes) {
    TestGraph g(48000.0f, 64);
    auto* sink = g.add<RecorderUnit>();
    for (const char16_t* volts : {u"1", u"2", u"3"})
        g.connect(addConstant(g, volts)->plugs[0], sink->plugs[kIn]);
    // One summing point, extended for the third source.
    UPlug* driver = sink->plugs[kIn]->connections.at(0);
    auto* adder = dynamic_cast<ug_adder2*>(driver->owner);
    ASSERT_NE(adder, nullptr);
    // One output and three inputs: the third source extends the existing adder instead of adding a
    // second one behind it.
    EXPECT_EQ(adder->plugs.size(), 4u);
    g.finish();
    g.run(256, 64);
    EXPECT_FLOAT_EQ(sink->samples[0], 0.6f);
    EXPECT_FLOAT_EQ(sink->samples[255], 0.6f);
    EXPECT_TRUE(adder->sleeping); // constant for one block, then asleep

    // A re-evaluation that changes nothing announces nothing.
    auto stops = [&] {
        int n = 0;
        for (const auto& e : sink->events)
            n += e.type == kEventPinStreamingStop && e.pin == kIn;
        return n;
    };
    const int before = stops();
    // Wakes the sleeping adder with news of an input whose value is unchanged. After 256 samples
    // the event falls at 259, inside the next 128, so sample 300 is taken after the re-evaluation.
    adder->queueEvent(g.master->getSampleClock() + 3, kEventPinStreamingStop, 1, DT_AUDIO);
    g.run(128, 64);
    EXPECT_EQ(stops(), before);
    EXPECT_FLOAT_EQ(sink->samples[300], 0.6f);
}

TEST(FloatAdder2, StreamingInputMakesTheSumStream) {
    TestGraph g(48000.0f, 64);
    auto* sink = g.add<RecorderUnit>();
    auto* stream = g.add<RecorderUnit>();
    stream->source = true; // writes its sample time
    g.connect(addConstant(g, u"1")->plugs[0], sink->plugs[kIn]);
    g.connect(stream->plugs[kOut], sink->plugs[kIn]);
    g.connect(addConstant(g, u"2")->plugs[0], sink->plugs[kIn]);
    g.finish();
    g.run(300, 100);
    // The stream's value is its own sample time, so sample 64 must be 64.3. A sample that was
    // shifted, skipped or repeated at a block edge, such as 63 to 64, would show up as a wrong
    // number.
    for (int t : {0, 1, 63, 64, 299})
        EXPECT_FLOAT_EQ(sink->samples[static_cast<size_t>(t)], 0.3f + static_cast<float>(t)) << t;
    auto* adder = dynamic_cast<ug_adder2*>(sink->plugs[kIn]->connections.at(0)->owner);
    ASSERT_NE(adder, nullptr);
    // The static inputs are kept as one sum, 0.1 + 0.2, apart from the streaming one, so they need
    // not be added again for every sample.
    EXPECT_EQ(adder->streamingCount(), 1);
    EXPECT_FLOAT_EQ(adder->staticSum(), 0.3f);
}

// A float output cannot feed an audio input directly, so the graph puts a converter between them,
// with its input at pin 1 and its output at pin 2. The second connection from the same float
// output must reuse that converter, which is why the source keeps a single connection.
TEST(FloatToVolts, InsertedBetweenFloatAndAudioPinsAndReused) {
    TestGraph g(48000.0f, 64);
    auto* from = g.add<RecorderUnit>();
    auto* a = g.add<RecorderUnit>();
    auto* b = g.add<RecorderUnit>();
    g.connect(from->plugs[RecorderUnit::kFloatOut], a->plugs[kIn]);
    g.connect(from->plugs[RecorderUnit::kFloatOut], b->plugs[kIn]);
    UPlug* converted = a->plugs[kIn]->connections.at(0);
    ASSERT_NE(converted->owner->moduleType, nullptr);
    EXPECT_EQ(converted->owner->moduleType->getId(), u"FloatToVolts");
    EXPECT_EQ(converted->index, 2);
    EXPECT_EQ(b->plugs[kIn]->connections.at(0), converted); // the same converter
    ASSERT_EQ(from->plugs[RecorderUnit::kFloatOut]->connections.size(), 1u);
    EXPECT_EQ(from->plugs[RecorderUnit::kFloatOut]->connections[0]->index, 1);

    // Smooth (30 ms, the default) at 48 kHz ramps over 1500 samples; the value at time 0 jumps.
    g.finish();
    from->floatOut = 5.0f;
    from->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(0);
    g.run(1000, 100);
    EXPECT_FLOAT_EQ(a->samples[0], 0.5f);
    EXPECT_FLOAT_EQ(a->samples[999], 0.5f);
    // The ramp from 0.5 to 1.0 fills samples 1000 to 2499. Its 750th sample, 1749, is halfway at
    // 0.75, and 2498 must still be below the target, so the ramp may not end early.
    from->floatOut = 10.0f;
    from->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(1000);
    g.run(2000, 100);
    EXPECT_GT(a->samples[1000], 0.5f);
    EXPECT_NEAR(a->samples[1749], 0.75f, 1e-3);
    EXPECT_LT(a->samples[2498], 1.0f);
    EXPECT_EQ(a->samples[2499], 1.0f); // the 1500th sample is the target
    EXPECT_EQ(a->samples[2999], 1.0f);
    EXPECT_FLOAT_EQ(b->samples[2999], 1.0f);
}

// A transition of length n reaches its target on its nth sample. Linear over 4 gives 0.25, 0.5,
// 0.75, 1. The cubic values fit 3x² - 2x³: at x = 0.25 that is 0.1875 - 0.03125 = 0.15625. Exact
// comparison is possible because these fractions are exact in a float.
TEST(OutputSmoother, TransitionsEndExactlyOnTheTargetWithOneAnnouncement) {
    const struct {
        const char* name;
        int mode;
        int length;
        std::vector<float> expected;
    } cases[] = {
        {"jump", ug_output_smoother::kJump, 8, {1, 1, 1, 1, 1, 1}},
        {"length below 1 jumps", ug_output_smoother::kLinear, 0, {1, 1, 1, 1, 1, 1}},
        {"linear over 4", ug_output_smoother::kLinear, 4, {0.25f, 0.5f, 0.75f, 1, 1, 1}},
        {"cubic over 4", ug_output_smoother::kCubic, 4, {0.15625f, 0.5f, 0.84375f, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        TestGraph g(48000.0f, 64);
        auto* owner = g.add<RecorderUnit>();
        auto* receiver = g.add<RecorderUnit>();
        g.connect(owner->plugs[kOut], receiver->plugs[kIn]);
        g.master->open();
        std::vector<float> buffer(8, -1.0f);
        UPlug* out = owner->plugs[kOut];
        // The smoother writes through the plug's buffer pointer, so the test lends it a local
        // vector. The fill of -1 matches no expected value and exposes samples that were not
        // written.
        out->storage.buffer = buffer.data();
        ug_output_smoother s;
        s.mode = c.mode;
        s.bind(out, 64);
        s.setTarget(0, 0.0f, 0);
        // Renders one sample at offset 7, the last in the buffer, which leaves offsets 0 to 5
        // untouched for the transition. Its announcement is cleared next, so that the count below
        // covers the transition alone.
        s.render(7, 1); // settles at 0, announced at sample 7
        receiver->clearEvents();
        s.setTarget(100, 1.0f, c.length);
        s.render(0, 6);
        std::vector<float> got(buffer.begin(), buffer.begin() + 6);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(countEvents(*receiver, kEventPinStreamingStop), 1) << c.name;
        // Length 4 finishes at offset 3, its fourth sample; a jump or a length below 2 finishes at
        // offset 0.
        const int finishing = c.mode != ug_output_smoother::kJump && c.length > 1 ? c.length - 1 : 0;
        for (DspEvent* e = receiver->firstEvent(); e; e = receiver->nextEvent(e))
            if (e->eventType == kEventPinStreamingStop) {
                EXPECT_EQ(e->timeStamp, finishing) << c.name; // at the sample that reached the target
            }
    }
}

// Peak level is in dB relative to 10 V, with silence held at -160. Headroom is the distance up to
// 0 dB, so silence gives +160. The DC response reports volts and not the sample value: 5 V gives
// 5, not 0.5.
TEST(VoltsToFloat2, ReportsLevelsByResponse) {
    const struct {
        const char16_t* response;
        const char16_t* volts;
        float expected;
    } cases[] = {
        {u"2", u"0", -160.0f}, // dB Peak of silence
        {u"2", u"10", 0.0f},   // dB Peak of a 10 V level
        {u"3", u"0", 160.0f},  // dB HeadRoom of silence
        {u"4", u"5", 5.0f},    // Volts DC (Fast)
    };
    for (const auto& c : cases) {
        TestGraph g(48000.0f, 64);
        auto* meter = g.addById(u"VoltsToFloat2");
        ASSERT_NE(meter, nullptr);
        EXPECT_FALSE(meter->flags & UGF_AGGREGATION_POINT);
        EXPECT_TRUE(meter->flags & UGF_NO_VOICE_MUTE);
        auto* sink = g.add<RecorderUnit>();
        g.connect(addConstant(g, c.volts)->plugs[0], meter->plugs[0]);
        meter->plugs[1]->setDefault(c.response);
        g.connect(meter->plugs[3], sink->plugs[RecorderUnit::kFloatIn]);
        g.finish();
        // A tenth of a second is 4800 samples at 48 kHz, so 10000 samples leave room for reports
        // after the one at time 0.
        g.run(10000, 500); // first report at 0, the next after 1/10 s
        EXPECT_FLOAT_EQ(sink->floatIn, c.expected);
    }
}

// The channel is the low four bits of the status byte, counted from 0: 0x93 is channel 3, so
// filter 2 stops it, while 0x92 passes. Filter -1 lets every channel through. 0xF8 carries no
// channel, and the 8-byte packet passes filter 2 although its second byte is 0x93.
TEST(MidiDevice, ChannelFilterAppliesToShortMidi1MessagesOnly) {
    struct Listener : ug_midi_device {
        // Copies the bytes, because the event that carries them is freed before the test looks at
        // what was received.
        void onMidiData(int size, const uint8_t* bytes) override {
            received.emplace_back(bytes, bytes + size);
        }
        std::vector<std::vector<uint8_t>> received;
    };
    const struct {
        int16_t channel;
        std::vector<uint8_t> bytes;
        bool passes;
    } cases[] = {
        {-1, {0x93, 60, 100}, true},
        {2, {0x93, 60, 100}, false},
        {2, {0x92, 60, 100}, true},
        {2, {0xF8}, true},                                // system messages pass
        {2, {0x40, 0x93, 60, 0, 0xFF, 0xFF, 0, 0}, true}, // MIDI 2.0 packets are not filtered
        {0, {0xC1, 5}, false},
    };
    for (const auto& c : cases) {
        TestGraph g;
        auto* unit = g.add<Listener>();
        ASSERT_EQ(unit->plugs.size(), 2u);
        EXPECT_EQ(unit->plugs[0]->dataType, DT_ENUM);
        EXPECT_EQ(unit->plugs[1]->dataType, DT_MIDI);
        unit->midiChannel = c.channel;
        DspEventPool* pool = g.master->getEventPool();
        DspEvent* e = pool->allocate();
        e->eventType = kEventMidi;
        e->pinIndex = 1;
        pool->setPayload(e, c.bytes.data(), static_cast<int>(c.bytes.size()));
        unit->handleEvent(e);
        // handleEvent() is called directly here and does not take over the event, so the test
        // returns it itself.
        EventProcessor::freeEvent(e);
        EXPECT_EQ(unit->received.size(), c.passes ? 1u : 0u) << int(c.channel) << " " << int(c.bytes[0]);
    }
    ug_pin_list pins;
    ug_midi_device device;
    device.listPins(pins);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0]->getName(), u"Channel");
    EXPECT_EQ(pins[0]->getDefault(), u"-1");
    EXPECT_EQ(pins[0]->getFlags() & 3u, 3u);
    EXPECT_EQ(pins[0]->getMetadata(), u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    EXPECT_EQ(pins[1]->getName(), u"MIDI In");
}

// An unconnected float input gets its default from the setter unit: the text u"4" arrives as 4.0,
// without the division by 10 seen on audio pins. The value is sent once at the start, after which
// the setter sleeps.
TEST(ConstantSources, DefaultSetterAndIoModAreSleepingConstantSources) {
    TestGraph g(48000.0f, 64);
    auto* sink = g.add<RecorderUnit>();
    sink->plugs[RecorderUnit::kFloatIn]->setDefault(u"4");
    ug_base* setter = g.top->getDefaultSetter();
    ASSERT_NE(setter, nullptr);
    EXPECT_EQ(setter->moduleType->getId(), u"KV Default Setter");
    // The mask picks out the flags under test, so each of them must be set while other flags on
    // the unit do not matter.
    EXPECT_EQ(setter->flags & (UGF_TIED_PLUGS | UGF_AGGREGATION_POINT | UGF_CONSTANT_SOURCE),
              UGF_TIED_PLUGS | UGF_AGGREGATION_POINT | UGF_CONSTANT_SOURCE);
    ug_base* io = g.addById(u"IO Mod");
    ASSERT_NE(io, nullptr);
    EXPECT_TRUE(io->plugs.empty()); // "Spare" is a variable pin
    EXPECT_EQ(io->flags & (UGF_TIED_PLUGS | UGF_AGGREGATION_POINT), UGF_TIED_PLUGS | UGF_AGGREGATION_POINT);
    g.finish();
    g.run(128, 64);
    EXPECT_EQ(sink->floatIn, 4.0f);
    int values = 0;
    for (const auto& e : sink->events)
        values += e.type == kEventPinValue && e.pin == RecorderUnit::kFloatIn;
    EXPECT_EQ(values, 1); // sent once, at the start
    EXPECT_TRUE(setter->sleeping);
}
