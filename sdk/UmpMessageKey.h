// The routing key of a MIDI 2.0 universal MIDI packet, used by the containers and the MIDI
// modules to tell channel-voice packets (and their channel and status) from everything else.
// Pure function: any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// The packet size in bytes that a message type (high nibble of byte 0) implies.
constexpr int32_t umpPacketSize(uint8_t firstByte) noexcept {
    switch (firstByte >> 4) {
    case 3: case 4: case 8: case 9: case 10:
        return 8;
    case 5: case 13: case 14: case 15:
        return 16;
    case 11: case 12:
        return 12;
    default:
        return 4;
    }
}

// A 64-bit channel-voice packet (type 4) of exactly its size gives
// opcode << 24 | channel << 16 | group << 8 | 4; every other packet gives group x 256 + 255.
// An empty or null packet gives 255.
constexpr int32_t umpMessageKey(const uint8_t* bytes, size_t size) noexcept {
    if (!bytes || size == 0)
        return 0xFF;
    const int32_t group = bytes[0] & 0x0F;
    if ((bytes[0] >> 4) == 4 && size == static_cast<size_t>(umpPacketSize(bytes[0])))
        return (bytes[1] >> 4) << 24 | (bytes[1] & 0x0F) << 16 | group << 8 | 4;
    return group * 256 + 255;
}
