// "KV MIDI to CV 2": the note source of a voice. The engine copies it per voice and feeds its
// private inputs from the voice's host controls (gate, trigger, pitch, velocity, aftertouch,
// bend, pedals, glide settings); it turns them into five audio outputs: Trigger (a 0.5 ms
// pulse), Gate (held by a pedal), Pitch (gliding, plus a bend that glides adaptively),
// Velocity and Aftertouch. Its "MIDI In" pin only marks where the patch's MIDI enters the
// voice allocation; the module reads no MIDI itself.
//
// Units: "Voice/Pitch", "GlideStartPitch", "Voice/VelocityKeyOn" and "Voice/Aftertouch" are in
// volts (0 .. 10) and leave x 0.1; "ChannelPressure" arrives as 0 .. 1 (the voice routing
// writes channel pressure as D24 / 2^24 but poly pressure as D24 x 10 / 2^24) and leaves as
// it is, so both aftertouch sources give 0 .. 1.
//
// Threads: construction and open on the graph-build thread; onSetPins and the render routine
// on the audio thread, without allocation.
#pragma once
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>

class MidiToCv2 : public MpBase2 {
public:
    enum Pin {
        kMidiIn, kChannel, kTrigger, kGate, kPitch, kVelocity, kAftertouch, kVoiceActive, kVoiceGate,
        kVoiceTrigger, kVelocityKeyOn, kVoicePitch, kVirtualVoiceId, kBender, kHoldPedal, kSostenutoPedal,
        kGlideStartPitch, kVoiceAllocationMode, kPortamento, kBenderRange, kVoiceAftertouch, kChannelPressure,
        kVoiceBender,
    };
    static constexpr int32_t kConstantGlideTime = 0x40000; // bit 18 of the voice allocation mode

    MidiToCv2();
    int32_t open() override;
    void onSetPins() override;
    // Audio thread.
    void subProcess(int sampleFrames);

    bool bendSet() const;
    double bendCurrent() const { return bendCurrent_; }
    double bendIncrement() const { return bendIncrement_; }
    double bendRate() const { return bendRate_; }
    const ValueRamp& glide() const { return glide_; }
    float gateValue() const { return gateValue_; }

private:
    bool pedalDown() const;

    MidiInPin midiIn_;
    EnumInPin channel_;
    SmartAudioPin trigger_;
    AudioOutPin gate_;
    AudioOutPin pitch_;
    SmartAudioPin velocity_;
    SmartAudioPin aftertouch_;
    FloatInPin voiceActive_;
    FloatInPin voiceGate_;
    FloatInPin voiceTrigger_;
    FloatInPin velocityKeyOn_;
    FloatInPin voicePitch_;
    IntInPin virtualVoiceId_;
    FloatInPin bender_;
    FloatInPin holdPedal_;
    FloatInPin sostenutoPedal_;
    FloatInPin glideStartPitch_;
    IntInPin voiceAllocationMode_;
    FloatInPin portamento_;
    FloatInPin benderRange_;
    FloatInPin voiceAftertouch_;
    FloatInPin channelPressure_;
    FloatInPin voiceBender_;

    float sampleRate_ = 44100.0f;
    float gateValue_ = 0.0f;
    float previousVoiceGate_ = 0.0f;
    ValueRamp glide_;
    double bendIncrement_ = 0.0;
    double bendCurrent_; // the largest double: no bend yet
    double bendTarget_ = 0.0;
    double bendRate_ = 0.0;
    double bendMaxRate_ = 0.0;
    double bendMinRate_ = 0.0;
    bool polyAftertouchSeen_ = false;
    bool channelPressureSeen_ = false;
    bool firstUpdate_ = true;
};
