// Two-input arithmetic on audio pins: "Divide", "Multiply", "Subtract", "Ring Modulator" /
// "Level Adj" (one class) and "Quantiser", on the common base `ug_math_base`, which picks a
// routine from which inputs stream, hoists static inputs out of the loops and sleeps one
// DSP block after its output became constant. Plain float arithmetic: a division by zero
// passes on as an infinity. Built on the graph-build thread; routines on the audio thread.
#pragma once
#include "engine/units/ug_base.h"
#include "sdk/InterfaceObject.h"

// Registers the arithmetic units (build thread, once).
void registerArithmeticUnitGenerators();

class ug_math_base : public ug_base {
public:
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // Per voice only when both inputs are fed per voice.
    bool mustBePolyphonic() override;

    // Audio thread: the class's formula over a span.
    virtual void processBothStreaming(int start, int count) = 0;
    // Input 2 taken once from the span's first sample.
    virtual void processFirstStreaming(int start, int count) = 0;
    // Input 1 taken once.
    virtual void processSecondStreaming(int start, int count) = 0;

    // Audio thread: one output sample from the span's first inputs, then that value.
    void processStaticFirst(int start, int count);
    void processStaticHold(int start, int count);

protected:
    // Pin 0's flags and help text differ between the classes.
    virtual uint32_t firstInputFlags() const { return PF_LINEAR_INPUT; }
    virtual const char16_t* firstInputHelp() const { return u""; }
    // Steps 3 to 5 of the selection: the routine for m, then the announcement.
    void selectRoutine(int64_t time, int m);

    const float* in1_ = nullptr;
    const float* in2_ = nullptr;
    float* out_ = nullptr;
    bool zeroDominance_ = false; // a static 0 on either input makes the output a static 0
    float staticOutput_ = 0.0f;
};

// The three routines of a class's formula (Derived::formula(a, b) on samples).
template <typename Derived> class ug_math_formula : public ug_math_base {
public:
    void processBothStreaming(int start, int count) override {
        for (int i = start; i < start + count; ++i)
            out_[i] = Derived::formula(in1_[i], in2_[i]);
    }
    void processFirstStreaming(int start, int count) override {
        const float b = in2_[start];
        for (int i = start; i < start + count; ++i)
            out_[i] = Derived::formula(in1_[i], b);
    }
    void processSecondStreaming(int start, int count) override {
        const float a = in1_[start];
        for (int i = start; i < start + count; ++i)
            out_[i] = Derived::formula(a, in2_[i]);
    }
};

// volts(a) / volts(b): a * 0.1 / b.
class ug_math_div : public ug_math_formula<ug_math_div> {
public:
    ug_base* clone(CloneMap&) override { return new ug_math_div(); }
    static float formula(float a, float b) { return a * 0.1f / b; }

protected:
    const char16_t* firstInputHelp() const override { return u"Input 1 is Divided by Input 2"; }
};

// volts(a) * volts(b): a * b * 10.
class ug_math_mult : public ug_math_formula<ug_math_mult> {
public:
    ug_math_mult() { zeroDominance_ = true; }
    ug_base* clone(CloneMap&) override { return new ug_math_mult(); }
    static float formula(float a, float b) { return a * b * 10.0f; }

protected:
    const char16_t* firstInputHelp() const override { return u"The 2 inputs are Multiplied"; }
};

// volts(a) - volts(b).
class ug_math_sub : public ug_math_formula<ug_math_sub> {
public:
    ug_base* clone(CloneMap&) override { return new ug_math_sub(); }
    static float formula(float a, float b) { return a - b; }

protected:
    uint32_t firstInputFlags() const override { return PF_NONLINEAR_AUDIO_INPUT; }
    const char16_t* firstInputHelp() const override { return u"Input 2 is Subtracted from Input 1"; }
};

// "Ring Modulator" and "Level Adj": a * b on samples; a static 0 gives a static 0, a static
// 1.0 passes the other input through.
class ug_multiplier : public ug_math_formula<ug_multiplier> {
public:
    ug_multiplier() { zeroDominance_ = true; }
    ug_base* clone(CloneMap&) override { return new ug_multiplier(); }
    static float formula(float a, float b) { return a * b; }
    void listPins(ug_pin_list& pins) override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    void processCopyFirst(int start, int count);
    void processCopySecond(int start, int count);
};

// floor((x + s/2) / s) * s with s = max(step, 1e-9): halfway values go up.
class ug_quantiser : public ug_math_formula<ug_quantiser> {
public:
    ug_base* clone(CloneMap&) override { return new ug_quantiser(); }
    void listPins(ug_pin_list& pins) override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    void processCopy(int start, int count);

    static float formula(float x, float step);
};
