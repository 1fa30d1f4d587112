// Host audio input and output through a patch: stereo in and out, fewer host channels than
// the patch has, the 50 ms fade that ends a stop (also without audio inputs), the silence
// report, the MIDI output ring and the MPE stage of the host MIDI input.
#include "sdk/Midi2Packets.h"
#include "tests/engine/ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

using namespace containertest;

namespace {
// Left through gain 5, right through gain 6 (parameters 10 and 11).
std::string gainPatch(float left, float right) {
    const std::string range = "RangeMinimum=\"0\" RangeMaximum=\"1\"";
    return stereoPatch(parameterXml(22, 10, "Module=\"5\" " + range, std::to_string(left)) +
                           parameterXml(22, 11, "Module=\"6\" " + range, std::to_string(right)),
                       module("Test Gain", 5) + module("Test Gain", 6),
                       line(3, 0, 5, 0) + line(5, 1, 3, 2) + line(3, 1, 6, 0) + line(6, 1, 3, 3));
}

// Inputs straight to outputs.
std::string wirePatch() {
    return stereoPatch("", "", line(3, 0, 3, 2) + line(3, 1, 3, 3));
}

float input(int channel, int64_t t) {
    return 0.25f + 0.5f * static_cast<float>(channel) + 0.001f * static_cast<float>(t % 100);
}
} // namespace

TEST(HostIo, StereoInputsReachTheOutputsThroughThePatch) {
    Engine engine(44100.0f, 64);
    engine.source = input;
    ASSERT_TRUE(engine.build(gainPatch(0.5f, 0.25f)));
    auto* in = engine.find<ug_vst_in>();
    auto* out = engine.find<ug_vst_out>();
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->getChannelCount(), 2);
    EXPECT_EQ(out->getChannelCount(), 2);
    engine.open();
    for (int block = 0; block < 5; ++block) {
        const int64_t start = engine.clock;
        const auto heard = engine.run(100);
        for (int k = 0; k < 100; ++k) {
            ASSERT_EQ(heard[0][static_cast<size_t>(k)], input(0, start + k) * 0.5f);
            ASSERT_EQ(heard[1][static_cast<size_t>(k)], input(1, start + k) * 0.25f);
        }
    }
}

TEST(HostIo, FewerHostChannelsThanThePatchHas) {
    // One host channel feeds both patch inputs; no host channel (or a missing buffer) gives
    // silence; an output without a host buffer is left alone.
    const struct {
        const char* name;
        int inputs;
        bool nullSecond;
        float expectedRight;
    } cases[] = {
        {"mono host input", 1, false, 0.25f},
        {"no host input", 0, false, 0.0f},
        {"second host buffer missing", 2, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        ASSERT_TRUE(engine.build(wirePatch()));
        engine.open();
        std::vector<float> left(64, 0.25f), right(64, 0.75f), outL(64, -1.0f), outR(64, -1.0f);
        const float* ins[2] = {left.data(), c.nullSecond ? nullptr : right.data()};
        float* outs[2] = {outL.data(), outR.data()};
        engine.master->processBlock(64, c.inputs ? ins : nullptr, outs, c.inputs, 2);
        for (int k = 0; k < 64; ++k) {
            ASSERT_EQ(outL[static_cast<size_t>(k)], c.inputs ? 0.25f : 0.0f);
            ASSERT_EQ(outR[static_cast<size_t>(k)], c.expectedRight);
        }
    }
    Engine engine;
    ASSERT_TRUE(engine.build(wirePatch()));
    engine.open();
    std::vector<float> left(64, 0.5f), outL(64, -1.0f);
    const float* ins[1] = {left.data()};
    float* outs[1] = {outL.data()};
    engine.master->processBlock(64, ins, outs, 1, 1);
    EXPECT_EQ(outL[10], 0.5f);
}

TEST(HostIo, StopFadesOutOverFiftyMillisecondsAndReportsTheSpanThatReachesZero) {
    Engine engine(48000.0f, 64);
    ASSERT_TRUE(engine.build(gainPatch(1.0f, 1.0f)));
    engine.open();
    engine.run(64, 2, 2, 1.0f);
    engine.master->requestRestart();
    std::vector<float> heard;
    std::vector<int> reports; // stop reports after each span of 64
    for (int span = 0; span < 40; ++span) {
        const auto out = engine.run(64, 2, 2, 1.0f);
        heard.insert(heard.end(), out[0].begin(), out[0].end());
        reports.push_back(engine.shell.rebuildRequests);
    }
    // 20 / 48000 per sample: 2400 samples from 1 to 0, which falls in span 37 (2368-2431).
    EXPECT_FLOAT_EQ(heard[0], 1.0f);
    EXPECT_NEAR(heard[1200], 0.5f, 1e-3f);
    EXPECT_GT(heard[2398], 0.0f);
    EXPECT_EQ(heard[2402], 0.0f);
    EXPECT_EQ(reports[36], 0);
    EXPECT_EQ(reports[37], 1);
    // Later spans stay silent and tell the master again.
    EXPECT_EQ(reports[38], 2);
    EXPECT_EQ(heard.back(), 0.0f);
    EXPECT_EQ(engine.find<ug_vst_out>()->currentGain(), 0.0f);
}

TEST(HostIo, StopCompletesWithoutAudioToFade) {
    // A patch without audio outputs, and a host without output buffers: the stop still
    // completes, so a restart never waits for ever.
    const struct {
        const char* name;
        bool outputs;
        int hostOutputs;
    } cases[] = {{"no audio outputs in the patch", false, 2}, {"no host output buffers", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine(48000.0f, 64);
        const std::string dsp =
            c.outputs
                ? wirePatch()
                : R"(<Container Id="1"><Modules><Module Type="Container" Id="2" ExpandInline="0"><Modules/></Module></Modules></Container>)";
        ASSERT_TRUE(engine.build(dsp));
        engine.open();
        engine.master->requestRestart();
        int spans = 0;
        while (engine.shell.rebuildRequests == 0 && spans < 100) {
            engine.run(64, 2, c.hostOutputs);
            ++spans;
        }
        EXPECT_EQ(engine.shell.rebuildRequests, 1);
        EXPECT_LE(spans, 2400 / 64 + 1);
    }
}

TEST(HostIo, OutputThatFallsSilentIsReportedFromTheSecondQuery) {
    Engine engine;
    ASSERT_TRUE(engine.build(wirePatch()));
    engine.open();
    engine.run(64, 2, 2, 0.0f);
    EXPECT_EQ(engine.master->getOutputSilenceMask(0, 2), 0u);
    engine.master->setInputSilent(0, true); // the left host input stops streaming at 0
    engine.run(64, 2, 2, 0.0f);
    EXPECT_EQ(engine.master->getOutputSilenceMask(0, 2), 0u); // this query saw the change
    EXPECT_EQ(engine.master->getOutputSilenceMask(0, 2), 1u);
    EXPECT_EQ(engine.master->getOutputSilenceMask(1, 2), 0u);
    EXPECT_EQ(engine.master->getOutputSilenceMask(0, 1), 1u);
    engine.master->setInputSilent(0, false);
    engine.run(64, 2, 2, 0.0f);
    EXPECT_EQ(engine.master->getOutputSilenceMask(0, 2), 0u);
    EXPECT_EQ(engine.master->getOutputSilenceMask(0, 2), 0u);
}

TEST(MidiOutRing, WrapsWithAFillerOnlyWhereOneFits) {
    // Records of 4 words (4 bytes) and 5 words (5 bytes) that bring the write index to the end.
    auto lengths = [](int fourWordRecords, int fiveWordRecords) {
        std::vector<int32_t> v(static_cast<size_t>(fourWordRecords), 4);
        v.insert(v.end(), static_cast<size_t>(fiveWordRecords), 5);
        return v;
    };
    const struct {
        const char* name;
        std::vector<int32_t> before;
        int32_t wordsLeft;
        int32_t length;
        bool filler;
    } cases[] = {
        {"4 words left: a filler of length 4", lengths(0, 204), 4, 5, true},
        {"3 words left: an empty filler", lengths(254, 1), 3, 5, true},
        {"2 words left: no filler", lengths(253, 2), 2, 1, false},
        {"1 word left: no filler", lengths(252, 3), 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_unique<MidiOutRing>();
        uint8_t bytes[64] = {1, 2, 3, 4, 5};
        int64_t time = 0;
        int32_t length = 0;
        for (int32_t n : c.before) {
            ASSERT_TRUE(ring->write(7, bytes, n));
            ASSERT_TRUE(ring->read(time, bytes + 32, 32, length)); // keep the ring empty
        }
        const int32_t left = MidiOutRing::kWords - ring->writeIndex;
        ASSERT_EQ(left, c.wordsLeft);
        const int32_t at = ring->writeIndex;
        ASSERT_TRUE(ring->write(42, bytes, c.length));
        EXPECT_EQ(ring->writeIndex, MidiOutRing::recordWords(c.length));
        int64_t fillerTime = 0;
        std::memcpy(&fillerTime, &ring->words[at], left >= 2 ? 8 : 0);
        if (c.filler) {
            EXPECT_EQ(fillerTime, MidiOutRing::kFillerTime);
            int32_t fillerLength = -1;
            std::memcpy(&fillerLength, &ring->words[at + 2], 4);
            EXPECT_EQ(fillerLength, (left - 3) * 4);
        } else if (left >= 2) {
            EXPECT_NE(fillerTime, MidiOutRing::kFillerTime);
        }
        ASSERT_TRUE(ring->read(time, bytes + 32, 32, length));
        EXPECT_EQ(time, 42);
        EXPECT_EQ(length, c.length);
        EXPECT_FALSE(ring->read(time, bytes + 32, 32, length));
    }
}

TEST(MidiOutRing, NeverOverrunsUnreadRecords) {
    // Random record sizes written faster than they are read: every record read back is one
    // written, in order and intact, and writing never reaches the unread ones.
    auto ring = std::make_unique<MidiOutRing>();
    std::mt19937 random(7);
    std::deque<std::vector<uint8_t>> expected;
    int64_t next = 0;
    int dropped = 0;
    for (int step = 0; step < 20000; ++step) {
        const int32_t length = static_cast<int32_t>(random() % 60);
        std::vector<uint8_t> record(static_cast<size_t>(length));
        for (auto& b : record)
            b = static_cast<uint8_t>(random());
        if (ring->write(next, record.data(), length)) {
            expected.push_back(record);
            ++next;
        } else {
            ++dropped;
        }
        ASSERT_GE(ring->writeIndex, 0);
        ASSERT_LT(ring->writeIndex, MidiOutRing::kWords);
        if (random() % 3 == 0) {
            int64_t time = -1;
            int32_t n = -1;
            uint8_t got[64];
            if (ring->read(time, got, 64, n)) {
                ASSERT_FALSE(expected.empty());
                ASSERT_EQ(time, next - static_cast<int64_t>(expected.size()));
                ASSERT_EQ(std::vector<uint8_t>(got, got + n), expected.front());
                expected.pop_front();
            } else {
                ASSERT_TRUE(expected.empty());
            }
        }
    }
    EXPECT_GT(dropped, 0); // the ring was full at times
    // An oversized record is refused outright.
    uint8_t big[4096] = {};
    EXPECT_FALSE(ring->write(0, big, 4096));
}

TEST(HostMidiInput, MpeZonesFoldMemberChannelsIntoNoteSlots) {
    using namespace gmpi::midi_2_0;
    enginetest::TestGraph graph;
    registerModules();
    auto* in = static_cast<ug_vst_in*>(graph.addById(u"VST Input"));
    auto* sink = graph.add<MidiProbe>();
    ASSERT_TRUE(in && sink);
    graph.connect(in->plugs[ug_vst_in::kMidiOut], sink->plugs[MidiProbe::kMidiIn]);
    graph.finish();
    auto send = [&](uint64_t packet) {
        const Packet64 bytes = packetBytes(packet);
        in->midiIn(graph.master->getSampleClock(), bytes.data(), 8);
        sink->records.clear();
        graph.run(64, 64);
        std::vector<uint64_t> out;
        for (const auto* r : sink->midi()) {
            uint64_t p = 0;
            for (size_t i = 0; i < r->bytes.size() && i < 8; ++i)
                p |= uint64_t{r->bytes[i]} << (8 * i);
            out.push_back(p);
        }
        return out;
    };
    const uint64_t noteOn3 = makeNoteMessage(Status::NoteOn, 60, 0x8000, 0, 0, 3, 0);
    // Zones empty: everything passes unchanged; a SysEx packet (type 3) produces nothing.
    EXPECT_EQ(send(noteOn3), std::vector<uint64_t>{noteOn3});
    const uint8_t sysex[8] = {0x30, 0x02, 0x7E, 0x7F, 0, 0, 0, 0};
    in->midiIn(0, sysex, 8);
    sink->records.clear();
    graph.run(64, 64);
    EXPECT_TRUE(sink->midi().empty());

    in->setMpeMode(2);
    EXPECT_EQ(in->mpe().lowerZone().members, 15);
    const auto pitchOf = [](int slot, int note) {
        return makeChannelVoice64(Status::RegisteredPerNoteController, 0, 0, static_cast<uint8_t>(slot), 3,
                                  static_cast<uint32_t>(note) << 24);
    };
    EXPECT_EQ(send(makeNoteMessage(Status::NoteOff, 60, 0, 0, 0, 3, 0)),
              std::vector<uint64_t>{}); // no note on yet
    EXPECT_EQ(send(noteOn3),
              (std::vector<uint64_t>{makePerNotePitchBendMessage(60, 0.5f, 0, 0),
                                     makeRegisteredPerNoteControllerMessage(60, 74, 0.0f, 0, 0),
                                     makeMidi2PolyPressure(60, 0.0f, 0, 0), pitchOf(60, 60),
                                     makeNoteMessage(Status::NoteOn, 60, 0x8000, 0, 0, 0, 0)}));
    const uint64_t bend3 = makeChannelVoice64(Status::PitchBend, 3, 0, 0, 0, 0xC0000000u);
    EXPECT_EQ(send(bend3), std::vector<uint64_t>{makePerNotePitchBendMessage(60, 0.75f, 0, 0)});
    // The same note on another member channel takes the next free slot, under its number.
    const std::vector<uint64_t> second = send(makeNoteMessage(Status::NoteOn, 60, 0x4000, 0, 0, 4, 0));
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(second[3], pitchOf(1, 60));
    EXPECT_EQ(second[4], makeNoteMessage(Status::NoteOn, 1, 0x4000, 0, 0, 0, 0));
    // The master channel passes unchanged.
    const uint64_t master = makeMidi2ControlChange(7, 0.5f, 0, 0);
    EXPECT_EQ(send(master), std::vector<uint64_t>{master});
    EXPECT_EQ(send(makeNoteMessage(Status::NoteOff, 60, 0x1000, 0, 0, 3, 0)),
              std::vector<uint64_t>{makeNoteMessage(Status::NoteOff, 60, 0x1000, 0, 0, 0, 0)});
    // An upper-zone configuration on channel 15 limits the lower zone's members.
    send(makeChannelVoice64(Status::RegisteredController, 15, 0, 0, 6, 3u << 25));
    EXPECT_EQ(in->mpe().upperZone().members, 3);
    EXPECT_EQ(in->mpe().upperZone().master, 15);
    EXPECT_EQ(in->mpe().lowerZone().members, 11);
    in->setMpeMode(1);
    EXPECT_EQ(in->mpe().lowerZone().members, 0);
    EXPECT_EQ(in->mpe().lowerZone().master, -1);
}
