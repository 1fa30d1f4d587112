// Folding MPE (one MIDI 1.0 channel per sounding note, with per-channel pitch bend,
// pressure and controller 74) into MIDI 2.0 notes with per-note controllers on channel 0 of
// group 0.
//
// The fold itself (foldMpeEvent) works on decoded member-channel events, so every MPE
// converter shares it whatever form its input comes in: the MIDI 1.0 front end here, modules
// that derive from NoteMapper, and converters of MIDI 2.0 input. A folded note-on carries the
// played note's pitch as its pitch attribute whenever its slot last sounded another note;
// per-channel expression reaches only the channel's sounding notes.
//
// Audio thread only: nothing here allocates, locks or waits.
#pragma once

#include "sdk/Midi2Converter.h"
#include "sdk/Midi2Packets.h"

#include <cstdint>

namespace gmpi::midi_2_0 {

// 128 note slots: the MIDI 2.0 note numbers under which member-channel notes sound.
struct NoteMapper {
    struct NoteInfo {
        std::uint32_t key = 0;       // member channel << 7 | MIDI 1.0 note
        std::uint16_t lastPitch = 0; // MIDI 1.0 note last sent with a pitch attribute
        std::uint8_t noteNumber = 0; // this slot's own MIDI 2.0 note number
        std::uint8_t active = 0;
    };

    NoteInfo noteIds[128];
    std::int32_t rotatingIndex = 0;

    NoteMapper() noexcept;

    static constexpr std::uint32_t makeKey(int channel, int note) noexcept {
        return static_cast<std::uint32_t>(channel & 0x0F) << 7 | static_cast<std::uint32_t>(note & 0x7F);
    }
    // The first slot carrying the key, or null.
    NoteInfo* findNote(std::uint32_t key) noexcept;
    // The slot for a new note: the one already carrying the key; else the slot numbered like
    // the note when it is free; else the next free slot after the rotating index (with every
    // slot sounding, the one reached after a full turn is taken over). Marked active.
    NoteInfo& allocateNote(std::uint32_t key, int note) noexcept;
};

// Per-channel expression of member channels, each 0..1.
struct MpeChannelExpression {
    float pitchBend[16];
    float pressure[16];
    float timbre[16]; // controller 74

    MpeChannelExpression() noexcept;
};

// One member-channel event as the fold sees it, decoded from whatever form the input has.
struct MpeMemberEvent {
    enum class Kind : std::uint8_t { NoteOff, NoteOn, PitchBend, Pressure, Timbre };
    Kind kind = Kind::NoteOff;
    std::uint8_t channel = 0;   // 0..15
    std::uint8_t note = 0;      // 0..127, notes only
    std::uint16_t velocity = 0; // 16-bit, notes only
    float value = 0.0f;         // 0..1, expression only
};

// Decodes a MIDI 1.0 message for the fold: note on and off (a note-on with velocity 0 is a
// note off), pitch bend, channel pressure and controller 74. False for every other message,
// and for one whose bytes do not cover its layout; the fold drops those.
bool decodeMpeMidi1(gmpi::midi::message_view message, MpeMemberEvent& event) noexcept;

// Audio thread: folds one member-channel event; every packet goes to out with the timestamp.
// Note off: the slot carrying the note is freed and sends the note off (nothing when no slot
// carries it). Note on: the slot sends, in order, per-note pitch bend, registered per-note
// controller 74 and poly pressure from the channel's expression, then the note on (pitch
// attribute as above). Expression: stored for the channel and sent as the per-note
// counterpart for every active slot of the channel.
void foldMpeEvent(NoteMapper& mapper, MpeChannelExpression& expression, const MpeMemberEvent& event,
                  int timestamp, const gmpi::midi::MessageSink& out);

// Audio thread: decode and fold one MIDI 1.0 message of a member channel. False when it was
// dropped.
bool foldMpeMidi1(NoteMapper& mapper, MpeChannelExpression& expression, gmpi::midi::message_view message,
                  int timestamp, const gmpi::midi::MessageSink& out);

// MIDI 1.0 in MPE form to MIDI 2.0: messages on a master channel are converted as plain MIDI
// 1.0, member channels are folded, MIDI 2.0 passes unchanged.
class MpeConverter {
public:
    // output receives (packet, timestamp).
    explicit MpeConverter(gmpi::midi::MessageSink output) noexcept;

    // Audio thread: converts one message; everything it produces goes to the output with the
    // given timestamp.
    void convertMessage(gmpi::midi::message_view message, int timestamp);

    const NoteMapper& noteMapper() const noexcept { return mapper_; }
    const MpeChannelExpression& expression() const noexcept { return expression_; }

private:
    bool isMasterChannel(int channel) const noexcept {
        return channel == masterChannels_[0] || channel == masterChannels_[1];
    }

    NoteMapper mapper_;
    gmpi::midi::MessageSink output_;
    MpeChannelExpression expression_;
    int masterChannels_[2] = {0, -1}; // MIDI channel 1, and none
    Midi1To2Converter midi1To2_;
};

} // namespace gmpi::midi_2_0
