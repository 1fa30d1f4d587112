// The processor's MIDI input stage: host MIDI 1.0 events reach the engine as MIDI 2.0
// packets at their sample positions (kept inside the block), converter state carries across
// blocks, malformed or truncated host events are dropped without reading past them, and a
// long run of blocks allocates nothing.
#include "plugin/bridge/MidiHostInput.h"
#include "tests/sdk/Midi2TestRecorder.h"
#include "tests/support/AllocationCounter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using midi2test::bytesOf;
using midi2test::ExactBytes;
using midi2test::PacketRecorder;
using testing::ElementsAre;

namespace {

struct HostEvent {
    const char* bytes;
    int position;
};

// One block of host events through the stage; answers the packets.
std::vector<std::string> runBlock(HostMidiInput& input, PacketRecorder& rec,
                                  const std::vector<HostEvent>& events, int blockSize = 512) {
    rec.clear();
    for (const HostEvent& e : events) {
        const ExactBytes bytes(bytesOf(e.bytes));
        input.processEvent(bytes.block.get(), static_cast<int>(bytes.size), e.position, blockSize);
    }
    return rec.packets();
}

} // namespace

TEST(MidiHostInput, HostEventsReachTheEngineAsMidi2AtTheirPositions) {
    PacketRecorder rec;
    HostMidiInput input(rec.sink());

    EXPECT_THAT(runBlock(input, rec, {{"90 3C 64", 17}}), ElementsAre("40 90 3C 00 C9 92 00 00"));
    EXPECT_THAT(rec.timestamps(), ElementsAre(17));

    // The RPN selection of one block holds for the data entry of the next.
    EXPECT_THAT(runBlock(input, rec, {{"B2 65 00", 0}, {"B2 64 00", 1}}), testing::IsEmpty());
    EXPECT_THAT(runBlock(input, rec, {{"B2 06 02", 5}}), ElementsAre("40 22 00 00 04 00 00 00"));

    EXPECT_THAT(runBlock(input, rec, {{"F0 01 02 03 04 05 06 07 08 F7", 300}}),
                ElementsAre("30 16 01 02 03 04 05 06", "30 32 07 08 00 00 00 00"));
    EXPECT_THAT(rec.timestamps(), ElementsAre(300, 300));
}

TEST(MidiHostInput, PositionsStayInsideTheBlock) {
    struct Case {
        int position, blockSize, expected;
    };
    PacketRecorder rec;
    HostMidiInput input(rec.sink());
    for (const Case c : {Case{0, 512, 0}, Case{511, 512, 511}, Case{512, 512, 511}, Case{100000, 64, 63},
                         Case{-5, 512, 0}, Case{-2147483647 - 1, 1, 0}, Case{3, 0, 0}, Case{3, -4, 0}}) {
        SCOPED_TRACE(testing::Message() << c.position << " in " << c.blockSize);
        runBlock(input, rec, {{"90 3C 64", c.position}}, c.blockSize);
        EXPECT_THAT(rec.timestamps(), ElementsAre(c.expected));
    }
}

TEST(MidiHostInput, MalformedHostEventsAreDropped) {
    PacketRecorder rec;
    HostMidiInput input(rec.sink());
    for (const char* bytes :
         {"", "90", "90 3C", "B0 07", "C0", "E0 00", "90 3C 80", "3C 64 00", "F0", "F0 01 02", "F0 01 80 F7",
          "F8", "FF", "40 90 3C 00", "40 90 3C 00 C9 92 00 00 00"}) {
        SCOPED_TRACE(bytes);
        EXPECT_THAT(runBlock(input, rec, {{bytes, 0}}), testing::IsEmpty());
    }
    // A null pointer or a size that is not positive is never read.
    const std::uint8_t noteOn[3] = {0x90, 0x3C, 0x64};
    input.processEvent(nullptr, 3, 0, 512);
    input.processEvent(noteOn, 0, 0, 512);
    input.processEvent(noteOn, -3, 0, 512);
    EXPECT_EQ(rec.count, 0u);
}

TEST(MidiHostInput, ManyBlocksAllocateNothing) {
    std::vector<ExactBytes> events;
    for (const char* m : {"90 3C 64", "B0 01 40", "B1 65 00", "B1 64 00", "B1 06 02", "E0 00 40", "D0 20",
                          "F0 01 02 03 04 05 06 07 08 F7", "80 3C 00", "90 3C", "F8"})
        events.emplace_back(bytesOf(m));
    PacketRecorder rec;
    HostMidiInput input(rec.sink());
    std::size_t packets = 0;
    {
        tavrix::test::ScopedAllocationCount allocations;
        for (int block = 0; block < 1000; ++block) {
            rec.clear();
            int position = 0;
            for (const ExactBytes& e : events)
                input.processEvent(e.block.get(), static_cast<int>(e.size), position += 7, 64);
            packets += rec.count;
        }
        EXPECT_EQ(allocations.count(), 0);
    }
    EXPECT_EQ(packets, 1000u * 8u);
}
