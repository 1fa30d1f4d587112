// MIDI 2.0 converter modules on the module SDK: "KV MIDI2 Converter" (MIDI 1.0 to MIDI 2.0
// or back, as its output mode asks), "KV MPE to MIDI2" (MPE input folded into per-note
// MIDI 2.0 on channel 0, through the fold every MPE converter shares) and "KV Blob2 Test" (a
// test source of shared objects: it passes one on, or sends a counter as text through one of
// two views it owns). Audio thread only once open; nothing here allocates there.
#pragma once
#include "sdk/Midi2Converter.h"
#include "sdk/Midi2MpeConverter.h"
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"
#include "sdk/SharedObjectPins.h"

#include <array>
#include <cstdint>

class MIDI2Converter : public MpBase2 {
public:
    static const char* const moduleXml;
    enum Mode : int32_t { kMidi1 = 0, kMidi2 = 1 };

    MIDI2Converter();
    // Audio thread.
    void onMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) override;
    // One whole MIDI 2.0 channel-voice packet to MIDI 1.0, each message handed to send;
    // anything else sends nothing. Audio thread.
    void convertToMidi1(const uint8_t* packet, int32_t size);

private:
    void sendMidi1(const uint8_t* bytes, int32_t size) { midiOut_.send(bytes, size); }

    MidiInPin midiIn_;
    MidiOutPin midiOut_;
    EnumInPin outputMode_;
    Midi1To2Converter toMidi2_;
    std::array<float, 256> pitch_{};  // per-note pitch (semitones) from per-note pitch packets
    std::array<uint8_t, 256> noteMap_{}; // the MIDI 1.0 note each note number last sounded as
    std::array<float, 128> lastHighRes_{};
    std::array<uint8_t, 128> last7Bit_{};
};

class MPEToMIDI2 : public MpBase2, public gmpi::midi_2_0::NoteMapper {
public:
    static const char* const moduleXml;

    MPEToMIDI2();
    // Audio thread.
    void onMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) override;
    void onSetPins() override;

    const gmpi::midi_2_0::MpeChannelExpression& expression() const { return expression_; }

private:
    bool isManagerChannel(int channel) const { return channel == managers_[0] || channel == managers_[1]; }

    MidiInPin midiIn_;
    MidiOutPin midiOut_;
    EnumInPin mpeMode_;
    gmpi::midi_2_0::MpeChannelExpression expression_;
    int managers_[2] = {0, -1};
};

// A shared object that shows a text of the module that owns it.
class TextBlobView final : public SharedBlobBase {
public:
    void point(const void* data, int64_t size) {
        data_ = data;
        size_ = size;
    }
};

class ObjectTest : public MpBase2 {
public:
    static const char* const moduleXml;

    ObjectTest();
    // Audio thread.
    void onSetPins() override;

    int32_t counter() const { return counter_; }
    const TextBlobView& view(int i) const { return views_[static_cast<size_t>(i & 1)]; }

private:
    BoolInPin trigger_;
    ObjectInPin objectIn_;
    ObjectOutPin objectOut_;
    int32_t counter_ = 1234;
    std::array<TextBlobView, 2> views_;
    char texts_[2][100] = {};
};

void registerMidi2ConverterModules();
