// The MPE fold: member-channel notes become MIDI 2.0 notes on channel 0 whose pitch rides on
// the note-on's pitch attribute, per-channel expression reaches the channel's sounding notes
// only, slots are found and taken over by their rules, master channels and MIDI 2.0 pass as
// plain conversions, malformed input is dropped, and nothing allocates.
#include "sdk/Midi2MpeConverter.h"
#include "tests/sdk/Midi2TestRecorder.h"
#include "tests/support/AllocationCounter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gmpi::midi_2_0;
using midi2test::bytesOf;
using midi2test::ExactBytes;
using midi2test::PacketRecorder;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

class MpeFold : public testing::Test {
protected:
    PacketRecorder rec;
    MpeConverter mpe{rec.sink()};

    // Converts the messages and answers the packets they produced.
    std::vector<std::string> send(std::initializer_list<const char*> messages, int timestamp = 0) {
        rec.clear();
        for (const char* m : messages) {
            const ExactBytes bytes(bytesOf(m));
            mpe.convertMessage(bytes.view(), timestamp);
        }
        EXPECT_EQ(rec.dropped, 0u);
        return rec.packets();
    }
    int activeSlots() const {
        int n = 0;
        for (const auto& slot : mpe.noteMapper().noteIds)
            n += slot.active ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(MpeFold, Midi2PassesOnceUnchangedAndMasterChannelConvertsPlainly) {
    EXPECT_THAT(send({"40 90 3C 00 12 34 00 00"}), ElementsAre("40 90 3C 00 12 34 00 00"));
    EXPECT_THAT(send({"40 90 3C 00"}), IsEmpty()); // shorter than its packet

    // MIDI channel 1 is the master: plain conversion on its own channel.
    EXPECT_THAT(send({"90 3C 64"}), ElementsAre("40 90 3C 00 C9 92 00 00"));
    EXPECT_THAT(send({"B0 65 00", "B0 64 00", "B0 06 02"}), ElementsAre("40 20 00 00 04 00 00 00"));
    EXPECT_THAT(send({"F0 7E F7"}), ElementsAre("30 01 7E 00 00 00 00 00"));
    EXPECT_EQ(activeSlots(), 0);

    EXPECT_THAT(send({"91 3C 64"}, 77), testing::SizeIs(4));
    EXPECT_THAT(rec.timestamps(), ElementsAre(77, 77, 77, 77));
}

TEST_F(MpeFold, NoteOnSendsExpressionThenNoteWithPitchAttribute) {
    // Slot 60 is free, so the note keeps its number; its pitch goes as the note-on's
    // attribute (type 3, 60 x 512), never as a per-note controller 3.
    EXPECT_THAT(send({"91 3C 64"}), ElementsAre("40 60 3C 00 80 00 00 00", "40 00 3C 4A 00 00 00 00",
                                                "40 A0 3C 00 00 00 00 00", "40 90 3C 03 C9 92 78 00"));
    EXPECT_THAT(send({"81 3C 40"}), ElementsAre("40 80 3C 00 81 01 00 00"));
    EXPECT_EQ(activeSlots(), 0);

    // The same note again takes the same slot; its pitch is already known there.
    EXPECT_THAT(send({"91 3C 7F"}), ElementsAre("40 60 3C 00 80 00 00 00", "40 00 3C 4A 00 00 00 00",
                                                "40 A0 3C 00 00 00 00 00", "40 90 3C 00 FF FF 00 00"));
    // Note-on with velocity 0 ends it.
    EXPECT_THAT(send({"91 3C 00"}), ElementsAre("40 80 3C 00 00 00 00 00"));
}

TEST_F(MpeFold, TwoChannelsTwoSlotsAndBendStaysOnItsChannel) {
    send({"91 3C 64"});
    // The same note on channel 3 finds slot 60 taken and moves on to slot 1, carrying the
    // played pitch.
    EXPECT_THAT(send({"92 3C 64"}), ElementsAre("40 60 01 00 80 00 00 00", "40 00 01 4A 00 00 00 00",
                                                "40 A0 01 00 00 00 00 00", "40 90 01 03 C9 92 78 00"));
    EXPECT_THAT(send({"E2 7F 7F"}), ElementsAre("40 60 01 00 FF FF FF FF"));
    EXPECT_THAT(send({"E1 00 00"}), ElementsAre("40 60 3C 00 00 00 00 00"));

    // Note-offs that match no sounding note send nothing.
    EXPECT_THAT(send({"85 3C 40", "95 3C 00", "83 3C 40"}), IsEmpty());
    EXPECT_EQ(activeSlots(), 2);
}

TEST_F(MpeFold, ExpressionReachesOnlyTheChannelsSoundingNotes) {
    send({"91 3C 64", "91 3E 64", "92 45 64"}); // two notes on channel 2, one on channel 3
    send({"81 3C 00"});                         // 60 released

    EXPECT_THAT(send({"B1 4A 7F"}), ElementsAre("40 00 3E 4A FF FF FF FF"));
    EXPECT_THAT(send({"D1 7F"}), ElementsAre("40 A0 3E 00 FF FF FF FF"));
    EXPECT_THAT(send({"E1 00 40"}), ElementsAre("40 60 3E 00 80 00 00 00"));
    EXPECT_FLOAT_EQ(mpe.expression().timbre[1], normalisedFromMidi1(127));
    EXPECT_FLOAT_EQ(mpe.expression().timbre[2], 0.0f);

    // A new note on the channel starts from the channel's expression.
    EXPECT_THAT(send({"91 40 64"}), ElementsAre("40 60 40 00 80 00 00 00", "40 00 40 4A FF FF FF FF",
                                                "40 A0 40 00 FF FF FF FF", "40 90 40 03 C9 92 80 00"));

    // Everything else on a member channel is dropped.
    EXPECT_THAT(send({"B1 07 7F", "C1 05", "A1 3C 40", "B1 65 00", "B1 06 02", "F8"}), IsEmpty());
}

TEST_F(MpeFold, FullMapperTakesOverTheSlotReachedAfterAFullTurn) {
    for (int note = 0; note < 128; ++note) {
        const std::uint8_t on[3] = {0x91, static_cast<std::uint8_t>(note), 100};
        mpe.convertMessage(gmpi::midi::message_view(on, 3), 0);
    }
    EXPECT_EQ(activeSlots(), 128);
    EXPECT_THAT(send({"92 05 64"}), ElementsAre("40 60 00 00 80 00 00 00", "40 00 00 4A 00 00 00 00",
                                                "40 A0 00 00 00 00 00 00", "40 90 00 03 C9 92 0A 00"));
    EXPECT_EQ(mpe.noteMapper().noteIds[0].key, NoteMapper::makeKey(2, 5));
    // The note that lost its slot can no longer be ended.
    EXPECT_THAT(send({"81 00 00"}), IsEmpty());

    // With one slot free, the search lands on it.
    send({"81 64 00"});
    EXPECT_THAT(send({"93 07 64"}), ElementsAre("40 60 64 00 80 00 00 00", "40 00 64 4A 00 00 00 00",
                                                "40 A0 64 00 00 00 00 00", "40 90 64 03 C9 92 0E 00"));
}

TEST_F(MpeFold, MalformedMemberMessagesAreDropped) {
    for (const char* input : {"", "91", "91 3C", "81 3C", "E1 00", "D1", "B1 4A", "91 3C 80", "91 80 64",
                              "E1 00 80", "D1 80", "B1 4A 80", "3C 64", "F0 01 02"}) {
        SCOPED_TRACE(input);
        EXPECT_THAT(send({input}), IsEmpty());
    }
    mpe.convertMessage(gmpi::midi::message_view(nullptr, 3), 0);
    EXPECT_EQ(rec.count, 0u);
    EXPECT_EQ(activeSlots(), 0);
    EXPECT_FLOAT_EQ(mpe.expression().pitchBend[1], 0.5f);
    EXPECT_FLOAT_EQ(mpe.expression().pressure[1], 0.0f);
    EXPECT_FLOAT_EQ(mpe.expression().timbre[1], 0.0f);
}

// The fold routine on its own, as an owner deriving from NoteMapper uses it, with events
// decoded from MIDI 2.0 (16-bit velocity).
TEST(MpeFoldRoutine, FoldsDecodedEventsForAnyOwner) {
    struct Owner : NoteMapper {
        MpeChannelExpression expression;
    } owner;
    PacketRecorder rec;
    const gmpi::midi::MessageSink out = rec.sink();

    MpeMemberEvent on;
    on.kind = MpeMemberEvent::Kind::NoteOn;
    on.channel = 4;
    on.note = 61;
    on.velocity = 0x1234;
    foldMpeEvent(owner, owner.expression, on, 9, out);

    MpeMemberEvent bend;
    bend.kind = MpeMemberEvent::Kind::PitchBend;
    bend.channel = 4;
    bend.value = 0.75f;
    foldMpeEvent(owner, owner.expression, bend, 9, out);

    EXPECT_THAT(rec.packets(),
                ElementsAre("40 60 3D 00 80 00 00 00", "40 00 3D 4A 00 00 00 00", "40 A0 3D 00 00 00 00 00",
                            "40 90 3D 03 12 34 7A 00", "40 60 3D 00 C0 00 00 00"));
    EXPECT_TRUE(owner.noteIds[61].active);

    // The MIDI 1.0 front end decodes only what the fold takes.
    MpeMemberEvent e;
    EXPECT_TRUE(decodeMpeMidi1(ExactBytes(bytesOf("B3 4A 40")).view(), e));
    EXPECT_EQ(e.kind, MpeMemberEvent::Kind::Timbre);
    EXPECT_EQ(e.channel, 3);
    EXPECT_FALSE(decodeMpeMidi1(ExactBytes(bytesOf("B3 07 40")).view(), e));
    EXPECT_FALSE(decodeMpeMidi1(ExactBytes(bytesOf("40 90 3C 00 12 34 00 00")).view(), e));
}

TEST_F(MpeFold, FoldingAllocatesNothing) {
    std::vector<ExactBytes> stream;
    for (const char* m : {"91 3C 64", "92 3C 64", "E1 00 50", "D2 40", "B1 4A 20", "81 3C 40", "82 3C 40",
                          "90 3C 64", "B0 65 00", "B0 64 00", "B0 06 02", "40 90 3C 00 12 34 00 00", "91 3C"})
        stream.emplace_back(bytesOf(m));
    {
        tavrix::test::ScopedAllocationCount allocations;
        for (int round = 0; round < 50; ++round) {
            rec.clear();
            for (const ExactBytes& m : stream)
                mpe.convertMessage(m.view(), round);
        }
        EXPECT_EQ(allocations.count(), 0);
    }
    EXPECT_GT(rec.count, 0u);
    EXPECT_EQ(activeSlots(), 0);
}
