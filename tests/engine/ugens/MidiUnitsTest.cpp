// The MIDI unit generators: Trigger to MIDI's notes, velocities and sample-accurate edges
// (no logarithm of a frequency at or below zero, nothing non-finite into an integer),
// Controllers' outputs (the channel filter for MIDI 1.0 only), the MIDI Filter's routing,
// the KeyBoard's bounded panel messages and fixed list, and a table of malformed MIDI that
// every MIDI input takes without reading past a message.
#include "engine/ugens/ug_midi_units.h"
#include "sdk/MessageIds.h"
#include "sdk/QueStreams.h"
#include "tests/engine/ugens/UgenTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace enginetest;
using ugentest::UnitBench;

namespace {
using Bytes = std::vector<uint8_t>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A MIDI output the test writes into, and a MIDI input that records what arrives.
class MidiPort : public ug_base {
public:
    // The values index plugs[], so they must keep the order in which listPins declares the pins:
    // MIDI In is plug 0, MIDI Out is plug 1.
    enum Pin { kIn, kOut };
    struct Received {
        int64_t time;
        Bytes bytes;
    };
    // The reserve is also the recording limit: handleEvent appends only while size is below
    // capacity, so the list itself never reallocates, and messages after the last reserved place
    // are counted but not stored.
    MidiPort() { received.reserve(256); }
    ug_base* clone(CloneMap&) override { return new MidiPort(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"", u"", 0, u"", nullptr);
        listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
    }
    // The port produces nothing by itself. Its process routine only lets it fall asleep, and
    // incoming messages reach it through handleEvent.
    int open() override {
        ug_base::open();
        setSubProcess(&ug_base::sleepIfIdle);
        return 0;
    }
    // MIDI events are counted and, if wanted, copied here; every event, MIDI or not, then still
    // goes to the base class, which handles the other event types.
    void handleEvent(DspEvent* e) override {
        if (e->eventType == kEventMidi) {
            ++count;
            if (recordBytes && received.size() < received.capacity())
                received.push_back({e->timeStamp, Bytes(e->data(), e->data() + e->payloadSize)});
        }
        ug_base::handleEvent(e);
    }
    // Sends the bytes unchecked, stamped with a time on the graph's sample clock, so a test can
    // place a message on an exact sample.
    void send(int64_t time, const Bytes& bytes) {
        plugs[kOut]->transmitRaw(time, static_cast<int32_t>(bytes.size()), bytes.data());
    }
    std::vector<Received> received;
    int64_t count = 0;
    bool recordBytes = true; // off: counts only (recording allocates)
};

// T must have the size the data type expects, since its bytes and sizeof(T) are handed over as
// they are. Enum pins take int32_t here, which is why the callers name the type explicitly.
template <typename T> void sendValue(ug_base* unit, int plug, int dataType, int64_t time, T value) {
    unit->queuePinEvent(time, plug, dataType, &value, sizeof(T));
}

MidiPort* addPort(TestGraph& g) {
    return g.add<MidiPort>();
}

// Builds an 8-byte MIDI 2.0 channel voice message: type 4 and group 0, status and channel nibbles,
// note, a zero attribute type, the velocity high byte first, and zero attribute data. For example,
// note2(9, 60, 0xFF00) gives 40 90 3C 00 FF 00 00 00.
Bytes note2(uint8_t status, uint8_t note, uint16_t velocity, uint8_t channel = 0) {
    return {0x40, static_cast<uint8_t>(status << 4 | channel), note, 0, static_cast<uint8_t>(velocity >> 8),
            static_cast<uint8_t>(velocity & 0xFF), 0, 0};
}
} // namespace

// ---- Trigger to MIDI -----------------------------------------------------------------------

TEST(TriggerToMidi, NotesAndVelocitiesFromVoltagesStayInRange) {
    // A sample of 0.1 is 1 V, so on scale 0 a semitone is 1/120. An offset of 1/300 is 0.4
    // semitone and stays at 69, while 1/240 is half a semitone and goes up to 70. A sample of 0.0
    // lies five octaves below 69, at 9, and 1.0 would be 129 and is held to 127.
    const struct {
        float pitch;
        int scale;
        int note;
    } notes[] = {
        {0.5f, 0, 69},
        {0.5f + 1.0f / 300.0f, 0, 69}, // 5 V + 1/30 V
        {0.5f + 1.0f / 240.0f, 0, 70}, // 5 V + 1/24 V
        {0.0f, 0, 9},
        {-1.0f, 0, 0},
        {1.0f, 0, 127},
        {kInf, 0, 127},
        {-kInf, 0, 0},
        {kNaN, 0, 0},
        {0.044f, 1, 69}, // 0.44 V: 1 V per kHz gives 440 Hz
        {0.0f, 1, 0},    // 0 Hz: no logarithm
        {-0.5f, 1, 0},
        {kNaN, 1, 0},
        {kInf, 1, 127},
    };
    for (const auto& n : notes)
        EXPECT_EQ(ug_cv_midi::noteForPitch(n.pitch, n.scale), n.note) << n.pitch << " scale " << n.scale;
    // The lowest velocity is not 0 but 0x0204, or 516, which is 1/127 of 65535. Zero, negative
    // values and NaN all end there. A sample of 0.5 gives 32767 from 32767.5, so the fraction is
    // cut off, not rounded up.
    const struct {
        float velocity;
        uint16_t word;
    } velocities[] = {{0.0f, 0x0204}, {1.2f, 0xFFFF}, {1.0f, 0xFFFF}, {0.5f, 32767},
                      {-3.0f, 0x0204}, {kNaN, 0x0204}, {kInf, 0xFFFF}, {-kInf, 0x0204}};
    for (const auto& v : velocities)
        EXPECT_EQ(ug_cv_midi::velocityForSample(v.velocity), v.word) << v.velocity;
}

// Gate and pitch change on the same sample in the middle of a block, which shows that the note is
// taken from the pitch at the edge itself and not from the start of the block.
TEST(TriggerToMidi, AStreamingGateSendsSampleAccurateNotesOnItsChannel) {
    UnitBench b(u"Trigger to MIDI");
    b.drive(ug_cv_midi::kGate).stream(0, [](int64_t t) { return t >= 74 && t < 300 ? 0.5f : 0.0f; });
    // Before the edge 0.1 would give note 21; from sample 74 on, one semitone above 5 V gives 70.
    // A pitch read even one sample early would therefore show in the note number.
    b.drive(ug_cv_midi::kPitch).stream(0, [](int64_t t) { return t < 74 ? 0.1f : 0.5f + 1.0f / 120.0f; });
    b.drive(ug_cv_midi::kVelocity).hold(0, 1.2f);
    MidiPort* port = addPort(b.g);
    b.g.connect(b.unit->plugs[ug_cv_midi::kMidiOut], port->plugs[MidiPort::kIn]);
    b.start();
    // The channel value counts from 0: 3 becomes the low nibble of the status byte, so the note on
    // is 0x93 and the note off 0x83.
    sendValue<int32_t>(b.unit, ug_cv_midi::kChannel, DT_ENUM, 1, 3); // after the defaults
    b.run(512);
    ASSERT_EQ(port->received.size(), 2u);
    EXPECT_EQ(port->received[0].time, 74); // sample 10 of the second block
    EXPECT_EQ(port->received[0].bytes, (Bytes{0x40, 0x93, 70, 0, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(port->received[1].time, 300);
    // The note off carries the fixed mid velocity 0x7FFF although the velocity input still holds
    // 1.2, so the release velocity does not follow that input.
    EXPECT_EQ(port->received[1].bytes, (Bytes{0x40, 0x83, 70, 0, 0x7F, 0xFF, 0, 0}));

    // A static gate: the note on at the value change, velocity 0 at its lowest; "All" is 0.
    UnitBench s(u"Trigger to MIDI");
    // With held inputs there is no streaming signal to scan, so both edges must come from the
    // value changes at samples 100 and 200.
    s.drive(ug_cv_midi::kGate).hold(0, 0.0f).hold(100, 0.8f).hold(200, kNaN);
    s.drive(ug_cv_midi::kVelocity).hold(0, 0.0f);
    MidiPort* out = addPort(s.g);
    s.g.connect(s.unit->plugs[ug_cv_midi::kMidiOut], out->plugs[MidiPort::kIn]);
    s.start();
    sendValue<int32_t>(s.unit, ug_cv_midi::kChannel, DT_ENUM, 1, -1);
    s.run(512);
    ASSERT_EQ(out->received.size(), 2u);
    EXPECT_EQ(out->received[0].time, 100);
    EXPECT_EQ(out->received[0].bytes, (Bytes{0x40, 0x90, 69, 0, 0x02, 0x04, 0, 0})); // the pitch default 5 V
    EXPECT_EQ(out->received[1].time, 200); // NaN is not above 0: the gate falls
    EXPECT_EQ(out->received[1].bytes[1], 0x80);
    // With each input static and the note finished, nothing is left to compute, so the unit must
    // have gone to sleep.
    EXPECT_TRUE(s.unit->sleeping);
}

// ---- Controllers ---------------------------------------------------------------------------

namespace {
// Feeds the Controllers unit from a MidiPort and records its six outputs. The recorders are
// attached in plug order starting at the aftertouch output, so the index given to at() is the
// plug's offset from kAftertouch.
struct ControllersRig {
    ControllersRig() : b(u"Controllers") {
        port = addPort(b.g);
        b.g.connect(port->plugs[MidiPort::kOut], b.unit->plugs[ug_midi_controllers::kMidiIn]);
        for (int k = 0; k < 6; ++k)
            outs.push_back(&b.record(ug_midi_controllers::kAftertouch + k));
    }
    float at(int output, int64_t t) const { return ugentest::sampleAt(*outs[static_cast<size_t>(output)], t); }
    UnitBench b;
    MidiPort* port = nullptr;
    std::vector<RecorderUnit*> outs; // aftertouch, bender, controllers 1..4
};
} // namespace

// A glide of 1/60 s is 800 samples at 48 kHz. Values sent at sample 100 are therefore still moving
// at 500 and settled by 1000, and those sent at 2000 are settled well before 3500.
TEST(Controllers, ControllersBendAndPressureBecomeVoltagesAfterAGlide) {
    ControllersRig r;
    r.b.start();
    // Types: 7, 7, 74, none.
    sendValue<int32_t>(r.b.unit, 2, DT_ENUM, 1, 7);
    // Input plugs 2 to 5 choose the controller number for the outputs read as at(2) to at(5). Two
    // of them share number 7 so that one message must move both.
    sendValue<int32_t>(r.b.unit, 3, DT_ENUM, 1, 7);
    sendValue<int32_t>(r.b.unit, 4, DT_ENUM, 1, 74);
    sendValue<int32_t>(r.b.unit, 5, DT_ENUM, 1, -1);
    r.port->send(100, {0xB0, 7, 127});     // both volume outputs
    // The low seven bits come first: 0x00, 0x40 is 0x40 << 7 = 8192, the middle of the 14-bit
    // range, which must give 0 V.
    r.port->send(100, {0xE0, 0x00, 0x40}); // bend centre
    r.port->send(100, {0xD0, 127});
    r.port->send(2000, {0xB0, 74, 0});
    // 0x7F, 0x7F is 16383, the largest bend, and must reach full scale exactly although the range
    // above the centre is one step shorter than the one below it.
    r.port->send(2000, {0xE0, 0x7F, 0x7F}); // top
    r.b.run(4000);
    EXPECT_EQ(r.at(2, 99), 0.0f);
    EXPECT_GT(r.at(2, 500), 0.0f); // gliding over 1/60 s
    EXPECT_LT(r.at(2, 500), 1.0f);
    EXPECT_NEAR(r.at(2, 1000), 1.0f, 1e-6f);
    // Both outputs follow the same controller with the same glide, so they must be equal to the
    // bit, not just close.
    EXPECT_EQ(r.at(2, 1500), r.at(3, 1500));
    EXPECT_NEAR(r.at(1, 1500), 0.0f, 1e-6f); // bend centre
    EXPECT_NEAR(r.at(0, 1500), 1.0f, 1e-6f);
    EXPECT_EQ(r.at(4, 1500), 0.0f); // controller 74 sent 0
    EXPECT_EQ(r.at(5, 1500), 0.0f);
    EXPECT_NEAR(r.at(1, 3500), 1.0f, 1e-6f);
    // The last glide ended around sample 2800; the extra run gives the unit time to find that
    // nothing moves any more.
    r.b.run(2000);
    EXPECT_TRUE(r.b.unit->sleeping);
}

TEST(Controllers, TheChannelFilterAppliesToMidi1Only) {
    ControllersRig r;
    r.b.start();
    sendValue<int32_t>(r.b.unit, ug_midi_controllers::kChannel, DT_ENUM, 1, 2); // channel 3
    sendValue<int32_t>(r.b.unit, 2, DT_ENUM, 1, 1);
    r.port->send(100, {0xB0, 1, 127});                            // channel 1: ignored
    r.port->send(100, {0xB2, 1, 64});                             // channel 3: taken
    r.port->send(2000, {0x40, 0xB5, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}); // MIDI 2.0 channel 6: taken
    r.b.run(4000);
    // The tolerance is tight enough to tell 64/127 = 0.5039 from 0.5, so the 7-bit value has to be
    // scaled linearly, without moving 64 to the exact middle.
    EXPECT_NEAR(r.at(2, 1500), 64.0f / 127.0f, 1e-3f);
    EXPECT_NEAR(r.at(2, 3500), 1.0f, 1e-6f);
}

// ---- MIDI Filter ---------------------------------------------------------------------------

TEST(MidiFilter, RoutesByChannelNoteVelocityAndProgramChange) {
    // The settings below are notes 36 to 96, velocities from 64 and program change off. The
    // velocity window is for note ons: the note off with velocity 63 passes, while the note range
    // applies to note offs too.
    const struct {
        const char* name;
        Bytes in;
        bool passes;
    } cases[] = {
        {"note on velocity 63 below a window from 64", {0x90, 60, 63}, false},
        {"note on velocity 64", {0x90, 60, 64}, true},
        {"its note off", {0x80, 60, 63}, true},
        {"note below the note range", {0x90, 20, 100}, false},
        {"note off above it", {0x80, 100, 0}, false},
        {"channel 1 below the channel range", {0x90, 60, 100}, true},
        {"channel 9 above it", {0x98, 60, 100}, false},
        {"poly pressure with program change off", {0xA0, 60, 1}, false},
        {"program change off", {0xC0, 5}, false},
        {"control change", {0xB0, 7, 1}, true},
        {"pitch bend", {0xE0, 0, 64}, true},
        {"sysex", {0xF0, 0x7E, 0x01, 0xF7}, false},
        {"MIDI 2.0 note on velocity 0xFF00", note2(9, 60, 0xFF00), true},
        {"MIDI 2.0 note on velocity 0x7F00 (63.5 rounds to 63)", note2(9, 60, 0x7F00), false},
        {"MIDI 2.0 note on velocity 0x0100 (v 0.5 rounds to 1)", note2(9, 60, 0x0100), false},
        {"MIDI 2.0 utility packet", {0x00, 0x10, 0, 0}, false},
    };
    UnitBench b(u"MIDI Filter");
    MidiPort* in = addPort(b.g);
    MidiPort* out = addPort(b.g);
    // The filter has two outputs, and a message it does not pass is sent to the second one.
    // Recording both shows that each case goes to exactly one side.
    MidiPort* excluded = addPort(b.g);
    b.g.connect(in->plugs[MidiPort::kOut], b.unit->plugs[ug_midi_filter::kMidiIn]);
    b.g.connect(b.unit->plugs[ug_midi_filter::kMidiOut], out->plugs[MidiPort::kIn]);
    b.g.connect(b.unit->plugs[ug_midi_filter::kMidiExcluded], excluded->plugs[MidiPort::kIn]);
    b.start();
    // This limit counts channels from 1: with 8 set, status 0x98, which is channel 9, is expected
    // on the excluded side.
    sendValue<int32_t>(b.unit, ug_midi_filter::kChannelHi, DT_ENUM, 1, 8);
    sendValue<int32_t>(b.unit, ug_midi_filter::kNoteLo, DT_ENUM, 1, 36);
    sendValue<int32_t>(b.unit, ug_midi_filter::kNoteHi, DT_ENUM, 1, 96);
    sendValue<int32_t>(b.unit, ug_midi_filter::kVelocityLo, DT_ENUM, 1, 64);
    sendValue<int32_t>(b.unit, ug_midi_filter::kProgramChange, DT_ENUM, 1, 0);
    // Each case gets a time stamp of its own, starting at 10, so whatever leaves the filter can be
    // matched to its input by time alone. This relies on the filter keeping the time of the
    // message it forwards.
    int64_t t = 10;
    for (const auto& c : cases)
        in->send(t++, c.in);
    b.run(256);
    t = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MidiPort* to = c.passes ? out : excluded;
        const MidiPort* other = c.passes ? excluded : out;
        auto at = [t](const MidiPort* p) {
            return std::count_if(p->received.begin(), p->received.end(),
                                 [t](const MidiPort::Received& r) { return r.time == t; });
        };
        // At least one, not exactly one, because a single input message may leave as several
        // packets.
        EXPECT_GE(at(to), 1);
        EXPECT_EQ(at(other), 0);
        for (const auto& r : to->received)
            if (r.time == t) {
                // Four bytes, one 32-bit word, is the smallest MIDI 2.0 packet; the check also
                // guards the read of the first byte below.
                ASSERT_GE(r.bytes.size(), 4u);
                // The high nibble is the packet's message type. A MIDI 1.0 status byte has 8 or
                // more there, so a message forwarded without conversion fails here.
                EXPECT_LE(r.bytes[0] >> 4, 5); // always MIDI 2.0
            }
        ++t;
    }
}

// ---- KeyBoard ------------------------------------------------------------------------------

namespace {
// Lays out a panel message: four unused bytes, a 32-bit length at offset 4 in native byte order,
// then the MIDI bytes from offset 8. The length is written as given and not compared with
// midi.size(), so a test can make the two disagree.
Bytes keyboardMessage(int32_t length, const Bytes& midi) {
    // Reserved up front: GCC 12 misreads the growth of an 8-byte vector as an overrun.
    Bytes m;
    m.reserve(8 + midi.size());
    m.resize(8);
    const int32_t unused = 0;
    std::memcpy(m.data(), &unused, 4);
    std::memcpy(m.data() + 4, &length, 4);
    m.insert(m.end(), midi.begin(), midi.end());
    return m;
}
// Calls the unit directly instead of going through the event queue. The size passed is the true
// number of bytes, whatever length the message claims inside.
void sendToKeyboard(ug_base* keyboard, const Bytes& message) {
    gmpi::hosting::memory_input_stream stream(message);
    keyboard->receiveMessage(moduleMessageId, stream, static_cast<int32_t>(message.size()));
}
} // namespace

TEST(KeyBoard, PanelMessagesAreCheckedQueuedInAFixedListAndSentOnItsChannel) {
    UnitBench b(u"KeyBoard");
    MidiPort* out = addPort(b.g);
    b.g.connect(b.unit->plugs[1], out->plugs[MidiPort::kIn]);
    b.start();
    sendValue<int32_t>(b.unit, 0, DT_ENUM, 1, 5); // channel 6
    b.run(128);
    // The cast gives access to the pending and dropped counters, which the base class pointer does
    // not offer, and proves that the id creates the expected class.
    auto* keyboard = dynamic_cast<ug_midi_keyboard*>(b.unit);
    ASSERT_NE(keyboard, nullptr);
    // A valid message is always sent as three bytes. Its channel nibble is replaced, so 0x93
    // becomes 0x95 with channel value 5, while 0xF8 has no channel and stays. The last case holds
    // three bytes, too few even for the first header field.
    const struct {
        const char* name;
        Bytes message;
        Bytes sent; // empty: nothing
    } cases[] = {
        {"a note on takes the channel", keyboardMessage(3, {0x93, 60, 100}), {0x95, 60, 100}},
        {"a longer payload: its first three bytes", keyboardMessage(5, {0x80, 60, 0, 1, 2}), {0x85, 60, 0}},
        {"a system message keeps its status", keyboardMessage(3, {0xF8, 0, 0}), {0xF8, 0, 0}},
        {"a length beyond the bytes present", keyboardMessage(1000, {0x90, 60, 100}), {}},
        {"a negative length", keyboardMessage(-3, {0x90, 60, 100}), {}},
        {"a length below three", keyboardMessage(2, {0x90, 60}), {}},
        {"no length at all", Bytes{0, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // clear() keeps the reserved capacity, which the port needs, since it records only while
        // there is room.
        out->received.clear();
        sendToKeyboard(b.unit, c.message);
        b.run(128);
        if (c.sent.empty()) {
            EXPECT_TRUE(out->received.empty());
        } else {
            ASSERT_EQ(out->received.size(), 1u);
            EXPECT_EQ(out->received[0].bytes, c.sent);
        }
        // The unit must be asleep again after every case, so the next valid message also proves
        // that receiveMessage wakes it.
        EXPECT_TRUE(b.unit->sleeping);
    }
    // A full list drops what does not fit; nothing is allocated for the messages.
    out->received.clear();
    // The messages are built before counting starts, so that their own vectors do not appear in
    // the allocation count.
    std::vector<Bytes> messages;
    // Ten more than the list holds. The mask keeps the note number a valid data byte, 0 to 127,
    // when i goes beyond that.
    for (int i = 0; i < ug_midi_keyboard::kListCapacity + 10; ++i)
        messages.push_back(keyboardMessage(3, {0x90, static_cast<uint8_t>(i & 0x7F), 1}));
    int64_t allocations = 0;
    {
        // Only the queueing is counted. The run that empties the list comes after this scope,
        // because the recording port allocates a copy of each message.
        tavrix::test::ScopedAllocationCount count;
        for (const Bytes& m : messages)
            sendToKeyboard(b.unit, m);
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(keyboard->pendingCount(), ug_midi_keyboard::kListCapacity);
    EXPECT_EQ(keyboard->droppedCount(), 10);
    b.run(128);
    // This holds only while the list capacity does not exceed the number of messages MidiPort
    // reserves room for; a longer list needs a larger reserve there.
    EXPECT_EQ(out->received.size(), static_cast<size_t>(ug_midi_keyboard::kListCapacity));
    EXPECT_EQ(keyboard->pendingCount(), 0);
}

// ---- Malformed MIDI ------------------------------------------------------------------------

TEST(MidiUnits, MalformedMidiIsDroppedWithoutReadingPastItsEnd) {
    // Each message is copied into a buffer of exactly its size, so a read past its end is
    // caught by the address sanitizer; well-formed messages afterwards still arrive.
    const std::vector<Bytes> malformed = {
        {},
        {0x90},
        {0x90, 60},
        {0xB0},
        {0xB0, 7},
        {0xE0, 0x7F},
        {0xD0},
        {0xC0},
        {0x40},
        {0x40, 0x90, 60},
        {0x40, 0x90, 60, 0},
        {0x40, 0x90, 60, 0, 0x80, 0, 0},             // type 4, seven bytes
        {0x40, 0xB0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}, // nine
        {0x40, 0xE0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0},  // twelve
        {0x50, 0, 0, 0, 0, 0, 0, 0},                   // type 5 needs sixteen
        {0x30, 0x01, 0x7E},
        {0xF0},
        {0xF0, 0x7E, 0x7F},
        {0x90, 0x80, 0x80},
    };
    // Both units have their MIDI input at plug 0. Only the filter has a MIDI output, so the second
    // port is connected just for that one.
    for (const char16_t* id : {u"Controllers", u"MIDI Filter"}) {
        const bool filter = std::u16string(id) == u"MIDI Filter";
        UnitBench b(id);
        MidiPort* in = addPort(b.g);
        MidiPort* out = addPort(b.g);
        b.g.connect(in->plugs[MidiPort::kOut], b.unit->plugs[0]);
        if (filter)
            b.g.connect(b.unit->plugs[ug_midi_filter::kMidiOut], out->plugs[MidiPort::kIn]);
        b.start();
        if (!filter)
            sendValue<int32_t>(b.unit, ug_midi_controllers::kChannel, DT_ENUM, 1, 0); // reads status bytes
        // Lets the pin values queued for sample 1 take effect before the malformed messages are
        // handed in directly, outside the queue.
        b.run(64);
        for (const Bytes& m : malformed) {
            // For the empty message this is an array of zero bytes: a valid pointer from which not
            // even one byte may be read.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[m.size()]);
            std::copy(m.begin(), m.end(), exact.get());
            DspEvent e;
            e.timeStamp = b.g.master->getSampleClock();
            e.eventType = kEventMidi;
            e.heapPayload = exact.get();
            e.payloadSize = static_cast<int32_t>(m.size());
            b.unit->handleEvent(&e);
            // The buffer belongs to exact, so the event gives up its pointer to it before both go
            // out of scope.
            e.heapPayload = nullptr;
        }
        in->send(b.g.master->getSampleClock() + 10, {0x90, 60, 100});
        b.run(2000);
        if (filter) {
            // Stops the test here if nothing arrived, since back() on an empty vector is
            // undefined.
            ASSERT_FALSE(out->received.empty());
            // The velocity is converted from 7 to 16 bits: 100 * 65535 / 127 = 51602.4, which
            // becomes 51602.
            EXPECT_EQ(out->received.back().bytes, note2(9, 60, 51602));
        }
    }
}

// Trigger, keyboard and a test port all feed the MIDI Filter. What it passes goes on to
// Controllers, whose bend output is recorded, and the rest goes to a port that only counts.
TEST(MidiUnits, AChainOfThemNeverAllocatesWhileMidiFlows) {
    TestGraph g(48000.0f, 64);
    ug_base* trigger = g.addById(u"Trigger to MIDI");
    ug_base* filter = g.addById(u"MIDI Filter");
    ug_base* controllers = g.addById(u"Controllers");
    ug_base* keyboard = g.addById(u"KeyBoard");
    auto* gate = g.add<ugentest::SignalSource>();
    // The gate changes every 300 samples, so it is high from 300 to 599, for example. This is no
    // multiple of the 64-sample block, so the edges fall at changing places within it.
    gate->stream(0, [](int64_t t) { return (t / 300) % 2 ? 0.5f : 0.0f; });
    MidiPort* in = addPort(g);
    auto* sink = g.add<RecorderUnit>();
    MidiPort* excluded = addPort(g);
    excluded->recordBytes = false;
    g.connect(gate->plugs[0], trigger->plugs[ug_cv_midi::kGate]);
    g.connect(trigger->plugs[ug_cv_midi::kMidiOut], filter->plugs[ug_midi_filter::kMidiIn]);
    g.connect(in->plugs[MidiPort::kOut], filter->plugs[ug_midi_filter::kMidiIn]);
    g.connect(keyboard->plugs[1], filter->plugs[ug_midi_filter::kMidiIn]);
    g.connect(filter->plugs[ug_midi_filter::kMidiOut], controllers->plugs[ug_midi_controllers::kMidiIn]);
    g.connect(filter->plugs[ug_midi_filter::kMidiExcluded], excluded->plugs[MidiPort::kIn]);
    g.connect(controllers->plugs[ug_midi_controllers::kBender], sink->plugs[RecorderUnit::kAudioIn]);
    g.finish();
    std::vector<float> left(128), right(128);
    float* outs[2] = {left.data(), right.data()};
    // The input pointers refer to the same two buffers as the outputs, so no further buffers are
    // needed.
    const float* ins[2] = {left.data(), right.data()};
    // Works in steps of 128 frames and so rounds up: 256 frames are two calls, and 1 to 128 would
    // be one.
    auto run = [&](int frames) {
        for (int done = 0; done < frames; done += 128)
            g.master->processBlock(128, ins, outs, 2, 2);
    };
    // Start-up work, such as the first events and default values, happens here and stays outside
    // the counted part.
    run(1024);
    // 0x60 << 7 is 12288, which is 4096 above the centre of 8192, half of the upward range. The
    // bend output therefore settles at 0.5.
    const Bytes bend = {0xE0, 0x00, 0x60};
    const Bytes sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const Bytes panel = keyboardMessage(3, {0xB0, 1, 64});
    int64_t allocations = 0;
    {
        tavrix::test::ScopedAllocationCount count;
        // 100 steps of 256 frames add 25600 samples to the 1024 already run. The recorder must
        // take all of them without growing, or its allocation would be counted too.
        for (int step = 0; step < 100; ++step) {
            const int64_t now = g.master->getSampleClock();
            in->send(now + 3, bend);
            in->send(now + 5, sysex);
            sendToKeyboard(keyboard, panel);
            run(256);
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    // One sysex message is sent per step and belongs on the excluded output, so about 100 are
    // expected; the limit leaves a wide margin.
    EXPECT_GT(excluded->count, 50);
    // Sample 13823 is the last one of the fiftieth step, long after the glide that the first bend
    // started near sample 1027.
    EXPECT_NEAR(sink->samples[1023 + 256 * 50], 0.5f, 1e-3f);
}
