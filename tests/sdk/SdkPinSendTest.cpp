// What pins send to the host: control outputs (only changed values, at the module's position),
// first updates at graph start, audio stream states and the count-down they feed, MIDI.
#include "sdk/MpBase.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavrix::test::SdkTestHost;
using Bytes = std::vector<uint8_t>;

// 0 float out, 1 wide text out, 2 blob out, 3 bool out, 4 float in (the trigger).
class OutputsModule : public MpBase2 {
public:
    OutputsModule() {
        addPin(f);
        addPin(text);
        addPin(blob);
        addPin(flag);
        addPin(trigger);
    }
    void onSetPins() override {
        if (!trigger.isUpdated() || trigger.getValue() == 0.0f)
            return;
        const uint8_t two[2] = {1, 2};
        const uint8_t twoOther[2] = {1, 3};
        f.setValue(0.0f);    // equal to the stored value: nothing
        f.setValue(2.5f);    // at the block position
        f = 2.5f;            // equal again: nothing
        f.setValue(3.0f, 9); // at an explicit position
        text = u"abc";       // from a C string
        text = std::u16string(u"abc");
        blob.setValue(MpBlob(2, two));
        blob.setValue(MpBlob(2, two)); // equal contents: nothing
        blob.setValue(MpBlob(2, twoOther));
        flag.setValue(true);
        flag.sendValue(11); // sends even though unchanged
    }
    FloatOutPin f;
    StringOutPin text;
    BlobOutPin blob;
    BoolOutPin flag;
    FloatInPin trigger;
};

TEST(SdkPinSend, ControlOutputsSendChangedValuesOnlyAtTheirPositions) {
    SdkTestHost host(48000.0f, 32);
    host.create<OutputsModule>();
    host.setPin(37, 4, 1.0f); // block 1, position 5
    host.run(64);
    struct Expected {
        int64_t time;
        int32_t pin;
        Bytes bytes;
    };
    const std::vector<Expected> expected = {
        // Graph start: every output's first value in pin order, in its raw form.
        {0, 0, tavrix::test::rawForHost(0.0f)},
        {0, 1, {}},
        {0, 2, {}},
        {0, 3, {0}},
        // The module's sends.
        {37, 0, tavrix::test::rawForHost(2.5f)},
        {41, 0, tavrix::test::rawForHost(3.0f)},
        {37, 1, tavrix::test::rawForHost(std::u16string(u"abc"))},
        {37, 2, {1, 2}},
        {37, 2, {1, 3}},
        {37, 3, {1}},
        {43, 3, {1}},
    };
    ASSERT_EQ(host.pinValues().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host.pinValues()[i].time, expected[i].time) << i;
        EXPECT_EQ(host.pinValues()[i].pin, expected[i].pin) << i;
        EXPECT_EQ(host.pinValues()[i].bytes, expected[i].bytes) << i;
    }
    EXPECT_TRUE(host.errors().empty());
}

// 0 audio in, 1 audio out, 2 MIDI in, 3 MIDI out, 4 MIDI in with its own handler,
// 5 float in (trigger).
class AudioMidiModule : public MpBase2 {
public:
    AudioMidiModule() {
        addPin(in);
        addPin(out);
        addPin(midiIn);
        addPin(midiOut);
        addPinWithId(4, midiOwn, &AudioMidiModule::ownMidi);
        addPin(trigger);
        setSubProcess(&AudioMidiModule::render);
    }
    void onStreamingPinsChanged(bool isStreaming) override {
        changes.push_back(isStreaming);
        MpBase2::onStreamingPinsChanged(isStreaming);
    }
    void onSetPins() override {
        countdownAtSetPins = getSleepCountdown();
        if (trigger.isUpdated() && trigger.getValue() == 1.0f)
            out.setStreaming(false); // static from here
        if (trigger.isUpdated() && trigger.getValue() == 2.0f)
            out.setStreaming(false, 3); // a step of the static value
    }
    void onMidiMessage(int32_t pinId, const uint8_t* data, int32_t size) override {
        midi.push_back(std::to_string(pinId) + ":" + std::to_string(size));
        const uint8_t echo[3] = {data[0], data[1], 0};
        midiOut.send(echo, 3);
    }
    void ownMidi(const gmpi::MpEvent* e) { midi.push_back("own:" + std::to_string(e->parm2)); }
    void render(int n) { inputAtZero = in.getValue(); }

    AudioInPin in;
    AudioOutPin out;
    MidiInPin midiIn;
    MidiOutPin midiOut;
    MidiInPin midiOwn;
    FloatInPin trigger;
    std::vector<bool> changes;
    std::vector<std::string> midi;
    int32_t countdownAtSetPins = -1;
    float inputAtZero = 0.0f;
};

TEST(SdkPinSend, AudioInputStreamStatesAndTheCountDown) {
    AudioMidiModule module;
    // Updated before any streaming event; a stop on an input that is already static calls
    // no onStreamingPinsChanged but sets the flag and raises the count-down to 1.
    EXPECT_TRUE(module.in.isUpdated());
    tavrix::test::SdkEventChain stop;
    stop.streaming(0, 0, false);
    module.process(8, stop.head());
    EXPECT_TRUE(module.changes.empty());
    EXPECT_EQ(module.countdownAtSetPins, 1);
    EXPECT_FALSE(module.in.isUpdated()); // cleared by the post-pass

    tavrix::test::SdkEventChain startStop;
    startStop.streaming(1, 0, true).streaming(4, 0, true).streaming(6, 0, false);
    module.process(8, startStop.head());
    EXPECT_EQ(module.changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(module.getStreamingPinCount(), 0);
    EXPECT_FALSE(module.in.isStreaming());

    float samples[8] = {0.5f, 1, 2, 3, 4, 5, 6, 7};
    module.setBuffer(0, samples);
    module.allowSleep(false); // all pins static: keep rendering
    module.process(8, nullptr);
    EXPECT_EQ(module.inputAtZero, 0.5f); // getValue() reads at the block position
    EXPECT_EQ(module.in.getValue(5), 5.0f);
}

TEST(SdkPinSend, AudioOutputStreamStatesReachTheHostAndRestartTheCountDown) {
    SdkTestHost host(48000.0f, 16);
    auto& module = host.create<AudioMidiModule>();
    host.setPin(20, 5, 1.0f); // block 1, position 4
    host.setPin(40, 5, 2.0f); // block 2, position 8: a static step at position 3
    host.run(48);
    const auto changes = host.streamingChanges(1);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(changes[0].streaming);
    EXPECT_EQ(changes[0].time, 0);
    EXPECT_FALSE(changes[1].streaming);
    EXPECT_EQ(changes[1].time, 20);
    EXPECT_FALSE(changes[2].streaming);
    EXPECT_EQ(changes[2].time, 35);
    // Only the first static call changed the state; each static call set the count-down to
    // one block (16), and the second came while the first was still counting down.
    EXPECT_EQ(module.changes, (std::vector<bool>{true, false}));
}

TEST(SdkPinSend, MidiReachesTheModuleAndGoesOut) {
    SdkTestHost host(48000.0f, 16);
    auto& module = host.create<AudioMidiModule>();
    host.sendMidi(3, 2, {0x90, 64, 100});
    host.sendMidi(3, 4, {0x80, 64});
    host.run(16);
    EXPECT_EQ(module.midi, (std::vector<std::string>{"2:3", "own:2"}));
    const auto sent = host.outputValues<std::string>(3);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 3);
    EXPECT_EQ(sent[0].second, std::string("\x90\x40\x00", 3));
}

TEST(SdkPinSend, TheHostRefusesSendsOnInputsAndNegativePositions) {
    SdkTestHost host(48000.0f, 16);
    host.setModuleName("Probe");
    auto& module = host.create<AudioMidiModule>();
    host.open();
    EXPECT_EQ(module.getHost()->setPin(0, 5, 4, "abcd"), gmpi::MP_FAIL);
    EXPECT_EQ(module.getHost()->setPin(-2, 1, 0, nullptr), gmpi::MP_FAIL);
    EXPECT_EQ(module.getHost()->setPin(0, 99, 0, nullptr), gmpi::MP_FAIL);
    EXPECT_EQ(module.getHost()->setPinStreaming(0, 0, 1), gmpi::MP_FAIL);
    EXPECT_EQ(host.errors(),
              (std::vector<std::string>{
                  "Error: Probe sending data out INPUT pin.",
                  "Error: Probe sending data with negative timestamp. Please inform module vendor.",
                  "Probe Error: DSP Module setting streaming on INPUT pin",
              }));
    EXPECT_TRUE(host.pinValues().empty());
}

// The module's description: a blob output and two audio inputs created in open.
class PinsFromDescription : public MpBase2 {
public:
    PinsFromDescription() { addPin(out); }
    int32_t open() override {
        PinIterator it(this);
        if (!it.isValid())
            return gmpi::MP_FAIL;
        count = it.getCount();
        for (int32_t r = it.first(); r == gmpi::MP_OK; r = it.next()) {
            listed.push_back({it.getPinId(), it.getPinDirection(), it.getPinDatatype()});
            if (it.getPinDatatype() == DT_AUDIO && inputs < 2)
                addPinWithId(it.getPinId(), ins[inputs++]);
        }
        return MpBase2::open();
    }
    BlobOutPin out;
    AudioInPin ins[2];
    int inputs = 0;
    int32_t count = 0;
    std::vector<std::vector<int32_t>> listed;
};

TEST(SdkPinSend, PinIteratorWalksTheDescriptionAndPinsMadeInOpenGetBuffers) {
    SdkTestHost host(48000.0f, 16);
    auto& module = host.create<PinsFromDescription>();
    host.describePins({{MP_OUT, DT_BLOB}, {MP_IN, DT_AUDIO}, {MP_IN, DT_AUDIO}});
    ASSERT_EQ(host.open(), gmpi::MP_OK);
    EXPECT_EQ(module.count, 3);
    EXPECT_EQ(module.listed, (std::vector<std::vector<int32_t>>{{0, 1, 10}, {1, 0, 5}, {2, 0, 5}}));
    EXPECT_EQ(module.ins[0].getBuffer(), host.buffer(1));
    EXPECT_EQ(module.ins[1].getBuffer(), host.buffer(2));
    EXPECT_TRUE(host.errors().empty());
}

} // namespace
