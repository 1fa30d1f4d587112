// Block splitting: segments between time stamps, the three passes at each time stamp and one
// onSetPins per time stamp with a value or streaming event, for both routine conventions.
#include "sdk/MpBase.h"
#include "tests/support/sdk/SdkTestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

using tavrix::test::SdkEventChain;
using Log = std::vector<std::string>;

// A pin that writes each pass into the module's log.
template <class Pin> class LoggingPin : public Pin {
public:
    // The pin keeps a reference, so the log has to outlive it.
    explicit LoggingPin(Log& log) : log_(log) {}
    void preProcessEvent(const gmpi::MpEvent* e) override {
        log_.push_back("pre" + std::to_string(this->getId()));
        Pin::preProcessEvent(e);
    }
    void processEvent(const gmpi::MpEvent* e) override {
        // The entry is written before the base call, so whatever that call triggers follows it in
        // the log: "proc3" comes ahead of the "midi3:..." entry from onMidiMessage.
        log_.push_back("proc" + std::to_string(this->getId()));
        Pin::processEvent(e);
    }
    void postProcessEvent(const gmpi::MpEvent* e) override {
        log_.push_back("post" + std::to_string(this->getId()));
        Pin::postProcessEvent(e);
    }

private:
    Log& log_;
};

// Pins: 0 float in, 1 float in, 2 audio in, 3 MIDI in, 4 float out.
template <class Base> class SplitModule : public Base {
public:
    // Pin ids follow the order of the addPin calls, and the event tables below address pins by
    // those numbers, so reordering the calls would change what each case tests.
    SplitModule() : a(log), b(log), audio(log), midi(log) {
        this->addPin(a);
        this->addPin(b);
        this->addPin(audio);
        this->addPin(midi);
        this->addPin(out);
        // render is overloaded, so its address is ambiguous until the cast picks the signature
        // that this base's setSubProcess expects.
        if constexpr (std::is_same_v<Base, MpBase2>)
            this->setSubProcess(static_cast<void (SplitModule::*)(int)>(&SplitModule::render));
        else
            this->setSubProcess(static_cast<void (SplitModule::*)(int, int)>(&SplitModule::render));
        this->allowSleep(false);
    }
    // Lists only the pins flagged as updated at this moment, so the text shows which events were
    // gathered into one call: values 3 and 4 at sample 0 give "onSetPins@0[a=3b=4static]". Values
    // are cut to int to keep the text short, so the cases use whole numbers.
    void onSetPins() override {
        std::string s = "onSetPins@" + std::to_string(this->getBlockPosition()) + "[";
        if (a.isUpdated())
            s += "a=" + std::to_string(static_cast<int>(a.getValue()));
        if (b.isUpdated())
            s += "b=" + std::to_string(static_cast<int>(b.getValue()));
        if (audio.isUpdated())
            s += audio.isStreaming() ? "streaming" : "static";
        log.push_back(s + "]");
    }
    void onGraphStart() override {
        log.push_back("graphStart");
        Base::onGraphStart();
    }
    // The first byte is logged in decimal, so a 0x90 message of three bytes on pin 3 reads
    // "midi3:3:144". Messages must hold at least one byte.
    void onMidiMessage(int32_t pinId, const uint8_t* data, int32_t size) override {
        log.push_back("midi" + std::to_string(pinId) + ":" + std::to_string(size) + ":" +
                      std::to_string(data[0]));
    }
    // The two conventions log alike, so one table checks both.
    void render(int n) {
        // This form receives no offset, so the start of the segment is taken from the block
        // position, which must already be at the segment when the routine is called.
        log.push_back("render@" + std::to_string(this->getBlockPosition()) + ":" + std::to_string(n));
    }
    void render(int offset, int n) {
        log.push_back("render@" + std::to_string(offset) + ":" + std::to_string(n));
    }

    // Declared ahead of the pins so that it is constructed before them and destroyed after them;
    // they hold references to it.
    Log log;
    LoggingPin<FloatInPin> a, b;
    LoggingPin<AudioInPin> audio;
    LoggingPin<MidiInPin> midi;
    FloatOutPin out;
};

// An audio input counts as updated (and static) until its first streaming event, so the log
// shows "static" in every onSetPins before one arrived.
struct SplitCase {
    const char* name;
    // A plain function pointer, so the builders must be lambdas without captures. Each one fills
    // the chain it is given.
    void (*build)(SdkEventChain&);
    Log expected;
};

// Every case runs a block of 16 samples, so the render counts add up to 16: events at 5 and 9 give
// 5 + 4 + 7. Events at sample 0 cause no empty call before them, but events at the end are
// followed by a call with count 0. An unknown pin still splits the block at its time stamp. In the
// last case stamp 3 comes after 6 and is handled at 6, while 40 is handled at 16.
const SplitCase splitCases[] = {
    {"no events", [](SdkEventChain&) {}, {"render@0:16"}},
    {"events at sample 0 only: no routine call before them",
     [](SdkEventChain& c) { c.pinValue(0, 0, 3.0f).pinValue(0, 1, 4.0f); },
     {"pre0", "pre1", "proc0", "proc1", "onSetPins@0[a=3b=4static]", "post0", "post1", "render@0:16"}},
    {"two events for one pin at one time: both pre-processed first, one onSetPins",
     [](SdkEventChain& c) { c.pinValue(5, 0, 1.0f).pinValue(5, 0, 2.0f).pinValue(9, 1, 7.0f); },
     {"render@0:5", "pre0", "pre0", "proc0", "proc0", "onSetPins@5[a=2static]", "post0", "post0",
      "render@5:4", "pre1", "proc1", "onSetPins@9[b=7static]", "post1", "render@9:7"}},
    {"streaming events reach the audio pin and call onSetPins",
     [](SdkEventChain& c) { c.streaming(2, 2, true).streaming(12, 2, false); },
     {"render@0:2", "pre2", "proc2", "onSetPins@2[streaming]", "post2", "render@2:10", "pre2", "proc2",
      "onSetPins@12[static]", "post2", "render@12:4"}},
    {"MIDI alone calls no onSetPins",
     [](SdkEventChain& c) {
         c.midi(3, 3, {0x90, 60, 100});
     },
     {"render@0:3", "pre3", "proc3", "midi3:3:144", "post3", "render@3:13"}},
    {"an event for an unknown pin is skipped in every pass",
     [](SdkEventChain& c) { c.pinValue(4, 42, 1.0f); },
     {"render@0:4", "render@4:12"}},
    {"graph start runs in the process pass in list order",
     [](SdkEventChain& c) { c.graphStart(0).pinValue(0, 0, 1.0f); },
     {"pre0", "graphStart", "proc0", "onSetPins@0[a=1static]", "post0", "render@0:16"}},
    {"an event at the block's end is delivered after the last segment",
     [](SdkEventChain& c) { c.pinValue(7, 1, 2.0f).pinValue(16, 0, 5.0f); },
     {"render@0:7", "pre1", "proc1", "onSetPins@7[b=2static]", "post1", "render@7:9", "pre0", "proc0",
      "onSetPins@16[a=5static]", "post0", "render@16:0"}},
    {"late and out-of-order stamps land on the current position, stamps past the end on the end",
     [](SdkEventChain& c) { c.pinValue(6, 0, 1.0f).pinValue(3, 1, 2.0f).pinValue(40, 0, 3.0f); },
     {"render@0:6", "pre0", "pre1", "proc0", "proc1", "onSetPins@6[a=1b=2static]", "post0", "post1",
      "render@6:10", "pre0", "proc0", "onSetPins@16[a=3static]", "post0", "render@16:0"}},
};

// Module and chain are new for each case because the updated flags, the audio pin's streaming
// state and the log would otherwise carry over. The module is driven directly, without a host, so
// the event list reaches it exactly as built. A mismatch names its case and the remaining cases
// still run.
template <class Base> void checkSplitting() {
    for (const auto& c : splitCases) {
        SplitModule<Base> module;
        SdkEventChain chain;
        c.build(chain);
        module.process(16, chain.head());
        EXPECT_EQ(module.log, c.expected) << c.name;
    }
}

TEST(ModuleBaseBlockSplit, RoutineCountConvention) {
    checkSplitting<MpBase2>();
}
TEST(ModuleBaseBlockSplit, OffsetAndCountConvention) {
    checkSplitting<MpBase>();
}

// The two pins change at different times, 2 and 8, so both flags must have been cleared by the end
// of the block while the values stay.
TEST(ModuleBaseBlockSplit, UpdatedFlagsHoldOnlyDuringTheirTimeStamp) {
    SplitModule<MpBase2> module;
    SdkEventChain chain;
    chain.pinValue(2, 0, 1.0f).pinValue(8, 1, 2.0f);
    module.process(16, chain.head());
    EXPECT_FALSE(module.a.isUpdated());
    EXPECT_FALSE(module.b.isUpdated());
    EXPECT_EQ(module.a.getValue(), 1.0f);
    EXPECT_EQ(module.b.getValue(), 2.0f);
    // The audio pin counts as updated until its first streaming event has been handled.
    EXPECT_TRUE(module.audio.isUpdated());
}

TEST(ModuleBaseBlockSplit, HostEventsOfOneTimeStampArriveGraphStartFirstThenByPin) {
    tavrix::test::SdkTestHost host(48000.0f, 16);
    auto& module = host.create<SplitModule<MpBase2>>();
    // Without this the host could add values of its own to the first time stamp, and the log would
    // no longer show just the events queued here.
    host.setSendInitialValues(false);
    // Queued in reverse pin order, with a replaced value for pin 0.
    host.setPin(0, 1, 9.0f);
    host.setPin(0, 0, 1.0f);
    // Replaces the 1.0 queued for the same pin and time: the log has a single "pre0" at sample 0,
    // and a is 8.
    host.setPin(0, 0, 8.0f);
    host.sendMidi(5, 3, {0xB0, 7, 1});
    host.setPin(5, 0, 2.0f);
    // Opening comes after the queueing, so the events for time 0 share their time stamp with the
    // graph start.
    ASSERT_EQ(host.open(), gmpi::MP_OK);
    host.run(16);
    // At time 5 the pin event goes ahead of the MIDI event queued before it.
    const Log expected = {"pre0",  "pre1",        "graphStart",
                          "proc0", "proc1",       "onSetPins@0[a=8b=9static]",
                          "post0", "post1",       "render@0:5",
                          "pre0",  "pre3",        "proc0",
                          "proc3", "midi3:3:176", "onSetPins@5[a=2static]",
                          "post0", "post3",       "render@5:11"};
    // Each pass finishes for all events of a time stamp before the next begins, so at time 5 the
    // MIDI message is delivered before onSetPins although it is not part of what onSetPins
    // reports.
    EXPECT_EQ(module.log, expected);
}

TEST(ModuleBaseBlockSplit, SpansRepointAudioBuffersAtTheirOffset) {
    tavrix::test::SdkTestHost host(48000.0f, 16);
    auto& module = host.create<SplitModule<MpBase2>>();
    // Each sample equals its own index, so a value read through the pin tells which position of
    // the input its buffer points at.
    std::vector<float> ramp(48);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    host.connectAudioIn(2, ramp);
    host.open();
    std::vector<float> seen;
    // Twelve spans of 4 samples use up the 48-sample ramp exactly. Span k must start at 4k; a
    // buffer pointer that ignored the span's offset would repeat earlier values.
    for (int span = 0; span < 12; ++span) {
        host.run(4, 4);
        seen.push_back(module.audio.getValue(0)); // index 0 is the span's first sample
    }
    EXPECT_EQ(seen, (std::vector<float>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44}));
}

} // namespace
