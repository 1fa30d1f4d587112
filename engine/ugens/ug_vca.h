// "VCA": scales "Signal" by a gain that "Volume" sets through one of four response curves
// (Exponential, Linear, Decibel, Decibel (old)). A static volume is turned into a gain
// once; a streaming one is looked up per sample in the shared curve tables. Zero volume
// gives a static 0 and the unit sleeps. Opened on the graph-build thread (it obtains the
// tables there); routines on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

// Registers "VCA", "Pan", "X-Mix", "1 Pole LP" and "1 Pole HP" (build thread, once).
void registerGainPanFilterUnitGenerators();

class ug_vca : public ug_base {
public:
    enum ResponseCurve : int16_t { kDecibelOld = 0, kExponential = 1, kLinear = 2, kDecibel = 3 };

    ug_base* clone(CloneMap&) override { return new ug_vca(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // Per voice only when both Signal and Volume are fed per voice.
    bool mustBePolyphonic() override;

    // The gain of a static volume sample v for a curve (a NaN volume gives 0).
    static float staticGain(float v, int curve);

    // Audio thread.
    void processStatic(int start, int count);
    void processStaticGain(int start, int count);
    void processCopy(int start, int count);
    void processLinearVolume(int start, int count);
    void processCurveVolume(int start, int count);

    int16_t responseCurve = kExponential;
    float gain = 0.0f;

private:
    void selectCurve();

    const float* signal_ = nullptr;
    const float* volume_ = nullptr;
    float* out_ = nullptr;
    const float* curves_[3] = {}; // trunc exp, db, db old
    const float* curve_ = nullptr;
    // The static output value last announced (or a marker no output takes while streaming),
    // so that an unchanged constant is not announced again and a changed one always is.
    float lastStaticOutput_ = 99999.0f;
};
