/*
 * Turns one MIDI 1.0 message at a time into MIDI 2.0 packets on group 0 and hands them straight to
 * the caller's sink. Input is filtered first: MIDI 2.0 packets pass through or are dropped, system
 * exclusive is cut into chunks, and only well-formed channel messages reach the status switch, so
 * the code from there on reads data bytes without further checks. Controller changes alone carry
 * state between messages: an RPN or NRPN selection is remembered per channel, and later data-entry
 * messages become packets addressed to that selection.
 */
#include "sdk/Midi2Converter.h"

using gmpi::midi::message_view;
using gmpi::midi::MessageSink;
using namespace gmpi::midi_2_0;

namespace {

// 7-bit pressure to the 32-bit data word: 127 x 8454660 stays just under 2^30.
constexpr std::uint32_t pressureWord(std::uint8_t pressure) noexcept {
    // Pressure 127 gives 1073741820, which dataWordFromScaled widens to 0xFFFFFFF0.
    return dataWordFromScaled(static_cast<std::uint32_t>(pressure & 0x7F) * 8454660u);
}

// These values fill the upper nibble of packet byte 1 and leave the lower one for the byte count,
// so sysex can join the two with a plain OR.
constexpr std::uint8_t kSysexComplete = 0x00;
constexpr std::uint8_t kSysexStart = 0x10;
constexpr std::uint8_t kSysexContinue = 0x20;
constexpr std::uint8_t kSysexEnd = 0x30;
constexpr std::size_t kSysexChunk = 6;

} // namespace

std::uint32_t upscaleMidiValue(std::uint32_t value, int sourceBits, int destinationBits) noexcept {
    if (sourceBits < 1 || destinationBits > 32 || sourceBits > destinationBits)
        return 0;
    const int scaleBits = destinationBits - sourceBits;
    // The mask is built in 64 bits because a 32-bit source would otherwise shift a 32-bit one by
    // its full width, which is undefined.
    const std::uint64_t source = value & ((std::uint64_t{1} << sourceBits) - 1);
    std::uint64_t result = source << scaleBits;
    const std::uint64_t centre = std::uint64_t{1} << (sourceBits - 1);
    // Up to the centre the plain shift is the result. A one-bit source always leaves here, so
    // repeatBits is at least 1 below; with 0 the loop's shift would never clear repeat.
    if (source <= centre)
        return static_cast<std::uint32_t>(result);

    const int repeatBits = sourceBits - 1;
    std::uint64_t repeat = source & ((std::uint64_t{1} << repeatBits) - 1);
    if (scaleBits > repeatBits)
        repeat <<= scaleBits - repeatBits;
    else
        repeat >>= repeatBits - scaleBits;
    // Taking 16383 from 14 to 32 bits, result starts as 0xFFFC0000 and repeat as 8191 << 5 =
    // 0x3FFE0; the second pass adds 0x1F and completes 0xFFFFFFFF. With equal widths repeat is
    // already zero here and the value stays as it was.
    while (repeat != 0) {
        result |= repeat;
        repeat >>= repeatBits;
    }
    return static_cast<std::uint32_t>(result);
}

Midi1To2Converter::Midi1To2Converter(MessageSink sink) noexcept : sink_(sink) {
    // kNone cannot collide with a real selection: two 7-bit halves reach at most 16383.
    for (int c = 0; c < 16; ++c) {
        rpn_[c] = kNone;
        nrpn_[c] = kNone;
    }
}

void Midi1To2Converter::processMidi1(message_view message, int timestamp, MessageSink sink) {
    if (message.empty() || message.data() == nullptr)
        return;
    if (isMidi2Message(message)) {
        if (isWholeMidi2Packet(message))
            sink(message, timestamp);
        return;
    }
    const std::uint8_t status = message[0];
    // Tested before the channel-message check, which rejects every system status.
    if (status == 0xF0) {
        sysex(message, timestamp, sink);
        return;
    }
    // Other system messages, stray data bytes and messages cut short are dropped here.
    if (!isWellFormedMidi1ChannelMessage(message))
        return;

    const int c = status & 0x0F;
    switch (status >> 4) {
    case 0x8:
    case 0x9: {
        const std::uint8_t note = message[1], velocity = message[2];
        // MIDI 1.0 lets a note-on with velocity 0 stand for a note-off, so it must not leave here
        // as a note-on.
        const Status s = (status >> 4) == 0x9 && velocity != 0 ? Status::NoteOn : Status::NoteOff;
        sendPacket64(sink, makeNoteMessage(s, note, velocityFromMidi1(velocity), 0, 0, c, 0), timestamp);
        break;
    }
    case 0xA:
        sendPacket64(sink,
                     makeChannelVoice64(Status::PolyPressure, c, 0, message[1], 0, pressureWord(message[2])),
                     timestamp);
        break;
    case 0xB:
        controlChange(c, message[1], message[2], timestamp, sink);
        break;
    case 0xC: // no bank
        // The program number belongs in the top byte of the data word: program 5 gives 0x05000000.
        sendPacket64(
            sink,
            makeChannelVoice64(Status::ProgramChange, c, 0, 0, 0, std::uint32_t{message[1] & 0x7Fu} << 24),
            timestamp);
        break;
    case 0xD:
        sendPacket64(sink, makeChannelVoice64(Status::ChannelPressure, c, 0, 0, 0, pressureWord(message[1])),
                     timestamp);
        break;
    case 0xE:
        // The LSB comes first in the message: data bytes 0x00 0x40 make 8192, hence 0.5 and the
        // word 0x80000000.
        sendPacket64(sink,
                     makeChannelVoice64(Status::PitchBend, c, 0, 0, 0,
                                        dataWordFromFloat(pitchBendFromMidi1(message[1], message[2]))),
                     timestamp);
        break;
    default:
        break;
    }
}

void Midi1To2Converter::controlChange(int c, std::uint8_t controller, std::uint8_t value, int timestamp,
                                      const MessageSink& sink) {
    switch (controller) {
    case 101: // RPN MSB
        // Each half replaces its own seven bits and keeps the other's. Starting from kNone the
        // missing half reads as 127, so MSB 0 gives 127 until LSB 0 brings it to 0. Clearing the
        // NRPN keeps at most one kind selected per channel.
        rpn_[c] = static_cast<std::uint16_t>(value * 128 + (rpn_[c] & 0x7F));
        nrpn_[c] = kNone;
        return;
    case 100: // RPN LSB
        rpn_[c] = static_cast<std::uint16_t>((rpn_[c] & 0x3F80) + value);
        nrpn_[c] = kNone;
        return;
    case 99: // NRPN MSB
        nrpn_[c] = static_cast<std::uint16_t>(value * 128 + (nrpn_[c] & 0x7F));
        rpn_[c] = kNone;
        return;
    case 98: // NRPN LSB
        nrpn_[c] = static_cast<std::uint16_t>((nrpn_[c] & 0x3F80) + value);
        rpn_[c] = kNone;
        return;
    case 6:
    case 38: {
        if (controller == 6)
            dataEntry_ = static_cast<std::uint16_t>(value * 128 + (dataEntry_ & 0x7F));
        else
            dataEntry_ = static_cast<std::uint16_t>((dataEntry_ & 0x3F80) + value);
        // Both halves send a packet at once, using the other half as last stored. From 0, MSB 64
        // sends 8192 as 0x80000000, and a following LSB 1 sends 8193 as 0x80040020.
        const std::uint32_t word = upscaleMidiValue(dataEntry_, 14, 32);
        if (rpn_[c] != kNone) {
            sendPacket64(sink,
                         makeChannelVoice64(Status::RegisteredController, c, 0,
                                            static_cast<std::uint8_t>(rpn_[c] >> 7),
                                            static_cast<std::uint8_t>(rpn_[c] & 0x7F), word),
                         timestamp);
        } else if (nrpn_[c] != kNone) {
            sendPacket64(sink,
                         makeChannelVoice64(Status::AssignableController, c, 0,
                                            static_cast<std::uint8_t>(nrpn_[c] >> 7),
                                            static_cast<std::uint8_t>(nrpn_[c] & 0x7F), word),
                         timestamp);
        } else {
            // With nothing selected, data entry goes out as an ordinary controller carrying this
            // message's value alone.
            sendPacket64(sink, makeMidi2ControlChange(controller, normalisedFromMidi1(value), c, 0),
                         timestamp);
        }
        return;
    }
    default:
        sendPacket64(sink, makeMidi2ControlChange(controller, normalisedFromMidi1(value), c, 0), timestamp);
        return;
    }
}

void Midi1To2Converter::sysex(message_view message, int timestamp, const MessageSink& sink) {
    // F0, 7-bit payload, F7: anything else (no end byte, a status byte inside) is malformed.
    if (message.size() < 2 || message[message.size() - 1] != 0xF7)
        return;
    const std::size_t payloadSize = message.size() - 2;
    const std::uint8_t* payload = message.data() + 1;
    // The whole payload is checked before the first packet goes out, so a malformed message never
    // leaves the sink with a started but unfinished sequence.
    for (std::size_t i = 0; i < payloadSize; ++i)
        if (payload[i] & 0x80)
            return;

    for (std::size_t offset = 0; offset < payloadSize; offset += kSysexChunk) {
        const std::size_t length = payloadSize - offset < kSysexChunk ? payloadSize - offset : kSysexChunk;
        std::uint8_t status;
        // A payload of 14 bytes gives start, continue and end packets with byte 1 as 0x16, 0x26
        // and 0x32; one of 12 gives 0x16 and 0x36. An empty payload never enters the loop and
        // sends nothing.
        if (payloadSize <= kSysexChunk)
            status = kSysexComplete;
        else if (offset == 0)
            status = kSysexStart;
        else if (offset + length == payloadSize)
            status = kSysexEnd;
        else
            status = kSysexContinue;

        // Payload bytes beyond length stay zero from the initialiser.
        std::uint8_t packet[8] = {static_cast<std::uint8_t>(kSysex7Type << 4),
                                  static_cast<std::uint8_t>(status | length)};
        for (std::size_t i = 0; i < length; ++i)
            packet[2 + i] = payload[offset + i];
        sink(message_view(packet, sizeof packet), timestamp);
    }
}
