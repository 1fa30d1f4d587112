// "1 Pole LP" and "1 Pole HP": y := (y - s) a + s per sample; the low-pass outputs y, the
// high-pass s - y. The coefficient comes from "Pitch" (1 V per octave through the shared
// "1 pole l" table of the sample rate, or 1 V per kHz), is limited to 0.495 times the sample
// rate, and is recomputed per sample only while the pitch streams. On a static input the
// filter settles exactly on it, writes the settled output for one block and sleeps. Opened
// on the graph-build thread; routines on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

class ug_filter_1pole : public ug_base {
public:
    enum FreqScale : int16_t { kVoltPerOctave = 0, kVoltPerKhz = 1 };

    ug_filter_1pole() = default;
    ug_base* clone(CloneMap&) override { return new ug_filter_1pole(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // The coefficient for a pitch sample (NaN counts as the lowest pitch).
    float coefficientFor(float pitch) const;

    // Audio thread.
    void processVaryingPitch(int start, int count);
    void processFixedPitch(int start, int count);
    void processSettling(int start, int count);
    void processSettled(int start, int count);
    static void startSettledCall(EventProcessor* target, const DspEvent* event);

    float state = 0.0f; // y
    float coefficient = 0.0f;
    int16_t freqScale = kVoltPerOctave;
    bool settled = true;
    int32_t checkCounter = 0;

protected:
    explicit ug_filter_1pole(bool lowPass) : lowPass_(lowPass) {}
    // At the start of every routine call: now and then a state that became infinite or NaN
    // starts again from 0.
    void checkState();
    float outputOf(float s, float y) const { return lowPass_ ? y : s - y; }

    bool lowPass_ = true;
    const float* table_ = nullptr;
    float sampleRate_ = 44100.0f;
    const float* signal_ = nullptr;
    const float* pitch_ = nullptr;
    float* out_ = nullptr;
};

class ug_filter_1pole_hp : public ug_filter_1pole {
public:
    ug_filter_1pole_hp() : ug_filter_1pole(false) {}
    ug_base* clone(CloneMap&) override { return new ug_filter_1pole_hp(); }
};
