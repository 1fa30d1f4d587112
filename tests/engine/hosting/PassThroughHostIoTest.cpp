// The host input and output modules on their own: the fade out that ends a stop, the
// silence report, host MIDI and the MIDI ring.
#include "engine/hosting/ug_vst_io.h"
#include "sdk/Midi2Packets.h"
#include "tests/engine/PatchDocumentTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace enginetest;

namespace {
// "VST Input" straight into "VST Output", one channel each.
struct HostIo {
    explicit HostIo(float rate = 48000.0f) : graph(rate, 64) {
        registerLoadingModules();
        in = static_cast<ug_vst_in*>(graph.addById(u"VST Input"));
        // The plugs are added by hand because no patch document describes them. Both modules are
        // then registered with the master, each through its own interface, so that processBlock
        // can hand them the host's buffers; this has to be complete before finish().
        out = static_cast<ug_vst_out*>(graph.addById(u"VST Output"));
        graph.connect(addPlug(in, DR_OUT, DT_AUDIO), addPlug(out, DR_IN, DT_AUDIO));
        graph.master->registerSpecialIoModule(static_cast<ISpecialIoModuleAudioIn*>(in));
        graph.master->registerSpecialIoModule(static_cast<ISpecialIoModuleAudioOut*>(out));
        graph.finish();
    }
    // One host block of a constant input; answers the output.
    std::vector<float> run(int count, float value, int inputs = 1) {
        // The output starts at -1, a value that neither silence nor the test signals produce, so a
        // block that was never written cannot pass for a silent one.
        std::vector<float> input(static_cast<size_t>(count), value),
            output(static_cast<size_t>(count), -1.0f);
        // The pointer arrays hold one channel each, so inputs may be 0 or 1 but no more.
        const float* ins[1] = {input.data()};
        float* outs[1] = {output.data()};
        graph.master->processBlock(count, ins, outs, inputs, 1);
        return output;
    }
    TestGraph graph;
    ug_vst_in* in = nullptr;
    ug_vst_out* out = nullptr;
};
} // namespace

TEST(HostOutputFade, RestartFadesOutOverFiftyMillisecondsThenReportsTheStop) {
    const float rates[] = {48000.0f, 44100.0f};
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        HostIo io(rate);
        io.run(64, 1.0f);
        io.graph.master->requestRestart();
        EXPECT_EQ(io.graph.master->getState(), KvAudioMaster::kRestartPending);
        // The fade length follows the rate: 48000 * 0.05 gives 2400 samples and 44100 * 0.05 gives
        // 2205, which is no multiple of the block size.
        const int expected = static_cast<int>(rate * 0.05f); // 2400 at 48 kHz
        std::vector<float> heard;
        int reportedAfter = -1;
        // The loop runs well past the end of the fade. At 48 kHz it stops at the first multiple of
        // 64 from 2912 on, which is 2944, so the index expected + 64 read below exists.
        while (heard.size() < static_cast<size_t>(expected) + 512) {
            const auto block = io.run(64, 1.0f);
            heard.insert(heard.end(), block.begin(), block.end());
            // Only the first block that shows a rebuild request is noted, as the sample count at
            // its end. With 2400 samples of fade the earliest such count is 2432, hence the
            // tolerance of two blocks below.
            if (reportedAfter < 0 && io.graph.shell.rebuildRequests > 0)
                reportedAfter = static_cast<int>(heard.size());
        }
        EXPECT_FLOAT_EQ(heard[0], 1.0f);
        // Half way through, at sample 1200 of 2400, a linear ramp stands at 0.5.
        EXPECT_NEAR(heard[static_cast<size_t>(expected / 2)], 0.5f, 0.01f);
        // The checks keep one block of distance on either side of the nominal end, so they do not
        // depend on the exact sample at which the gain reaches 0.
        EXPECT_GT(heard[static_cast<size_t>(expected) - 64], 0.0f);
        EXPECT_EQ(heard[static_cast<size_t>(expected) + 64], 0.0f);
        // The stop is told on the span in which the gain reaches 0 (spans of 64 samples).
        ASSERT_GT(reportedAfter, 0);
        EXPECT_GE(reportedAfter, expected);
        EXPECT_LE(reportedAfter, expected + 128);
        EXPECT_EQ(io.out->currentGain(), 0.0f);
        // Asked to fade out once more, the silenced output stays silent.
        io.out->startFade(true);
        EXPECT_EQ(io.run(64, 1.0f)[0], 0.0f);
        // A restart is only taken while running.
        io.graph.master->requestRestart();
        EXPECT_EQ(io.graph.master->getState(), KvAudioMaster::kRestartPending);
    }
}

TEST(HostOutputFade, FadeInReturnsToPlainCopying) {
    HostIo io;
    io.out->startFade(true);
    // 40 blocks of 64 are 2560 samples, enough to finish a fade of 2400.
    for (int i = 0; i < 40; ++i)
        io.run(64, 1.0f);
    EXPECT_EQ(io.out->currentGain(), 0.0f);
    io.out->startFade(false);
    for (int i = 0; i < 40; ++i)
        io.run(64, 1.0f);
    EXPECT_EQ(io.out->currentGain(), 1.0f);
    // A gain of 1 alone would not show that the fade has ended; the module must also have gone
    // back to the copying routine.
    EXPECT_TRUE(io.out->isSubProcess(static_cast<ug_base::SubProcessPtr>(&ug_vst_out::subProcessCopy)));
    EXPECT_EQ(io.run(64, 0.75f)[10], 0.75f);
}

TEST(HostOutputSilence, SilentChannelIsReportedFromTheSecondQueryOn) {
    HostIo io;
    io.run(64, 0.0f);
    EXPECT_EQ(io.graph.master->getOutputSilenceMask(0, 1), 0u);
    io.graph.master->setInputSilent(0, true);
    io.run(64, 0.0f);
    EXPECT_EQ(io.graph.master->getOutputSilenceMask(0, 1), 0u); // saw the change
    EXPECT_EQ(io.graph.master->getOutputSilenceMask(0, 1), 1u);
    EXPECT_EQ(io.graph.master->getOutputSilenceMask(0, 1), 1u);
    EXPECT_EQ(io.graph.master->getOutputSilenceMask(1, 4), 0u); // no such channels
    io.graph.master->setInputSilent(0, false);
    io.run(64, 0.0f);
    EXPECT_EQ(io.graph.master->getOutputSilenceMask(0, 1), 0u);
    // The input samples were 0 all along, so zeros alone do not make a channel silent: the report
    // follows what setInputSilent() said.
    EXPECT_EQ(io.graph.master->getOutputSilenceMask(0, 1), 0u);
}

TEST(HostInputMidi, OnlyWholeChannelVoicePacketsReachTheReceivers) {
    registerLoadingModules();
    TestGraph g(48000.0f, 64);
    auto* in = static_cast<ug_vst_in*>(g.addById(u"VST Input"));
    auto* receiver = g.add<RecorderUnit>();
    g.connect(in->plugs[ug_vst_in::kMidiOut], receiver->plugs[RecorderUnit::kMidiIn]);
    g.master->registerSpecialIoModule(static_cast<ISpecialIoModuleAudioIn*>(in));
    g.finish();
    EXPECT_TRUE(in->hasMidiConnections());

    const auto noteOn = gmpi::midi_2_0::packetBytes(
        gmpi::midi_2_0::makeNoteMessage(gmpi::midi_2_0::Status::NoteOn, 60, 40000, 0, 0, 3, 0));
    // The high four bits of the first byte give the packet type: 3 is sysex data and 0 is a
    // utility message, neither of them channel voice.
    const uint8_t sysex[8] = {0x30, 0x01, 0x7E, 0, 0, 0, 0, 0};
    const uint8_t utility[4] = {0x00, 0x10, 0, 0};
    // Each packet has its own time stamp, so the recorded times tell which of the four got
    // through.
    g.master->sendMidiFromHost(5, noteOn.data(), 8);
    g.master->sendMidiFromHost(6, sysex, 8);
    g.master->sendMidiFromHost(7, utility, 4);
    g.master->sendMidiFromHost(8, noteOn.data(), 7); // cut short
    g.run(64, 64);
    std::vector<int64_t> times;
    for (const auto& e : receiver->events)
        if (e.type == kEventMidi)
            times.push_back(e.time);
    EXPECT_EQ(times, std::vector<int64_t>{5});
}

TEST(HostOutputMidiRing, RecordsWrapWithAFillerAndFullRingsDrop) {
    MidiOutRing ring;
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // A record is two words of time, one of length, and the bytes rounded up to whole words of
    // four: 5 bytes need 3 + 2 words, 4 bytes need 3 + 1.
    EXPECT_EQ(MidiOutRing::recordWords(5), 5);
    EXPECT_EQ(MidiOutRing::recordWords(4), 4);
    // Fill up to 4 words before the end, then read everything back.
    ring.writeIndex = ring.readIndex = MidiOutRing::kWords - 4;
    ASSERT_TRUE(ring.write(100, bytes, 5));
    EXPECT_EQ(ring.writeIndex, 5); // the filler took the last four words
    int64_t fillerTime = 0;
    std::memcpy(&fillerTime, &ring.words[MidiOutRing::kWords - 4], 8);
    EXPECT_EQ(fillerTime, MidiOutRing::kFillerTime);
    int32_t fillerLength = 0;
    std::memcpy(&fillerLength, &ring.words[MidiOutRing::kWords - 2], 4);
    // The filler has the layout of a normal record, so its length of 4 bytes makes it span exactly
    // the 4 words up to the end.
    EXPECT_EQ(fillerLength, 4);

    int64_t time = 0;
    uint8_t got[8] = {};
    int32_t length = 0;
    // The reader steps over the filler by itself and answers the record at index 0.
    ASSERT_TRUE(ring.read(time, got, 8, length));
    EXPECT_EQ(time, 100);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(got, bytes, 5), 0);
    EXPECT_FALSE(ring.read(time, got, 8, length));

    // A full ring drops the record.
    MidiOutRing full;
    int written = 0;
    while (full.write(written, bytes, 5))
        ++written;
    // One word always stays free, since a completely full ring would have equal indexes and look
    // empty.
    EXPECT_EQ(written, (MidiOutRing::kWords - 1) / 5);
    EXPECT_FALSE(full.write(0, bytes, 5));
}

TEST(HostOutputMidiRing, MidiReachingTheOutputIsKept) {
    HostIo io;
    const uint8_t noteOn[3] = {0x90, 60, 100};
    // The clock is still 0 before the first block, so the event is due at 3, and that is the time
    // the ring must hand back.
    io.out->queuePinEvent(io.graph.master->getSampleClock() + 3, ug_vst_out::kMidiIn, DT_MIDI, noteOn, 3);
    io.run(64, 0.0f);
    int64_t time = 0;
    uint8_t got[4] = {};
    int32_t length = 0;
    ASSERT_TRUE(io.out->getMidiOutRing()->read(time, got, 4, length));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(got[0], 0x90);
    EXPECT_EQ(time, 3);
}
