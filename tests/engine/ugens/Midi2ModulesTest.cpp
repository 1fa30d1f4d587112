// The MIDI 2.0 converter modules: MIDI2Converter's table from MIDI 2.0 packets to MIDI 1.0
// (and the way back through the shared MIDI 1.0 converter), MPEToMIDI2's slots and
// pitch-bend-range packets through the shared MPE fold, ObjectTest's counter texts through
// its two views, and malformed MIDI into both converters without a read past a message.
#include "engine/ugens/Midi2Modules.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;
using tavrix::test::SdkTestHost;

// Both modules number these three pins alike, which lets the helpers below serve either of them.
constexpr int32_t kMidiIn = 0;
constexpr int32_t kMidiOut = 1;
constexpr int32_t kMode = 2;

// Builds a MIDI 2.0 channel voice packet of 64 bits: message type 4 in group 0, status and channel
// sharing a byte, two index bytes, then the data word with its high byte first. packet(9, 2, 60,
// 0, 0x80000000) gives 40 92 3C 00 80 00 00 00 in hex. The channel must be below 16, or it would
// spill into the status.
Bytes packet(uint8_t status, uint8_t channel, uint8_t b2, uint8_t b3, uint32_t data) {
    return {0x40,
            static_cast<uint8_t>(status << 4 | channel),
            b2,
            b3,
            static_cast<uint8_t>(data >> 24),
            static_cast<uint8_t>(data >> 16),
            static_cast<uint8_t>(data >> 8),
            static_cast<uint8_t>(data)};
}

// Collects what was sent on a pin in the order it was sent. A negative time means any time;
// otherwise only values stamped with exactly that sample are taken, which ties an output to the
// message that caused it.
std::vector<Bytes> sentOn(const SdkTestHost& host, int32_t pin, int64_t at = -1) {
    std::vector<Bytes> out;
    for (const auto& v : host.pinValues())
        if (v.pin == pin && (at < 0 || v.time == at))
            out.push_back(v.bytes);
    return out;
}

// Brings a module into a mode and past its start: whatever it sends while starting or on the mode
// change is cleared, so a test sees only the answers to its own messages. The 64 frames have moved
// the host's clock, which is why tests count their times from host.now().
template <class M> M& makeModule(SdkTestHost& host, int32_t mode) {
    M& module = host.create<M>();
    host.setPin(0, kMode, mode);
    host.run(64);
    host.clearRecords();
    return module;
}
} // namespace

// ---- MIDI2Converter --------------------------------------------------------------------------

TEST(Midi2Converter, Midi2PacketsBecomeMidi1ByTheConversionTable) {
    // Wide values are cut to their top bits: velocity 0x8000 >> 9 is 64, and a bend of 0x80000000
    // >> 18 is 0x2000, sent as the 7-bit halves 0x00 and 0x40. A note on with velocity 0 must
    // become 1, because MIDI 1.0 reads velocity 0 as a note off.
    const struct {
        const char* name;
        // Incoming bytes, including some that aren't a whole 64-bit packet: 7 and 12 bytes must
        // both be dropped although they start like a note on.
        Bytes in;
        // All messages expected, in order. A program change with its bank flag set sends
        // controllers 0 and 32 first, since a MIDI 1.0 receiver applies the bank at the next
        // program change. An empty list means the module stays silent.
        std::vector<Bytes> out;
    } cases[] = {
        {"note on, velocity 0x8000", packet(9, 2, 60, 0, 0x80000000), {{0x92, 60, 64}}},
        {"note on, velocity 0 is 1", packet(9, 0, 60, 0, 0), {{0x90, 60, 1}}},
        {"note off, full velocity", packet(8, 15, 61, 0, 0xFFFF0000), {{0x8F, 61, 127}}},
        {"poly pressure", packet(0xA, 1, 62, 0, 0xFFFFFFFF), {{0xA1, 62, 127}}},
        {"channel pressure", packet(0xD, 3, 0, 0, 0x80000000), {{0xD3, 64}}},
        {"pitch bend centre", packet(0xE, 0, 0, 0, 0x80000000), {{0xE0, 0x00, 0x40}}},
        {"pitch bend top", packet(0xE, 0, 0, 0, 0xFFFFFFFF), {{0xE0, 0x7F, 0x7F}}},
        {"pitch bend bottom", packet(0xE, 0, 0, 0, 0), {{0xE0, 0x00, 0x00}}},
        {"program change with bank", packet(0xC, 4, 0, 1, 0x05000102), {{0xB4, 0, 1}, {0xB4, 32, 2}, {0xC4, 5}}},
        {"program change without bank", packet(0xC, 4, 0, 0, 0x05000102), {{0xC4, 5}}},
        {"control change", packet(0xB, 0, 7, 0, 0xFFFFFFFF), {{0xB0, 7, 127}}},
        {"control change number 128 and up", packet(0xB, 0, 200, 0, 0xFFFFFFFF), {}},
        {"a per-note pitch sends nothing", packet(0, 0, 60, 3, 62u << 25), {}},
        {"assignable controller", packet(3, 0, 1, 2, 0x12345678), {}},
        {"type 4 of seven bytes", {0x40, 0x90, 60, 0, 0x80, 0, 0}, {}},
        {"type 4 of twelve bytes", {0x40, 0x90, 60, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"a 32-bit MIDI 1.0 packet", {0x20, 0x90, 60, 100}, {}},
        {"a utility packet", {0x00, 0x00, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host and module for each case, because the converter remembers note pitches and
        // controller values that would otherwise leak into the next one.
        SdkTestHost host;
        makeModule<MIDI2Converter>(host, MIDI2Converter::kMidi1);
        host.sendMidi(100, kMidiIn, c.in);
        host.run(128);
        EXPECT_EQ(sentOn(host, kMidiOut), c.out);
    }
}

TEST(Midi2Converter, RememberedPitchesNotesAndControllerValues) {
    SdkTestHost host;
    makeModule<MIDI2Converter>(host, MIDI2Converter::kMidi1);
    int64_t t = host.now() + 10;
    // Sends one message per sample and returns its time, which sentOn then uses to find the answer
    // to that message alone.
    auto step = [&](const Bytes& in) {
        host.sendMidi(t, kMidiIn, in);
        return t++;
    };
    // The pitch has 25 fraction bits, so 62 << 25 is note 62 and the added 1 << 24 is half a
    // semitone.
    step(packet(0, 0, 60, 3, (62u << 25) | (1u << 24))); // note 60 plays 62.5: rounds up to 63
    const int64_t on = step(packet(9, 0, 60, 0, 0xFFFF0000));
    // Pressure and note off arrive with note number 60 but must go out as 63, the note that was
    // started; otherwise the receiver would be left with a hanging note.
    const int64_t pressure = step(packet(0xA, 0, 60, 0, 0));
    const int64_t off = step(packet(8, 0, 60, 0, 0));
    // The note off has ended the mapping, so the same pressure message now goes out with its own
    // number, 60.
    const int64_t pressureAfter = step(packet(0xA, 0, 60, 0, 0));
    const int64_t cc = step(packet(0xB, 0, 1, 0, 0x80000000));
    // The 32-bit value has changed, but 0x80000000 and 0x8001FFFF both come down to 64, so sending
    // it would tell a MIDI 1.0 receiver nothing new.
    const int64_t lowBits = step(packet(0xB, 0, 1, 0, 0x8001FFFF)); // same 7-bit value
    // An exact repeat of the 32-bit value is sent again, unlike a change that is lost in the low
    // bits. Comparing just the 7-bit values would drop this one too.
    const int64_t repeat = step(packet(0xB, 0, 1, 0, 0x8001FFFF));  // the same value again
    const int64_t other = step(packet(0xB, 0, 1, 0, 0x00000000));
    host.run(128);
    EXPECT_EQ(sentOn(host, kMidiOut, on), (std::vector<Bytes>{{0x90, 63, 127}}));
    EXPECT_EQ(sentOn(host, kMidiOut, pressure), (std::vector<Bytes>{{0xA0, 63, 0}}));
    EXPECT_EQ(sentOn(host, kMidiOut, off), (std::vector<Bytes>{{0x80, 63, 0}}));
    EXPECT_EQ(sentOn(host, kMidiOut, pressureAfter), (std::vector<Bytes>{{0xA0, 60, 0}}));
    EXPECT_EQ(sentOn(host, kMidiOut, cc), (std::vector<Bytes>{{0xB0, 1, 64}}));
    EXPECT_TRUE(sentOn(host, kMidiOut, lowBits).empty());
    EXPECT_EQ(sentOn(host, kMidiOut, repeat), (std::vector<Bytes>{{0xB0, 1, 64}}));
    EXPECT_EQ(sentOn(host, kMidiOut, other), (std::vector<Bytes>{{0xB0, 1, 0}}));
}

TEST(Midi2Converter, PassesItsOwnFormAndBuildsMidi2FromMidi1) {
    {
        SdkTestHost host;
        makeModule<MIDI2Converter>(host, MIDI2Converter::kMidi1);
        host.sendMidi(10, kMidiIn, {0x90, 60, 100});
        host.sendMidi(11, kMidiIn, {0xF0, 0x7E, 0x7F, 0xF7});
        host.run(64);
        EXPECT_EQ(sentOn(host, kMidiOut), (std::vector<Bytes>{{0x90, 60, 100}, {0xF0, 0x7E, 0x7F, 0xF7}}));
    }
    {
        SdkTestHost host;
        makeModule<MIDI2Converter>(host, MIDI2Converter::kMidi2);
        const int64_t t = host.now();
        // Already in the form this mode sends, so it must come out byte for byte.
        const Bytes midi2 = packet(9, 0, 60, 0, 0x12340000);
        host.sendMidi(t + 10, kMidiIn, midi2);
        // 7-bit values are stretched over the whole range, so 127 becomes 0xFFFF; a plain shift by
        // 9 would stop at 0xFE00. The bend that follows has its centre, 0x2000, land exactly on
        // 0x80000000.
        host.sendMidi(t + 11, kMidiIn, {0x91, 60, 127});
        host.sendMidi(t + 12, kMidiIn, {0xE0, 0x00, 0x40});
        host.run(64);
        EXPECT_EQ(sentOn(host, kMidiOut, t + 10), (std::vector<Bytes>{midi2}));
        EXPECT_EQ(sentOn(host, kMidiOut, t + 11), (std::vector<Bytes>{packet(9, 1, 60, 0, 0xFFFF0000)}));
        EXPECT_EQ(sentOn(host, kMidiOut, t + 12), (std::vector<Bytes>{packet(0xE, 0, 0, 0, 0x80000000)}));
    }
}

// ---- MPEToMIDI2 ------------------------------------------------------------------------------

namespace {
// One packet taken apart for comparison. What `note` and `attribute` hold depends on the status:
// for a note they are its number and attribute type, for a controller they are its bank or note
// and its index.
struct Folded {
    uint8_t status;
    uint8_t channel;
    uint8_t note;
    uint8_t attribute;
    uint32_t data;
};
std::vector<Folded> folded(const std::vector<Bytes>& packets) {
    std::vector<Folded> out;
    for (const Bytes& p : packets) {
        // Uses EXPECT because the function returns a value, which ASSERT doesn't allow. A packet
        // of another size is then skipped so that p[7] isn't read past its end, and the shorter
        // result fails the caller's size check as well.
        EXPECT_EQ(p.size(), 8u);
        if (p.size() != 8)
            continue;
        out.push_back({static_cast<uint8_t>(p[1] >> 4), static_cast<uint8_t>(p[1] & 0x0F), p[2], p[3],
                       static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
                           static_cast<uint32_t>(p[6]) << 8 | p[7]});
    }
    return out;
}
} // namespace

TEST(MpeToMidi2, MemberNotesTakeSlotsOfTheirOwnAndManagerMessagesPass) {
    SdkTestHost host;
    makeModule<MPEToMIDI2>(host, 1);
    const int64_t t = host.now();
    // The bend is 0x60 << 7 = 12288, above the centre of 8192. It has to be remembered until the
    // channel's note starts.
    host.sendMidi(t + 10, kMidiIn, {0xE1, 0x00, 0x60}); // channel 2 bend, before its note
    host.sendMidi(t + 11, kMidiIn, {0x91, 60, 100});    // channel 2, note 60
    host.sendMidi(t + 12, kMidiIn, {0x92, 60, 100});    // channel 3, note 60: another slot
    host.sendMidi(t + 13, kMidiIn, {0x83, 61, 0});      // never started: nothing
    host.sendMidi(t + 14, kMidiIn, {0x90, 40, 90});     // channel 1 (manager): unchanged
    host.sendMidi(t + 15, kMidiIn, {0xB1, 7, 1});       // another controller on a member: dropped
    host.sendMidi(t + 16, kMidiIn, {0x92, 60, 0});      // velocity 0: note off of channel 3's note
    host.run(64);
    EXPECT_TRUE(sentOn(host, kMidiOut, t + 10).empty()); // no note sounds on channel 2 yet
    const auto first = folded(sentOn(host, kMidiOut, t + 11));
    const auto second = folded(sentOn(host, kMidiOut, t + 12));
    // The checks below index up to element 3, so the test must stop here if a packet is missing.
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    // Per-note pitch bend (with channel 2's bend), timbre, pressure, then the note on.
    EXPECT_EQ(first[0].status, 0x6);
    EXPECT_GT(first[0].data, 0x80000000u);
    EXPECT_EQ(first[1].status, 0x0);
    EXPECT_EQ(first[1].attribute, 74);
    EXPECT_EQ(first[2].status, 0xA);
    EXPECT_EQ(first[3].status, 0x9);
    EXPECT_EQ(second[3].status, 0x9);
    // Both notes are key 60 and both leave on channel 0, so the note number is all that separates
    // them. If they shared one, a bend or a note off for one would also hit the other.
    EXPECT_NE(first[3].note, second[3].note);
    EXPECT_EQ(second[0].data, 0x80000000u); // channel 3 has no bend
    for (const Folded& f : {first[3], second[3]}) {
        EXPECT_EQ(f.channel, 0);
        // The velocity is scaled linearly: 100 * 65535 / 127 is 51602 after rounding.
        EXPECT_EQ(f.data >> 16, 51602u); // velocity 100
        if (f.note != 60) {
            // A slot number other than 60 no longer tells the key, so the note on has to carry the
            // pitch itself. With 9 fraction bits, note 60 is 60 * 512 = 30720.
            EXPECT_EQ(f.attribute, 3); // the played note's pitch, 7.9
            EXPECT_EQ(f.data & 0xFFFF, 60u * 512u);
        }
    }
    EXPECT_TRUE(sentOn(host, kMidiOut, t + 13).empty());
    EXPECT_EQ(sentOn(host, kMidiOut, t + 14), (std::vector<Bytes>{{0x90, 40, 90}}));
    EXPECT_TRUE(sentOn(host, kMidiOut, t + 15).empty());
    const auto off = folded(sentOn(host, kMidiOut, t + 16));
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].status, 0x8);
    // The note off must name the slot that channel 3's note was given, so the note on channel 2
    // keeps sounding.
    EXPECT_EQ(off[0].note, second[3].note);
}

TEST(MpeToMidi2, SwitchingTheModeSendsTheBendRangeOfEveryChannel) {
    SdkTestHost host;
    // Created without makeModule, which would clear the packets sent at time 0 that this test is
    // about.
    host.create<MPEToMIDI2>();
    host.setPin(0, kMode, int32_t{1});
    host.setPin(100, kMode, int32_t{0});
    host.run(256);
    const auto on = folded(sentOn(host, kMidiOut, 0));
    const auto off = folded(sentOn(host, kMidiOut, 100));
    ASSERT_EQ(on.size(), 16u);
    ASSERT_EQ(off.size(), 16u);
    for (uint8_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // With the mode on, the manager channel gets 2 semitones and each of the 15 member
        // channels 48; switching it off puts 2 on all sixteen. The range has 25 fraction bits, so
        // 48 is sent as 0x60000000 and 2 as 0x04000000.
        for (const auto& [list, range] : {std::pair{&on, i == 0 ? 2u : 48u}, std::pair{&off, 2u}}) {
            const Folded& f = (*list)[i];
            EXPECT_EQ(f.status, 0x2); // registered controller
            EXPECT_EQ(f.channel, i);
            EXPECT_EQ(f.note, 0);      // bank
            EXPECT_EQ(f.attribute, 0); // pitch bend range
            EXPECT_EQ(f.data, range << 25);
        }
    }
    // With the mode off, member channels pass unchanged.
    host.clearRecords();
    host.sendMidi(300, kMidiIn, {0x93, 60, 100});
    host.run(64);
    EXPECT_EQ(sentOn(host, kMidiOut), (std::vector<Bytes>{{0x93, 60, 100}}));
}

// ---- Malformed MIDI --------------------------------------------------------------------------

TEST(Midi2Modules, MalformedMidiIsDroppedWithoutReadingPastItsEnd) {
    // Messages cut off after each possible byte, packets with a wrong length for their type, a
    // lone system exclusive start, and a note on whose data bytes have the top bit set and so
    // aren't data bytes at all.
    const std::vector<Bytes> malformed = {
        {0x90},
        {0x90, 60},
        {0xE1, 0x7F},
        {0xD1},
        {0xB1, 74},
        {0x40},
        {0x40, 0x90, 60},
        {0x40, 0x90, 60, 0},
        {0x40, 0x90, 60, 0, 0x80, 0, 0},
        {0x40, 0xE0, 0, 0, 0x80, 0, 0, 0, 0},
        {0x50, 0, 0, 0},
        {0xF0},
        {0x91, 0x80, 0x80},
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        SdkTestHost a;
        MIDI2Converter& converter = makeModule<MIDI2Converter>(a, mode);
        SdkTestHost b;
        MPEToMIDI2& mpe = makeModule<MPEToMIDI2>(b, 1);
        for (const Bytes& m : malformed) {
            // Each message gets a heap block of exactly its own size, so a memory checker such as
            // AddressSanitizer reports a read even one byte past the end. The modules are called
            // directly so that they work on this very block and not on a copy made by the host.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[m.size()]);
            std::memcpy(exact.get(), m.data(), m.size());
            converter.onMidiMessage(kMidiIn, exact.get(), static_cast<int32_t>(m.size()));
            mpe.onMidiMessage(kMidiIn, exact.get(), static_cast<int32_t>(m.size()));
        }
        // An empty message may come with a null pointer, so the length has to be looked at before
        // the first byte.
        converter.onMidiMessage(kMidiIn, nullptr, 0);
        mpe.onMidiMessage(kMidiIn, nullptr, 0);
        // What follows converts as usual.
        a.clearRecords();
        a.sendMidi(a.now() + 1, kMidiIn, packet(0xE, 0, 0, 0, 0x80000000));
        a.run(64);
        if (mode == MIDI2Converter::kMidi1) {
            EXPECT_EQ(sentOn(a, kMidiOut), (std::vector<Bytes>{{0xE0, 0x00, 0x40}}));
        }
    }
}

// ---- ObjectTest ------------------------------------------------------------------------------

namespace {
// Copies the text out, because a view can be filled again later. A null object, a failed read or a
// null data pointer all give an empty string, and the length comes from the blob, so the text
// needs no terminator.
std::string textOf(gmpi::ISharedBlob* object) {
    const void* data = nullptr;
    int64_t size = 0;
    if (!object || object->read(&data, &size) != gmpi::MP_OK || !data)
        return {};
    return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Takes the module's sends on any pin id (the object output is pin 99999) and reads each
// object's text as it arrives.
class ObjectHost : public SdkTestHost {
public:
    // Stands in for the host's own pin handling. The value on the pin is the object's address, so
    // the bytes are copied into a pointer. No reference is added, which leaves the view free again
    // once the call returns; the reuse checked below depends on that. The text is read at once
    // because the next send through the same view replaces it.
    int32_t setPin(int32_t, int32_t pinId, int32_t size, const void* data) override {
        if (pinId == 99999 && size == static_cast<int32_t>(sizeof(void*))) {
            gmpi::ISharedBlob* object = nullptr;
            std::memcpy(&object, data, sizeof object);
            sent.push_back(object);
            texts.push_back(textOf(object));
        }
        return 0;
    }
    std::vector<gmpi::ISharedBlob*> sent;
    std::vector<std::string> texts;
};

// Sends a 1 to the trigger pin and processes a single frame. The value and the chain are locals,
// so the events have to be processed before this returns.
void trigger(ObjectHost& host) {
    tavrix::test::SdkEventChain chain;
    const int32_t on = 1;
    chain.pinValueRaw(0, 1, &on, 4);
    host.processEvents(1, chain.head());
}
} // namespace

TEST(ObjectTest, TriggersSendTheCounterAsTextThroughAFreeView) {
    ObjectHost host;
    auto& module = host.create<ObjectTest>();
    // Keeps the pins' initial values from being sent at the start, so only the triggers below move
    // the counter and the first text is "1234".
    host.setSendInitialValues(false);
    host.open();
    trigger(host);
    trigger(host);
    EXPECT_EQ(host.texts, (std::vector<std::string>{"1234", "1235"}));
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0], host.sent[1]); // nobody kept the first view: it is used again
    // A receiver holding the first view makes the module use the second.
    host.sent[0]->addRef();
    trigger(host);
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_NE(host.sent[2], host.sent[0]);
    EXPECT_EQ(host.texts[2], "1236");
    EXPECT_EQ(textOf(host.sent[0]), "1235"); // the held view keeps its text
    // Both held: only the counter moves.
    host.sent[2]->addRef();
    trigger(host);
    trigger(host);
    EXPECT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(module.counter(), 1239);
    // Giving up one reference frees the first view, and the next trigger sends through it. The
    // numbers skipped meanwhile are not sent later.
    host.sent[0]->release();
    trigger(host);
    ASSERT_EQ(host.sent.size(), 4u);
    EXPECT_EQ(host.sent[3], host.sent[0]);
    EXPECT_EQ(host.texts[3], "1239");

    // An object at the input goes straight to the output.
    TextBlobView other;
    // The pin carries the address itself, so the event holds the bytes of this pointer. The output
    // must show the same address, not a copy in one of the module's own views.
    gmpi::ISharedBlob* address = &other;
    tavrix::test::SdkEventChain chain;
    chain.pinValueRaw(0, 3, &address, sizeof address);
    host.processEvents(1, chain.head());
    ASSERT_EQ(host.sent.size(), 5u);
    EXPECT_EQ(host.sent[4], &other);
}
