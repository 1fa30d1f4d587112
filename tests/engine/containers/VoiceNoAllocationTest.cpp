// A 16-voice "Midi to CV" patch played hard through its MIDI redirect (notes beyond the
// polyphony, stealing, queued notes, pedals, bends, MIDI 2.0 per-note controllers, retuning,
// all sound off) never touches the heap on the audio thread and never runs out of events;
// poly to mono keeps a voice started at sample 0 and ignores voice numbers it does not track.
#include "tests/engine/containers/VoiceTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace voicetest;

TEST(VoiceNoAllocation, APlayedSixteenVoicePatchNeverAllocatesOnTheAudioThread) {
    VoiceEngine e(48000.0f, 64);
    const std::string cv = R"(<Module Type="Midi to CV" Id="10"><Plugs><Plug Idx="9" Default="5"/></Plugs></Module>)";
    std::string patch = enginetest::stereoPatch(
        hostControlParameter(100, 21, 24, "12") + hostControlParameter(101, 22, 24, "4") +
            hostControlParameter(102, 14, 24, "0"),
        cv + module("Voice Combiner", 11) + module("Voice Combiner", 12),
        line(10, ug_midi_to_cv::kGate, 11, 1) + line(10, ug_midi_to_cv::kPitch, 12, 1) + line(11, 0, 3, 2) +
            line(12, 0, 3, 3));
    const std::string marker = R"(Id="2" ExpandInline="0")";
    patch.replace(patch.find(marker), marker.size(), R"(Id="2" ExpandInline="0" Polyphonic="1")");
    ASSERT_TRUE(e.build(patch));
    e.open();
    ug_container* c = e.voices();
    ASSERT_EQ(c->voiceCount(), 17);
    ug_midi_to_cv_redirect* redirect = nullptr;
    for (ug_base* u : c->getUnits())
        if (auto* r = dynamic_cast<ug_midi_to_cv_redirect*>(u))
            redirect = r;
    ASSERT_NE(redirect, nullptr);

    // Everything the loop sends is built before counting starts.
    std::vector<std::vector<uint8_t>> script;
    for (int note = 36; note < 96; ++note) {
        script.push_back({0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(40 + note)});
        script.push_back({0xE0, static_cast<uint8_t>(note & 0x7F), static_cast<uint8_t>(note)});
        script.push_back({0x40, 0x60, static_cast<uint8_t>(note), 0, 0x90, 0, 0, 0});
        script.push_back({0x40, 0x00, static_cast<uint8_t>(note), 74, 0x40, 0, 0, 0});
        if (note % 3 == 0)
            script.push_back({0x80, static_cast<uint8_t>(note - 7), 64});
        if (note % 11 == 0)
            script.push_back({0xB0, 64, static_cast<uint8_t>(note % 2 ? 127 : 0)});
        if (note % 13 == 0)
            script.push_back({0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x01, static_cast<uint8_t>(note), 60, 0, 0, 0xF7});
        if (note % 29 == 0)
            script.push_back({0xB0, 120, 0});
    }
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    size_t next = 0;
    int64_t allocations = 0;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int block = 0; block < 3000; ++block) {
            const std::vector<uint8_t>& m = script[next];
            next = (next + 1) % script.size();
            redirect->queuePinEvent(e.master->getSampleClock() + block % 200, 0, DT_MIDI, m.data(),
                                    static_cast<int32_t>(m.size()));
            e.master->processBlock(256, ins, outs, 2, 2);
        }
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(e.master->eventOverflows(), 0);
    // The patch played: voices were stolen and notes started.
    EXPECT_GT(c->triggerCounter, 500.0f);
}

TEST(PolyToMonoVoices, AVoiceStartedAtSampleZeroIsKeptAndForeignVoiceNumbersAreIgnored) {
    VoiceSourceProbe::levelByVoice = true;
    VoiceEngine e;
    ASSERT_TRUE(e.build(voicePatch("Test Voice Source", VoiceSourceProbe::kOut, 4, 0, "0", "", "", "KV Poly to Mono",
                                   ug_poly_to_monoB::kFirstInput)));
    e.open();
    VoiceSourceProbe::levelByVoice = false;
    ug_container* c = e.voices();
    auto* p2m = dynamic_cast<ug_poly_to_monoB*>(e.unit(11));
    ASSERT_NE(p2m, nullptr);
    c->noteOn(0, 63, 3); // at the very first sample of the engine
    auto o = e.run(64);
    EXPECT_FLOAT_EQ(o[0][10], 0.3f);
    c->noteOn(e.clock, 61, 1);
    o = e.run(64);
    EXPECT_FLOAT_EQ(o[0][10], 0.1f);
    c->killNote(e.clock, 61);
    o = e.run(64);
    EXPECT_EQ(p2m->currentVoice(), 2);
    EXPECT_FLOAT_EQ(o[0][10], 0.3f);
    // A voice number from a MIDI byte that no companion has changes nothing.
    const uint8_t foreign[3] = {0xF0, 100, 1};
    p2m->queuePinEvent(e.clock, ug_poly_to_monoB::kLastVoice, DT_MIDI, foreign, 3);
    o = e.run(64);
    EXPECT_EQ(p2m->currentVoice(), 2);
    EXPECT_FLOAT_EQ(o[0][10], 0.3f);
}
