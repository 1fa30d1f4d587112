// "Midi to CV": the per-voice note source of a polyphonic container. One copy runs per voice;
// the container's voice allocation (fed once, through the "KV MIDICVRedirect" in front of the
// master copy) drives each copy's per-voice host-control pins, which become the copy's gate,
// pitch (with portamento and a 1/60 s pitch-bend glide), velocity and aftertouch outputs.
// Built on the graph-build thread; events and rendering on the audio thread, allocation-free.
#pragma once
#include "engine/containers/VoiceControlState.h"
#include "engine/ugens/ug_midi_device.h"
#include "engine/ugens/ug_output_smoother.h"

class ug_container;

// The base of the note sources.
class ug_notesource : public ug_base {};

class ug_midi_to_cv : public ug_notesource {
public:
    enum Pin {
        kMidiIn, kChannel, kBendRange, kGate, kPitch, kVelocity, kAftertouch, kMonoMode, kRetrigger,
        kPortamentoTime, kMonoNotePriority, kPolyphony, kPolyphonyReserve, kPolyphonyMode, kVoiceActive,
        kPortamentoRate, kAutoGlide, kMidiOut, kVoiceGate, kVoiceTrigger, kVoiceVelocityKeyOn, kVoicePitch,
        kVoiceAftertouch, kVoiceVirtualVoiceId, kBender, kVoicePortamentoEnable, kHoldPedal, kSostenutoPedal,
        kPinCount
    };

    ug_midi_to_cv();
    ug_base* clone(CloneMap&) override { return new ug_midi_to_cv(); }
    void listPins(ug_pin_list& pins) override;
    void createFeedbackPartner() override;
    int open() override;
    void resume() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // The voice-mode word a note-on uses (and the master copy reports to the container).
    int32_t voiceModeWord() const;
    static void decodeVoiceMode(int32_t word, bool& mono, bool& retrigger);

    void render(int first, int count);

    // Pin values.
    int16_t channel = -1;
    int16_t bendRange = 2;
    int16_t monoMode = 0;
    int16_t retrigger = 1;
    int16_t monoNotePriority = 3;
    int32_t polyphonyCount = 6;
    int32_t polyphonyReserve = 3;
    int16_t polyphonyMode = -1;
    float voiceActive = 0.0f;
    int16_t portamentoRate = 0;
    int16_t autoGlide = 0;
    float voiceGate = 0.0f;
    float voiceTrigger = 0.0f;
    float voiceVelocity = 0.0f;
    float voicePitch = 5.0f;
    float voiceAftertouch = 0.0f;
    int32_t virtualVoiceId = 0;
    float bender = 0.0f;
    float portamentoEnable = 0.0f;
    float holdPedal = 0.0f;
    float sostenutoPedal = 0.0f;

    // State, readable by tests.
    float pitchTarget = 0.5f;
    float pitchIncrement = 0.0f;
    float pitchCurrent = 0.5f;
    float bendCurrent = 0.0f;
    float bendTarget = 0.0f;
    float bendIncrement = 0.0f;
    float storedBender = 0.0f;
    bool resetGlide = true;
    bool gateHeld = false;
    bool triggerSeen = false;
    bool heldByPedal = false;
    int64_t gateOnTime = -1;

    ug_output_smoother gateOut;
    ug_output_smoother velocityOut;
    ug_output_smoother aftertouchOut;

private:
    void noteOn(int64_t time, float velocity, float pitch);
    void noteOffAt(int64_t time);
    void glideTo(int64_t time, float pitch);
    void portamentoIncrement();
    void bendUpdate(int64_t time, float value);
    void announcePitch(int64_t time);
    float* pitchBuffer() const;
    static void raiseGate(EventProcessor* target, const DspEvent* event);
    static void lowerGate(EventProcessor* target, const DspEvent* event);

    float* portamentoTime_ = nullptr;
};

// "KV MIDICVRedirect": routes the MIDI of its channel (all for -1) into its container's voice
// allocation, once; a voice copy routes nothing.
class ug_midi_to_cv_redirect : public ug_midi_device {
public:
    ug_base* clone(CloneMap&) override { return new ug_midi_device(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onMidiData(int size, const uint8_t* bytes) override;

    VoiceControlState voiceState;
    ug_container* voiceContainer = nullptr;
};

void registerMidiToCvUnitGenerators();
