// Helpers for the message queue tests: framing bytes by hand and a receiver that records what
// it was given and can be told to misbehave.
#pragma once

#include "sdk/InterThreadQue.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

namespace quetest {

// Whether the queue's debug assertions are compiled in (they are left out of release builds).
#ifdef NDEBUG
inline constexpr bool assertsOn = false;
#else
inline constexpr bool assertsOn = true;
#endif

using Bytes = std::vector<std::uint8_t>;
using gmpi::hosting::makeMessageId;

inline Bytes int32Bytes(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Distinct bytes per seed, so that a shifted or mixed-up payload shows.
inline Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// A message framed with an explicit length field, which need not match the payload.
inline Bytes frameWithLength(std::int32_t handle, std::int32_t id, std::int32_t length,
                             const Bytes& payload) {
    return concat({int32Bytes(handle), int32Bytes(id), int32Bytes(length), payload});
}

inline Bytes frame(std::int32_t handle, std::int32_t id, const Bytes& payload) {
    return frameWithLength(handle, id, static_cast<std::int32_t>(payload.size()), payload);
}

inline Bytes multiPartStart(std::int32_t total) {
    return frame(gmpi::hosting::multiPartHandle, gmpi::hosting::multiPartStartId, int32Bytes(total));
}

// A part carrying bytes [from, from + n) of a framed message.
inline Bytes multiPartChunk(const Bytes& whole, std::size_t from, std::size_t n) {
    return frame(gmpi::hosting::multiPartHandle, gmpi::hosting::multiPartChunkId,
                 Bytes(whole.begin() + static_cast<std::ptrdiff_t>(from),
                       whole.begin() + static_cast<std::ptrdiff_t>(from + n)));
}

inline void pushBytes(gmpi::hosting::IWriteableQue& q, const Bytes& bytes, bool commit = true) {
    q.push(static_cast<std::int32_t>(bytes.size()), bytes.data());
    if (commit)
        q.commit();
}

inline Bytes popBytes(gmpi::hosting::InterThreadQueBase& q, std::int32_t n) {
    Bytes b(static_cast<std::size_t>(n));
    q.pop(n, b.data());
    return b;
}

struct Received {
    int handle = 0;
    int id = 0;
    Bytes payload;
    bool operator==(const Received&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Received& r) {
    return os << "{handle " << r.handle << ", id 0x" << std::hex << r.id << std::dec << ", "
              << r.payload.size() << " bytes}";
}

// How the receiver treats messages of one id: how many bytes it reads (-1: the whole
// payload; more than the payload reads past its end) and what it answers.
struct ReadPolicy {
    std::int64_t readBytes = -1;
    bool answer = true;
};

class RecordingReceiver : public gmpi::hosting::interThreadQueUser {
public:
    bool onQueueMessage(int handle, int messageId, gmpi::hosting::my_input_stream& stream) override {
        ReadPolicy policy;
        if (auto it = policies.find(messageId); it != policies.end())
            policy = it->second;
        const std::int64_t n = policy.readBytes < 0 ? stream.remaining() : policy.readBytes;
        Received r{handle, messageId, Bytes(static_cast<std::size_t>(n), 0xEE)};
        lastReadComplete = stream.read(r.payload.data(), static_cast<std::uint32_t>(n));
        messages.push_back(std::move(r));
        return policy.answer;
    }

    std::map<int, ReadPolicy> policies;
    std::vector<Received> messages;
    bool lastReadComplete = true;
};

} // namespace quetest
