// "Pan" (one input to a left and a right output under a pan position, a fade law and a
// volume) and the cross-fader "X-Mix" (two inputs mixed by one position and the same fade
// laws). The laws are equal intensity (linear), equal power (sine) and square root, the
// latter two as shared tables; the volume is read through the shared "db Curve". Opened on
// the graph-build thread (the tables are obtained there); routines on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

class ug_pan : public ug_base {
public:
    enum FadeLaw : int16_t { kEqualIntensity = 0, kEqualPower = 1, kSquareRoot = 2 };

    ug_base* clone(CloneMap&) override { return new ug_pan(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // Per voice when the first input is fed per voice and plug 1 or plug 4 is too.
    bool mustBePolyphonic() override;

    // The gains of the two sides for a position x (0.5 - volts / 10 for the pan), held to
    // 0..1 in float (NaN gives 0): first the side that x = 1 selects, second the other.
    void lawGains(float x, float& near, float& far) const;
    // The volume curve at a volume sample (no gain for NaN or below 0).
    float volumeGain(float volume) const;

    // Audio thread.
    void processStaticGains(int start, int count);
    void processStaticGainsCounting(int start, int count);
    void processVaryingGains(int start, int count);

    int16_t fadeLaw = kEqualPower;
    float leftGain = 0.0f;
    float rightGain = 0.0f;

protected:
    // Fetches the shared tables (under the pan's mutex) and selects the law.
    void obtainTables();
    void selectLaw();

    const float* sineLaw_ = nullptr;
    const float* rootLaw_ = nullptr;
    const float* dbCurve_ = nullptr;
    const float* law_ = nullptr;

private:
    const float* in_ = nullptr;
    const float* pan_ = nullptr;
    float* left_ = nullptr;
    float* right_ = nullptr;
    const float* volume_ = nullptr;
};

// out = A x gain A + B x gain B; +5 V gives A only, -5 V B only.
class ug_cross_fade : public ug_pan {
public:
    ug_base* clone(CloneMap&) override { return new ug_cross_fade(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processMixStatic(int start, int count);
    void processMixStaticCounting(int start, int count);
    void processMixVarying(int start, int count);

    float gainA = 0.0f;
    float gainB = 0.0f;

private:
    const float* a_ = nullptr;
    const float* b_ = nullptr;
    const float* mix_ = nullptr;
    float* out_ = nullptr;
};
