// Level tools on audio pins: "Clipper", "Comparator", "Rectifier" (on the one-in, one-out
// base `ug_generic_1_1`), "Sample and Hold", "Peak Follower" and "Monostable". Each picks a
// process routine from the stream states of its inputs, announces its output and sleeps one
// DSP block after the output became constant. Built and opened on the graph-build thread;
// routines and state changes run on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <cstdint>
#include <limits>

// Registers the level tools (build thread, once).
void registerLevelUnitGenerators();

// The smallest complete unit: out = hi above hi, else the larger of in and lo.
class ug_clipper : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_clipper(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processStreaming(int start, int count);
    void processStatic(int start, int count);

private:
    const float* in_ = nullptr;
    const float* hi_ = nullptr;
    const float* lo_ = nullptr;
    float* out_ = nullptr;
};

// out = Hi Out Val / 10 when A > B, else Lo Out Val / 10 (the float pins are in volts).
class ug_comparator : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_comparator(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processAStreaming(int start, int count);
    void processBothStreaming(int start, int count);
    void processBStreaming(int start, int count);
    void processStatic(int start, int count);

    float hiOutVal = 5.0f;
    float loOutVal = -5.0f;

private:
    const float* a_ = nullptr;
    const float* b_ = nullptr;
    float* out_ = nullptr;
};

// One audio input, one audio output, a per-sample function. The process routine calls
// processSamples; with a static input it also counts towards sleep.
class ug_generic_1_1 : public ug_base {
public:
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread: out[i] = f(in[i]) for count samples.
    virtual void processSamples(const float* in, float* out, int count) = 0;
    void processPlain(int start, int count);
    void processCounting(int start, int count);

protected:
    const float* in_ = nullptr;
    float* out_ = nullptr;
};

// out = |in| (the sign bit cleared).
class ug_rectifier : public ug_generic_1_1 {
public:
    ug_base* clone(CloneMap&) override { return new ug_rectifier(); }
    void processSamples(const float* in, float* out, int count) override;
};

// Samples "Audio" on each rising edge of "Hold" through 0 V and holds it.
class ug_sample_hold : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_sample_hold(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processPlain(int start, int count);
    void processCounting(int start, int count);

    bool holdLevel = true; // a Hold that starts high does not sample until it was low once
    float heldValue = 0.0f;

private:
    const float* audio_ = nullptr;
    const float* hold_ = nullptr;
    float* out_ = nullptr;
};

// Follows |in| upwards with the attack and downwards with the decay time constant.
class ug_peak_det : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_peak_det(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // exp(-100 / (sample rate * max(v, 0.0001))): v volts give about v milliseconds; NaN
    // counts as the smallest value.
    static double coefficient(float v, float sampleRate);

    // Audio thread.
    void processVaryingRates(int start, int count);
    void processFixedRates(int start, int count);
    void processConverging(int start, int count);
    void processSettled(int start, int count);

    double level = 0.0;
    double attack = 0.0;
    double decay = 0.0;

private:
    // A non-finite level (a NaN or infinity that came in) starts again from 0.
    void guardLevel();

    const float* in_ = nullptr;
    const float* attackIn_ = nullptr;
    const float* decayIn_ = nullptr;
    float* out_ = nullptr;
};

// A non-retriggerable pulse of 5 V, "Pulse Length (ds)" long (10 V = 1 s), on each rising
// edge of its logic input.
class ug_monostable : public ug_base {
public:
    static constexpr int64_t kNoPulse = std::numeric_limits<int64_t>::max();

    ug_base* clone(CloneMap&) override { return new ug_monostable(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processScanning(int start, int count);
    static void announceCall(EventProcessor* target, const DspEvent* event);
    static void pulseEndCall(EventProcessor* target, const DspEvent* event);

    int64_t pulseEnd = kNoPulse;
    bool inputHigh = false;
    float outputLevel = 0.0f;

private:
    // The input sample x moves the logic state (with hysteresis); true on a rise to high.
    bool risesHigh(float x);
    void trigger(int64_t time, float pulseLengthSample);
    void endPulse(int64_t time);

    const float* in_ = nullptr;
    const float* length_ = nullptr;
    float* out_ = nullptr;
};
