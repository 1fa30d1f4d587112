// The engine's MIDI unit generators: "Trigger to MIDI" (gate, pitch and velocity voltages to
// MIDI 2.0 notes), "Controllers" (controllers, pitch bend and channel pressure to voltages),
// "MIDI Filter" (splits MIDI by channel, note and velocity ranges) and "KeyBoard" (MIDI from
// the editor's on-panel keyboard). MIDI 1.0 input is turned into MIDI 2.0 packets first;
// every packet is length-checked before its fields are read. Built on the graph-build
// thread; events, messages and processing on the audio thread, where nothing allocates.
#pragma once
#include "engine/ugens/ug_midi_device.h"
#include "engine/ugens/ug_output_smoother.h"
#include "sdk/Midi2Converter.h"
#include "sdk/Midi2Packets.h"
#include "sdk/UmpMessageKey.h"

#include <array>
#include <cstdint>
#include <vector>

// "Trigger to MIDI".
class ug_cv_midi : public ug_base {
public:
    enum Plug { kGate, kPitch, kVelocity, kChannel, kMidiOut, kFreqScale };

    ug_base* clone(CloneMap&) override { return new ug_cv_midi(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread: the edge scanner.
    void processGate(int start, int count);
    // The note number of a pitch sample (volts / 10), 0..127, for the frequency scale.
    static int noteForPitch(float pitchSample, int freqScale);
    // The 16-bit velocity of a velocity sample (1.0 = 10 V), at least 1/127 of full scale.
    static uint16_t velocityForSample(float velocitySample);

    bool gateState = false;
    int16_t channel = 0;
    int16_t freqScale = 0;
    uint8_t lastNote = 0;

private:
    void evaluate(int64_t time, float gate, float pitch, float velocity);
    const float* gate_ = nullptr;
    const float* pitch_ = nullptr;
    const float* velocity_ = nullptr;
};

// "Controllers".
class ug_midi_controllers : public ug_midi_device {
public:
    enum Plug { kMidiIn, kChannel, kFirstType, kAftertouch = 6, kBender = 7, kFirstController = 8 };
    static constexpr int kControllers = 4;
    static constexpr int kSmoothers = 6; // aftertouch, bender, the four controllers

    ug_midi_controllers();
    ug_base* clone(CloneMap&) override { return new ug_midi_controllers(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void resume() override;
    void onMidiData(int size, const uint8_t* bytes) override;

    // Audio thread.
    void processSmoothers(int start, int count);
    void onPacket(gmpi::midi::message_view packet);

    std::array<int16_t, kControllers> controllerTypes{1, 2, 3, 4};
    std::array<ug_output_smoother, kSmoothers> smoothers{};

private:
    void setOutput(int smoother, float value);
    Midi1To2Converter converter_;
};

// "MIDI Filter".
class ug_midi_filter : public ug_midi_device {
public:
    enum Plug {
        kMidiIn,
        kMidiOut,
        kChannelLo,
        kChannelHi,
        kNoteLo,
        kNoteHi,
        kVelocityLo,
        kVelocityHi,
        kProgramChange,
        kMidiExcluded
    };

    ug_midi_filter();
    ug_base* clone(CloneMap&) override { return new ug_midi_filter(); }
    void listPins(ug_pin_list& pins) override;
    void onMidiData(int size, const uint8_t* bytes) override;

    // Audio thread: true when the packet goes to "MIDI Out".
    bool passes(gmpi::midi::message_view packet) const;
    void onPacket(gmpi::midi::message_view packet);

    int16_t channelLo = 1;
    int16_t channelHi = 16;
    int16_t noteLo = 0;
    int16_t noteHi = 127;
    int16_t velocityLo = 0;
    int16_t velocityHi = 127;
    int16_t programChange = 1;

private:
    Midi1To2Converter converter_;
};

// "KeyBoard".
class ug_midi_keyboard : public ug_base {
public:
    static constexpr int kListCapacity = 256;

    ug_midi_keyboard();
    ug_base* clone(CloneMap&) override { return new ug_midi_keyboard(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    // Audio thread: "sdk" messages carry one three-byte MIDI message from the panel.
    void handleGuiMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) override;

    // Audio thread: sends what is pending, then sleeps.
    void processPending(int start, int count);

    int pendingCount() const { return count_; }
    int64_t droppedCount() const { return dropped_; }

    int16_t channel = 0;

private:
    std::vector<uint32_t> list_; // a ring of kListCapacity, sized at open
    int head_ = 0;
    int count_ = 0;
    int64_t dropped_ = 0;
};

void registerMidiUnitGenerators();
