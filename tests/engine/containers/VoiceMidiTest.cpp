// MIDI into a polyphonic container: MIDI Tuning Standard retuning (sub-IDs 1, 2, 4, 7), MIDI 2.0
// notes, per-note pitch bend and per-note controllers, channel controls and pedals, the routing
// key of packets, and short or malformed messages that must not be read past their end.
#include "tests/engine/containers/VoiceTestSupport.h"

#include "sdk/Midi2MpeConverter.h"
#include "sdk/UmpMessageKey.h"

#include <gtest/gtest.h>

using namespace voicetest;
using P = VoiceSourceProbe;

namespace {

// Counts the notifications of a tuning table.
struct CountingTuning : hasMidiTuning {
    void tuningChanged(int64_t, int32_t key, int32_t value) override {
        ++calls;
        lastKey = key;
        lastValue = value;
    }
    int calls = 0, lastKey = -1, lastValue = -1;
};

std::vector<uint8_t> word(int32_t value) {
    return {static_cast<uint8_t>((value >> 14) & 0x7F), static_cast<uint8_t>((value >> 7) & 0x7F),
            static_cast<uint8_t>(value & 0x7F)};
}

// A MIDI Tuning Standard message of a sub-ID: dumps retune every key to key + shift
// semitones; single-note changes retune the listed keys.
std::vector<uint8_t> tuningMessage(int subId, const std::vector<std::pair<int, int32_t>>& changes, int shift = 0) {
    std::vector<uint8_t> m = {0xF0, static_cast<uint8_t>(subId == 1 || subId == 4 ? 0x7E : 0x7F), 0x00, 0x08,
                              static_cast<uint8_t>(subId)};
    if (subId == 1 || subId == 4) {
        m.resize(subId == 1 ? 22 : 23, 0x20); // program (and bank), 16 name bytes
        for (int key = 0; key < 128; ++key)
            for (uint8_t b : word((key + shift) * 16384))
                m.push_back(b);
        m.push_back(0); // checksum
    } else {
        if (subId == 7)
            m.push_back(0); // bank
        m.push_back(0);     // program
        m.push_back(static_cast<uint8_t>(changes.size()));
        for (const auto& [key, value] : changes) {
            m.push_back(static_cast<uint8_t>(key));
            for (uint8_t b : word(value))
                m.push_back(b);
        }
    }
    m.push_back(0xF7);
    return m;
}

std::array<uint8_t, 8> packet(uint8_t status, uint8_t b2, uint8_t b3, uint32_t data) {
    return {0x40, status, b2, b3, static_cast<uint8_t>(data >> 24), static_cast<uint8_t>(data >> 16),
            static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)};
}

} // namespace

TEST(VoiceTuning, TuningStandardSubIdsRetuneKeys) {
    const int32_t semitone70 = 70 * 16384;
    const struct {
        int subId;
        bool notifies;
    } cases[] = {{1, true}, {2, true}, {4, true}, {7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subId);
        CountingTuning table;
        const auto m = tuningMessage(c.subId, {{69, semitone70}, {60, 0x1FFFFF}}, 1);
        EXPECT_TRUE(table.applyTuningSysex(0, m.data(), static_cast<int32_t>(m.size())));
        EXPECT_EQ(table.tuning[69], semitone70);
        EXPECT_EQ(table.tuning[60], c.subId == 1 || c.subId == 4 ? 61 * 16384 : 60 * 16384); // 0x1FFFFF: unchanged
        EXPECT_EQ(table.calls > 0, c.notifies);
    }
}

TEST(VoiceTuning, ARetunedKeyPlaysAtItsNewPitchInTheContainerAndTheSource) {
    VoiceFixture f;
    CountingTuning source;
    const auto m = tuningMessage(2, {{69, 70 * 16384 + 8192}});
    f.c()->routeMidi(&source, f.e.clock, m.data(), static_cast<int32_t>(m.size()));
    EXPECT_EQ(source.tuning[69], 70 * 16384 + 8192);
    EXPECT_EQ(source.calls, 1);
    f.on(69);
    f.blocks(1);
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kPitch, 1), VoiceFixture::pitchOfKey(70.5f));
}

TEST(VoiceMidi2, NotesPerNoteBendAndControllersReachTheNotesVoice) {
    VoiceFixture f;
    auto send = [&](const std::array<uint8_t, 8>& p) {
        f.c()->routeMidi(nullptr, f.e.clock, p.data(), 8);
        f.blocks(1);
    };
    // Note 60 with a pitch attribute of 62.5 semitones (pitch 7.9: x 512), full velocity.
    send(packet(0x90, 60, 3, 0xFFFF0000u | (62 * 512 + 256)));
    send(packet(0x90, 64, 0, 0x80000000u));
    const int a = f.voiceOf(60), b = f.voiceOf(64);
    ASSERT_GE(a, 1);
    ASSERT_GE(b, 1);
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kPitch, a), VoiceFixture::pitchOfKey(62.5f));
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kVelocity, a), 10.0f);
    EXPECT_NEAR(f.e.lastValue(P::kVelocity, b), 0x8000 * 10.0f / 65535.0f, 1e-4f);
    send(packet(0x60, 64, 0, 0xC0000000u)); // per-note pitch bend
    EXPECT_NEAR(f.e.lastValue(P::kVoiceBender, b), 0.75f, 1e-6f);
    EXPECT_EQ(f.e.lastValue(P::kVoiceBender, a, -1.0f), -1.0f);
    send(packet(0x00, 60, 7, 0x40000000u));  // volume
    send(packet(0x00, 60, 10, 0x20000000u)); // pan
    send(packet(0x00, 60, 74, 0xFFFFFFFFu)); // brightness
    send(packet(0xA0, 60, 0, 0x80000000u));  // poly pressure
    EXPECT_NEAR(f.e.lastValue(P::kVolume, a), 0.25f, 1e-6f);
    EXPECT_NEAR(f.e.lastValue(P::kPan, a), 0.125f, 1e-6f);
    EXPECT_NEAR(f.e.lastValue(P::kBrightness, a), 1.0f, 1e-6f);
    EXPECT_NEAR(f.e.lastValue(P::kAftertouch, a), 5.0f, 1e-5f);
    // Per-note pitch (registered per-note controller 3): semitones x 2^24 in the data word.
    send(packet(0x00, 64, 3, static_cast<uint32_t>(66) << 24));
    EXPECT_EQ(f.c()->tuning[64], 66 * 16384);
    // Note off: gate 0 and the release velocity to the note's voice.
    send(packet(0x80, 60, 0, 0xFFFF0000u));
    EXPECT_EQ(f.e.lastValue(P::kGate, a), 0.0f);
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kVelocityOff, a), 10.0f);
    EXPECT_EQ(f.e.lastValue(P::kGate, b), 1.0f);
    // A controller for a note without a voice sends nothing.
    const size_t before = voiceLog().size();
    send(packet(0x60, 99, 0, 0x12345678u));
    EXPECT_EQ(voiceLog().size(), before);
}

TEST(VoiceMidi2, ChannelControlsAndPedals) {
    VoiceFixture f;
    // Idle voices are suspended (their events wait): two sounding voices receive these.
    f.on(60);
    f.on(62);
    f.blocks(1);
    auto send = [&](const std::array<uint8_t, 8>& p) {
        f.c()->routeMidi(nullptr, f.e.clock, p.data(), 8);
        f.blocks(1);
    };
    send(packet(0xE0, 0, 0, 0x80000000u));
    EXPECT_EQ(f.e.lastValue(P::kBender, 1), 0.0f); // the centre is no bend
    send(packet(0xE0, 0, 0, 0xFFFFFFFFu));
    EXPECT_NEAR(f.e.lastValue(P::kBender, 2), 1.0f, 1e-6f);
    send(packet(0xD0, 0, 0, 0x40000000u));
    EXPECT_NEAR(f.e.lastValue(P::kChannelPressure, 1), 0.25f, 1e-6f);
    send(packet(0x20, 0, 0, static_cast<uint32_t>(12 * 128) << 18)); // pitch-bend sensitivity
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kBenderRange, 1), 12.0f);
    send(packet(0xB0, 64, 0, 0x80000000u));
    EXPECT_TRUE(f.c()->holdPedal);
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kHold, 1), 5.0f);
    send(packet(0xB0, 64, 0, 0x7FFFFFFFu));
    EXPECT_FALSE(f.c()->holdPedal);
    // All notes off closes the gates; all sound off also releases the voices at once.
    send(packet(0xB0, 123, 0, 0));
    EXPECT_EQ(f.e.lastValue(P::kGate, 1), 0.0f);
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kVelocityOff, 2), 5.0f);
    send(packet(0xB0, 120, 0, 0));
    EXPECT_EQ(f.c()->voice(1)->state, Voice::kStolen);
    EXPECT_EQ(f.e.lastValue(P::kActive, 2), 0.0f);
}

TEST(VoiceMidi, ContainerThatIsNotPolyphonicIgnoresMidi) {
    Engine e;
    ASSERT_TRUE(e.build(enginetest::stereoPatch("", "", "")));
    e.open();
    auto* c = e.unit<ug_container>(2);
    const uint8_t on[] = {0x90, 60, 100};
    c->routeMidi(nullptr, 0, on, 3);
    EXPECT_FALSE(c->keyDown(60));
    EXPECT_EQ(c->voiceCount(), 1);
}

TEST(UmpMessageKey, ChannelVoicePacketsAndOthers) {
    const uint8_t noteOn[8] = {0x40, 0x90, 60, 0, 0, 0, 0, 0};
    const uint8_t system[4] = {0x23, 0x10, 0, 0};
    const uint8_t groupChannel[8] = {0x45, 0xB3, 7, 0, 0, 0, 0, 0};
    EXPECT_EQ(umpMessageKey(noteOn, 8), 0x09000004);
    EXPECT_EQ(umpMessageKey(system, 4), 1023);
    EXPECT_EQ(umpMessageKey(groupChannel, 8), 0x0B030504);
    EXPECT_EQ(umpMessageKey(noteOn, 4), 255); // too short for its type
    EXPECT_EQ(umpMessageKey(noteOn, 0), 255);
}

TEST(VoiceMidi, ShortAndMalformedMessagesAreNotReadPastTheirEnd) {
    // Each message is copied into a buffer of exactly its length, so AddressSanitizer sees any
    // read beyond it; the note after it still plays.
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {0x90},
        {0x90, 60},
        {0xE0, 0x10},
        {0xB0, 64},
        {0x40},
        {0x40, 0x90, 60},
        {0x40, 0x90, 60, 0, 0xFF},
        {0x40, 0x90, 60, 0, 0xFF, 0xFF, 0, 0, 0x00}, // type 4 of 9 bytes
        {0x30, 0x16, 1, 2, 3},                       // a SysEx packet cut short
        {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x05, 69, 0x46},       // 5 changes, one partial
        {0xF0, 0x7F, 0x00, 0x08, 0x07, 0x00, 0x00},                 // no count byte
        {0xF0, 0x7E, 0x00, 0x08, 0x01, 0x00, 1, 2, 3},              // bulk dump without data
        {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x01, 0xC5, 1, 2, 3},  // key byte above 127
        {0xF0, 0x7E, 0x00, 0x08, 0x04, 0x00, 0x00},                 // key dump cut short
        {0xF0, 0x7E, 0x00, 0x08},                                   // header only
        {0x05, 0x06},                                               // no status byte
        {0xF0, 0x01, 0x02},                                         // SysEx without end
    };
    VoiceFixture f;
    int note = 40;
    for (const auto& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        f.c()->routeMidi(nullptr, f.e.clock, bytes.empty() ? nullptr : exact.get(), static_cast<int32_t>(bytes.size()));
        f.blocks(1);
        f.on(note);
        f.blocks(1);
        EXPECT_GE(f.voiceOf(note), 1);
        f.off(note);
        ++note;
        for (int k = 0; k < 128; ++k)
            ASSERT_LT(f.c()->tuning[static_cast<size_t>(k)], 128 * 16384);
    }
    // The partial single-note change applied nothing beyond its end.
    EXPECT_EQ(f.c()->tuning[69], 69 * 16384);
}

TEST(VoiceMpe, FoldedNotesPlayAtTheirKeysPitchWhateverTheirSlot) {
    // MPE through the shared fold into the container: a note whose slot is not its own key
    // carries the key's pitch as its note-on attribute (type 3, key x 512).
    VoiceFixture f;
    static ug_container* target = nullptr;
    static int64_t time = 0;
    target = f.c();
    time = f.e.clock;
    gmpi::midi_2_0::MpeConverter mpe(gmpi::midi::MessageSink([](gmpi::midi::message_view m, int) {
        target->routeMidi(nullptr, time, m.data(), static_cast<int32_t>(m.size()));
    }));
    const uint8_t first[3] = {0x91, 60, 100}; // member channel 2: slot 60
    const uint8_t second[3] = {0x92, 60, 127}; // member channel 3: another slot
    mpe.convertMessage(gmpi::midi::message_view(first, 3), 0);
    mpe.convertMessage(gmpi::midi::message_view(second, 3), 0);
    f.blocks(1);
    int voices = 0;
    for (int v = 1; v < f.c()->voiceCount(); ++v) {
        if (f.c()->voice(v)->note < 0)
            continue;
        ++voices;
        EXPECT_FLOAT_EQ(f.e.lastValue(P::kPitch, v), VoiceFixture::pitchOfKey(60)) << v;
    }
    EXPECT_EQ(voices, 2);
    // Per-channel pitch bend reaches only the channel's sounding note.
    const uint8_t bend[3] = {0xE2, 0x7F, 0x7F};
    mpe.convertMessage(gmpi::midi::message_view(bend, 3), 0);
    f.blocks(1);
    int bent = 0;
    for (int v = 1; v < f.c()->voiceCount(); ++v)
        bent += f.e.lastValue(P::kVoiceBender, v, 0.5f) > 0.99f;
    EXPECT_EQ(bent, 1);
}
