/*
 * Folds MPE member channels into notes on one MIDI 2.0 channel by giving each played note a slot
 * whose index is its outgoing note number. A MIDI 1.0 message is first decoded to an event, then
 * folded against two pieces of shared state: the slot table and the last expression values of each
 * channel. Note-ons claim a slot and start it with the stored expression, later expression follows
 * the slot's key back to its channel, and note-offs find the slot by that key. The converter on
 * top only routes: master-channel messages take the plain conversion instead.
 */
#include "sdk/Midi2MpeConverter.h"

namespace gmpi::midi_2_0 {

using gmpi::midi::message_view;
using gmpi::midi::MessageSink;

NoteMapper::NoteMapper() noexcept {
    // A slot's number is fixed for life; only its key, pitch and active flag change.
    for (int i = 0; i < 128; ++i)
        noteIds[i].noteNumber = static_cast<std::uint8_t>(i);
}

NoteMapper::NoteInfo* NoteMapper::findNote(std::uint32_t key) noexcept {
    // Only the key is compared, not the active flag, so a released note that is struck again
    // returns to its former slot unless another note has claimed it.
    for (NoteInfo& slot : noteIds)
        if (slot.key == key)
            return &slot;
    return nullptr;
}

NoteMapper::NoteInfo& NoteMapper::allocateNote(std::uint32_t key, int note) noexcept {
    NoteInfo* slot = findNote(key);
    if (!slot && !noteIds[note & 0x7F].active)
        slot = &noteIds[note & 0x7F];
    if (!slot) {
        // At most one full turn; with every slot sounding the one reached last is taken over.
        for (int step = 0; step < 128; ++step) {
            // If channel 2 plays note 60 while slot 60 sounds and the index is 0, the note lands
            // in slot 1. With all slots sounding, 128 steps end on the index they started from.
            rotatingIndex = (rotatingIndex + 1) & 127;
            if (!noteIds[rotatingIndex].active)
                break;
        }
        slot = &noteIds[rotatingIndex & 127];
    }
    // Overwriting the key ends the previous note's claim: a later note-off for it no longer
    // matches this slot.
    slot->key = key;
    slot->active = 1;
    return *slot;
}

MpeChannelExpression::MpeChannelExpression() noexcept {
    for (int c = 0; c < 16; ++c) {
        // 0.5 is the centre, so notes played before any bend message start unbent.
        pitchBend[c] = 0.5f;
        pressure[c] = 0.0f;
        timbre[c] = 0.0f;
    }
}

bool decodeMpeMidi1(message_view message, MpeMemberEvent& event) noexcept {
    if (isMidi2Message(message) || !isWellFormedMidi1ChannelMessage(message))
        return false;
    // The channel is written before the message is known to be usable, and only the fields of the
    // decoded kind are set, so a caller must not read the event after false.
    event.channel = message[0] & 0x0F;
    switch (message[0] >> 4) {
    case 0x8:
    case 0x9:
        event.kind = (message[0] >> 4) == 0x9 && message[2] != 0 ? MpeMemberEvent::Kind::NoteOn
                                                                 : MpeMemberEvent::Kind::NoteOff;
        event.note = message[1];
        event.velocity = velocityFromMidi1(message[2]);
        return true;
    case 0xE:
        event.kind = MpeMemberEvent::Kind::PitchBend;
        event.value = pitchBendFromMidi1(message[1], message[2]);
        return true;
    case 0xD:
        event.kind = MpeMemberEvent::Kind::Pressure;
        event.value = normalisedFromMidi1(message[1]);
        return true;
    case 0xB:
        if (message[1] != 74)
            return false;
        event.kind = MpeMemberEvent::Kind::Timbre;
        event.value = normalisedFromMidi1(message[2]);
        return true;
    default:
        return false;
    }
}

namespace {

using Kind = MpeMemberEvent::Kind;

std::uint64_t expressionPacket(Kind kind, int noteNumber, float value) noexcept {
    switch (kind) {
    case Kind::PitchBend:
        return makePerNotePitchBendMessage(noteNumber, value, 0, 0);
    case Kind::Pressure:
        return makeMidi2PolyPressure(noteNumber, value, 0, 0);
    // Timbre is the kind that lands here; the fold calls this for expression kinds only.
    default:
        return makeRegisteredPerNoteControllerMessage(noteNumber, 74, value, 0, 0);
    }
}

} // namespace

void foldMpeEvent(NoteMapper& mapper, MpeChannelExpression& expression, const MpeMemberEvent& event,
                  int timestamp, const MessageSink& out) {
    const int c = event.channel & 0x0F;
    switch (event.kind) {
    case Kind::NoteOff: {
        NoteMapper::NoteInfo* slot = mapper.findNote(NoteMapper::makeKey(c, event.note));
        if (!slot)
            return;
        // Expression stops reaching the slot from here on, but key and lastPitch are kept for the
        // next strike of the same note.
        slot->active = 0;
        // The slot's number goes out, not the played note: note 60 held in slot 1 ends as note 1.
        sendPacket64(out, makeNoteMessage(Status::NoteOff, slot->noteNumber, event.velocity, 0, 0, 0, 0),
                     timestamp);
        return;
    }
    case Kind::NoteOn: {
        const int note = event.note & 0x7F;
        NoteMapper::NoteInfo& slot = mapper.allocateNote(NoteMapper::makeKey(c, note), note);
        // Expression is sent ahead of the note-on so that the note begins with its channel's
        // current values, not those left by the slot's previous note.
        sendPacket64(out, makePerNotePitchBendMessage(slot.noteNumber, expression.pitchBend[c], 0, 0),
                     timestamp);
        sendPacket64(out,
                     makeRegisteredPerNoteControllerMessage(slot.noteNumber, 74, expression.timbre[c], 0, 0),
                     timestamp);
        sendPacket64(out, makeMidi2PolyPressure(slot.noteNumber, expression.pressure[c], 0, 0), timestamp);
        // The receiver keeps a note's pitch once given, so it goes out only when the slot
        // changes note.
        std::uint8_t attributeType = 0;
        std::uint16_t attributeData = 0;
        if (slot.lastPitch != note) {
            slot.lastPitch = static_cast<std::uint16_t>(note);
            attributeType = kPitch7_9Attribute;
            // Multiplying by 512 places the semitone above nine fraction bits: note 60 gives
            // 30720, and 127 gives 65024, which still fits 16 bits.
            attributeData = static_cast<std::uint16_t>(note * 512);
        }
        sendPacket64(out,
                     makeNoteMessage(Status::NoteOn, slot.noteNumber, event.velocity, attributeType,
                                     attributeData, 0, 0),
                     timestamp);
        return;
    }
    case Kind::PitchBend:
    case Kind::Pressure:
    case Kind::Timbre: {
        float* store = event.kind == Kind::PitchBend  ? expression.pitchBend
                       : event.kind == Kind::Pressure ? expression.pressure
                                                      : expression.timbre;
        // Stored even when no note sounds on the channel, because the next note-on reads it. The
        // loop then recovers each slot's channel from its key: channel 2, note 60 has key 316, and
        // 316 >> 7 is 2.
        store[c] = event.value;
        for (const NoteMapper::NoteInfo& slot : mapper.noteIds)
            if (slot.active && (slot.key >> 7) == static_cast<std::uint32_t>(c))
                sendPacket64(out, expressionPacket(event.kind, slot.noteNumber, event.value), timestamp);
        return;
    }
    }
}

bool foldMpeMidi1(NoteMapper& mapper, MpeChannelExpression& expression, message_view message, int timestamp,
                  const MessageSink& out) {
    MpeMemberEvent event;
    if (!decodeMpeMidi1(message, event))
        return false;
    foldMpeEvent(mapper, expression, event, timestamp, out);
    // True means the message was decoded; a note-off that matched no slot also returns true,
    // though it sent nothing.
    return true;
}

MpeConverter::MpeConverter(MessageSink output) noexcept : output_(output), midi1To2_(output) {}

void MpeConverter::convertMessage(message_view message, int timestamp) {
    if (message.empty() || message.data() == nullptr)
        return;
    if (isMidi2Message(message)) {
        if (isWholeMidi2Packet(message))
            output_(message, timestamp);
        return;
    }
    // Without this test the low nibble of a stray data byte would be taken for a channel.
    if (message[0] < 0x80) // no status byte
        return;
    // System exclusive also takes this branch, because the low nibble of 0xF0 is 0 and channel 0
    // is a master channel. With another master channel it would reach the fold, which drops it.
    if (isMasterChannel(message[0] & 0x0F)) {
        midi1To2_.processMidi1(message, timestamp, output_);
        return;
    }
    // The result is ignored: member-channel messages the fold has no use for, such as program
    // changes, simply disappear.
    foldMpeMidi1(mapper_, expression_, message, timestamp, output_);
}

} // namespace gmpi::midi_2_0
