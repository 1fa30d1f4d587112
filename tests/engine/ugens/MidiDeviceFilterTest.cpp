// The channel filter of the MIDI unit base reads a channel only from a status byte: a short
// message that starts with a data byte is dropped whatever the channel selection, MIDI 2.0
// packets and system messages pass, and other channels are filtered out.
#include "engine/ugens/ug_midi_device.h"
#include "engine/units/DspEvent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
struct Counter : ug_midi_device {
    void onMidiData(int, const uint8_t*) override { ++received; }
    int received = 0;
};
} // namespace

TEST(MidiDeviceFilter, ShortMessagesNeedAStatusByteAndTheSelectedChannel) {
    const struct {
        int16_t channel;
        std::vector<uint8_t> bytes;
        bool passes;
    } cases[] = {
        {-1, {0x90, 60, 100}, true},
        {2, {0x92, 60, 100}, true},
        {2, {0x93, 60, 100}, false},
        {5, {0x05, 0x10}, false},  // a data byte where the status belongs
        {-1, {0x3C, 0x40}, false},
        {-1, {0x7F}, false},
        {3, {0xF8}, true},         // system real-time: no channel
        {3, {0x40, 0x95, 60, 0, 0, 0, 0, 0}, true}, // MIDI 2.0: not filtered here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Counter device;
        device.midiChannel = c.channel;
        DspEvent e;
        e.eventType = kEventMidi;
        e.payloadSize = static_cast<int32_t>(c.bytes.size());
        std::memcpy(e.inlinePayload.bytes, c.bytes.data(), c.bytes.size());
        device.handleEvent(&e);
        EXPECT_EQ(device.received, c.passes ? 1 : 0);
    }
}
