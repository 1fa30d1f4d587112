// MIDI 1.0 to MIDI 2.0 conversion: one MIDI 1.0 message at a time becomes one or more
// 64-bit MIDI 2.0 packets (type 3 for system exclusive), each handed to a sink with the
// message's timestamp. Per channel it remembers the selected RPN or NRPN so that data-entry
// controllers become registered and assignable controllers.
//
// One converter belongs to one owner and runs on that owner's thread: the audio thread for
// the plug-in processor, the engine's MIDI units and the MPE converter. Converting allocates
// nothing, takes no lock and never reads past a message's end: a message whose bytes do not
// cover its layout is dropped.
#pragma once

#include "sdk/Midi2Packets.h"

#include <cstdint>

// MIDI 2.0 min-centre-max upscaling of a value of sourceBits to destinationBits: the value
// shifted up, and above the centre its lower bits repeated into the new low bits, so the
// minimum, centre and maximum map onto their counterparts (14-bit 8192 gives 0x80000000,
// 16383 gives 0xFFFFFFFF). Bits of the value above sourceBits are ignored; a source wider
// than the destination, or either width outside 1..32, gives 0.
std::uint32_t upscaleMidiValue(std::uint32_t value, int sourceBits, int destinationBits) noexcept;

class Midi1To2Converter {
public:
    static constexpr std::uint16_t kNone = 0xFFFF;

    // The sink receives (packet, timestamp).
    explicit Midi1To2Converter(gmpi::midi::MessageSink sink = {}) noexcept;

    // Audio thread: converts one message and calls sink once per resulting packet with the
    // timestamp. A message that is already MIDI 2.0 goes to the sink unchanged when it is
    // exactly one packet of its type. An empty sink throws std::bad_function_call when a
    // packet is to be delivered.
    void processMidi1(gmpi::midi::message_view message, int timestamp, gmpi::midi::MessageSink sink);
    // Audio thread: the same with the sink given at construction.
    void processMidi1(gmpi::midi::message_view message, int timestamp) {
        processMidi1(message, timestamp, sink_);
    }

    const gmpi::midi::MessageSink& sink() const noexcept { return sink_; }
    // The selected RPN and NRPN of a channel (MSB x 128 + LSB) and the shared data-entry value.
    std::uint16_t rpn(int channel) const noexcept { return rpn_[channel & 0x0F]; }
    std::uint16_t nrpn(int channel) const noexcept { return nrpn_[channel & 0x0F]; }
    std::uint16_t dataEntry() const noexcept { return dataEntry_; }

private:
    void controlChange(int channel, std::uint8_t controller, std::uint8_t value, int timestamp,
                       const gmpi::midi::MessageSink& sink);
    static void sysex(gmpi::midi::message_view message, int timestamp, const gmpi::midi::MessageSink& sink);

    gmpi::midi::MessageSink sink_;
    std::uint16_t rpn_[16];
    std::uint16_t nrpn_[16];
    // One value for all channels: a data-entry LSB completes the MSB last received anywhere.
    std::uint16_t dataEntry_ = 0;
};
