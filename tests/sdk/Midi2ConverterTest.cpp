// MIDI 1.0 to MIDI 2.0 conversion: channel messages byte for byte, RPN and NRPN selection
// with data entry, system exclusive cut into packets, MIDI 2.0 passing through, malformed and
// truncated input dropped without reading past its end, the sink rules, and no allocation.
#include "sdk/Midi2Converter.h"
#include "tests/sdk/Midi2TestRecorder.h"
#include "tests/support/AllocationCounter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using midi2test::bytesOf;
using midi2test::ExactBytes;
using midi2test::PacketRecorder;
using testing::ElementsAreArray;

namespace {

struct Sequence {
    const char* what;
    std::vector<std::string> messages;
    std::vector<std::string> packets;
};

void runSequences(const std::vector<Sequence>& sequences) {
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        PacketRecorder rec;
        Midi1To2Converter converter(rec.sink());
        int time = 0;
        for (const std::string& m : s.messages) {
            const ExactBytes bytes(bytesOf(m));
            converter.processMidi1(bytes.view(), time++);
        }
        EXPECT_THAT(rec.packets(), ElementsAreArray(s.packets));
        EXPECT_EQ(rec.dropped, 0u);
    }
}

} // namespace

TEST(Midi2Converter, ChannelMessagesConvertByteForByte) {
    runSequences({
        {"note on C4 velocity 100, channel 1", {"90 3C 64"}, {"40 90 3C 00 C9 92 00 00"}},
        {"note on velocity 0 is a note off", {"91 3C 00"}, {"40 81 3C 00 00 00 00 00"}},
        {"velocity 127 is full scale", {"80 3C 7F"}, {"40 80 3C 00 FF FF 00 00"}},
        {"note on channel 16", {"9F 7F 7F"}, {"40 9F 7F 00 FF FF 00 00"}},
        {"poly pressure", {"A2 40 40"}, {"40 A2 40 00 81 02 04 00"}},
        {"poly pressure top", {"A2 40 7F"}, {"40 A2 40 00 FF FF FF F0"}},
        {"control change 7 full", {"B0 07 7F"}, {"40 B0 07 00 FF FF FF FF"}},
        {"control change 7 zero", {"B0 07 00"}, {"40 B0 07 00 00 00 00 00"}},
        {"program change, no bank", {"C5 8A"}, {}}, // a data byte with its top bit set
        {"program change", {"C5 0A"}, {"40 C5 00 00 0A 00 00 00"}},
        {"channel pressure top", {"D3 7F"}, {"40 D3 00 00 FF FF FF F0"}},
        {"pitch bend centre", {"E0 00 40"}, {"40 E0 00 00 80 00 00 00"}},
        {"pitch bend top", {"E0 7F 7F"}, {"40 E0 00 00 FF FF FF FF"}},
        {"pitch bend bottom", {"E0 00 00"}, {"40 E0 00 00 00 00 00 00"}},
        {"bytes beyond the layout are ignored", {"90 3C 64 00"}, {"40 90 3C 00 C9 92 00 00"}},
        {"MIDI 2.0 packet passes unchanged", {"40 90 3C 00 12 34 00 00"}, {"40 90 3C 00 12 34 00 00"}},
        {"32-bit MIDI 2.0 packet passes unchanged", {"20 90 3C 64"}, {"20 90 3C 64"}},
        {"16-byte MIDI 2.0 packet passes unchanged",
         {"50 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
         {"50 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}},
    });
}

TEST(Midi2Converter, DataEntryFollowsTheSelectedRpnOrNrpn) {
    runSequences({
        {"RPN 0/0 then data entry MSB 2 on channel 3",
         {"B2 65 00", "B2 64 00", "B2 06 02"},
         {"40 22 00 00 04 00 00 00"}},
        {"data entry LSB completes the value",
         {"B2 65 00", "B2 64 00", "B2 06 02", "B2 26 01"},
         {"40 22 00 00 04 00 00 00", "40 22 00 00 04 04 00 00"}},
        {"NRPN 1/2, data entry centre", {"B0 63 01", "B0 62 02", "B0 06 40"}, {"40 30 01 02 80 00 00 00"}},
        {"selecting an RPN forgets the NRPN",
         {"B0 63 01", "B0 62 02", "B0 65 00", "B0 64 07", "B0 06 40"},
         {"40 20 00 07 80 00 00 00"}},
        {"selecting an NRPN forgets the RPN",
         {"B0 65 00", "B0 64 07", "B0 63 01", "B0 62 02", "B0 06 7F"},
         {"40 30 01 02 FE 03 F0 1F"}},
        {"an RPN MSB alone keeps the unset LSB bits", {"B0 65 00", "B0 06 40"}, {"40 20 00 7F 80 00 00 00"}},
        {"without a selection data entry is a control change",
         {"B5 06 7F", "B5 26 00"},
         {"40 B5 06 00 FF FF FF FF", "40 B5 26 00 00 00 00 00"}},
        {"selections are per channel", {"B0 65 00", "B0 64 00", "B1 06 7F"}, {"40 B1 06 00 FF FF FF FF"}},
        // One data-entry value for all channels: the MSB received on channel 2 is completed
        // by an LSB on channel 1.
        {"the data-entry value is shared by all channels",
         {"B0 65 00", "B0 64 00", "B1 06 02", "B0 26 00"},
         {"40 B1 06 00 04 08 10 20", "40 20 00 00 04 00 00 00"}},
    });
}

TEST(Midi2Converter, SysexIsCutIntoSixBytePackets) {
    runSequences({
        {"10 bytes: start and end",
         {"F0 01 02 03 04 05 06 07 08 F7"},
         {"30 16 01 02 03 04 05 06", "30 32 07 08 00 00 00 00"}},
        {"one packet", {"F0 01 02 03 04 05 06 F7"}, {"30 06 01 02 03 04 05 06"}},
        {"one byte", {"F0 7E F7"}, {"30 01 7E 00 00 00 00 00"}},
        {"start, continue and end",
         {"F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E F7"},
         {"30 16 01 02 03 04 05 06", "30 26 07 08 09 0A 0B 0C", "30 32 0D 0E 00 00 00 00"}},
        {"two full packets",
         {"F0 01 02 03 04 05 06 07 08 09 0A 0B 0C F7"},
         {"30 16 01 02 03 04 05 06", "30 36 07 08 09 0A 0B 0C"}},
        {"no payload", {"F0 F7"}, {}},
    });
}

// Each input is dropped whole; every byte sits in a heap block of exactly its size, so a read
// past the end shows under AddressSanitizer.
TEST(Midi2Converter, MalformedAndTruncatedInputIsDropped) {
    const char* inputs[] = {
        "",
        // channel messages cut short
        "90",
        "90 3C",
        "80 3C",
        "A0 40",
        "B0 07",
        "B0 65",
        "E0 00",
        "C0",
        "D0",
        // a status byte where a data byte belongs
        "90 3C 80",
        "90 90 3C",
        "B0 65 80",
        "C0 80",
        "D0 FF",
        "E0 00 C0",
        // no status byte
        "3C 64",
        "7F 7F 7F",
        "00",
        "7F",
        // system exclusive without its end, or with a status byte inside
        "F0",
        "F0 01 02",
        "F0 01 F7 02 F7",
        "F0 01 80 F7",
        "F0 01 02 03 04 05 06 07 08 09",
        // other system messages
        "F1 01",
        "F2 01 02",
        "F3 01",
        "F6",
        "F7",
        "F8",
        "FA",
        "FE",
        "FF",
        // MIDI 2.0 whose length is not its type's packet size
        "40 90 3C 00",
        "40 90 3C 00 C9 92 00 00 00",
        "30 16 01 02 03",
        "00 00 00 00 00",
        "50 00 00 00 00 00 00 00",
        "20 90 3C 64 00 00 00 00",
    };
    PacketRecorder rec;
    Midi1To2Converter converter(rec.sink());
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const ExactBytes bytes(bytesOf(input));
        converter.processMidi1(bytes.view(), 0);
        EXPECT_EQ(rec.count, 0u);
    }
    // A null pointer with a size is dropped too.
    converter.processMidi1(gmpi::midi::message_view(nullptr, 3), 0);
    EXPECT_EQ(rec.count, 0u);

    // Truncated selection controllers selected nothing.
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(converter.rpn(c), Midi1To2Converter::kNone);
        EXPECT_EQ(converter.nrpn(c), Midi1To2Converter::kNone);
    }
    EXPECT_EQ(converter.dataEntry(), 0);
}

TEST(Midi2Converter, SinkRulesAndTimestamps) {
    // The sink given to a call takes that call's packets, with its timestamp.
    PacketRecorder own, perCall;
    Midi1To2Converter converter(own.sink());
    const ExactBytes sysex(bytesOf("F0 01 02 03 04 05 06 07 08 F7"));
    converter.processMidi1(sysex.view(), 123, perCall.sink());
    EXPECT_EQ(own.count, 0u);
    EXPECT_THAT(perCall.timestamps(), ElementsAreArray({123, 123}));

    // An empty sink fails only when a packet is to be delivered.
    Midi1To2Converter unbound;
    const ExactBytes noteOn(bytesOf("90 3C 64")), truncated(bytesOf("90 3C"));
    EXPECT_NO_THROW(unbound.processMidi1(truncated.view(), 0));
    EXPECT_THROW(unbound.processMidi1(noteOn.view(), 0), std::bad_function_call);
}

TEST(Midi2Converter, ConvertingAllocatesNothing) {
    const std::vector<ExactBytes> messages = [] {
        std::vector<ExactBytes> m;
        for (const char* text :
             {"90 3C 64", "80 3C 40", "A0 3C 10", "B0 65 00", "B0 64 00", "B0 06 02", "B0 26 01", "B1 63 01",
              "B1 62 01", "B1 06 40", "B3 07 7F", "C2 05", "D1 40", "E0 00 40",
              "F0 01 02 03 04 05 06 07 08 F7", "40 90 3C 00 12 34 00 00", "90 3C", "F8"})
            m.emplace_back(bytesOf(text));
        return m;
    }();
    PacketRecorder rec;
    Midi1To2Converter converter(rec.sink());
    {
        tavrix::test::ScopedAllocationCount allocations;
        for (int round = 0; round < 50; ++round) {
            rec.clear();
            for (const ExactBytes& m : messages)
                converter.processMidi1(m.view(), round);
        }
        EXPECT_EQ(allocations.count(), 0);
    }
    EXPECT_EQ(rec.count, 13u);
}
