// Feedback delays of every data type: a value sent round a loop comes back exactly one
// engine block later with its bytes intact, each typed pair starts with the zero of its type
// (nothing at all for MIDI), receivers of a shorter value zero-extend it, a snapshot capture
// silences audio loops and stops event loops, and an unchanged static input sends no stream
// traffic through the pair.
#include "engine/ugens/ug_feedback_delay.h"
#include "sdk/MpPin.h"
#include "tests/engine/containers/VoiceTestSupport.h"
#include "tests/engine/ugens/UgenTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace enginetest;
using ugentest::SignalSource;

namespace {
constexpr int kBlock = 96;

// One input and one output of a data type; records every value and MIDI event at its input.
class LoopProbe : public ug_base {
public:
    enum Pin { kIn, kOut };
    struct Received {
        int64_t time;
        int32_t type;
        std::vector<uint8_t> bytes;
    };
    explicit LoopProbe(int dataType = DT_FLOAT) : dataType_(dataType) { received.reserve(64); }
    ug_base* clone(CloneMap&) override { return new LoopProbe(dataType_); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"In", DR_IN, dataType_, u"", u"", 0, u"", nullptr);
        listPin(pins, nullptr, u"Out", DR_OUT, dataType_, u"", u"", 0, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&ug_base::sleepIfIdle);
        return 0;
    }
    void handleEvent(DspEvent* e) override {
        if ((e->eventType == kEventPinValue || e->eventType == kEventMidi) && e->pinIndex == kIn &&
            received.size() < received.capacity())
            received.push_back({e->timeStamp, e->eventType, std::vector<uint8_t>(e->data(), e->data() + e->payloadSize)});
        ug_base::handleEvent(e);
    }
    std::vector<Received> received;

private:
    int dataType_;
};

template <typename T> std::vector<uint8_t> bytesOf(const T& v) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

std::vector<uint8_t> textBytes(const std::u16string& text) {
    std::vector<uint8_t> b(text.size() * 2);
    std::memcpy(b.data(), text.data(), b.size());
    return b;
}

// A probe whose output feeds its own input through the delay made by id.
struct EventLoop {
    EventLoop(const char16_t* id, int dataType, bool snapshot = false) : g(48000.0f, kBlock) {
        if (snapshot)
            g.master->setSnapshotTimeStamp(0);
        probe = new LoopProbe(dataType);
        g.top->addUg(probe);
        probe->createPlugs();
        delay = g.addById(id);
        if (!delay)
            return;
        g.connect(probe->plugs[LoopProbe::kOut], delay->plugs[0]);
        g.connect(delay->plugs[1], probe->plugs[LoopProbe::kIn]);
        g.finish();
    }
    TestGraph g;
    LoopProbe* probe = nullptr;
    ug_base* delay = nullptr;
};
} // namespace

TEST(FeedbackDelay, EveryDataTypeComesBackOneBlockLaterStartingFromItsTypedZero) {
    const struct {
        const char16_t* id;
        int dataType;
        std::vector<uint8_t> value;
        size_t zeroBytes; // the first value at the start; SIZE_MAX: none
    } cases[] = {
        {u"KV Feedback Delay - Float", DT_FLOAT, bytesOf(1.25f), 4},
        {u"KV Feedback Delay - Int", DT_INT, bytesOf(int32_t{-7}), 4},
        {u"KV Feedback Delay - Bool", DT_BOOL, bytesOf(int32_t{1}), 4},
        {u"KV Feedback Delay - Double", DT_DOUBLE, bytesOf(3.5), 8},
        {u"KV Feedback Delay - Int64", DT_INT64, bytesOf(int64_t{1} << 40), 8},
        {u"KV Feedback Delay - Text", DT_TEXT, textBytes(u"a longer text than eight bytes"), 0},
        {u"KV Feedback Delay - Blob", DT_BLOB, std::vector<uint8_t>(40, 0xAB), 0},
        {u"Feedback Delay - MIDI", DT_MIDI, {0x90, 60, 100}, SIZE_MAX},
        {u"KV Feedback Delay - MIDI", DT_MIDI, {0x40, 0x90, 60, 0, 0x80, 0, 0, 0}, SIZE_MAX},
    };
    for (const auto& c : cases) {
        const std::u16string id(c.id);
        SCOPED_TRACE(std::string(id.begin(), id.end()));
        EventLoop loop(c.id, c.dataType);
        ASSERT_NE(loop.delay, nullptr);
        EXPECT_TRUE(loop.delay->plugs.back()->connections.empty()); // the loop was cut here
        loop.probe->plugs[LoopProbe::kOut]->transmitRaw(200, static_cast<int32_t>(c.value.size()), c.value.data());
        loop.g.run(1000, 64);
        std::vector<LoopProbe::Received> seen = loop.probe->received;
        if (c.zeroBytes != SIZE_MAX) {
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].time, 0);
            EXPECT_EQ(seen[0].bytes, std::vector<uint8_t>(c.zeroBytes, 0));
            seen.erase(seen.begin());
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].time, 200 + kBlock);
        EXPECT_EQ(seen[0].type, c.dataType == DT_MIDI ? kEventMidi : kEventPinValue);
        EXPECT_EQ(seen[0].bytes, c.value);
    }
}

TEST(FeedbackDelay, ReceiversZeroExtendAShorterValue) {
    // An engine plug of a wide type.
    TestGraph g;
    auto* probe = new LoopProbe(DT_DOUBLE);
    g.top->addUg(probe);
    probe->createPlugs();
    UPlug* in = probe->plugs[LoopProbe::kIn];
    in->allocateValue();
    ASSERT_NE(in->valuePtr, nullptr);
    *in->valueAs<double>() = -1.0; // every byte set
    DspEvent e;
    const uint32_t four = 0x3F800000;
    std::memcpy(e.inlinePayload.bytes, &four, 4);
    e.payloadSize = 4;
    in->applyEventValue(e);
    double expected = 0.0;
    std::memcpy(&expected, &four, 4);
    EXPECT_EQ(std::memcmp(in->valueAs<double>(), &expected, 8), 0);

    // An SDK pin of a wide type.
    for (int32_t size : {1, 4, 7}) {
        DoubleInPin pin;
        const double full = -1.0;
        pin.setValueRaw(int32_t{8}, &full);
        const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        pin.setValueRaw(size, bytes);
        uint8_t want[8] = {};
        std::memcpy(want, bytes, static_cast<size_t>(size));
        EXPECT_EQ(std::memcmp(&pin.getValue(), want, 8), 0) << size << " bytes";
    }
    Int64InPin wide;
    const int64_t all = -1;
    wide.setValueRaw(int32_t{8}, &all);
    const uint32_t low = 5;
    wide.setValueRaw(int32_t{4}, &low);
    EXPECT_EQ(wide.getValue(), 5);
}

TEST(FeedbackDelay, SnapshotCaptureSilencesAudioLoopsAndStopsEventLoops) {
    EventLoop events(u"KV Feedback Delay - Float", DT_FLOAT, true);
    ASSERT_NE(events.delay, nullptr);
    const float v = 2.0f;
    events.probe->plugs[LoopProbe::kOut]->transmitRaw(100, 4, &v);
    events.g.run(600, 64);
    ASSERT_EQ(events.probe->received.size(), 1u); // only the first value of the output half
    EXPECT_EQ(events.probe->received[0].time, 0);

    for (bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "armed" : "not armed");
        TestGraph g(48000.0f, kBlock);
        if (snapshot)
            g.master->setSnapshotTimeStamp(0);
        auto* source = g.add<SignalSource>();
        source->stream(0, [](int64_t t) { return 1.0f + static_cast<float>(t); });
        auto* sink = g.add<RecorderUnit>();
        ug_base* fd = g.addById(u"Feedback Delay");
        ASSERT_NE(fd, nullptr);
        g.connect(source->plugs[0], fd->plugs[0]);
        g.connect(fd->plugs[1], sink->plugs[RecorderUnit::kAudioIn]);
        // Close the loop: the sink's output feeds the delay too (summed with the source).
        g.connect(sink->plugs[RecorderUnit::kAudioOut], fd->plugs[0]);
        g.finish();
        g.run(4 * kBlock, 64);
        for (int t = kBlock; t < 4 * kBlock; ++t) {
            const float got = sink->samples[static_cast<size_t>(t)];
            if (snapshot)
                ASSERT_EQ(got, 0.0f) << "sample " << t;
            else
                ASSERT_NE(got, 0.0f) << "sample " << t;
        }
    }
}

TEST(FeedbackDelay, AnUnchangedStaticInputSendsNoStreamTrafficThroughThePair) {
    TestGraph g(48000.0f, kBlock);
    auto* source = g.add<SignalSource>();
    // Streams, stops at 1.0, is re-announced at 1.0 (no change), then changes to 2.0.
    source->streamConstant(0, 1.0f).hold(200, 1.0f).hold(400, 1.0f).hold(600, 2.0f);
    auto* sink = g.add<RecorderUnit>();
    ug_base* fd = g.addById(u"Feedback Delay");
    ASSERT_NE(fd, nullptr);
    // The loop closes through a probe whose output stays silent and static, so the pair's
    // input follows the source alone.
    auto* loopBack = new LoopProbe(DT_AUDIO);
    g.top->addUg(loopBack);
    loopBack->createPlugs();
    g.connect(source->plugs[0], fd->plugs[0]);
    g.connect(loopBack->plugs[LoopProbe::kOut], fd->plugs[0]);
    g.connect(fd->plugs[1], sink->plugs[RecorderUnit::kAudioIn]);
    g.connect(fd->plugs[1], loopBack->plugs[LoopProbe::kIn]);
    g.finish();
    ASSERT_TRUE(fd->plugs.back()->connections.empty());
    g.run(1200, 64);
    std::vector<int64_t> times;
    for (const auto& [time, state] : ugentest::announcements(*sink))
        times.push_back(time);
    // The start, the stop at 200 and the change at 600, each one block later; the repeat at
    // 400 sends nothing.
    EXPECT_EQ(std::count(times.begin(), times.end(), 400 + kBlock), 0);
    EXPECT_EQ(std::count(times.begin(), times.end(), 200 + kBlock), 1);
    EXPECT_EQ(std::count(times.begin(), times.end(), 600 + kBlock), 1);
    EXPECT_EQ(sink->samples[600 + kBlock - 1], 1.0f);
    EXPECT_EQ(sink->samples[600 + kBlock], 2.0f);
}

// ---- Voices --------------------------------------------------------------------------------

TEST(FeedbackDelay, VoiceCopiesOfAPairAreLinkedToEachOtherAndRemovedPerVoice) {
    using voicetest::VoiceEngine;
    using voicetest::VoiceSourceProbe;
    // Per voice: the source's output minus the fed-back difference ("Subtract" 12 is per-voice
    // as both its inputs are); the loop closes through "Feedback Delay" 13. Delay 14 sits on a
    // connection that closes no loop (source to a rectifier 15 that feeds nothing else).
    const std::string extra = enginetest::module("Subtract", 12) + enginetest::module("Feedback Delay", 13) +
                              enginetest::module("Feedback Delay", 14) + enginetest::module("Rectifier", 15);
    const std::string lines = enginetest::line(10, VoiceSourceProbe::kOut, 12, 0) + enginetest::line(12, 2, 13, 0) +
                              enginetest::line(13, 1, 12, 1) + enginetest::line(10, VoiceSourceProbe::kOut, 14, 0) +
                              enginetest::line(14, 1, 15, 0) + enginetest::line(15, 1, 11, 1);
    VoiceEngine e;
    ASSERT_TRUE(e.build(voicetest::voicePatch("Test Voice Source", VoiceSourceProbe::kOut, 4, 0, "0", extra, lines)));
    auto* prototype = e.unit<ug_feedback_delay>(13);
    ASSERT_NE(prototype, nullptr);
    ASSERT_TRUE(prototype->flags & UGF_POLYPHONIC);
    int copies = 0;
    std::vector<ug_feedback_delay_out*> partners;
    for (ug_base* u = prototype; u; u = u->nextClone) {
        auto* in = dynamic_cast<ug_feedback_delay*>(u);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(in->partner, nullptr);
        EXPECT_EQ(in->partner->partner, in);
        EXPECT_EQ(in->partner->voiceGroup, in->voiceGroup);
        EXPECT_TRUE(in->plugs.back()->connections.empty()); // each voice's loop was cut
        EXPECT_EQ(std::count(partners.begin(), partners.end(), in->partner), 0);
        partners.push_back(in->partner);
        ++copies;
    }
    EXPECT_EQ(copies, 4);
    // The delay outside any loop is gone from every voice.
    int unneeded = 0;
    for (ug_base* u : e.voices()->unitsOfEveryVoice())
        if (auto* in = dynamic_cast<ug_feedback_delay*>(u); in && in->handle == 14)
            ++unneeded;
    EXPECT_EQ(unneeded, 0);
    e.open();
    e.run(256);
}
