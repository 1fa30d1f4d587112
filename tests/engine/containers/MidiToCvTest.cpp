// "Midi to CV" in a polyphonic container, fed through its MIDI redirect: MIDI reaches the voice
// allocation once, the gate rises three samples after a note and stays high for at least one
// sample, portamento in constant time and constant rate, the 1/60 s pitch-bend glide, the hold
// pedal, and the voice-mode word.
#include "tests/engine/containers/VoiceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voicetest;
using Cv = ug_midi_to_cv;

namespace {

// "Midi to CV" (10) with the given plug defaults; Gate through one combiner to the left host
// output, Pitch through another to the right one.
struct CvFixture {
    VoiceEngine e;
    std::vector<std::vector<float>> last;
    explicit CvFixture(int polyphony = 1, const std::string& defaults = "", const std::string& parameters = "") {
        const std::string cv = R"(<Module Type="Midi to CV" Id="10"><Plugs>)" + defaults + "</Plugs></Module>";
        std::string patch = enginetest::stereoPatch(
            hostControlParameter(100, 21, 24, std::to_string(polyphony)) + hostControlParameter(101, 22, 24, "0") +
                parameters,
            cv + module("Voice Combiner", 11) + module("Voice Combiner", 12),
            line(10, Cv::kGate, 11, 1) + line(10, Cv::kPitch, 12, 1) + line(11, 0, 3, 2) + line(12, 0, 3, 3));
        const std::string marker = R"(Id="2" ExpandInline="0")";
        patch.replace(patch.find(marker), marker.size(), R"(Id="2" ExpandInline="0" Polyphonic="1")");
        EXPECT_TRUE(e.build(patch));
        e.open();
        blocks(2);
    }
    ug_container* c() { return e.voices(); }
    ug_midi_to_cv_redirect* redirect() {
        for (ug_base* u : c()->getUnits())
            if (auto* r = dynamic_cast<ug_midi_to_cv_redirect*>(u))
                return r;
        return nullptr;
    }
    Cv* copy(int voice) {
        for (ug_base* u : c()->voice(voice)->units)
            if (auto* m = dynamic_cast<Cv*>(u))
                return m;
        return nullptr;
    }
    // MIDI into the redirect's input at a sample offset of the next block.
    void midi(int offset, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> b(bytes);
        redirect()->queuePinEvent(e.clock + offset, 0, DT_MIDI, b.data(), static_cast<int32_t>(b.size()));
    }
    void blocks(int n) {
        for (int i = 0; i < n; ++i)
            last = e.run(64);
    }
    const std::vector<float>& gate() const { return last[0]; }
    const std::vector<float>& pitch() const { return last[1]; }
    static float pitchOfKey(float key) { return ((key - 69.0f) / 12.0f + 5.0f) * 0.1f; }
};

} // namespace

TEST(MidiToCvRedirect, MidiReachesTheVoiceAllocationOnceThroughTheMasterCopy) {
    CvFixture f(4);
    ug_midi_to_cv_redirect* r = f.redirect();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->flags & UGF_MIDI_CV_REDIRECT);
    // Only the master copy keeps a MIDI input; the voice copies take their voice's controls.
    EXPECT_FALSE(f.copy(1)->plugs[Cv::kMidiIn]->connections.empty());
    for (int v = 2; v <= 4; ++v)
        EXPECT_TRUE(f.copy(v)->plugs[Cv::kMidiIn]->connections.empty()) << v;
    f.midi(0, {0x90, 60, 100});
    f.blocks(1);
    int playing = 0;
    for (int v = 1; v < f.c()->voiceCount(); ++v)
        playing += f.c()->voice(v)->note == 60;
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(f.c()->triggerCounter, 1.0f);
    // The channel selection: channel 2 only.
    r->midiChannel = 1;
    f.midi(0, {0x90, 62, 100});                              // channel 1: ignored
    f.midi(1, {0x91, 64, 100});                              // channel 2
    f.midi(2, {0x40, 0x90, 65, 0, 0x80, 0, 0, 0});           // MIDI 2.0 on channel 1: ignored
    f.midi(3, {0x40, 0x91, 67, 0, 0x80, 0, 0, 0});           // MIDI 2.0 on channel 2
    f.blocks(1);
    EXPECT_FALSE(f.c()->keyDown(62));
    EXPECT_TRUE(f.c()->keyDown(64));
    EXPECT_FALSE(f.c()->keyDown(65));
    EXPECT_TRUE(f.c()->keyDown(67));
}

TEST(MidiToCvGate, RisesThreeSamplesAfterTheNoteAndStaysHighAtLeastOneSample) {
    const struct {
        int offAfter; // samples from note on to note off
        int high;     // samples the gate output is high
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offAfter);
        CvFixture f(1);
        f.midi(5, {0x90, 60, 100});
        f.midi(5 + c.offAfter, {0x80, 60, 0});
        f.blocks(1);
        int high = 0, first = -1;
        for (int i = 0; i < 64; ++i) {
            if (f.gate()[static_cast<size_t>(i)] > 0.5f) {
                ++high;
                if (first < 0)
                    first = i;
            }
        }
        EXPECT_EQ(first, 8);
        EXPECT_EQ(high, c.high);
    }
}

TEST(MidiToCvPortamento, ConstantTimeAndConstantRateGlides) {
    // Auto Glide on: the first note jumps, a legato note glides. Portamento Time 7 V: 2^(7 - 8.67) s.
    const float seconds = std::exp2(7.0f - 8.666667f);
    const float k = 1.0f / (48000.0f * seconds);
    const struct {
        const char* rate;
        float increment;
    } cases[] = {{"0", (CvFixture::pitchOfKey(67) - CvFixture::pitchOfKey(60)) * k}, {"1", 0.1f * k}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        CvFixture f(1, R"(<Plug Idx="9" Default="7"/><Plug Idx="16" Default="1"/><Plug Idx="15" Default=")" +
                           std::string(c.rate) + R"("/>)");
        f.midi(0, {0x90, 60, 100});
        f.blocks(2);
        EXPECT_FLOAT_EQ(f.pitch()[63], CvFixture::pitchOfKey(60)); // jumped
        f.midi(0, {0x90, 67, 100});
        f.blocks(1);
        Cv* cv = f.copy(1);
        EXPECT_NEAR(cv->pitchIncrement, c.increment, std::fabs(c.increment) * 1e-3f);
        EXPECT_NEAR(f.pitch()[63], CvFixture::pitchOfKey(60) + 64.0f * c.increment, 1e-5f);
        // It arrives and holds.
        f.blocks(static_cast<int>(48000.0f * seconds) / 64 + 4);
        EXPECT_FLOAT_EQ(f.pitch()[63], CvFixture::pitchOfKey(67));
        EXPECT_EQ(cv->pitchIncrement, 0.0f);
    }
}

TEST(MidiToCvBend, PitchBendGlidesToItsTargetInOneSixtiethOfASecond) {
    CvFixture f(1);
    f.midi(0, {0x90, 69, 100});
    f.blocks(2);
    const float base = CvFixture::pitchOfKey(69);
    EXPECT_FLOAT_EQ(f.pitch()[63], base);
    f.midi(0, {0xE0, 0x7F, 0x7F}); // full up, bend range 2 semitones
    std::vector<float> p;
    for (int b = 0; b < 15; ++b) {
        f.blocks(1);
        p.insert(p.end(), f.pitch().begin(), f.pitch().end());
    }
    const float target = base + 2.0f / 120.0f;
    EXPECT_NEAR(p[399], base + (target - base) * 0.5f, 2e-5f);
    EXPECT_LT(p[790], target);
    EXPECT_NEAR(p[801], target, 2e-5f);
    EXPECT_NEAR(p.back(), target, 2e-5f);
}

TEST(MidiToCvPedal, HoldKeepsTheGateHighAndItsReleaseLowersItThreeSamplesLater) {
    CvFixture f(1);
    f.midi(0, {0x90, 60, 100});
    f.midi(1, {0xB0, 64, 127});
    f.blocks(1);
    f.midi(0, {0x80, 60, 0});
    f.blocks(3);
    EXPECT_GT(f.gate()[63], 0.5f); // held by the pedal
    f.midi(10, {0xB0, 64, 0});
    f.blocks(1);
    EXPECT_GT(f.gate()[12], 0.5f);
    EXPECT_LT(f.gate()[13], 0.5f);
}

TEST(MidiToCvVoiceMode, WordsAndTheirDecoding) {
    const struct {
        int32_t word;
        bool mono, retrigger;
    } decode[] = {{0, false, false}, {1, false, true}, {2, false, false}, {4, true, false},
                  {5, true, true},   {(1 << 8) + 4, true, false}, {0x1000, true, false},
                  {0x3000, true, true}, {0x2800, false, true}, {-1, true, true}};
    for (const auto& d : decode) {
        bool mono = false, retrigger = false;
        Cv::decodeVoiceMode(d.word, mono, retrigger);
        EXPECT_EQ(mono, d.mono) << d.word;
        EXPECT_EQ(retrigger, d.retrigger) << d.word;
    }
    // The master copy tells the container the word its pins give.
    const struct {
        const char* defaults;
        int32_t requested;
    } cases[] = {
        {"", -1},
        {R"(<Plug Idx="13" Default="1"/>)", 1},
        {R"(<Plug Idx="13" Default="0"/><Plug Idx="7" Default="1"/><Plug Idx="8" Default="0"/><Plug Idx="10" Default="1"/>)",
         (1 << 8) + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.defaults);
        CvFixture f(2, c.defaults);
        EXPECT_EQ(f.c()->requestedVoiceMode, c.requested);
    }
}

TEST(MidiToCvRedirect, ShortAndMalformedMessagesLeaveTheFollowingNotesIntact) {
    const std::vector<std::vector<uint8_t>> cases = {
        {0x90},
        {0x90, 60},
        {0x3C, 0x40},
        {0x40, 0x90, 61},
        {0x40, 0x90, 61, 0, 0xFF, 0xFF, 0, 0, 0},
        {0xF0, 0x7F, 0x00, 0x08, 0x02, 0x00, 0x7F, 62},
        {0xF0, 0x7E, 0x00, 0x08, 0x01},
        {0xE0},
        {0xB0, 120},
    };
    CvFixture f(4);
    int note = 40;
    for (const auto& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        f.redirect()->queuePinEvent(f.e.clock, 0, DT_MIDI, bytes.data(), static_cast<int32_t>(bytes.size()));
        f.midi(1, {0x90, static_cast<uint8_t>(note), 100});
        f.blocks(1);
        EXPECT_TRUE(f.c()->keyDown(note));
        EXPECT_EQ(f.c()->tuning[62], 62 * 16384);
        f.midi(0, {0x80, static_cast<uint8_t>(note), 0});
        f.blocks(1);
        ++note;
    }
}

TEST(MidiToCvHost, HostMidiPlaysThePolyphonicPatchThroughTheHostInput) {
    // The patch container takes MIDI on a fifth plug, which its IO Mod hands to "Midi to CV":
    // host MIDI 2.0 packets go in through the host input unit.
    VoiceEngine e;
    const std::string dsp =
        R"(<Container Id="1"><Modules><Module Type="Container" Id="2" ExpandInline="0" Polyphonic="1">)"
        "<PatchManager MidiChannel=\"-1\"><Parameters>" +
        hostControlParameter(100, 21, 24, "4") + hostControlParameter(101, 22, 24, "0") +
        hostControlParameter(102, 14, 24, "0") + R"(</Parameters></PatchManager>
      <Plugs>
        <Plug Direction="0" Datatype="5"/><Plug Direction="0" Datatype="5"/>
        <Plug Direction="1" Datatype="5"/><Plug Direction="1" Datatype="5"/>
        <Plug Direction="0" Datatype="2"/>
      </Plugs>
      <Modules>
        <Module Type="IO Mod" Id="3"><Plugs>
          <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="3"/>
          <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
          <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="5"/>
          <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="6"/>
          <Plug Direction="1" Datatype="2" TiedTo="2" TiedToPinIdx="7"/>
        </Plugs></Module>)" +
        module("Midi to CV", 10) + module("Voice Combiner", 11) + "</Modules><Lines>" + line(3, 4, 10, 0) +
        line(10, Cv::kGate, 11, 1) + line(11, 0, 3, 2) + line(11, 0, 3, 3) +
        "</Lines></Module></Modules></Container>";
    ASSERT_TRUE(e.build(dsp));
    e.open();
    e.run(64);
    const uint8_t noteOn[8] = {0x40, 0x90, 60, 0, 0xFF, 0xFF, 0, 0};
    const uint8_t second[8] = {0x40, 0x90, 64, 0, 0x80, 0x00, 0, 0};
    e.master->sendMidiFromHost(10, noteOn, 8);
    e.master->sendMidiFromHost(20, second, 8);
    const auto out = e.run(64);
    EXPECT_EQ(out[0][12], 0.0f);
    EXPECT_FLOAT_EQ(out[0][13], 1.0f);  // one gate, three samples after the note
    EXPECT_FLOAT_EQ(out[0][23], 2.0f);  // two voices' gates summed
    EXPECT_TRUE(e.voices()->keyDown(60));
    EXPECT_TRUE(e.voices()->keyDown(64));
}
