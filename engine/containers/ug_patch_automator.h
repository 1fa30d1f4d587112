// "KV Patch Automator": the unit through which MIDI and the host transport reach a
// container's patch parameters. MIDI on its "MIDI In" goes to the patch manager; each host
// transport record (tempo, time signature, bar start, playing state, song position) goes to
// the parameters that carry the matching MIDI codes, and while the transport plays the song
// position advances sample-accurately. In the top container it also pumps the
// controller-to-engine queue every whole number of engine blocks closest to 1/60 second.
// "MIDI Automator" is the legacy module of the same role that a document may contain; it
// only takes MIDI and drops it.
//
// Created on the graph-build thread; opened, and given transport records, on the audio side.
#pragma once
#include "engine/master/EngineTimeInfo.h"
#include "engine/containers/VoiceControlState.h"
#include "engine/ugens/ug_midi_device.h"

#include <cstdint>

class ug_container;

class ug_patch_automator : public ug_midi_device {
public:
    enum Pin { kChannel = 0, kMidiIn = 1, kMidiOut = 2, kHiddenOutput = 3, kSendAll = 4 };
    // MIDI codes of the transport values.
    enum TransportCode : int32_t {
        kCodeTempo = 0x08000000,
        kCodeTransportPlaying = 0x09000000,
        kCodeSongPosition = 0x0A000000,
        kCodeBarStart = 0x1C000000,
        kCodeNumerator = 0x1D000000,
        kCodeDenominator = 0x1E000000,
    };

    ug_patch_automator();
    ug_base* clone(CloneMap&) override { return new ug_patch_automator(); }
    void listPins(ug_pin_list& pins) override;
    void bindPinValue(int pinIndex, UPlug* plug) override;
    // Registers for transport records and re-sends the parameters; in the top container
    // under the top audio master, starts the controller-queue pump.
    int open() override;
    void handleEvent(DspEvent* event) override;
    // Audio thread: MIDI that passed the channel filter, to the patch manager.
    void onMidiData(int size, const uint8_t* bytes) override;
    void receiveTimeInfo(const EngineTimeInfo& info) override { updateTimeInfo(info); }

    // ---- Audio thread -------------------------------------------------------------------
    // One host transport record: every value that changed goes to its parameters.
    void updateTimeInfo(const EngineTimeInfo& info);
    // Lets transport values through (the patch manager has parameters that want them).
    void enable() { enabled_ = true; }
    void setMidiChannel(int32_t channel);
    // Sub-process while the transport plays: advances the song position by the span.
    void songPositionRamp(int bufferOffset, int sampleFrames);
    // Sends value at the sample where the song position reaches position (when ahead).
    void sendSongPosition(double position, double value);

    int32_t getMidiChannel() const { return midiChannel_; }
    bool isEnabled() const { return enabled_; }
    int32_t pumpPeriod() const { return pumpPeriod_; }
    double songPosition() const { return songPosition_; }
    double quarterNotesPerSample() const { return quarterNotesPerSample_; }
    ug_container* ownerContainer() const { return owner_; }
    VoiceControlState& voiceControlState() { return voiceState_; }

    // The period of the controller-queue pump: whole engine blocks closest to 1/60 s.
    static int32_t pumpPeriodFor(float sampleRate, int32_t blockSize);

private:
    IDspPatchManager* ownerPatchManager();
    void sendRaw(int64_t time, int32_t code, const void* bytes, int32_t size);
    void sendFloat(int64_t time, int32_t code, double value) {
        const auto f = static_cast<float>(value);
        sendRaw(time, code, &f, 4);
    }
    // The song position can advance only with a positive, finite rate.
    bool rampRunning() const { return quarterNotesPerSample_ > 0.0; }

    int32_t midiChannel_ = -1;
    bool enabled_ = false;
    int32_t pumpPeriod_ = 0;
    double quarterNotesPerSample_ = 0.0;
    double songPosition_ = 0.0;
    double tempo_ = 0.0;
    double barStart_ = 0.0;
    double lastWholeQuarterNote_ = -99.0; // kept as a double: no conversion of huge or NaN positions
    double cycleStart_ = 0.0;
    double cycleEnd_;
    int32_t numerator_ = 0;
    int32_t denominator_ = 0;
    int32_t transportFlags_ = 0;
    VoiceControlState voiceState_;
    ug_container* owner_ = nullptr;
    // Pin values bound to members.
    int16_t channelPin_ = 0;
    UPlug* midiOutPin_ = nullptr;
    UPlug* hiddenOutputPin_ = nullptr;
    bool sendAllPin_ = false;
};

class ug_midi_automator : public ug_midi_device {
public:
    ug_midi_automator();
    ug_base* clone(CloneMap&) override { return new ug_midi_automator(); }
    void listPins(ug_pin_list& pins) override;
};
