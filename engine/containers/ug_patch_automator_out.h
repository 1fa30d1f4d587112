// "MIDI Automator Output": turns changes of patch parameters that carry a MIDI code back
// into MIDI on its "MIDI Out" pin (control changes, RPN and NRPN with data entry, SysEx from
// a template, pitch bend, channel pressure, per-voice notes and aftertouch) and sends the
// program change of a patch change. Only values that differ from the last one sent go out.
// The container creates one beside its patch automator.
//
// Created on the graph-build thread; every send runs on the audio thread and allocates
// nothing.
#pragma once
#include "engine/units/ug_base.h"

#include <array>
#include <cstdint>
#include <string>

class ug_patch_automator;

class ug_patch_automator_out : public ug_base {
public:
    enum Pin { kChannel = 0, kHiddenInput = 1, kMidiOut = 2, kHiddenOutput = 3, kSendAll = 4 };
    static constexpr int32_t kNothingSent = 0x7FFFFFFF;
    static constexpr size_t kMaxSysexBytes = 64;

    ug_patch_automator_out();
    ug_base* clone(CloneMap&) override { return new ug_patch_automator_out(); }
    void listPins(ug_pin_list& pins) override;
    void bindPinValue(int pinIndex, UPlug* plug) override;
    int open() override;

    // ---- Audio thread -------------------------------------------------------------------
    // A parameter's normalised value x (0..1) for voice (or channel) v under MIDI code
    // code; lastSent is the caller's record of the value sent last, updated here.
    void sendParameterAsMidi(float x, int32_t v, int32_t code, const std::u16string& sysexTemplate,
                             int32_t& lastSent);
    void sendProgramChange(int32_t program);
    void setMidiChannel(int16_t channel) { midiChannel_ = channel; }
    // Queues the bytes as a MIDI event on every input connected to "MIDI Out".
    void sendMidi(int64_t time, const uint8_t* bytes, int32_t size);
    // Controller n with the 14-bit value v: the high 7 bits on n, then the low 7 bits on the
    // controller's partner (6 -> 38, 101 -> 100, 99 -> 98); other controllers send one message.
    void sendControllerPair(int64_t time, int32_t n, int32_t v);

    // The SysEx bytes of a template for x (at most kMaxSysexBytes); answers the count and,
    // through value, the last 7- or 14-bit value the template used (kNothingSent: none).
    size_t buildSysex(const std::u16string& sysexTemplate, float x, uint8_t* bytes, int32_t& value) const;

    ug_patch_automator* automator = nullptr;
    int16_t midiChannel() const { return midiChannel_; }
    float pitchOf(int32_t voice) const { return voice >= 0 && voice < 128 ? pitch_[voice] : 0.0f; }

private:
    uint8_t channelNibble() const { return static_cast<uint8_t>(midiChannel_ > 0 ? midiChannel_ & 0x0F : 0); }
    // Wakes the unit so that its clock is the current time.
    int64_t currentTime();
    void sendThree(int64_t time, uint8_t status, int32_t a, int32_t b);

    UPlug* midiOut_ = nullptr;
    int64_t lastControllerTime_ = 0;
    int16_t midiChannel_ = 0;
    int16_t channelPin_ = 0; // the "Channel" pin; the channel comes from the container
    bool sendAllPin_ = false;
    std::array<float, 128> pitch_{};
    std::array<float, 128> velocityOn_{};
    std::array<float, 128> velocityOff_{};
    int32_t lastParameterNumberCode_ = kNothingSent;
};
