// Records the packets a MIDI converter hands to its sink, in place (recording allocates
// nothing, so allocation checks can wrap the conversion), and prints them as hex text.
#pragma once

#include "sdk/Midi2Packets.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace midi2test {

struct PacketRecorder {
    struct Entry {
        std::uint8_t bytes[16];
        std::size_t size;
        int timestamp;
    };
    std::array<Entry, 1024> entries{};
    std::size_t count = 0;
    std::size_t dropped = 0; // too many, or longer than 16 bytes

    void record(gmpi::midi::message_view m, int timestamp) {
        if (count == entries.size() || m.size() > sizeof(Entry::bytes)) {
            ++dropped;
            return;
        }
        Entry& e = entries[count++];
        std::memcpy(e.bytes, m.data(), m.size());
        e.size = m.size();
        e.timestamp = timestamp;
    }
    gmpi::midi::MessageSink sink() {
        return [this](gmpi::midi::message_view m, int timestamp) { record(m, timestamp); };
    }
    void clear() {
        count = 0;
        dropped = 0;
    }

    static std::string hex(const std::uint8_t* bytes, std::size_t size) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
            text += b;
        }
        return text;
    }
    // Every recorded packet as "40 90 3C 00 C9 92 00 00".
    std::vector<std::string> packets() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(hex(entries[i].bytes, entries[i].size));
        return out;
    }
    std::vector<int> timestamps() const {
        std::vector<int> out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(entries[i].timestamp);
        return out;
    }
};

inline std::string hex(std::uint64_t packet) {
    const auto bytes = gmpi::midi_2_0::packetBytes(packet);
    return PacketRecorder::hex(bytes.data(), bytes.size());
}

// A message copied into a heap block of exactly its size, so a read past its end is a heap
// overflow that AddressSanitizer reports. An empty message has no block at all.
struct ExactBytes {
    std::unique_ptr<std::uint8_t[]> block;
    std::size_t size = 0;

    explicit ExactBytes(const std::vector<std::uint8_t>& bytes) : size(bytes.size()) {
        if (size) {
            block.reset(new std::uint8_t[size]);
            std::memcpy(block.get(), bytes.data(), size);
        }
    }
    gmpi::midi::message_view view() const { return {block.get(), size}; }
};

// "40 90 3C" to bytes.
inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size())
            break;
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

} // namespace midi2test
