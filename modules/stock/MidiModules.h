// MIDI modules that turn notes and values into control signals and back:
// - "KV MIDItoGate": a gate that is high while any note is held, optionally dropped for three
//   samples when a new note comes while one is held (retrigger);
// - "KV MIDItoGate2": the same gate plus a trigger of 0.5 ms (plus one sample) at every note on;
// - "KV Note Expression": eight values as smoothed audio signals (x 0.1, glides of 5 ms);
// - "KV Note Expression2": four values passed through when they change;
// - "KV Volts to MIDI CC": an audio signal of 0 .. 1 as MIDI 2.0 control changes.
// MIDI input may be MIDI 1.0 or MIDI 2.0; only channel-voice note packets move the gates, and
// a note number is taken modulo 128 before it indexes the held-note table.
//
// Threads: construction and open on the graph-build thread; everything else on the audio
// thread, without allocation.
#pragma once
#include "sdk/Midi2Converter.h"
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <array>
#include <cstdint>

namespace midimodules {
// The kind of note event a MIDI 2.0 packet is: 1 note on, -1 note off, 0 anything else (also
// a packet of another type or a short one). note is set to its note number modulo 128.
int noteEvent(gmpi::midi::message_view packet, int& note);
// The 32-bit control-change data word of x: x clamped to 0 .. 1 (NaN is 0), x 2^30 truncated,
// at most 2^30 - 1, widened by repeating its low two bits.
uint32_t controlDataWord(float x);

// The notes held, by number, behind a gate that is high while any of them is.
class HeldNotes {
public:
    // Applies a MIDI 2.0 packet: 1 for a note on, -1 for a note off that leaves none held, 0 for
    // anything else (also a note off while others are still held).
    int apply(gmpi::midi::message_view packet);

private:
    std::array<bool, 128> held_{};
};

// Feeds a MIDI 1.0 (or 2.0) message to the converter at the block position; empty ones are dropped.
void feedMidi(Midi1To2Converter& converter, const uint8_t* message, int32_t size, int position);
} // namespace midimodules

// Pins: 0 MIDI in, 1 retrigger (bool in), 2 gate (bool out).
class MidiToGate : public MpBase2 {
public:
    MidiToGate();
    void onMidiMessage(int32_t pinId, const uint8_t* midiMessage, int32_t size) override;
    // Audio thread.
    void onNote(gmpi::midi::message_view packet, int timestamp);
    void subProcessRetrigger(int sampleFrames);

    static constexpr int32_t retriggerSamples = 3;
    bool gate() const { return gate_.getValue(); }

private:
    MidiInPin midiIn_;
    BoolInPin retrigger_;
    BoolOutPin gate_;
    midimodules::HeldNotes held_;
    Midi1To2Converter converter_;
    int32_t retriggerCountdown_ = 0;
};

// Pins: 0 MIDI in, 1 trigger (bool out), 2 gate (bool out).
class MidiToGate2 : public MpBase2 {
public:
    MidiToGate2();
    int32_t open() override;
    void onMidiMessage(int32_t pinId, const uint8_t* midiMessage, int32_t size) override;
    // Audio thread.
    void onNote(gmpi::midi::message_view packet, int timestamp);
    void subProcessTrigger(int sampleFrames);

    int32_t triggerLength() const { return triggerLength_; }

private:
    MidiInPin midiIn_;
    BoolOutPin trigger_;
    BoolOutPin gate_;
    midimodules::HeldNotes held_;
    Midi1To2Converter converter_;
    int32_t triggerLength_ = 0;
    int32_t triggerCountdown_ = 0;
};

// Pins: 0 .. 7 float in, 8 .. 15 audio out (each input x 0.1, gliding over 5 ms).
class NoteExpression : public MpBase2 {
public:
    static constexpr int32_t channels = 8;
    NoteExpression();
    int32_t open() override;
    void onSetPins() override;
    // Audio thread.
    void subProcess(int sampleFrames);

private:
    std::array<FloatInPin, channels> in_;
    std::array<SmartAudioPin, channels> out_;
};

// Pins: 0 .. 3 float in, 4 .. 7 float out.
class NoteExpression2 : public MpBase2 {
public:
    static constexpr int32_t channels = 4;
    NoteExpression2();
    void onSetPins() override;

private:
    std::array<FloatInPin, channels> in_;
    std::array<FloatOutPin, channels> out_;
};

// Pins: 0 audio in (0 .. 1), 1 MIDI channel (0 .. 15), 2 controller number, 3 MIDI out.
class VoltsToMidiCc : public MpBase {
public:
    VoltsToMidiCc();
    void onSetPins() override;
    // Audio thread: sends the value of the last sample of each span.
    void subProcess(int bufferOffset, int sampleFrames);

private:
    void sendAt(int32_t position);

    AudioInPin in_;
    IntInPin channel_;
    IntInPin controller_;
    MidiOutPin midiOut_;
    uint32_t lastData_ = 8; // never a data word: the first value is always sent
};
