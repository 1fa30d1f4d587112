// The voice utilities inside a real polyphonic container: the voice mute's two fades and its
// legacy restart, the voice monitor's reports, poly to mono following the latest voice, and the
// voice splitter's output choice.
#include "tests/engine/containers/VoiceTestSupport.h"

#include <gtest/gtest.h>

using namespace voicetest;
using P = VoiceSourceProbe;

namespace {
// The host output (left) of the fixture's last block.
const std::vector<float>& out(VoiceFixture& f) {
    return f.last[0];
}
} // namespace

TEST(VoiceMuteFade, ActiveZeroFadesOver20MsAndBelowZeroOver5Ms) {
    const struct {
        int polyphony, reserve;
        float otherVoice; // the new note's voice adds its level when it can start at once
        int fade;         // samples at 48 kHz
    } cases[] = {{1, 1, 0.25f, 960}, {1, 0, 0.0f, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fade);
        VoiceFixture f(c.polyphony, c.reserve);
        f.on(60);
        f.blocks(4);
        EXPECT_FLOAT_EQ(out(f)[10], 0.25f);
        f.on(62); // steals voice 1: Active 0 with a free voice, -1 without
        std::vector<float> fade;
        for (int b = 0; b < (c.fade + 64) / 64 + 1; ++b) {
            f.blocks(1);
            fade.insert(fade.end(), out(f).begin(), out(f).end());
        }
        // Voice 1's share falls from near full to 0 along the raised cosine: 0.5 at half way.
        EXPECT_NEAR(fade[0] - c.otherVoice, 0.25f, 0.001f);
        EXPECT_NEAR(fade[static_cast<size_t>(c.fade / 2 - 1)] - c.otherVoice, 0.125f, 1e-6f);
        EXPECT_GT(fade[static_cast<size_t>(c.fade - 2)] - c.otherVoice, 0.0f);
        EXPECT_FLOAT_EQ(fade[static_cast<size_t>(c.fade - 1)], c.otherVoice);
        for (size_t i = static_cast<size_t>(c.fade); i < fade.size(); ++i)
            ASSERT_FLOAT_EQ(fade[i], c.otherVoice) << i;
        for (size_t i = 1; i < static_cast<size_t>(c.fade); ++i)
            ASSERT_LE(fade[i], fade[i - 1]) << i;
    }
}

TEST(VoiceMuteFade, CurveIsARaisedCosineFromZeroToOne) {
    std::vector<float> curve(961);
    VoiceMute::fillCurve(curve.data(), 960);
    EXPECT_FLOAT_EQ(curve[0], 0.0f);
    EXPECT_FLOAT_EQ(curve[480], 0.5f);
    EXPECT_FLOAT_EQ(curve[960], 1.0f);
}

TEST(VoiceMuteLegacy, ARestartingVoiceIsSilentForThreeSamples) {
    const struct {
        const char* source;
        int silent;
    } cases[] = {{"Test Legacy Voice Source", 3}, {"Test Voice Source", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        VoiceFixture f(2, 0, "0", "", c.source);
        f.on(60);
        f.blocks(1);
        for (int i = 0; i < c.silent; ++i)
            EXPECT_EQ(out(f)[static_cast<size_t>(i)], 0.0f) << i;
        EXPECT_FLOAT_EQ(out(f)[static_cast<size_t>(c.silent)], 0.25f);
        EXPECT_FLOAT_EQ(out(f)[63], 0.25f);
    }
}

TEST(VoiceMonitorReports, StreamingSilenceAndPeakLevelReachTheVoice) {
    VoiceFixture f(2, 0);
    ug_container* c = f.c();
    ug_voice_monitor* monitor = nullptr;
    for (ug_base* u : c->voice(1)->units)
        if (auto* m = dynamic_cast<ug_voice_monitor*>(u))
            monitor = m;
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->reportInterval(), 7); // 48000 / (64 x 100): about every 10 ms
    f.on(60);
    f.blocks(1);
    Voice* v = c->voice(1);
    EXPECT_EQ(v->peak, 1.0f); // set when the voice was taken
    f.blocks(1); // the report of the first block end arrives
    EXPECT_EQ(v->silentSince, Voice::kHeld);
    // The first level report after the count-down carries the voice's peak.
    f.blocks(8);
    EXPECT_FLOAT_EQ(v->peak, 0.25f);
    // The voice stops streaming at the note off; the block end after it reports quiet.
    const int64_t offTime = f.e.clock;
    f.off(60);
    f.blocks(2);
    EXPECT_EQ(v->silentSince, offTime + 64);
    EXPECT_EQ(v->state, Voice::kPlaying);
    // The second quiet block end asks the voice to check itself: it is suspended.
    f.blocks(1);
    EXPECT_EQ(v->state, Voice::kSuspended);
}

TEST(PolyToMono, FollowsTheLatestVoiceBackToTheOneBeforeThenZeros) {
    P::levelByVoice = true;
    VoiceFixture f(6, 0, "0", "", "Test Voice Source", "KV Poly to Mono", ug_poly_to_monoB::kFirstInput);
    P::levelByVoice = false;
    ug_container* c = f.c();
    auto* p2m = dynamic_cast<ug_poly_to_monoB*>(f.e.unit(11));
    ASSERT_NE(p2m, nullptr);
    // One companion per voice, in voice order.
    int companions = 0;
    for (int v = 1; v < c->voiceCount(); ++v)
        for (ug_base* u : c->voice(v)->units)
            companions += u->moduleType && u->moduleType->getId() == u"KV Poly to MonoA";
    EXPECT_EQ(companions, 6);
    f.blocks(1);
    EXPECT_EQ(out(f)[0], 0.0f); // no voice yet: zeros
    // Voices started in the order 2, 5, 1 (voice 2 at the very first sample of its block).
    for (int voice : {2, 5, 1}) {
        c->noteOn(f.e.clock, 60 + voice, voice);
        f.blocks(1);
        EXPECT_FLOAT_EQ(out(f)[10], 0.1f * static_cast<float>(voice)) << voice;
    }
    c->killNote(f.e.clock, 61); // voice 1 ends: back to voice 5
    f.blocks(1);
    EXPECT_EQ(p2m->currentVoice(), 4);
    EXPECT_FLOAT_EQ(out(f)[10], 0.5f);
    c->killNote(f.e.clock, 65);
    f.blocks(1);
    EXPECT_FLOAT_EQ(out(f)[10], 0.2f);
    c->killNote(f.e.clock, 62);
    f.blocks(1);
    EXPECT_EQ(p2m->currentVoice(), -1);
    EXPECT_EQ(out(f)[10], 0.0f);
}

TEST(VoiceSplitterOutputs, EachVoiceWritesItsOwnOutput) {
    // Two outputs: voice 1 drives the left host output, voice 2 the right, voice 3 none.
    P::levelByVoice = true;
    VoiceEngine e;
    const std::string splitter =
        R"(<Module Type="VoiceSplitter" Id="12"><Plugs><Plug AutoCopy="1"/><Plug AutoCopy="1"/></Plugs></Module>)";
    std::string patch = voicePatch("Test Voice Source", P::kOut, 3, 0, "0", "", "");
    // Replace the combiner's routing by the splitter's.
    patch = enginetest::stereoPatch(hostControlParameter(100, 21, 24, "3") + hostControlParameter(101, 22, 24, "0"),
                                    module("Test Voice Source", 10) + splitter,
                                    line(10, P::kOut, 12, 0) + line(12, 1, 3, 2) + line(12, 2, 3, 3));
    const std::string marker = R"(Id="2" ExpandInline="0")";
    patch.replace(patch.find(marker), marker.size(), R"(Id="2" ExpandInline="0" Polyphonic="1")");
    ASSERT_TRUE(e.build(patch));
    e.open();
    P::levelByVoice = false;
    e.run(64);
    ug_container* c = e.voices();
    for (int v = 1; v <= 3; ++v) {
        ug_voice_splitter* s = nullptr;
        for (ug_base* u : c->voice(v)->units)
            if (auto* x = dynamic_cast<ug_voice_splitter*>(u))
                s = x;
        ASSERT_NE(s, nullptr) << v;
        UPlug* expected = v <= 2 ? s->plugs[static_cast<size_t>(v)] : nullptr;
        EXPECT_EQ(s->selectedOutput(), expected) << v;
    }
    for (int v = 1; v <= 3; ++v)
        c->noteOn(e.clock, 60 + v, v);
    const auto o = e.run(64);
    EXPECT_FLOAT_EQ(o[0][10], 0.1f);
    EXPECT_FLOAT_EQ(o[1][10], 0.2f);
}
