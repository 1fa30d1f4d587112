// The plug-in processor's MIDI input stage: the MIDI 1.0 events that the host delivers with
// a block become MIDI 2.0 packets for the engine, each at its event's sample position. Holds
// the processor's one MIDI 1.0 to 2.0 converter, whose RPN and NRPN selections persist from
// block to block.
//
// Audio thread only (processBlock): allocates nothing, takes no lock, never reads past an
// event's bytes.
#pragma once

#include "sdk/Midi2Converter.h"
#include "sdk/Midi2Packets.h"

#include <cstdint>

class HostMidiInput {
public:
    // engine receives (packet, sample position in the block).
    explicit HostMidiInput(gmpi::midi::MessageSink engine) noexcept;

    // Audio thread: one host event of a block of blockSize samples, in buffer order. A null or
    // empty event is dropped; a sample position outside the block is moved to its nearest end,
    // so the engine never sees an event before the block or after its last sample.
    void processEvent(const std::uint8_t* data, int size, int samplePosition, int blockSize);

    Midi1To2Converter& converter() noexcept { return converter_; }

private:
    Midi1To2Converter converter_;
};
