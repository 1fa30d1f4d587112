// Units that join the per-voice part of a polyphonic patch with its shared part: the voice
// mute that fades a voice out when it ends, the voice monitor that tells the container when a
// voice streams, falls silent and how loud it is, the voice combiner, poly to mono (the most
// recently started voice) with its per-voice companion, the voice splitter, and the watcher
// of the voice-count host controls. Built on the graph-build thread; processed on the audio
// thread, where none of them allocates.
#pragma once
#include "engine/ugens/ug_adder2.h"
#include "sdk/MpBase.h"

#include <cstdint>
#include <vector>

class ug_patch_param_setter;

// "KV Voice Mute" (SDK module): Output follows Input1 while the voice is active; when it
// ends the signal fades out with a raised-cosine curve, over 20 ms for VoiceActive 0 and
// 5 ms below 0; in legacy mode a restarting voice is muted for three samples instead.
class VoiceMute : public MpBase2 {
public:
    VoiceMute();
    // Graph-building thread: the two fade curves, shared per sample rate.
    int32_t open() override;
    void onSetPins() override;

    void subProcessPass(int sampleFrames);
    void subProcessFade(int sampleFrames);
    void subProcessLegacy(int sampleFrames);
    void subProcessSilence(int sampleFrames);

    // The raised-cosine rise of a curve of length samples (length + 1 entries).
    static void fillCurve(float* curve, int32_t length);

    const float* fastCurve() const { return fastCurve_; }
    const float* slowCurve() const { return slowCurve_; }
    int32_t fastLength() const { return fastLength_; }
    int32_t slowLength() const { return slowLength_; }

private:
    void updateStreaming();

    AudioInPin input_;
    FloatInPin voiceActive_;
    AudioOutPin output_;
    BoolInPin legacyMode_;
    float* fastCurve_ = nullptr;
    float* slowCurve_ = nullptr;
    int32_t fastLength_ = 0;
    int32_t slowLength_ = 0;
    const float* curve_ = nullptr;
    int32_t fadeCountdown_ = 0;
    int32_t legacyCountdown_ = 0;
    bool lastActive_ = false;
    float ownCurve_[2] = {0.0f, 1.0f}; // a 1-sample curve when no shared memory can be had
};

// "KV Poly to MonoA" (SDK module): in each voice copy, tells "KV Poly to Mono" when its voice
// starts (1) or ends (0) by the MIDI bytes F0, voice index, state.
class PolyToMonoA : public MpBase2 {
public:
    PolyToMonoA();
    int32_t open() override;
    void onSetPins() override;
    int32_t voiceIndex() const { return voiceIndex_; }

private:
    AudioInPin input_;
    MidiOutPin lastVoice_;
    FloatInPin voiceActive_;
    int32_t voiceIndex_ = 0;
    bool lastActive_ = false;
};

// "VoiceMonitor": one per voice; reports to the container (through its parameter setter) the
// voice's activity when it changes (event 13), a silence check at the second quiet block end
// (event 22) and the peak level about every 10 ms (event 21).
class ug_voice_monitor : public ug_adder2 {
public:
    ug_voice_monitor() = default;
    ug_base* clone(CloneMap&) override { return new ug_voice_monitor(); }
    int open() override;
    void handleEvent(DspEvent* event) override;
    void doProcess(int bufferOffset, int sampleFrames) override;
    void resume() override;

    int32_t reportInterval() const { return interval_; }
    int32_t activity() const { return activity_; }

private:
    void send(int32_t type, float level);

    ug_patch_param_setter* setter_ = nullptr;
    int32_t activity_ = 2;
    int32_t lastReported_ = 1;
    int32_t silentBlocks_ = 0;
    int32_t interval_ = 1;
    int32_t countdown_ = 1;
    float peak_ = 0.0f;
};

// "Voice Combiner": the sum of the voices' signals.
class ug_voice_combiner : public ug_adder2 {
public:
    ug_voice_combiner() { flags |= UGF_AGGREGATION_POINT; }
    ug_base* clone(CloneMap&) override { return new ug_voice_combiner(); }
};

// "KV Poly to Mono": outputs the input of the most recently started voice that still plays.
class ug_poly_to_monoB : public ug_adder2 {
public:
    enum Pin { kOutput = 0, kLastVoice = 1, kFirstInput = 2 };
    ug_poly_to_monoB() { flags |= UGF_NO_VOICE_MUTE | UGF_AGGREGATION_POINT; }
    ug_base* clone(CloneMap&) override { return new ug_poly_to_monoB(); }
    void listPins(ug_pin_list& pins) override;
    void createFeedbackPartner() override;
    FeedbackTrace* checkFeedback() override;
    int open() override;
    void handleEvent(DspEvent* event) override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    void processZeros(int start, int count);
    void processCopy(int start, int count);
    void processCopyStatic(int start, int count);

    int32_t currentVoice() const { return current_; }
    ug_base* companion() const { return companion_; }

private:
    void choose(int64_t time);
    static void chooseCall(EventProcessor* target, const DspEvent* event);

    ug_base* companion_ = nullptr;
    int32_t current_ = -1;
    int32_t chosen_ = -2;      // the voice the routine was chosen for
    int32_t chosenState_ = -1; // and that voice's input state then
    std::vector<int64_t> activated_;
    std::vector<uint8_t> active_;
    const float* in_ = nullptr;
};

// "VoiceSplitter": in voice N, copies its input to output N (voice 0 and voice 1: output 1).
class ug_voice_splitter : public ug_base {
public:
    ug_voice_splitter() { flags |= UGF_VOICE_OUTPUT | UGF_VISITED; }
    ug_base* clone(CloneMap&) override { return new ug_voice_splitter(); }
    void listPins(ug_pin_list& pins) override;
    // Copied per voice when a per-voice signal drives it (the polyphony walk stops here).
    bool mustBePolyphonic() override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    void processCopy(int start, int count);
    void processCopyStatic(int start, int count);
    UPlug* selectedOutput() const { return selected_; }

private:
    UPlug* selected_ = nullptr;
};

// "KV VoiceParameterWatcher": applies the Polyphony, ReserveVoices and VoiceAllocationMode
// host controls to its container's voice list (a change of mode to mono releases every note).
class ug_voice_parameter_watcher : public ug_base {
public:
    ug_voice_parameter_watcher() { flags |= UGF_NEVER_SUSPEND; }
    ug_base* clone(CloneMap&) override { return new ug_voice_parameter_watcher(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    int32_t polyphony = 6;
    int32_t reserve = 3;
    int32_t mode = -1;
};

// Registers the voice units with the process-wide registry.
void registerVoiceUnitGenerators();
// The factories of the two SDK modules ("KV Voice Mute", "KV Poly to MonoA"), registered
// with their descriptions.
void registerVoiceSdkModules();
