// MIDI 2.0 Universal MIDI Packets as the engine carries them: the byte view of a message,
// the sink that receives converted packets, the value scaling of 64-bit channel-voice
// packets and their builders, and the layout checks of MIDI 1.0 and MIDI 2.0 messages.
//
// Everything here is a pure function or a small value type: it allocates nothing, takes no
// lock and may run on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

namespace gmpi::midi {

// A message's bytes in transmission order. Does not own them.
class message_view {
public:
    constexpr message_view() noexcept = default;
    constexpr message_view(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    constexpr const std::uint8_t* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr const std::uint8_t* begin() const noexcept { return data_; }
    constexpr const std::uint8_t* end() const noexcept { return data_ + size_; }
    // No bounds check: callers check the size for the message's layout first.
    constexpr std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A callable taking (message, timestamp), kept in place: copying or calling it never touches
// the heap, so converters can hold one and pass it around on the audio thread. It takes
// small trivially copyable callables only (lambdas capturing a few pointers or numbers).
// Calling an empty sink is a programming error and throws std::bad_function_call.
class MessageSink {
public:
    static constexpr std::size_t kCapacity = 4 * sizeof(void*);

    MessageSink() noexcept = default;

    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, MessageSink> &&
             std::is_invocable_v<std::remove_cvref_t<F>&, message_view, int>) MessageSink(F&& f)
    noexcept { // NOLINT: converts from any fitting callable on purpose
        using Fn = std::remove_cvref_t<F>;
        static_assert(sizeof(Fn) <= kCapacity, "sink callable too large to keep in place");
        static_assert(alignof(Fn) <= alignof(std::max_align_t), "sink callable over-aligned");
        static_assert(std::is_trivially_copyable_v<Fn> && std::is_trivially_destructible_v<Fn>,
                      "sink callable must be trivially copyable (capture pointers and values only)");
        ::new (static_cast<void*>(storage_)) Fn(static_cast<F&&>(f));
        invoke_ = [](void* self, message_view m, int timestamp) { (*static_cast<Fn*>(self))(m, timestamp); };
    }

    explicit operator bool() const noexcept { return invoke_ != nullptr; }

    void operator()(message_view message, int timestamp) const {
        if (!invoke_)
            throw std::bad_function_call();
        invoke_(storage_, message, timestamp);
    }

private:
    using Invoker = void (*)(void*, message_view, int);
    alignas(std::max_align_t) mutable unsigned char storage_[kCapacity] = {};
    Invoker invoke_ = nullptr;
};

} // namespace gmpi::midi

namespace gmpi::midi_2_0 {

// Message types (upper nibble of byte 0) of the packets the engine builds.
inline constexpr std::uint8_t kUtilityType = 0x0;
inline constexpr std::uint8_t kSysex7Type = 0x3;
inline constexpr std::uint8_t kChannelVoice64Type = 0x4;

// Channel-voice statuses (upper nibble of byte 1) of 64-bit packets.
enum class Status : std::uint8_t {
    RegisteredPerNoteController = 0x0,
    AssignablePerNoteController = 0x1,
    RegisteredController = 0x2,
    AssignableController = 0x3,
    PerNotePitchBend = 0x6,
    NoteOff = 0x8,
    NoteOn = 0x9,
    PolyPressure = 0xA,
    ControlChange = 0xB,
    ProgramChange = 0xC,
    ChannelPressure = 0xD,
    PitchBend = 0xE,
};

// Note-on attribute type: the note's pitch in 7.9 form (semitones x 512).
inline constexpr std::uint8_t kPitch7_9Attribute = 3;

// A message is taken as MIDI 2.0 when it holds at least one 32-bit word and its type is one
// a MIDI 1.0 status byte can never be mistaken for (0 to 5).
constexpr bool isMidi2Message(gmpi::midi::message_view m) noexcept {
    return m.size() >= 4 && (m[0] >> 4) <= 5;
}

// Packet size in bytes implied by a message type.
constexpr std::size_t umpPacketSize(std::uint8_t messageType) noexcept {
    switch (messageType & 0x0F) {
    case 0x3:
    case 0x4:
    case 0x8:
    case 0x9:
    case 0xA:
        return 8;
    case 0xB:
    case 0xC:
        return 12;
    case 0x5:
    case 0xD:
    case 0xE:
    case 0xF:
        return 16;
    default:
        return 4;
    }
}

// A MIDI 2.0 message that is exactly one packet of its type: the only form passed on, so a
// receiver reading a packet's fields never reads past its end.
constexpr bool isWholeMidi2Packet(gmpi::midi::message_view m) noexcept {
    return isMidi2Message(m) && m.size() == umpPacketSize(m[0] >> 4);
}

// Bytes a MIDI 1.0 channel message needs for its layout (status and data bytes), by status
// nibble; 0 for system messages and bytes that are no status.
constexpr std::size_t midi1ChannelMessageSize(std::uint8_t statusByte) noexcept {
    switch (statusByte >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
        return 3;
    case 0xC:
    case 0xD:
        return 2;
    default:
        return 0;
    }
}

// A MIDI 1.0 channel message whose bytes cover its layout: a status byte followed by data
// bytes (top bit clear). Bytes beyond the layout are ignored by the converters.
constexpr bool isWellFormedMidi1ChannelMessage(gmpi::midi::message_view m) noexcept {
    if (m.empty())
        return false;
    const std::size_t need = midi1ChannelMessageSize(m[0]);
    if (need == 0 || m.size() < need)
        return false;
    for (std::size_t i = 1; i < need; ++i)
        if (m[i] & 0x80)
            return false;
    return true;
}

// 0..1 to the 32-bit data word: v = x x 2^30 truncated toward zero, limited to 2^30 - 1, then
// widened by repeating its low two bits: 0 gives 0, 0.5 gives 0x80000000, 1 gives 0xFFFFFFFF.
// A value of at most 0 gives 0 (also NaN and noise just below 0), one of 1 or more the top.
constexpr std::uint32_t dataWordFromScaled(std::uint32_t v) noexcept {
    constexpr std::uint32_t limit = (1u << 30) - 1u;
    if (v > limit)
        v = limit;
    return (v << 2) | (v & 3u);
}

constexpr std::uint32_t dataWordFromFloat(float x) noexcept {
    if (!(x > 0.0f))
        return 0;
    if (x >= 1.0f)
        return dataWordFromScaled(1u << 30);
    return dataWordFromScaled(static_cast<std::uint32_t>(x * 1073741824.0f)); // exact: a power of two
}

// 7-bit to 16-bit velocity: int(velocity x 516.0236) in single precision, so 127 lands on the
// full scale 65535 and 100 on 51602.
constexpr std::uint16_t velocityFromMidi1(std::uint8_t velocity) noexcept {
    const float scaled = static_cast<float>(velocity & 0x7F) * 516.0236f;
    const auto v = static_cast<std::uint32_t>(scaled);
    return static_cast<std::uint16_t>(v > 0xFFFFu ? 0xFFFFu : v);
}

// A 7-bit controller value as 0..1 (value / 127 as a single-precision product).
constexpr float normalisedFromMidi1(std::uint8_t value) noexcept {
    return static_cast<float>(value & 0x7F) * 0.007874015718698502f;
}

// A 14-bit pitch bend as 0..1 around the centre 0.5 (8192); the factor 8193 / 2^27 in single
// precision takes the top value 16383 to exactly 1. Never below 0.
constexpr float pitchBendFromMidi1(std::uint8_t lsb, std::uint8_t msb) noexcept {
    const int bend14 = ((msb & 0x7F) - 64) * 128 + (lsb & 0x7F);
    const float x = static_cast<float>(bend14) * 6.104260683059692e-05f + 0.5f;
    return x < 0.0f ? 0.0f : x;
}

// The eight bytes of a 64-bit packet held as an integer whose least significant byte is
// byte 0, in transmission order.
using Packet64 = std::array<std::uint8_t, 8>;

constexpr Packet64 packetBytes(std::uint64_t packet) noexcept {
    Packet64 bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(packet >> (8 * i));
    return bytes;
}

// Hands a 64-bit packet to a sink as its eight bytes. The bytes live on the stack for the
// call only: a sink that keeps a packet copies it.
inline void sendPacket64(const gmpi::midi::MessageSink& sink, std::uint64_t packet, int timestamp) {
    const Packet64 bytes = packetBytes(packet);
    sink(gmpi::midi::message_view(bytes.data(), bytes.size()), timestamp);
}

// Assembles a 64-bit channel-voice packet from its header bytes and data word.
constexpr std::uint64_t makeChannelVoice64(Status status, int channel, int group, std::uint8_t byte2,
                                           std::uint8_t byte3, std::uint32_t data) noexcept {
    const std::uint64_t b0 = static_cast<std::uint8_t>((kChannelVoice64Type << 4) | (group & 0x0F));
    const std::uint64_t b1 =
        static_cast<std::uint8_t>((static_cast<unsigned>(status) << 4) | (channel & 0x0F));
    std::uint64_t p = b0 | (b1 << 8) | (std::uint64_t{byte2} << 16) | (std::uint64_t{byte3} << 24);
    p |= std::uint64_t{(data >> 24) & 0xFF} << 32;
    p |= std::uint64_t{(data >> 16) & 0xFF} << 40;
    p |= std::uint64_t{(data >> 8) & 0xFF} << 48;
    p |= std::uint64_t{data & 0xFF} << 56;
    return p;
}

// Note on and note off: 16-bit velocity, then the attribute's type (byte 3) and 16-bit data.
constexpr std::uint64_t makeNoteMessage(Status status, int note, std::uint16_t velocity,
                                        std::uint8_t attributeType, std::uint16_t attributeData, int channel,
                                        int group) noexcept {
    return makeChannelVoice64(status, channel, group, static_cast<std::uint8_t>(note), attributeType,
                              (std::uint32_t{velocity} << 16) | attributeData);
}

} // namespace gmpi::midi_2_0

// Builders of 64-bit MIDI 2.0 channel-voice packets from 0..1 values. Each returns the eight
// bytes as one integer whose least significant byte is byte 0; channel and group are taken
// modulo 16.
constexpr std::uint64_t makeMidi2ControlChange(int controller, float value, int channel, int group) noexcept {
    using namespace gmpi::midi_2_0;
    return makeChannelVoice64(Status::ControlChange, channel, group, static_cast<std::uint8_t>(controller), 0,
                              dataWordFromFloat(value));
}

constexpr std::uint64_t makeMidi2PolyPressure(int note, float value, int channel, int group) noexcept {
    using namespace gmpi::midi_2_0;
    return makeChannelVoice64(Status::PolyPressure, channel, group, static_cast<std::uint8_t>(note), 0,
                              dataWordFromFloat(value));
}

// value 0.5 is the centre.
constexpr std::uint64_t makePerNotePitchBendMessage(int note, float value, int channel, int group) noexcept {
    using namespace gmpi::midi_2_0;
    return makeChannelVoice64(Status::PerNotePitchBend, channel, group, static_cast<std::uint8_t>(note), 0,
                              dataWordFromFloat(value));
}

constexpr std::uint64_t makeRegisteredPerNoteControllerMessage(int note, int controllerIndex, float value,
                                                               int channel, int group) noexcept {
    using namespace gmpi::midi_2_0;
    return makeChannelVoice64(Status::RegisteredPerNoteController, channel, group,
                              static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(controllerIndex),
                              dataWordFromFloat(value));
}
