/*
 * These tests follow a value into and out of a plug: as default text, as a streaming state, as a
 * transmitted event and as text sent by a message. Recorder units are connected in a test graph,
 * one plug is acted on, and the result is read from the receiver's pending events, from the stored
 * plug value, or from what the unit holds after a run. The last two tests check how pin events
 * split a processing span and what shape the interpolation table has.
 */
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace enginetest;

namespace {
constexpr int kIn = RecorderUnit::kAudioIn;

// Links two plugs directly (the same on both sides), as the connection code does.
void link(UPlug* from, UPlug* to) {
    // Both lists are written by hand with nothing in between, so plugs of different data types can
    // be joined, as the int64 output and the text input are below.
    from->connections.push_back(to);
    to->connections.push_back(from);
}
} // namespace

TEST(PlugDefaults, UnconnectedAudioInputReadsItsDefaultInVolts) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    unit->plugs[kIn]->setDefault(u"0.5");
    g.finish();
    // An unconnected input does not stay without a connection: a constant source is attached to
    // it. The plug then has a driver but still does not count as driven live.
    ASSERT_EQ(unit->plugs[kIn]->connections.size(), 1u);
    EXPECT_TRUE(unit->plugs[kIn]->connections[0]->owner->flags & UGF_CONSTANT_SOURCE);
    EXPECT_FALSE(unit->plugs[kIn]->isDrivenLive());
    g.run(128, 64);
    // The default text is in volts and samples are a tenth of that, so "0.5" arrives as 0.05.
    // Sample 100 below lies in the second block, which shows that the level holds.
    for (int i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ(unit->in[i], 0.05f);
    EXPECT_FLOAT_EQ(unit->samples[100], 0.05f);
}

TEST(PlugDefaults, MidiAndHostControlPinsIgnoreDefaults) {
    TestGraph g;
    auto* unit = g.add<RecorderUnit>();
    unit->plugs[RecorderUnit::kMidiIn]->setDefault(u"5");
    // The flag has to be set before setDefault, which acts on the plug's flags at the time of the
    // call.
    unit->plugs[RecorderUnit::kFloatIn]->flags |= UPF_HOST_CONTROL;
    unit->plugs[RecorderUnit::kFloatIn]->setDefault(u"5");
    EXPECT_TRUE(unit->plugs[RecorderUnit::kMidiIn]->connections.empty());
    EXPECT_TRUE(unit->plugs[RecorderUnit::kFloatIn]->connections.empty());
    EXPECT_EQ(g.top->getUnits().size(), 1u); // no default setter was made
}

TEST(PlugStreaming, OneOffChangesAreSentOncePerSampleWhileStatic) {
    // In the calls, state 0 is static, 1 a one-off change and 2 streaming. A one-off reaches the
    // receiver as a streaming stop. In the last row, streaming at 10 sends a start, static at 11 a
    // stop, and static at 12 nothing because the state has not changed.
    const struct {
        const char* name;
        std::vector<std::pair<int64_t, int>> calls;
        std::vector<int32_t> expectedTypes;
    } cases[] = {
        {"one-off twice at one time", {{10, 1}, {10, 1}}, {kEventPinStreamingStop}},
        {"one-off at two times", {{10, 1}, {11, 1}}, {kEventPinStreamingStop, kEventPinStreamingStop}},
        // Both are sent; the receiver's list keeps the later one for its pin and time.
        {"streaming then one-off", {{10, 2}, {10, 1}}, {kEventPinStreamingStop}},
        {"streaming then one-off later",
         {{10, 2}, {11, 1}},
         {kEventPinStreamingStart, kEventPinStreamingStop}},
        {"streaming twice", {{10, 2}, {12, 2}}, {kEventPinStreamingStart}},
        {"static while static", {{10, 0}}, {}},
        {"streaming, static, static",
         {{10, 2}, {11, 0}, {12, 0}},
         {kEventPinStreamingStart, kEventPinStreamingStop}},
    };
    // The graph is neither finished nor run, so the receiver's list still holds just what
    // setStreaming sent.
    for (const auto& c : cases) {
        TestGraph g(48000.0f, 64);
        auto* from = g.add<RecorderUnit>();
        auto* to = g.add<RecorderUnit>();
        g.connect(from->plugs[RecorderUnit::kAudioOut], to->plugs[kIn]);
        for (auto [time, state] : c.calls)
            from->plugs[RecorderUnit::kAudioOut]->setStreaming(time, state);
        std::vector<int32_t> types;
        for (DspEvent* e = to->firstEvent(); e; e = to->nextEvent(e))
            types.push_back(e->eventType);
        EXPECT_EQ(types, c.expectedTypes) << c.name;
    }
}

TEST(PlugValues, TransmittedValuesArriveByDataType) {
    TestGraph g(48000.0f, 64);
    auto* from = g.add<RecorderUnit>();
    auto* to = g.add<RecorderUnit>();
    // The event is still sent across this mismatched pair, but with an empty payload.
    link(from->plugs[RecorderUnit::kInt64Out], to->plugs[RecorderUnit::kTextIn]);
    g.connect(from->plugs[RecorderUnit::kFloatOut], to->plugs[RecorderUnit::kFloatIn]);
    g.finish();
    from->plugs[RecorderUnit::kInt64Out]->transmitCurrentValue(3);
    ASSERT_NE(to->lastEvent(), nullptr);
    EXPECT_EQ(to->lastEvent()->payloadSize, 0); // int64 plugs carry no value
    // The plug reads the unit's output variable when it transmits, so the variable must be set
    // first.
    from->floatOut = 2.5f;
    from->plugs[RecorderUnit::kFloatOut]->transmitCurrentValue(4);
    EXPECT_EQ(from->plugs[RecorderUnit::kFloatOut]->lastRawSize, 4);
    g.run(64, 64);
    EXPECT_EQ(to->floatIn, 2.5f);

    // Stored values by type, zero-extended when the payload is short.
    UPlug text(to, DR_IN, DT_TEXT), flag(to, DR_IN, DT_BOOL), choice(to, DR_IN, DT_ENUM),
        number(to, DR_IN, DT_DOUBLE);
    // Storage has to exist before an event is applied, since the value is written into it and read
    // back through valueAs.
    for (UPlug* p : {&text, &flag, &choice, &number})
        p->allocateValue();
    DspEvent e;
    const char16_t hi[] = u"hi";
    e.payloadSize = 4;
    // Four bytes are two UTF-16 characters without the terminator, so the length of the text comes
    // from the payload size.
    std::memcpy(e.inlinePayload.bytes, hi, 4);
    text.applyEventValue(e);
    EXPECT_EQ(*text.valueAs<std::u16string>(), u"hi");
    e.payloadSize = 1;
    e.inlinePayload.i64 = 1;
    flag.applyEventValue(e);
    EXPECT_TRUE(*flag.valueAs<bool>());
    e.payloadSize = 4;
    // The value has a bit above the low 16. An enum is stored as int16_t, so 0x10007 is cut down
    // to 7.
    e.inlinePayload.i32[0] = 0x10007;
    choice.applyEventValue(e);
    EXPECT_EQ(*choice.valueAs<int16_t>(), 7);
    e.payloadSize = 2;
    // All eight bytes are set but just two count. If the other six were read as well, the result
    // would be a NaN and not the tiny number built below.
    e.inlinePayload.i64 = -1;
    number.applyEventValue(e); // too short for a double: zero-extended
    double expected = 0.0;
    std::memcpy(&expected, e.inlinePayload.bytes, 2);
    EXPECT_EQ(*number.valueAs<double>(), expected);
}

TEST(PlugText, TextTypedOnTheControllerReachesTheDefaultSetterAndItsClones) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    unit->plugs[RecorderUnit::kFloatIn]->setDefault(u"1");
    ug_base* setter = g.top->getDefaultSetter();
    ASSERT_NE(setter, nullptr);
    UPlug* setterOut = unit->plugs[RecorderUnit::kFloatIn]->connections.at(0);
    CloneMap map;
    // The clone is made before the graph is finished, so that the text applied later has to reach
    // a copy that already exists.
    std::unique_ptr<ug_base> clone(setter->cloneForVoice(g.master.get(), map));
    ASSERT_NE(clone, nullptr);
    // A clone's plugs keep the positions of the originals, so the index finds the matching output.
    UPlug* cloneOut = clone->plugs.at(static_cast<size_t>(setterOut->index));
    EXPECT_EQ(*cloneOut->valueAs<float>(), 1.0f); // clones keep the constants
    g.finish();

    // The text is given to the input but lands on the setter's output that drives it, and from
    // there on the same output of the clone.
    unit->plugs[RecorderUnit::kFloatIn]->applyTextValue(u"7");
    EXPECT_EQ(*setterOut->valueAs<float>(), 7.0f);
    EXPECT_EQ(*cloneOut->valueAs<float>(), 7.0f);
    g.run(64, 64);
    EXPECT_EQ(unit->floatIn, 7.0f);
    // The clone is destroyed before the graph, so the setter must not keep a pointer to it.
    setter->nextClone = nullptr;
}

TEST(PlugText, SetdMessagesApplyTextWithinThePlugList) {
    TestGraph g(48000.0f, 64);
    g.shell.keepPinTexts = true;
    auto* unit = g.add<RecorderUnit>();
    unit->plugs[RecorderUnit::kFloatIn]->setDefault(u"1");
    g.finish();
    auto setd = [&](int32_t plugIndex, std::u16string_view text) {
        // The layout is a 4-byte plug index, a 4-byte character count, then two bytes per
        // character. "3.5" makes 4 + 4 + 6 = 14 bytes with a count of 3, not 6.
        std::vector<uint8_t> payload(8 + text.size() * 2);
        const int32_t count = static_cast<int32_t>(text.size());
        std::memcpy(payload.data(), &plugIndex, 4);
        std::memcpy(payload.data() + 4, &count, 4);
        std::memcpy(payload.data() + 8, text.data(), text.size() * 2);
        gmpi::hosting::memory_input_stream stream(payload);
        return g.master->dispatchMessage(unit->handle, gmpi::hosting::makeMessageId("setd"), stream);
    };
    // The message still counts as handled, although its index is out of range.
    EXPECT_TRUE(setd(99, u"5")); // beyond the plug list: nothing changes
    g.run(64, 64);
    EXPECT_EQ(unit->floatIn, 1.0f);
    EXPECT_TRUE(g.shell.pinTexts.empty());
    EXPECT_TRUE(setd(RecorderUnit::kFloatIn, u"3.5"));
    g.run(64, 64);
    EXPECT_EQ(unit->floatIn, 3.5f);
    // The shell files texts under the unit handle in the upper 32 bits and the plug index in the
    // lower 32.
    const int64_t key = (static_cast<int64_t>(unit->handle) << 32) | RecorderUnit::kFloatIn;
    EXPECT_EQ(g.shell.pinTexts.at(key), "3.5");
}

TEST(UnitProcessing, EventsAtAFirstAndALastSampleSplitTheSpan) {
    TestGraph g(48000.0f, 64);
    auto* unit = g.add<RecorderUnit>();
    g.finish();
    g.run(64, 64);
    // Drops the span of the first block, so the indexes below refer to samples 64 to 127.
    unit->spans.clear();
    const float a = 1.0f, b = 2.0f;
    unit->queuePinEvent(64, RecorderUnit::kFloatIn, DT_FLOAT, &a, 4);
    unit->queuePinEvent(127, RecorderUnit::kFloatIn, DT_FLOAT, &b, 4);
    g.run(64, 64);
    // The event at 64 falls on the block's first sample and must not leave an empty span before
    // it. The one at 127 cuts off the last sample, giving 127 - 64 = 63 samples and then 1.
    ASSERT_EQ(unit->spans.size(), 2u);
    EXPECT_EQ(unit->spans[0].count, 63);
    EXPECT_EQ(unit->spans[1].offset, 63);
    EXPECT_EQ(unit->spans[1].count, 1);
    EXPECT_EQ(unit->floatIn, 2.0f);
}

TEST(InterpolationTable, PhasesAreNormalisedWindowedSincs) {
    // The fill of -1 makes an entry that was never written spoil its phase's sum. The 33 phases of
    // 8 taps take up 264 of the 320 places.
    std::vector<float> table(320, -1.0f);
    ug_base::fillInterpolationTable(table.data());
    for (int phase = 0; phase < 33; ++phase) {
        double sum = 0.0;
        for (int k = 0; k < 8; ++k)
            sum += table[static_cast<size_t>(phase * 8 + k)];
        EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << phase;
    }
    // Phase 0 is a unit impulse at tap position 0 (stored at index 3, taps run +3 .. -4).
    for (int k = 0; k < 8; ++k) {
        if (k == 3)
            EXPECT_NEAR(table[3], 1.0f, 1e-6);
        else
            EXPECT_LT(std::fabs(table[static_cast<size_t>(k)]), 1e-6f);
    }
    // The 33rd phase is phase 0 moved by one position.
    EXPECT_EQ(table[256], 0.0f);
    EXPECT_NEAR(table[260], table[3], 1e-6);

    TestGraph g;
    auto* unit = g.add<RecorderUnit>();
    const float* shared = unit->buildInterpolationTable();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared, unit->buildInterpolationTable()); // one table for every user
    EXPECT_NEAR(shared[3], 1.0f, 1e-6);
}
