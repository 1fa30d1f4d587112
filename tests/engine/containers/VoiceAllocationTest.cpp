// Voices of a polyphonic container on a synthetic patch: expansion into polyphony + reserve
// voice copies, note allocation and the stealing score, reserve voices, queued note-ons,
// same-note rules, mono priorities with the held-note ring, glide, sostenuto, suspension of
// silent voices and the wake cycle.
#include "tests/engine/containers/VoiceTestSupport.h"

#include "engine/units/KvException.h"
#include "sdk/StringUtils.h"
#include "sdk/ModuleFactory.h"

#include <gtest/gtest.h>

using namespace voicetest;
using P = VoiceSourceProbe;

namespace {
struct Fixture : VoiceFixture {
    using VoiceFixture::VoiceFixture;
};
} // namespace

TEST(VoiceExpansion, PolyphonyPlusReserveCopiesOfEveryPolyphonicUnit) {
    const struct {
        int polyphony, reserve;
    } cases[] = {{4, 2}, {1, 0}, {2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polyphony * 100 + c.reserve);
        Fixture f(c.polyphony, c.reserve);
        ug_container* voices = f.c();
        const int total = std::max(c.polyphony + c.reserve, 1);
        ASSERT_EQ(voices->voiceCount(), total + 1);
        for (int i = 1; i <= total; ++i) {
            Voice* v = voices->voice(i);
            int sources = 0, mutes = 0, monitors = 0;
            for (ug_base* u : v->units) {
                EXPECT_EQ(u->voiceGroup, i);
                sources += dynamic_cast<P*>(u) != nullptr;
                monitors += dynamic_cast<ug_voice_monitor*>(u) != nullptr;
                mutes += u->moduleType && u->moduleType->getId() == u"KV Voice Mute";
            }
            EXPECT_EQ(sources, 1);
            EXPECT_EQ(mutes, 1);
            EXPECT_EQ(monitors, 1);
        }
        // Voice 0 keeps the shared units only.
        for (ug_base* u : voices->getUnits())
            EXPECT_FALSE(u->flags & UGF_POLYPHONIC) << wideToUtf8(u->getDescription());
    }
}

TEST(VoiceAllocation, NotesTakeFreeVoicesRoundRobinWithPitchVelocityAndGate) {
    Fixture f(4, 0);
    f.on(69, 127);
    f.on(72, 64);
    f.blocks(1);
    const int a = f.voiceOf(69), b = f.voiceOf(72);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kPitch, a), 5.0f);
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kPitch, b), f.pitchOfKey(72));
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kVelocity, a), 10.0f); // 127 is full scale
    EXPECT_NEAR(f.e.lastValue(P::kVelocity, b), 64.0f * 516.0236f / 65535.0f * 10.0f, 1e-3f);
    EXPECT_EQ(f.e.lastValue(P::kGate, a), 1.0f);
    EXPECT_EQ(f.e.lastValue(P::kActive, a), 1.0f);
    EXPECT_EQ(f.e.lastValue(P::kVoiceId, b), 72.0f);
    // Each note triggers once, with a rising counter; nothing reaches voice 3.
    EXPECT_EQ(f.e.received(P::kTrigger, a).size(), 1u);
    EXPECT_LT(f.e.lastValue(P::kTrigger, a), f.e.lastValue(P::kTrigger, b));
    EXPECT_TRUE(f.e.received(P::kGate, 3).empty());
    // Note off closes the gate of that voice only, and the voice keeps its note (released).
    f.off(69);
    f.blocks(1);
    EXPECT_EQ(f.e.lastValue(P::kGate, a), 0.0f);
    EXPECT_EQ(f.e.lastValue(P::kGate, b), 1.0f);
    EXPECT_FALSE(f.c()->voice(a)->isHeld());
}

TEST(VoiceStealing, OverPolyphonyTheOldestHeldVoiceIsReleasedWithActiveZero) {
    // Polyphony 2 with 3 reserve voices: the third note plays at once on a free voice.
    Fixture f(2, 3);
    f.on(60);
    f.blocks(20);
    f.on(62);
    f.blocks(4);
    f.on(64);
    f.blocks(1);
    ug_container* c = f.c();
    EXPECT_EQ(f.voiceOf(64), 3);
    Voice* oldest = c->voice(1);
    EXPECT_EQ(oldest->state, Voice::kStolen);
    EXPECT_EQ(f.e.lastValue(P::kActive, 1), 0.0f);
    EXPECT_EQ(f.e.lastValue(P::kActive, 2), 1.0f);
    EXPECT_EQ(c->pendingCount(), 0);
}

TEST(VoiceStealing, WithEveryVoiceBusyTheVictimGetsMinusOneAndTheNoteWaits) {
    Fixture f(2, 0);
    f.on(60);
    f.blocks(10);
    f.on(62);
    f.blocks(4);
    f.on(64);
    ug_container* c = f.c();
    EXPECT_EQ(c->pendingCount(), 1);
    EXPECT_EQ(c->voice(1)->state, Voice::kStolen);
    f.blocks(1);
    EXPECT_EQ(f.e.lastValue(P::kActive, 1), -1.0f);
    EXPECT_EQ(f.voiceOf(64), -1);
    // The stolen voice fades out fast, falls silent, is suspended, and the queued note starts
    // on it.
    int waited = 0;
    while (f.voiceOf(64) < 0 && waited < 40) {
        f.blocks(1);
        ++waited;
    }
    EXPECT_EQ(f.voiceOf(64), 1);
    EXPECT_GT(waited, 3);
    EXPECT_EQ(c->pendingCount(), 0);
    EXPECT_EQ(f.e.lastValue(P::kPitch, 1), f.pitchOfKey(64));
    EXPECT_EQ(f.e.lastValue(P::kActive, 1), 1.0f);
}

TEST(VoiceStealing, ScorePrefersReleasedQuietOldVoices) {
    Fixture f(3, 0);
    f.on(60);
    f.blocks(10);
    f.on(62);
    f.blocks(10);
    f.on(64);
    f.blocks(10);
    // A released voice goes before any held one, however young it is.
    f.off(64);
    f.blocks(1);
    f.on(65);
    EXPECT_EQ(f.c()->voice(3)->state, Voice::kStolen);
    EXPECT_EQ(f.c()->voice(1)->state, Voice::kPlaying);
    EXPECT_EQ(f.c()->voice(1)->note, 60);
}

TEST(VoiceSameNote, ModeZeroReusesTheVoiceModeOneStealsIt) {
    const struct {
        const char* mode;
        int secondVoice;
        float firstActive;
    } cases[] = {{"0", 1, 1.0f}, {"1", 2, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fixture f(4, 0, c.mode);
        f.on(60);
        f.blocks(2);
        EXPECT_EQ(f.voiceOf(60), 1);
        f.on(60);
        f.blocks(1);
        EXPECT_EQ(f.voiceOf(60), c.secondVoice);
        EXPECT_EQ(f.e.lastValue(P::kActive, 1), c.firstActive);
        EXPECT_EQ(f.e.received(P::kTrigger, 1).size(), c.secondVoice == 1 ? 2u : 1u);
    }
}

TEST(VoiceMono, LowestNotePriorityKeepsTheLowerKeyAndReturnsToTheHigherOne) {
    Fixture f(4, 0, std::to_string((1 << 8) | 4)); // mono, lowest note, legato
    f.on(60);
    f.blocks(1);
    f.on(64);
    f.blocks(1);
    EXPECT_EQ(f.c()->voice(1)->note, 60);
    EXPECT_EQ(f.e.received(P::kPitch, 1).size(), 1u);
    f.off(60);
    f.blocks(1);
    EXPECT_EQ(f.c()->voice(1)->note, 64);
    EXPECT_FLOAT_EQ(f.e.lastValue(P::kPitch, 1), f.pitchOfKey(64));
    EXPECT_EQ(f.e.lastValue(P::kGate, 1), 1.0f);
    // Every note of a mono container plays on voice 1.
    for (int v = 2; v < f.c()->voiceCount(); ++v)
        EXPECT_TRUE(f.e.received(P::kGate, v).empty());
}

TEST(VoiceMono, HighestPriorityAndLastNoteRing) {
    {
        Fixture f(4, 0, std::to_string((2 << 8) | 4)); // highest note
        f.on(64);
        f.on(60);
        f.blocks(1);
        EXPECT_EQ(f.c()->voice(1)->note, 64);
        f.off(64);
        f.blocks(1);
        EXPECT_EQ(f.c()->voice(1)->note, 60);
    }
    {
        Fixture f(4, 0, std::to_string((3 << 8) | 5)); // last note, retrigger
        for (int note : {60, 62, 64}) {
            f.on(note);
            f.blocks(1);
        }
        EXPECT_EQ(f.c()->voice(1)->note, 64);
        f.off(62); // not the top of the ring: nothing changes
        f.blocks(1);
        EXPECT_EQ(f.c()->voice(1)->note, 64);
        f.off(64); // back past the released 62 to 60
        f.blocks(1);
        EXPECT_EQ(f.c()->voice(1)->note, 60);
        EXPECT_EQ(f.e.received(P::kTrigger, 1).size(), 4u); // each start retriggers
        f.off(60); // no key left: the voice is released
        f.blocks(1);
        EXPECT_EQ(f.e.lastValue(P::kGate, 1), 0.0f);
        EXPECT_FALSE(f.c()->voice(1)->isHeld());
    }
}

TEST(VoiceMono, ModeMinusOneIsMonoRetriggerLastNoteWithGlideOnEveryNote) {
    // No VoiceAllocationMode parameter; a Portamento of 5 (host control 40).
    Fixture f(4, 0, "", hostControlParameter(103, 40, 22, "5"));
    ug_container* c = f.c();
    EXPECT_EQ(c->effectiveMode(), -1);
    f.on(60);
    f.blocks(1);
    f.on(72);
    f.blocks(1);
    EXPECT_EQ(c->voice(1)->note, 72);
    EXPECT_EQ(f.e.received(P::kTrigger, 1).size(), 2u);
    // The second note glides from the first one's pitch (constant time).
    const auto glides = f.e.received(P::kGlideStart, 1);
    ASSERT_EQ(glides.size(), 2u);
    EXPECT_FLOAT_EQ(glides[0].value, f.pitchOfKey(60));
    EXPECT_FLOAT_EQ(glides[1].value, f.pitchOfKey(60));
    EXPECT_GT(c->glideSlope, 0.0f);
    const float length = 48000.0f * std::pow(10.0f, 0.4f * 5.0f - 3.0f);
    EXPECT_NEAR(c->glideSlope, (f.pitchOfKey(72) - f.pitchOfKey(60)) / length, 1e-9f);
    f.off(72);
    f.blocks(1);
    EXPECT_EQ(c->voice(1)->note, 60);
    // No wake cycle in this mode: the cursor never wakes a suspended voice.
    f.off(60);
    f.blocks(200);
    EXPECT_EQ(c->voice(1)->state, Voice::kSuspended);
}

TEST(VoiceGlide, ConstantRateMovesOneVoltOverTheGlideLength) {
    const int mode = (3 << 8) | 0x1000 | 0x10000; // new format: mono, legato, glide every note, constant rate
    Fixture f(2, 0, std::to_string(mode), hostControlParameter(103, 40, 22, "4"));
    f.on(60);
    f.blocks(1);
    f.on(84);
    const float length = 48000.0f * std::pow(10.0f, 0.4f * 4.0f - 3.0f);
    EXPECT_NEAR(f.c()->glideSlope, 1.0f / length, 1e-9f);
    // No retrigger (legato): one trigger for both notes.
    f.blocks(1);
    EXPECT_EQ(f.e.received(P::kTrigger, 1).size(), 1u);
}

TEST(VoiceSustain, SostenutoKeepsAHeldVoiceFromSuspendingUntilThePedalIsUp) {
    Fixture f(4, 0);
    f.on(60);
    f.blocks(2);
    f.cc(66, 127);
    f.blocks(1);
    EXPECT_EQ(f.e.lastValue(P::kSostenuto, 1), 10.0f);
    f.off(60);
    f.blocks(100);
    EXPECT_NE(f.c()->voice(1)->state, Voice::kSuspended);
    // Only a voice that was held when the pedal went down is latched.
    f.on(62);
    f.blocks(1);
    EXPECT_TRUE(f.e.received(P::kSostenuto, 2).empty());
    f.cc(66, 0);
    f.blocks(1);
    EXPECT_EQ(f.e.lastValue(P::kSostenuto, 1), 0.0f);
    // With the pedal up the released voice goes at its next level report.
    int waited = 0;
    while (f.c()->voice(1)->state != Voice::kSuspended && waited < 20) {
        f.blocks(1);
        ++waited;
    }
    EXPECT_EQ(f.c()->voice(1)->state, Voice::kSuspended);
    EXPECT_EQ(f.c()->voice(2)->state, Voice::kPlaying); // its key is still held
}

TEST(VoiceSuspension, ASilentReleasedVoiceIsSuspendedAndTheWakeCycleWakesIt) {
    Fixture f(2, 0);
    f.on(60);
    f.blocks(4);
    Voice* v = f.c()->voice(1);
    f.off(60);
    f.blocks(1);
    EXPECT_EQ(v->state, Voice::kPlaying);
    // The monitor sees the voice stop streaming; two quiet block ends later it is suspended.
    int waited = 0;
    while (v->state != Voice::kSuspended && waited < 50) {
        f.blocks(1);
        ++waited;
    }
    ASSERT_EQ(v->state, Voice::kSuspended);
    EXPECT_EQ(v->active, -5.0f);
    for (ug_base* u : v->units)
        EXPECT_TRUE(u->flags & UGF_SUSPENDED);
    // The wake cycle (a cursor over 252 steps of four blocks) makes it free-awake again.
    waited = 0;
    while (v->state == Voice::kSuspended && waited < 252 * 4 + 8) {
        f.blocks(1);
        ++waited;
    }
    EXPECT_EQ(f.c()->getVoiceCursor(), 1);
    EXPECT_EQ(v->state, Voice::kPlaying);
    EXPECT_EQ(v->note, -1);
    for (ug_base* u : v->units)
        EXPECT_FALSE(u->flags & UGF_SUSPENDED);
    // A suspended voice resumes when it gets a note.
    f.on(61);
    f.blocks(1);
    EXPECT_GE(f.voiceOf(61), 1);
}

TEST(VoiceSuspension, HoldPedalKeepsAReleasedVoiceAwake) {
    Fixture f(2, 0);
    f.on(60);
    f.blocks(2);
    f.cc(64, 127);
    f.off(60);
    f.blocks(100);
    EXPECT_NE(f.c()->voice(1)->state, Voice::kSuspended);
    f.cc(64, 0);
    // The probe's gate closed at the note off; the voice goes once its level report comes.
    int waited = 0;
    while (f.c()->voice(1)->state != Voice::kSuspended && waited < 50) {
        f.blocks(1);
        ++waited;
    }
    EXPECT_EQ(f.c()->voice(1)->state, Voice::kSuspended);
}

TEST(VoiceBuild, ClonedPolyphonyInsideClonedPolyphonyFailsWithCodeTwo) {
    VoiceEngine e;
    const std::string inner =
        R"(<Module Type="Container" Id="20" ExpandInline="0"><Modules><Module Type="Test Voice Source" Id="21"/></Modules></Module>)";
    const std::string patch = voicePatch("Test Voice Source", P::kOut, 2, 0, "0", inner);
    try {
        e.build(patch);
        ADD_FAILURE() << "built";
    } catch (const KvException& x) {
        EXPECT_EQ(x.code, KvException::kNestedPolyphony);
        EXPECT_TRUE(x.text.empty());
    }
}
