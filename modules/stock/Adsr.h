// The SDK envelope and "Korvane ADSR". Envelope runs the segment machine of the envelope unit
// generator (engine/ugens/EnvelopeSegments.h) with the SDK rate law (a full step takes
// 10^(4 v - 3) s: 1 ms at 0 V, 0.1 s at 5 V, 10 s at 10 V), a Trigger input that restarts the
// attack from the present level while the gate is high, and a voice-reset input that drops
// the level to 0 when it is set to exactly 1.0. Its output is declared streaming or static
// through the SDK, so the module sleeps once it holds a constant with static inputs. Adsr adds
// the four ADSR inputs and fills three segments (attack to 10 V, decay to "Sustain", release
// to 0).
//
// Threads: construction and open on the graph-build thread; onSetPins and the routines on the
// audio thread, without allocation or locks.
#pragma once

#include "engine/ugens/EnvelopeSegments.h"
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

class EnvelopeBase {};

class Envelope : public EnvelopeBase, public MpBase {
public:
    // Pins 0 Trigger and 1 Gate; the derived class's rate and level inputs follow, then Overall
    // Level (firstCommonId), Signal Out and the voice reset.
    explicit Envelope(int32_t firstCommonId);

    int32_t open() override;
    int32_t process(int32_t count, const gmpi::MpEvent* events) override;
    // Audio thread.
    void onSetPins() override;
    // Plans the current segment from the inputs at the block position.
    virtual void startSegment();
    void nextSegment();

    // Audio thread: the routines that feed the machine.
    void subProcessPlain(int bufferOffset, int sampleFrames);
    void subProcessScanner(int bufferOffset, int sampleFrames);

    envelope::SegmentMachine machine{envelope::Law::kSdk};
    bool triggerState = false;

protected:
    struct SegmentPins {
        AudioInPin* rate = nullptr;
        AudioInPin* level = nullptr;
    };
    SegmentPins segmentPins_[envelope::kMaxSegments];

    AudioInPin trigger_;
    AudioInPin gate_;
    AudioInPin overall_;
    AudioOutPin out_;
    FloatInPin voiceReset_;

private:
    static void outputStateCall(void* owner, int32_t index, bool streaming);
    void refreshBuffers();
    void chooseRoutine();
    int32_t safeIndex(int32_t i) const;
    // Applies the gate and trigger values; true when an edge re-planned the envelope.
    bool applyInputs(bool gateHigh, bool triggerHigh, int32_t i);

    const float* rateBuffers_[envelope::kMaxSegments] = {};
    const float* levelBuffers_[envelope::kMaxSegments] = {};
    const float* overallBuffer_ = nullptr;
    float* outBuffer_ = nullptr;
    int32_t count_ = 0;
    bool planned_ = false;
};

class Adsr : public Envelope {
public:
    Adsr();
    ~Adsr() override = default;
    int32_t open() override;

private:
    AudioInPin attack_;
    AudioInPin decay_;
    AudioInPin sustain_;
    AudioInPin release_;
};
