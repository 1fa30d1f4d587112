// Patch automation: the controller-queue pump of the top automator, host transport values
// into the parameters that carry their MIDI codes, the sample-accurate song position while
// playing (and the tempos that cannot advance it), MIDI into the patch manager, and parameter
// changes leaving as MIDI through the automator output.
#include "tests/engine/ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace containertest;

namespace {
// The low byte, 7, is the controller number seen in the messages of this code, {0xB0, 7, value}.
constexpr int32_t kCodeCc7 = 0x02000007;

// Every parameter made here starts at "0". `extra` lands inside the same attribute string, so
// callers can add a range or a Module binding there.
std::string codedParameter(int dataType, int handle, int32_t code, const std::string& extra = "") {
    return parameterXml(dataType, handle, "MIDI=\"" + std::to_string(code) + "\" " + extra, "0");
}

// A patch whose parameters carry the transport codes; parameter 16 (song position) drives
// the MIDI probe's Value input.
std::string transportPatch() {
    // The range is wide enough to hold raw tempos and positions such as 133 or 13.5, which the
    // tests read back unscaled.
    const std::string wide = "RangeMinimum=\"0\" RangeMaximum=\"100000\"";
    return stereoPatch(
        codedParameter(22, 10, ug_patch_automator::kCodeTempo, wide) +
            codedParameter(23, 11, ug_patch_automator::kCodeTransportPlaying) +
            codedParameter(22, 12, ug_patch_automator::kCodeBarStart, wide) +
            codedParameter(24, 13, ug_patch_automator::kCodeNumerator, wide) +
            codedParameter(24, 14, ug_patch_automator::kCodeDenominator, wide) +
            codedParameter(22, 16, ug_patch_automator::kCodeSongPosition, wide + " Module=\"8\""),
        module("Test MIDI Probe", 8), "");
}

// Fills one 4/4 host report at 48000 Hz. Bar start and cycle positions keep their defaults, and
// the loop flags stay clear, so a test that needs them sets them on the returned copy.
EngineTimeInfo transport(double tempo, bool playing, double ppq) {
    EngineTimeInfo info;
    info.sampleRate = 48000.0;
    info.tempo = tempo;
    info.ppqPos = ppq;
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;
    info.flags = EngineTimeInfo::kTempoValid | EngineTimeInfo::kTimeSignatureValid |
                 EngineTimeInfo::kQuarterNotePositionValid |
                 (playing ? EngineTimeInfo::kTransportPlaying : 0);
    return info;
}

// A value with the sample at which the probe received it. The defaulted comparison is exact for
// both fields, so an event one sample early or late fails the test.
struct TimedValue {
    int64_t time;
    float value;
    bool operator==(const TimedValue&) const = default;
};
// Lets gtest print readable pairs when two lists differ.
std::ostream& operator<<(std::ostream& os, const TimedValue& v) {
    return os << "(" << v.time << ", " << v.value << ")";
}

// Keeps the arrival order and drops records of other pins and other event types, so a list compare
// also catches surplus or repeated events.
std::vector<TimedValue> valuesAt(const ProbeBase& probe, int pin) {
    std::vector<TimedValue> v;
    for (const auto& r : probe.records)
        if (r.pin == pin && r.type == kEventPinValue)
            v.push_back({r.time, r.value});
    return v;
}

// Copies the bytes out of the records, in arrival order.
std::vector<std::vector<uint8_t>> midiBytes(const ProbeBase& probe) {
    std::vector<std::vector<uint8_t>> v;
    for (const auto* r : probe.midi())
        v.push_back(r->bytes);
    return v;
}
} // namespace

// The expected periods are the whole blocks that fit into rate / 60 samples, and at least one
// block. 44100 / 60 = 735 holds 11 blocks of 64, giving 704; 96000 / 60 = 1600 holds 16 blocks of
// 96, giving 1536, although 17 blocks would be closer. A block of 1024 is already longer than 735,
// so the period is that one block.
TEST(PatchAutomator, PumpsTheControllerQueueEveryWholeBlocksNearestASixtiethOfASecond) {
    const struct {
        float rate;
        int block;
        int period;
    } cases[] = {{44100.0f, 64, 704},
                 {48000.0f, 128, 768},
                 {44100.0f, 1024, 1024},
                 {96000.0f, 96, 1536},
                 {44100.0f, 63, 693}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block);
        EXPECT_EQ(ug_patch_automator::pumpPeriodFor(c.rate, c.block), c.period);
        Engine engine(c.rate, c.block);
        ASSERT_TRUE(engine.build(stereoPatch("", "", "")));
        ug_patch_automator* pump = engine.top()->getPatchAutomator();
        ASSERT_TRUE(pump);
        // The shell takes its time from the top automator's sample clock, so the pump times below
        // are in samples and compare directly with multiples of the period.
        engine.shell.clock = [pump] { return pump->sampleClock; };
        engine.open();
        EXPECT_EQ(pump->pumpPeriod(), c.period);
        // The patch container's own automator does not pump.
        EXPECT_EQ(engine.unit<ug_container>(2)->getPatchAutomator()->pumpPeriod(), 0);
        // Runs one block past three periods, so the block that starts at the third pump is
        // processed while the fourth pump is not yet reached. With period and block both 1024 that
        // is 4 blocks, samples 0 to 4095.
        for (int done = 0; done < 3 * c.period + c.block; done += c.block)
            engine.run(c.block);
        // The first pump comes after one full period, not at sample 0.
        EXPECT_EQ(engine.shell.pumpTimes,
                  (std::vector<int64_t>{c.period, 2 * int64_t{c.period}, 3 * int64_t{c.period}}));
    }
}

TEST(PatchAutomator, TransportValuesReachTheParametersOfTheirCodes) {
    Engine engine;
    ASSERT_TRUE(engine.build(transportPatch()));
    engine.open();
    auto* automator = engine.unit<ug_container>(2)->getPatchAutomator();
    ASSERT_TRUE(automator && automator->isEnabled());
    // Each field gets a value of its own, so a value routed to the wrong code shows up. The
    // transport is stopped, and the position must still arrive as reported.
    EngineTimeInfo info = transport(133.0, false, 13.5);
    info.barStartPos = 12.0;
    info.timeSigNumerator = 7;
    info.timeSigDenominator = 8;
    engine.master->setTimeInfo(info);
    engine.run(64);
    EXPECT_FLOAT_EQ(floatValue(engine.parameter(10)), 133.0f);
    EXPECT_EQ(engine.parameter(11)->getNormalised(0), 0.0f);
    EXPECT_FLOAT_EQ(floatValue(engine.parameter(12)), 12.0f);
    EXPECT_EQ(intValue(engine.parameter(13)), 7);
    EXPECT_EQ(intValue(engine.parameter(14)), 8);
    EXPECT_FLOAT_EQ(floatValue(engine.parameter(16)), 13.5f);
    // Starting the transport reaches the playing parameter; a host position jump is sent.
    engine.master->setTimeInfo(transport(133.0, true, 20.0));
    // One block is far shorter than a quarter note at 133 BPM (about 21654 samples at 48000 Hz),
    // so the parameter still holds the jump target 20 and no later whole quarter.
    engine.run(64);
    EXPECT_EQ(engine.parameter(11)->getNormalised(0), 1.0f);
    EXPECT_FLOAT_EQ(floatValue(engine.parameter(16)), 20.0f);
}

// At 120 BPM and 48000 Hz a quarter note lasts 24000 samples. From 1.25 the next whole quarter is
// 0.75 * 24000 = 18000 samples away, then one follows every 24000. From 7.9 the cycle end is 0.1 *
// 24000 = 2400 samples away, where 4 is sent in place of 8.
TEST(PatchAutomator, SongPositionAdvancesSampleAccuratelyWhilePlaying) {
    const struct {
        const char* name;
        double start;
        bool cycle;
        std::vector<TimedValue> expected;
    } cases[] = {
        // After the parameter's first value (0 at sample 0): the host position when it moved,
        // then every whole quarter note at its sample.
        {"from 0 at 120 BPM", 0.0, false, {{0, 0.0f}, {24000, 1.0f}, {48000, 2.0f}}},
        {"from 1.25", 1.25, false, {{0, 1.25f}, {18000, 2.0f}, {42000, 3.0f}}},
        {"a cycle from 4 to 8 wraps at 8", 7.9, true, {{0, 7.9f}, {2400, 4.0f}, {26400, 5.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine rate must equal the 48000 in transport(), since the expected sample times are
        // worked out from it.
        Engine engine(48000.0f, 64);
        ASSERT_TRUE(engine.build(transportPatch()));
        engine.open();
        auto* probe = engine.unit<MidiProbe>(8);
        EngineTimeInfo info = transport(120.0, true, c.start);
        if (c.cycle) {
            info.cycleStartPos = 4.0;
            info.cycleEndPos = 8.0;
            info.flags |= EngineTimeInfo::kLoopActive | EngineTimeInfo::kLoopPositionsValid;
        }
        // The host reports its position only once, so every later value comes from the automator's
        // own advance.
        engine.master->setTimeInfo(info);
        // The loop covers 782 blocks, 50048 samples: enough for the event at 48000, and short of
        // the next one in the cycle case at 50400.
        for (int done = 0; done < 50000; done += 64)
            engine.run(64);
        std::vector<TimedValue> expected = c.expected;
        // With a start of 0 the list begins with two equal entries at sample 0: the parameter's
        // first value and the host position, which is sent although it is also 0.
        expected.insert(expected.begin(), TimedValue{0, 0.0f});
        EXPECT_EQ(valuesAt(*probe, MidiProbe::kValue), expected);
    }
}

// The rate must be zero for more than tempos at or below zero: NaN fails every ordered comparison,
// and infinity passes a plain "above zero" test, so both have their own entry.
TEST(PatchAutomator, TempoNotAboveZeroLeavesTheSongPositionStanding) {
    const double tempos[] = {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double tempo : tempos) {
        SCOPED_TRACE(tempo);
        Engine engine;
        ASSERT_TRUE(engine.build(transportPatch()));
        engine.open();
        auto* automator = engine.unit<ug_container>(2)->getPatchAutomator();
        auto* probe = engine.unit<MidiProbe>(8);
        // Straight to the automator: the master would replace an invalid tempo.
        automator->updateTimeInfo(transport(tempo, true, 3.0));
        engine.run(64);
        // Drops what the first block delivered, including the reported position 3, so that only an
        // advance could add records afterwards.
        probe->records.clear();
        // 40960 samples are more than one quarter note at 120 BPM (24000), so a position moving at
        // that speed in either direction would cross a whole quarter and be recorded.
        for (int b = 0; b < 40; ++b)
            engine.run(1024);
        EXPECT_EQ(automator->quarterNotesPerSample(), 0.0);
        EXPECT_TRUE(valuesAt(*probe, MidiProbe::kValue).empty());
        EXPECT_EQ(automator->songPosition(), 3.0);
    }
    // A sample rate of 0 gives no rate either.
    EXPECT_EQ(ug_patch_automator::pumpPeriodFor(0.0f, 64), 0);
}

TEST(PatchAutomator, MidiInSetsParametersAndParameterChangesLeaveAsMidi) {
    // Automator 7's MIDI Out drives probe 8 (moved to the automator output at completion);
    // probe 9 sends MIDI into the automator.
    Engine engine;
    ASSERT_TRUE(
        engine.build(stereoPatch(codedParameter(22, 10, kCodeCc7, "RangeMinimum=\"0\" RangeMaximum=\"1\""),
                                 module("KV Patch Automator", 7) + module("Test MIDI Probe", 8),
                                 line(7, ug_patch_automator::kMidiOut, 8, MidiProbe::kMidiIn))));
    engine.open();
    engine.run(64);
    auto* probe = engine.unit<MidiProbe>(8);
    // Opening re-sent the patch: program change 0 first.
    ASSERT_FALSE(probe->midi().empty());
    // The probe's record holds three bytes even for a program change, which has a single data
    // byte; the last one is 0.
    EXPECT_EQ(probe->midi().front()->bytes, (std::vector<uint8_t>{0xC0, 0, 0}));
    probe->records.clear();

    // Sends a value as the controller would, to parameter handle 10 with the bare float as
    // payload, then runs a block so that the resulting MIDI reaches the probe.
    auto ppc = [&](float value) {
        gmpi::hosting::memory_input_stream in(&value, sizeof(value));
        engine.master->dispatchMessage(10, gmpi::hosting::makeMessageId("ppc"), in);
        engine.run(64);
    };
    // Values are scaled by 127 and rounded: 0.5 gives 63.5 and so 64, 0.501 gives 63.6 and again
    // 64, 0.6 gives 76.2 and so 76. Hence three changes leave only two messages.
    ppc(0.5f);
    ppc(0.501f); // the same 7-bit value: nothing
    ppc(0.6f);
    EXPECT_EQ(midiBytes(*probe), (std::vector<std::vector<uint8_t>>{{0xB0, 7, 64}, {0xB0, 7, 76}}));

    // A control change into the automator's MIDI In sets the parameter of its code.
    auto* automator = engine.unit<ug_patch_automator>(7);
    const uint8_t cc[3] = {0xB0, 7, 127};
    // Queued at the automator's current sample, so the next block handles it. 127 is the top of
    // the 7-bit range and maps to 1.0.
    automator->queuePinEvent(automator->sampleClock, ug_patch_automator::kMidiIn, DT_MIDI, cc, 3);
    engine.run(64);
    EXPECT_FLOAT_EQ(floatValue(engine.parameter(10)), 1.0f);
}

TEST(PatchAutomatorOutput, MessagesByMidiCode) {
    // One call and the exact messages it must cause, in order; an empty `sent` means silence.
    // Steps of a case build on each other, because the output unit keeps state between them.
    struct Step {
        int32_t code;
        float x;
        int32_t voice;
        std::vector<std::vector<uint8_t>> sent;
    };
    // vv marks the place of the 7-bit value and SS that of the checksum; the other pairs are
    // copied as bytes.
    const std::u16string roland = u"F0 41 10 42 12 40 00 7F vv SS F7";
    // Channels count from 0, so 3 gives status 0xB3. Number 0x105 = 261 splits into 2 * 128 + 5,
    // the 99 and 98 data bytes. 14-bit values scale by 16383: 0.5 becomes 8192, sent as 64 and 0,
    // and 0.50001 rounds to the same. In the voice case the note uses the stored key 60, with its
    // velocity stored under 60 too, while the 0xA0 message carries the voice number 2 itself.
    const struct {
        const char* name;
        int16_t channel;
        std::vector<Step> steps;
    } cases[] = {
        {"controller 7, then the same 7-bit value",
         0,
         {{0x02000007, 0.5f, 7, {{0xB0, 7, 64}}}, {0x02000007, 0.501f, 7, {}}}},
        {"channel 3 in the status",
         3,
         {{0x02000001, 1.0f, 1, {{0xB3, 1, 127}}},
          {0x06000000, 0.5f, 0, {{0xE3, 0, 64}}},
          {0x07000000, 0.25f, 0, {{0xD3, 32, 0}}}}},
        {"NRPN: the number pair once, then data entry per change",
         0,
         {{0x04000105, 0.5f, 0, {{0xB0, 99, 2}, {0xB0, 98, 5}, {0xB0, 6, 64}, {0xB0, 38, 0}}},
          {0x04000105, 1.0f, 0, {{0xB0, 6, 127}, {0xB0, 38, 127}}}}},
        {"RPN after an NRPN selects its number again",
         0,
         {{0x04000105, 0.0f, 0, {{0xB0, 99, 2}, {0xB0, 98, 5}, {0xB0, 6, 0}, {0xB0, 38, 0}}},
          {0x03000000, 0.0f, 0, {{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 0}, {0xB0, 38, 0}}}}},
        {"pitch bend and pressure only when changed",
         0,
         {{0x06000000, 0.5f, 0, {{0xE0, 0, 64}}},
          {0x06000000, 0.50001f, 0, {}},
          {0x07000000, 1.0f, 0, {{0xD0, 127, 0}}}}},
        {"voice notes from the pitch and velocity tables",
         0,
         {{0x13000000, 60.0f / 127.0f, 2, {}},
          {0x15000000, 1.0f, 60, {}},
          {0x14000000, 1.0f, 2, {{0x90, 60, 127}}},
          {0x14000000, 0.7f, 2, {}},
          {0x14000000, 0.0f, 2, {{0x80, 60, 64}}},
          {0x17000000, 0.5f, 2, {{0xA0, 2, 64}}}}},
        {"out-of-range voices and unknown kinds send nothing",
         0,
         {{0x14000000, 1.0f, 200, {}},
          {0x17000000, 1.0f, -1, {}},
          {0x09000000, 1.0f, 0, {}},
          {-1, 1.0f, 0, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh unit for each case, so a selected NRPN number or a stored pitch cannot leak into
        // the next one.
        enginetest::TestGraph graph;
        registerModules();
        auto* output = static_cast<ug_patch_automator_out*>(graph.addById(u"MIDI Automator Output"));
        auto* sink = graph.add<MidiProbe>();
        ASSERT_TRUE(output && sink);
        graph.connect(output->plugs[ug_patch_automator_out::kMidiOut], sink->plugs[MidiProbe::kMidiIn]);
        graph.finish();
        output->setMidiChannel(c.channel);
        // One record of the value sent last per code, as each parameter keeps its own.
        std::map<int32_t, int32_t> lastSent;
        for (const Step& step : c.steps) {
            sink->records.clear();
            // try_emplace leaves an existing entry alone, so a code starts at kNothingSent once
            // and later steps see what the call stored. That is how 0.501 after 0.5 finds 64
            // already sent.
            auto slot = lastSent.try_emplace(step.code, ug_patch_automator_out::kNothingSent).first;
            output->sendParameterAsMidi(step.x, step.voice, step.code, u"", slot->second);
            // The message reaches the sink only when the graph runs, so each step needs its own
            // block before the compare.
            graph.run(64, 64);
            EXPECT_EQ(midiBytes(*sink), step.sent) << "code " << std::hex << step.code;
        }
    }
    // The SysEx template: hex pairs, the 7-bit value and the checksum.
    enginetest::TestGraph graph;
    registerModules();
    auto* output = static_cast<ug_patch_automator_out*>(graph.addById(u"MIDI Automator Output"));
    uint8_t bytes[ug_patch_automator_out::kMaxSysexBytes];
    int32_t value = 0;
    ASSERT_EQ(output->buildSysex(roland, 0.5f, bytes, value), 11u);
    EXPECT_EQ(value, 64);
    EXPECT_EQ(bytes[8], 64);
    // The checksum covers the bytes from 40 up to the value, not the header before them: 64 + 0 +
    // 127 + 64 = 255, and (128 - 255) & 0x7F = 1.
    EXPECT_EQ(bytes[9], (128 - (0x40 + 0x00 + 0x7F + 64)) & 0x7F);
    EXPECT_EQ(bytes[10], 0xF7);
    EXPECT_EQ(output->buildSysex(u"F0 7E 7F 09 01 F7", 0.5f, bytes, value), 6u);
    // A template without vv carries no value, so the 64 left by the previous call must be
    // overwritten.
    EXPECT_EQ(value, ug_patch_automator_out::kNothingSent);
    // A template longer than the limit stops at 64 bytes.
    EXPECT_EQ(output->buildSysex(std::u16string(300, u'A'), 0.0f, bytes, value),
              ug_patch_automator_out::kMaxSysexBytes);
}
