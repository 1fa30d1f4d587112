/*
 * Turns the channel-wide expression of MPE member channels into per-note messages. convert is the
 * entry: it applies zone configurations, passes packets of master and non-member channels on
 * unchanged and hands the rest to foldMember. That method keeps the latest bend, timbre and
 * pressure of each channel and uses the note mapper to find the notes they apply to. The zones,
 * the expression values and the mapper persist between packets, so packets must arrive in their
 * original order.
 */
#include "engine/hosting/VstInputMpe.h"

#include <algorithm>

using namespace gmpi::midi_2_0;

namespace {
constexpr int kMaxMembers = 15;
constexpr int kRegisteredControllerZone = 6; // MPE configuration (bank 0, index 6)
constexpr int kTimbreController = 74;
constexpr int kPitchController = 3; // registered per-note controller: the played note

// Assembles bytes 4 to 7, most significant first. The packet must hold 8 bytes, which convert has
// checked.
uint32_t dataWord(const uint8_t* p) {
    return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | uint32_t{p[7]};
}
// Maps 0x80000000 to 0.5. The largest word rounds up to exactly 1.0 in the conversion to float.
float normalised(uint32_t word) {
    return static_cast<float>(static_cast<double>(word) / 4294967296.0);
}
} // namespace

bool MpeZoneConverter::isMember(int channel) const {
    if (lower_.members > 0 && channel >= 1 && channel <= lower_.members)
        return true;
    // Upper members count down from channel 14: with 3 members the range is 12 to 15. Channel 15
    // falls inside it, but convert asks isMaster first.
    return upper_.members > 0 && channel >= 15 - upper_.members && channel <= 15;
}

void MpeZoneConverter::setMode(int32_t mode) {
    if (mode == 1) {
        lower_ = Zone{};
    } else if (mode == 2) {
        // With 15 members, channels 1 to 15 all belong to the lower zone, leaving no room for an
        // upper one.
        lower_ = Zone{0, kMaxMembers};
        upper_ = Zone{};
    }
}

void MpeZoneConverter::configureZone(int channel, uint32_t data) {
    // A data word of 0x0E000000 gives 7 members; anything above 15 is clamped.
    const int members = std::min(static_cast<int>(data >> 25), kMaxMembers); // top 7 bits of 14
    Zone& zone = channel == 0 ? lower_ : upper_;
    Zone& other = channel == 0 ? upper_ : lower_;
    zone.members = members;
    zone.master = members == 0 ? -1 : channel;
    // The newer zone wins: after it takes 10 members the other keeps at most 4. Switching a zone
    // off leaves the other alone.
    if (members != 0)
        other.members = std::min(other.members, std::max(0, 14 - members));
}

void MpeZoneConverter::convert(const uint8_t* packet, int32_t size, const gmpi::midi::MessageSink& out) {
    // Packets of any other size or type are dropped, not forwarded.
    if (!packet || size != 8 || (packet[0] >> 4) != kChannelVoice64Type)
        return;
    const int status = packet[1] >> 4;
    const int channel = packet[1] & 0x0F;
    // Applied before the channel test below, so the new zones already decide how this same packet
    // is routed.
    if (status == static_cast<int>(Status::RegisteredController) && (channel == 0 || channel == 15) &&
        packet[2] == 0 && packet[3] == kRegisteredControllerZone)
        configureZone(channel, dataWord(packet));
    if (isMaster(channel) || !isMember(channel)) {
        out(gmpi::midi::message_view(packet, 8), 0);
        return;
    }
    foldMember(channel, packet, out);
}

void MpeZoneConverter::foldMember(int channel, const uint8_t* packet, const gmpi::midi::MessageSink& out) {
    const auto status = static_cast<Status>(packet[1] >> 4);
    const uint32_t data = dataWord(packet);
    // Relies on makeKey placing the channel above the 7 note bits: channel 3 with note 60 is 444,
    // and 444 >> 7 is 3.
    auto keyChannel = [](const NoteMapper::NoteInfo& slot) { return static_cast<int>(slot.key >> 7); };
    switch (status) {
    case Status::NoteOn: {
        const int note = packet[2] & 0x7F;
        // The number used downstream is the slot's, which can differ from the played note, so
        // every later message must use it.
        NoteMapper::NoteInfo& slot = mapper_.allocateNote(NoteMapper::makeKey(channel, note), note);
        const int n = slot.noteNumber;
        // The channel's stored expression goes out ahead of the note on, so that the note starts
        // with current values and not with those left from the slot's previous use.
        sendPacket64(out, makePerNotePitchBendMessage(n, expression_.pitchBend[channel], 0, 0), 0);
        sendPacket64(
            out,
            makeRegisteredPerNoteControllerMessage(n, kTimbreController, expression_.timbre[channel], 0, 0),
            0);
        sendPacket64(out, makeMidi2PolyPressure(n, expression_.pressure[channel], 0, 0), 0);
        // The played pitch is sent only if it differs from the slot's last one, for example as
        // 0x3C000000 for note 60.
        if (slot.lastPitch != note) {
            sendPacket64(out,
                         makeChannelVoice64(Status::RegisteredPerNoteController, 0, 0,
                                            static_cast<uint8_t>(n), kPitchController,
                                            static_cast<uint32_t>(note) << 24),
                         0);
            slot.lastPitch = static_cast<uint16_t>(note);
        }
        sendPacket64(out, makeNoteMessage(Status::NoteOn, n, static_cast<uint16_t>(data >> 16), 0, 0, 0, 0),
                     0);
        return;
    }
    case Status::NoteOff: {
        NoteMapper::NoteInfo* slot = mapper_.findNote(NoteMapper::makeKey(channel, packet[2] & 0x7F));
        if (!slot)
            return; // a note off without its note on
        slot->active = 0;
        sendPacket64(
            out,
            makeNoteMessage(Status::NoteOff, slot->noteNumber, static_cast<uint16_t>(data >> 16), 0, 0, 0, 0),
            0);
        return;
    }
    case Status::ControlChange: {
        if (packet[2] != kTimbreController)
            return;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the result stays
        // below 1.0.
        expression_.timbre[channel] = static_cast<float>((data >> 8) / 16777216.0);
        // Slots are not tested for being active, so a released note still follows timbre, and
        // likewise pressure.
        for (const NoteMapper::NoteInfo& slot : mapper_.noteIds)
            if (keyChannel(slot) == channel)
                sendPacket64(out,
                             makeRegisteredPerNoteControllerMessage(slot.noteNumber, kTimbreController,
                                                                    expression_.timbre[channel], 0, 0),
                             0);
        return;
    }
    case Status::ChannelPressure: {
        expression_.pressure[channel] = normalised(data);
        for (const NoteMapper::NoteInfo& slot : mapper_.noteIds)
            if (keyChannel(slot) == channel)
                sendPacket64(out, makeMidi2PolyPressure(slot.noteNumber, expression_.pressure[channel], 0, 0),
                             0);
        return;
    }
    case Status::PitchBend: {
        expression_.pitchBend[channel] = normalised(data);
        // Bend, by contrast, reaches held notes only; a released note keeps the pitch it had.
        for (const NoteMapper::NoteInfo& slot : mapper_.noteIds)
            if (slot.active && keyChannel(slot) == channel)
                sendPacket64(
                    out, makePerNotePitchBendMessage(slot.noteNumber, expression_.pitchBend[channel], 0, 0),
                    0);
        return;
    }
    default:
        return; // other messages of member channels are dropped
    }
}
