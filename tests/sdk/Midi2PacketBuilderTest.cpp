// MIDI 2.0 packet builders and the value scalings behind them: bytes in transmission order,
// the 0..1 data word with its limits, 7-bit velocities and values, 14-bit pitch bend, the
// min-centre-max upscaling, and the in-place sink.
#include "sdk/Midi2Converter.h"
#include "sdk/Midi2Packets.h"
#include "tests/sdk/Midi2TestRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gmpi::midi_2_0;
using midi2test::hex;

// hex() prints the bytes packetBytes() yields, so each row checks the memory order a receiver sees
// rather than the integer's digits. The final check pins the integer form itself:
// 0x00000080003C6040 read from its lowest byte up gives 40 60 3C 00 80 00 00 00.
TEST(Midi2PacketBuilder, BuildersGiveTheirBytesInTransmissionOrder) {
    struct Case {
        const char* what;
        std::uint64_t packet;
        const char* bytes;
    };
    // The last two arguments are channel, then group. Channel 9 with group 3 gives "43 B9": the
    // group fills the low half of byte 0 and the channel the low half of byte 1. In the wrap row
    // 17 becomes 1 and 18 becomes 2, so neither spills into the message type or status bits beside
    // it.
    const Case cases[] = {
        {"per-note pitch bend centre", makePerNotePitchBendMessage(60, 0.5f, 0, 0),
         "40 60 3C 00 80 00 00 00"},
        {"registered per-note controller 74 full", makeRegisteredPerNoteControllerMessage(60, 74, 1.0f, 2, 1),
         "41 02 3C 4A FF FF FF FF"},
        {"control change full", makeMidi2ControlChange(7, 1.0f, 0, 0), "40 B0 07 00 FF FF FF FF"},
        {"control change quarter", makeMidi2ControlChange(1, 0.25f, 9, 3), "43 B9 01 00 40 00 00 00"},
        {"poly pressure zero", makeMidi2PolyPressure(127, 0.0f, 15, 15), "4F AF 7F 00 00 00 00 00"},
        {"poly pressure three quarters", makeMidi2PolyPressure(64, 0.75f, 4, 0), "40 A4 40 00 C0 00 00 00"},
        // Channel and group are taken modulo 16.
        {"channel and group wrap", makeMidi2ControlChange(1, 0.5f, 17, 18), "42 B1 01 00 80 00 00 00"},
        {"pitch bend down", makePerNotePitchBendMessage(0, 0.0f, 3, 0), "40 63 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(c.packet), c.bytes);
    }
    // Byte 0 is the least significant byte of the integer form.
    EXPECT_EQ(makePerNotePitchBendMessage(60, 0.5f, 0, 0), 0x00000080003C6040ull);
}

TEST(Midi2PacketBuilder, DataWordScalesTruncatesAndLimits) {
    // NaN fails every ordered comparison, so a lower limit tested only as x <= 0 would let it
    // through to the integer conversion; its row holds the result at 0.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        std::uint32_t word;
    };
    // The scaling goes through a 30-bit value v = x * 2^30, then widens it as (v << 2) | (v & 3).
    // For x = 2^-30, v is 1 and the word is 4 | 1 = 5; for 0.5 the low bits of v are 0 and the
    // word is exactly 0x80000000.
    const Case cases[] = {
        {0.0f, 0x00000000u},
        {-0.0f, 0x00000000u},
        {0.5f, 0x80000000u},
        {1.0f, 0xFFFFFFFFu},
        {0.25f, 0x40000000u},
        {0.75f, 0xC0000000u},
        {2.0f, 0xFFFFFFFFu},
        {inf, 0xFFFFFFFFu},
        // Anything at or below 0 is 0: noise just below it never jumps to the top.
        {-1e-10f, 0x00000000u},
        {-0.5f, 0x00000000u},
        {-inf, 0x00000000u},
        {nan, 0x00000000u},
        // The low two bits of v are repeated into the widened word.
        {1.0f / 1073741824.0f, 0x00000005u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(dataWordFromFloat(c.x), c.word);
    }
    // Repeating the low bits is what lets the top of the range reach all ones: 0x3FFFFFFF shifted
    // alone would stop at 0xFFFFFFFC. One step higher no longer fits 30 bits and is limited to the
    // same word. 127 * 8454660 is 0x3FFFFFFC, whose low bits are 0, so it stays short of the
    // maximum at 0xFFFFFFF0.
    EXPECT_EQ(dataWordFromScaled(0x3FFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(dataWordFromScaled(0x40000000u), 0xFFFFFFFFu);
    EXPECT_EQ(dataWordFromScaled(127u * 8454660u), 0xFFFFFFF0u);
}

TEST(Midi2PacketBuilder, Midi1ValueScalings) {
    struct Velocity {
        std::uint8_t in;
        std::uint16_t out;
    };
    // The results are in * 65535 / 127 rounded down: 100 gives 51602.36, so 51602, and 64 gives
    // 33025.98, so 33025. Velocity 64 therefore does not land on 0x8000, unlike 0x40 in the
    // upscaling test below.
    for (const Velocity v : {Velocity{0, 0}, Velocity{1, 516}, Velocity{64, 33025}, Velocity{100, 51602},
                             Velocity{126, 65018}, Velocity{127, 65535}}) {
        SCOPED_TRACE(int(v.in));
        EXPECT_EQ(velocityFromMidi1(v.in), v.out);
    }

    struct Bend {
        std::uint8_t lsb, msb;
        std::uint32_t word;
    };
    // The msb counts 128s, so {0, 0x40} is 8192, the centre, and must be exactly half. Raw values
    // 0 and 1 both give 0, which leaves 8191 equal steps on either side of the centre.
    for (const Bend b :
         {Bend{0, 0x40, 0x80000000u}, Bend{0x7F, 0x7F, 0xFFFFFFFFu}, Bend{0, 0, 0u}, Bend{1, 0, 0u}}) {
        SCOPED_TRACE(int(b.msb) * 128 + b.lsb);
        EXPECT_EQ(dataWordFromFloat(pitchBendFromMidi1(b.lsb, b.msb)), b.word);
    }
    // Checked on the float itself, because dataWordFromFloat turns a slightly negative value into
    // 0 and would hide it in the table above.
    EXPECT_GE(pitchBendFromMidi1(0, 0), 0.0f);

    EXPECT_EQ(dataWordFromFloat(normalisedFromMidi1(127)), 0xFFFFFFFFu);
    // 64/127 held in a float and scaled by 2^30 is 0x20408100, and the two-bit shift makes that
    // 0x81020400.
    EXPECT_EQ(dataWordFromFloat(normalisedFromMidi1(64)), 0x81020400u);
    EXPECT_EQ(dataWordFromFloat(normalisedFromMidi1(0)), 0u);
}

TEST(Midi2PacketBuilder, UpscaleKeepsMinimumCentreAndMaximum) {
    struct Case {
        std::uint32_t value;
        int from, to;
        std::uint32_t out;
    };
    // Up to the centre the value is only shifted: 257 << 18 is 0x04040000. Above it, the bits
    // below the top one are repeated into the vacated space: 8193 shifts to 0x80040000 and its
    // 13-bit remainder 1 adds 0x20. From 7 to 16 bits, 0x41 shifts to 0x8200 and its remainder
    // adds 8.
    const Case cases[] = {
        {0, 14, 32, 0x00000000u},
        {8192, 14, 32, 0x80000000u},
        {16383, 14, 32, 0xFFFFFFFFu},
        {256, 14, 32, 0x04000000u},
        {257, 14, 32, 0x04040000u},
        {8193, 14, 32, 0x80040020u},
        {0x40, 7, 16, 0x8000u},
        {0x41, 7, 16, 0x8208u},
        {0x7F, 7, 16, 0xFFFFu},
        {0x7F, 7, 32, 0xFFFFFFFFu},
        {5, 8, 8, 5u},
        // Bits above the source width are ignored.
        {0x4000 | 8192, 14, 32, 0x80000000u},
        // Widths that make no sense give 0.
        {5, 0, 32, 0u},
        {5, 16, 8, 0u},
        {5, 8, 33, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.from << "->" << c.to);
        EXPECT_EQ(upscaleMidiValue(c.value, c.from, c.to), c.out);
    }
}

TEST(Midi2PacketBuilder, SinkKeepsItsCallableInPlace) {
    // Trivial copying means a sink can be duplicated byte for byte and has no destructor work, so
    // whatever it captures has to allow the same.
    static_assert(std::is_trivially_copyable_v<gmpi::midi::MessageSink>);

    gmpi::midi::MessageSink empty;
    EXPECT_FALSE(empty);
    const std::uint8_t byte = 0;
    EXPECT_THROW(empty(gmpi::midi::message_view(&byte, 1), 0), std::bad_function_call);

    int calls = 0, lastTime = 0;
    std::size_t lastSize = 0;
    // The captures are references, so the counters have to outlive the sink and every copy made of
    // it.
    gmpi::midi::MessageSink sink = [&calls, &lastTime, &lastSize](gmpi::midi::message_view m, int t) {
        ++calls;
        lastTime = t;
        lastSize = m.size();
    };
    const gmpi::midi::MessageSink copy = sink; // the copy calls the same target
    EXPECT_TRUE(copy);
    copy(gmpi::midi::message_view(&byte, 1), 42);
    sink(gmpi::midi::message_view(&byte, 1), 7);
    // Both calls reach the same counters, and the time is 7 because the original was called last.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(lastTime, 7);
    EXPECT_EQ(lastSize, 1u);
}
