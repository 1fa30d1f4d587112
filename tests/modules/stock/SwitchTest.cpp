// Switches: the number of switched pins comes from the patch, Choice selects among them,
// choices outside the pins change nothing, and the MIDI switches end all notes on all 16
// channels of the side they leave.
#include "tests/modules/stock/StockTestSupport.h"

#include "modules/stock/Switches.h"

#include <limits>

using namespace tavrix::test;

namespace {

using Sent = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;

Sent sentOn(const SdkTestHost& host, int32_t pin) {
    Sent sent;
    for (const auto& v : host.pinValues()) {
        if (v.pin == pin)
            sent.emplace_back(v.time, v.bytes);
    }
    return sent;
}

// A switch with its two fixed pins and `switched` pins of the switched kind.
std::unique_ptr<SdkTestHost> switchHost(const char16_t* id, int32_t fixedDatatype, int32_t switchedDirection,
                                        int32_t switchedDatatype, int switched) {
    auto host = hostFor(id, 48000.0f, 16);
    std::vector<SdkPinDescription> pins = {{MP_IN, DT_ENUM},
                                           {switchedDirection == MP_IN ? MP_OUT : MP_IN, fixedDatatype}};
    for (int i = 0; i < switched; ++i)
        pins.push_back({switchedDirection, switchedDatatype});
    host->describePins(pins);
    return host;
}

TEST(SwitchManyToOne, PassesTheChosenInput) {
    auto host = switchHost(u"KV Switch > (Float)", DT_FLOAT, MP_IN, DT_FLOAT, 3);
    host->setPin(0, 2, 0.25f);
    host->setPin(0, 3, 0.5f);
    host->setPin(0, 4, 0.75f);
    host->setPin(4, 3, 0.6f);          // not chosen: nothing
    host->setPin(8, 0, int32_t{5});    // outside the inputs: the output keeps 0.25
    host->setPin(12, 0, int32_t{1});   // input 1 at once, though it did not change
    host->setPin(16, 3, 0.7f);         // the chosen input changes
    host->setPin(20, 2, 0.1f);         // another input: nothing
    host->setPin(24, 0, int32_t{-1});  // outside: nothing
    host->setPin(28, 3, 0.8f);         // with an invalid choice: nothing
    host->run(48, 4);
    const Sent expected = {{0, sentBytes(0.0f)}, {0, sentBytes(0.25f)}, {12, sentBytes(0.6f)},
                           {16, sentBytes(0.7f)}};
    EXPECT_EQ(sentOn(*host, 1), expected);
    EXPECT_TRUE(host->errors().empty());
}

TEST(SwitchManyToOne, EveryValueTypeSwitches) {
    struct Case {
        const char16_t* id;
        int32_t datatype;
        std::vector<uint8_t> a, b;
    };
    const Case cases[] = {
        {u"KV Switch > (Text)", DT_TEXT, rawForHost(u"one"), rawForHost(u"two")},
        {u"KV Switch > (Int)", DT_INT, rawForHost(int32_t{4}), rawForHost(int32_t{9})},
        {u"KV Switch > (Bool)", DT_BOOL, rawForHost(false), rawForHost(true)},
        {u"KV Switch > (Blob)", DT_BLOB, rawForHost(std::vector<uint8_t>{1, 2}),
         rawForHost(std::vector<uint8_t>{3})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
        auto host = switchHost(c.id, c.datatype, MP_IN, c.datatype, 2);
        host->setPinRaw(0, 2, c.a);
        host->setPinRaw(0, 3, c.b);
        host->setPin(8, 0, int32_t{1});
        host->run(16, 4);
        const auto sent = sentOn(*host, 1);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().first, 8);
        // The last value sent is input 1's, in the output's raw form.
        if (c.datatype == DT_BOOL)
            EXPECT_EQ(sent.back().second, sentBytes(true));
        else
            EXPECT_EQ(sent.back().second, c.b);
    }
}

TEST(SwitchOneToMany, MovesTheInputToTheChosenOutput) {
    auto host = switchHost(u"KV Switch < (Float)", DT_FLOAT, MP_OUT, DT_FLOAT, 3);
    host->setPin(0, 1, 0.5f);
    host->setPin(8, 0, int32_t{2});  // output 0 back to zero, output 2 the value, one time stamp
    host->setPin(12, 1, 0.25f);      // zero then the value on output 2, one time stamp
    host->setPin(16, 0, int32_t{7}); // outside: every output at zero
    host->setPin(20, 1, 0.75f);      // nothing selected: nothing
    host->run(32, 4);
    // Graph start zeros, then output 0 selected at time 0.
    EXPECT_EQ(sentOn(*host, 2), (Sent{{0, sentBytes(0.0f)}, {0, sentBytes(0.5f)}, {8, sentBytes(0.0f)}}));
    EXPECT_EQ(sentOn(*host, 3), (Sent{{0, sentBytes(0.0f)}}));
    EXPECT_EQ(sentOn(*host, 4), (Sent{{0, sentBytes(0.0f)},
                                      {8, sentBytes(0.5f)},
                                      {12, sentBytes(0.0f)},
                                      {12, sentBytes(0.25f)},
                                      {16, sentBytes(0.0f)}}));
}

TEST(SwitchOneToMany, TextOutputsReturnToEmpty) {
    auto host = switchHost(u"KV Switch < (Text)", DT_TEXT, MP_OUT, DT_TEXT, 2);
    host->setPin(0, 1, u"abc");
    host->setPin(4, 0, int32_t{1});
    host->run(16, 4);
    EXPECT_EQ(sentOn(*host, 2), (Sent{{0, sentBytes(u"")}, {0, sentBytes(u"abc")}, {4, sentBytes(u"")}}));
    EXPECT_EQ(sentOn(*host, 3), (Sent{{0, sentBytes(u"")}, {4, sentBytes(u"abc")}}));
}

// A patch that gives the switch fewer pins than its two fixed ones, or a host without a pin
// iterator count, leaves it with no switched pins: it passes nothing and sends nothing odd.
TEST(Switches, FewerPinsThanTheFixedOnesGiveNoSwitchedPins) {
    for (const char16_t* id : {u"KV Switch > (Float)", u"KV Switch < (Int)", u"KV Switch > (MIDI)",
                               u"KV Switch < (MIDI)"}) {
        SCOPED_TRACE(std::string(id, id + std::char_traits<char16_t>::length(id)));
        auto host = hostFor(id, 48000.0f, 16);
        host->describePins({{MP_IN, DT_ENUM}}); // a count of 1
        EXPECT_EQ(host->open(), gmpi::MP_OK);
        host->setPin(4, 0, int32_t{0});
        host->run(16, 4);
        void* object = nullptr;
        ASSERT_EQ(host->plugin()->queryInterface(gmpi::MP_IID_PLUGIN, &object), gmpi::MP_OK);
        auto* module = static_cast<MpPluginBase*>(static_cast<gmpi::IMpPlugin*>(object));
        EXPECT_EQ(module->getPins().size(), 2u);
        module->release();
    }
}

std::vector<std::vector<uint8_t>> allNotesOffOnEveryChannel() {
    std::vector<std::vector<uint8_t>> messages;
    for (uint8_t channel = 0; channel < 16; ++channel)
        messages.push_back({0x40, static_cast<uint8_t>(0xB0 | channel), 0x7B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    return messages;
}

std::vector<std::vector<uint8_t>> midiAt(const SdkTestHost& host, int32_t pin, int64_t time) {
    std::vector<std::vector<uint8_t>> messages;
    for (const auto& v : host.pinValues()) {
        if (v.pin == pin && v.time == time)
            messages.push_back(v.bytes);
    }
    return messages;
}

TEST(SwitchMidiToOne, PassesTheChosenInputAndEndsAllNotesOnEveryChoice) {
    auto host = switchHost(u"KV Switch > (MIDI)", DT_MIDI, MP_IN, DT_MIDI, 2);
    const std::vector<uint8_t> noteOn0 = {0x90, 60, 100};
    const std::vector<uint8_t> noteOff0 = {0x80, 60, 0};
    const std::vector<uint8_t> noteOn1 = {0x41, 0x92, 64, 0, 0x80, 0, 0, 0};
    host->sendMidi(2, 2, noteOn0);   // choice 0 (the initial value): passed
    host->sendMidi(3, 3, noteOn1);   // unselected input: dropped
    host->setPin(8, 0, int32_t{1});  // all notes off, every channel
    host->sendMidi(9, 2, noteOff0);  // now unselected: dropped, its note was ended at 8
    host->sendMidi(10, 3, noteOn1);  // passed
    host->setPin(12, 0, int32_t{1}); // the same choice again: all notes off again
    host->setPin(14, 0, int32_t{9}); // outside: all notes off, then nothing passes
    host->sendMidi(15, 3, noteOn1);
    host->run(32, 4);
    EXPECT_EQ(midiAt(*host, 1, 0), (std::vector<std::vector<uint8_t>>{})); // not after the first choice
    EXPECT_EQ(midiAt(*host, 1, 2), (std::vector<std::vector<uint8_t>>{noteOn0}));
    EXPECT_EQ(midiAt(*host, 1, 3), (std::vector<std::vector<uint8_t>>{}));
    EXPECT_EQ(midiAt(*host, 1, 8), allNotesOffOnEveryChannel());
    EXPECT_EQ(midiAt(*host, 1, 9), (std::vector<std::vector<uint8_t>>{}));
    EXPECT_EQ(midiAt(*host, 1, 10), (std::vector<std::vector<uint8_t>>{noteOn1}));
    EXPECT_EQ(midiAt(*host, 1, 12), allNotesOffOnEveryChannel());
    EXPECT_EQ(midiAt(*host, 1, 14), allNotesOffOnEveryChannel());
    EXPECT_EQ(midiAt(*host, 1, 15), (std::vector<std::vector<uint8_t>>{}));
}

TEST(SwitchOneToMidi, RoutesToTheChosenOutputAndEndsNotesOnTheOneLeft) {
    auto host = switchHost(u"KV Switch < (MIDI)", DT_MIDI, MP_OUT, DT_MIDI, 3);
    const std::vector<uint8_t> noteOn = {0x9F, 60, 100}; // channel 16
    host->sendMidi(2, 1, noteOn);    // choice 0: to output 0 (pin 2)
    host->setPin(8, 0, int32_t{2});  // output 0 has its notes ended
    host->sendMidi(9, 1, noteOn);    // to output 2 (pin 4)
    host->setPin(12, 0, int32_t{5}); // output 2 ended; nothing selected
    host->sendMidi(13, 1, noteOn);   // dropped
    host->setPin(16, 0, int32_t{1}); // the choice before named no output: nothing sent
    host->run(32, 4);
    EXPECT_EQ(midiAt(*host, 2, 2), (std::vector<std::vector<uint8_t>>{noteOn}));
    EXPECT_EQ(midiAt(*host, 2, 8), allNotesOffOnEveryChannel());
    EXPECT_EQ(midiAt(*host, 4, 9), (std::vector<std::vector<uint8_t>>{noteOn}));
    EXPECT_EQ(midiAt(*host, 4, 12), allNotesOffOnEveryChannel());
    for (int32_t pin : {2, 3, 4}) {
        EXPECT_TRUE(midiAt(*host, pin, 13).empty());
        EXPECT_TRUE(midiAt(*host, pin, 16).empty());
        EXPECT_TRUE(midiAt(*host, pin, 0).empty());
    }
    EXPECT_TRUE(midiAt(*host, 3, 8).empty());
}

TEST(Switches, AllocateNothingForNumbersAndMidi) {
    auto floats = switchHost(u"KV Switch > (Float)", DT_FLOAT, MP_IN, DT_FLOAT, 3);
    floats->open();
    auto midi = switchHost(u"KV Switch > (MIDI)", DT_MIDI, MP_IN, DT_MIDI, 2);
    midi->open();
    for (int i = 0; i < 30; ++i) {
        floats->setPin(16 + i * 3, 2 + i % 3, static_cast<float>(i));
        floats->setPin(17 + i * 3, 0, int32_t{i % 3});
        midi->setPin(16 + i * 3, 0, int32_t{i % 2});
        midi->sendMidi(17 + i * 3, 2 + i % 2, {0x90, 60, 100});
    }
    floats->setCountAllocations(true);
    midi->setCountAllocations(true);
    floats->run(128, 4);
    midi->run(128, 4);
    EXPECT_EQ(floats->allocationsDuringProcess(), 0);
    EXPECT_EQ(midi->allocationsDuringProcess(), 0);
}

} // namespace
