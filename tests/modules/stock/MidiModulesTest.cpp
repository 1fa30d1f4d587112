// The MIDI modules: gates and triggers from held notes (MIDI 1.0 and 2.0, retrigger, several
// notes, malformed messages and out-of-range note numbers), expression values passed and
// smoothed, control voltages as MIDI 2.0 control changes (clamped, re-sent on a new address,
// only changes), no allocation while messages flow.
#include "modules/stock/MidiModules.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <cmath>
#include <limits>

using namespace tavrix::test;

namespace {
// Compares false with every number, itself included, so it shows whether the conversion has a
// defined answer where plain range tests fail.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
using Bytes = std::vector<uint8_t>;

struct Message {
    int64_t time;
    Bytes bytes;
};

// A velocity of 0 turns this into a note off, by the MIDI 1.0 convention.
Bytes on1(int note, int velocity = 100) {
    return {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
Bytes off1(int note) {
    return {0x80, static_cast<uint8_t>(note), 0x40};
}
// MIDI 2.0 note on/off packets; the note byte is written as given (even when out of range).
Bytes on2(uint8_t note) {
    // Type 4 in the first byte's high half, then the status, the note, and a 16-bit velocity of
    // 0x8000 in bytes 4 and 5.
    return {0x40, 0x90, note, 0x00, 0x80, 0x00, 0x00, 0x00};
}
Bytes off2(uint8_t note) {
    return {0x40, 0x80, note, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// Leaves out what was sent at sample 0, so the expected lists hold only the changes caused by the
// messages and pin values that follow.
template <class T> std::vector<std::pair<int64_t, T>> valuesAfterStart(const SdkTestHost& host, int32_t pin) {
    std::vector<std::pair<int64_t, T>> v;
    for (const auto& [t, x] : host.outputValues<T>(pin))
        if (t > 0)
            v.emplace_back(t, x);
    return v;
}

using Changes = std::vector<std::pair<int64_t, bool>>;
} // namespace

TEST(MidiToGate, GateFollowsHeldNotes) {
    // In the retrigger case the note at 50 drops the gate until 53; the release at 90 changes
    // nothing, as note 60 is still held until 95. For the modulo rule, 0xC8 is 200 and 200 - 128 =
    // 72, so the release of 72 matches. The last case mixes messages that are too short or too
    // long with complete ones that are no notes for this module, such as control changes.
    const struct {
        const char* name;
        bool retrigger;
        std::vector<Message> in;
        Changes gate;
    } cases[] = {
        {"one note", false, {{10, on1(60)}, {100, off1(60)}}, {{10, true}, {100, false}}},
        {"velocity 0 ends the note", false, {{10, on1(60)}, {50, on1(60, 0)}}, {{10, true}, {50, false}}},
        {"two notes: the gate stays while one is held", false,
         {{10, on1(60)}, {20, on1(64)}, {30, off1(60)}, {40, off1(64)}}, {{10, true}, {40, false}}},
        {"retrigger: a new note drops the gate for 3 samples", true,
         {{10, on1(60)}, {50, on1(64)}, {90, off1(64)}, {95, off1(60)}},
         {{10, true}, {50, false}, {53, true}, {95, false}}},
        {"MIDI 2.0 packets on every channel", false, {{10, on2(60)}, {20, {0x4F, 0x9F, 61, 0, 0x80, 0, 0, 0}}, {30, off2(60)}, {40, {0x4F, 0x8F, 61, 0, 0, 0, 0, 0}}},
         {{10, true}, {40, false}}},
        {"note numbers are taken modulo 128", false, {{10, on2(0xC8)}, {20, off2(72)}}, {{10, true}, {20, false}}},
        {"malformed and other messages change nothing", false,
         {{5, {0x90, 60}}, {6, {0x40, 0x90, 60}}, {7, {0xF0, 0x7E, 0xF7}}, {8, {0x3C, 0x40}}, {9, {0xB0, 7, 100}},
          {10, {0x40, 0xB0, 7, 0, 0, 0, 0, 0}}, {11, {0x20, 0x90, 60, 100}}, {12, {0x40, 0x90, 60, 0, 0x80, 0, 0, 0, 0}}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = hostFor(u"KV MIDItoGate");
        // Set at sample 0, ahead of the first message, so the whole case runs in one mode.
        host->setPin(0, 1, c.retrigger);
        for (const auto& m : c.in)
            host->sendMidi(m.time, 0, m.bytes);
        host->run(256);
        EXPECT_EQ(valuesAfterStart<bool>(*host, 2), c.gate);
    }
}

TEST(MidiToGate2, TriggerAndGateFromHeldNotes) {
    auto host = hostFor(u"KV MIDItoGate2");
    // The length depends on the sample rate, so it is still 0 before the first run and 24 after
    // it: 0.5 ms at 48000 Hz.
    EXPECT_EQ(static_cast<MidiToGate2*>(host->plugin())->triggerLength(), 0); // set at open
    host->sendMidi(10, 0, on1(60));
    host->sendMidi(100, 0, on2(64));
    host->sendMidi(200, 0, off1(60));
    host->sendMidi(300, 0, off2(64));
    // The pair at 400 and 420 starts as MIDI 2.0 and ends as MIDI 1.0: both forms must reach the
    // same held note, 0xFF modulo 128 being 127.
    host->sendMidi(400, 0, on2(0xFF)); // note 127
    host->sendMidi(420, 0, off1(127));
    host->run(512);
    // The first trigger starts at 10 and falls at 10 + 24 + 1 = 35. The one at 400 would last
    // until 425, but the release at 420 ends the last held note and takes the trigger down with
    // the gate.
    EXPECT_EQ(static_cast<MidiToGate2*>(host->plugin())->triggerLength(), 24);
    // The trigger lasts 24 samples (0.5 ms) plus one; releasing one of two notes keeps the gate.
    EXPECT_EQ(valuesAfterStart<bool>(*host, 1),
              (Changes{{10, true}, {35, false}, {100, true}, {125, false}, {400, true}, {420, false}}));
    EXPECT_EQ(valuesAfterStart<bool>(*host, 2), (Changes{{10, true}, {300, false}, {400, true}, {420, false}}));
}

TEST(NoteExpression, ValuesBecomeSmoothedSignalsAndPassThrough) {
    auto host = hostFor(u"KV Note Expression");
    host->setPin(64, 3, 5.0f);
    host->run(640);
    // The audio outputs start at pin 8, so input 3 comes out on pin 11.
    const auto& out = host->audioOut(8 + 3);
    // 5 V as 0.5, reached over 5 ms (240 samples) along an S-curve.
    EXPECT_EQ(out[63], 0.0f);
    // Halfway through the 240 samples an S-curve has covered about half the way, 0.25 of 0.5; the
    // tolerance leaves room for its exact shape.
    EXPECT_NEAR(out[64 + 120], 0.25f, 0.02f);
    EXPECT_NEAR(out[64 + 240], 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(out.back(), 0.5f);
    // The other seven outputs must stay silent: a value may reach its own output only.
    for (int32_t pin = 8; pin < 16; ++pin) {
        if (pin != 11) {
            EXPECT_EQ(host->audioOut(pin).back(), 0.0f) << pin;
        }
    }

    // This module passes values unsmoothed, at the sample they arrive, from input n to pin n + 4.
    auto pass = hostFor(u"KV Note Expression2");
    pass->setPin(10, 0, 0.25f);
    pass->setPin(20, 0, 0.25f); // unchanged: nothing sent
    pass->setPin(30, 2, -3.0f);
    pass->setPin(40, 0, 0.5f);
    pass->run(64);
    EXPECT_EQ(valuesAfterStart<float>(*pass, 4), (std::vector<std::pair<int64_t, float>>{{10, 0.25f}, {40, 0.5f}}));
    EXPECT_EQ(valuesAfterStart<float>(*pass, 6), (std::vector<std::pair<int64_t, float>>{{30, -3.0f}}));
}

TEST(VoltsToMidiCc, ControlChangesOfTheInput) {
    // The input is scaled to 32 bits: 0.25 gives 0x40000000. At 1.0 the product would be 2^32, one
    // more than fits, so it and anything above give the largest word. Negative input and NaN give
    // 0.
    const struct {
        float x;
        uint32_t data;
    } values[] = {{0.5f, 0x80000000u}, {0.0f, 0u},          {-1e-7f, 0u},        {1.0f, 0xFFFFFFFFu},
                  {2.0f, 0xFFFFFFFFu}, {1e30f, 0xFFFFFFFFu}, {kNaN, 0u},          {-0.5f, 0u},
                  {0.25f, 0x40000000u}};
    for (const auto& v : values)
        EXPECT_EQ(midimodules::controlDataWord(v.x), v.data) << v.x;

    // The 32-bit value goes out with its highest byte first, after the status, the controller
    // number and a zero byte.
    auto packet = [](int channel, int controller, uint32_t data) {
        return Bytes{0x40, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller), 0,
                     static_cast<uint8_t>(data >> 24), static_cast<uint8_t>(data >> 16),
                     static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)};
    };
    auto host = hostFor(u"KV Volts to MIDI CC");
    host->connectAudioIn(0, [](int64_t, float* out, int32_t n) { std::fill_n(out, n, 0.5f); }, false);
    host->setPin(0, 1, int32_t{3});
    host->setPin(0, 2, int32_t{7});
    // 200 - 128 = 72, and below 17 - 16 = 1. The input stays at 0.5 throughout, so the second and
    // third messages come from the changed address alone.
    host->setPin(100, 2, int32_t{200}); // a new controller: the same value again (number modulo 128)
    host->setPin(150, 1, int32_t{17});  // channel modulo 16
    host->run(256);
    std::vector<Bytes> sent = sentSince(*host, 3, 0);
    EXPECT_EQ(sent, (std::vector<Bytes>{packet(3, 7, 0x80000000u), packet(3, 72, 0x80000000u),
                                         packet(1, 72, 0x80000000u)}));

    // A streaming input: the last sample of each span, sent only when it changed.
    auto stream = hostFor(u"KV Volts to MIDI CC");
    // The step at sample 128 goes to a slightly negative value, which is clamped to 0. Channel and
    // controller are left unset and read as 0.
    stream->connectAudioIn(0, [](int64_t t, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = t + i < 128 ? 0.25f : -0.001f;
    });
    stream->run(256);
    std::vector<Bytes> expected{packet(0, 0, 0x40000000u), packet(0, 0, 0u)};
    EXPECT_EQ(sentSince(*stream, 3, 0), expected);
}

TEST(MidiModules, MessagesFlowWithoutAllocation) {
    for (const char16_t* id : {u"KV MIDItoGate", u"KV MIDItoGate2"}) {
        auto host = hostFor(id);
        // Pin 1 is the retrigger switch of this module only; on the other one it is the trigger
        // output.
        if (std::u16string_view(id) == u"KV MIDItoGate")
            host->setPin(0, 1, true);
        // The first block opens the module, which may allocate, so counting starts after it.
        host->run(64);
        host->setCountAllocations(true);
        // The offsets stay below 64, so each round's messages fall within its own block. i * 7 cut
        // to a byte also gives note numbers above 127, and the lone 0x90 is a malformed message.
        for (int i = 0; i < 200; ++i) {
            const int64_t t = host->now();
            host->sendMidi(t + 3, 0, on1(i % 128));
            host->sendMidi(t + 5, 0, on2(static_cast<uint8_t>(i * 7)));
            host->sendMidi(t + 30, 0, off1(i % 128));
            host->sendMidi(t + 31, 0, {0x90});
            host->run(64, i % 2 ? 7 : 0);
        }
        EXPECT_EQ(host->allocationsDuringProcess(), 0);
    }
    auto cc = hostFor(u"KV Volts to MIDI CC");
    cc->connectAudioIn(0, [](int64_t t, float* out, int32_t n) {
        // The sine keeps changing and spends half its time below zero, so both the sending and the
        // clamping are exercised.
        for (int32_t i = 0; i < n; ++i)
            out[i] = std::sin(0.01f * static_cast<float>(t + i));
    });
    auto expr = hostFor(u"KV Note Expression");
    cc->run(64);
    expr->run(64);
    cc->setCountAllocations(true);
    expr->setCountAllocations(true);
    for (int i = 0; i < 100; ++i) {
        // A new controller number in each round forces a message even if the value repeats, while
        // i % 8 takes the expression values round all eight inputs.
        cc->setPin(cc->now() + 9, 2, int32_t{i});
        expr->setPin(expr->now() + 9, i % 8, static_cast<float>(i));
        cc->run(64, 11);
        expr->run(64, 11);
    }
    EXPECT_EQ(cc->allocationsDuringProcess(), 0);
    EXPECT_EQ(expr->allocationsDuringProcess(), 0);
}
