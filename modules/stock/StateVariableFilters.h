// The state-variable filter modules: a zero-delay-feedback state-variable filter (trapezoidal
// integrators, one pair of states per 2-pole stage) with audio-rate pitch (1 V per octave,
// 5 V = 440 Hz, through a shared tan() table) and resonance.
//   "KV SV Filter4" (StateVariableFilter3): one output, mode low-pass, high-pass, band-pass or
//     band-reject, one 2-pole stage or two identical stages in series.
//   "KV SV Filter4B" (StateVariableFilter3B): one stage, all four responses at once.
// One routine per combination of mode, slope and which of pitch and resonance stream, so static
// inputs cost no per-sample lookup. Mode is clamped to 0..3 and Slope to 0..1 before they pick a
// routine; a resonance that is not a number counts as 0 and the damping is kept in
// [0.001, 1e6], so that no parameter makes the filter compute with non-finite numbers.
//
// Threads: construction and open (the shared table "StateVariableFilter3:Pitch", filled under
// this class's own process-wide lock) on the graph-build thread; onSetPins and the routines on
// the audio thread, without allocating or locking.
#pragma once

#include "modules/stock/FilterBase.h"

#include <cstdint>

namespace svf {

inline constexpr int32_t tableEntries = 184;
inline constexpr int32_t tableBytes = tableEntries * 4;
inline constexpr int32_t tableOffset = 49; // the module's element 0

// Entry i of the shared table at fs (single-precision steps as the table defines them).
float tableEntry(int32_t i, float sampleRate);
void fillTable(float* table, float sampleRate);

// The frequency coefficient for a pitch value through the table (table[k] = element k + 49).
float lookup(const float* table, float pitch);
// The damping for a resonance value.
float damping(float resonance);

// One stage on states s1, s2 (audio thread).
struct StageOutputs {
    float lp, hp, bp, br;
};
inline StageOutputs stage(float x, float g, float r, float& s1, float& s2) {
    const float twoR = 2.0f * r;
    const float hp = (x - (twoR + g) * s1 - s2) / (1.0f + g * (twoR + g));
    const float t = g * hp;
    const float bp = s1 + t;
    s1 = bp + t;
    const float u = g * bp;
    const float lp = s2 + u;
    s2 = lp + u;
    return {lp, hp, bp, x - twoR * bp};
}

} // namespace svf

class StateVariableFilterBase : public FilterBase {
public:
    // Build thread: the shared table, under the class's lock.
    int32_t open() override;
    // Audio thread.
    void onSetPins() override;
    // Audio thread: selects the routine and reports the outputs streaming.
    virtual void selectProcessRoutine() = 0;

    bool inputsStatic() override;
    AudioOutPin& outputPin() override { return out_; }
    void sanitizeState() override;

    float coefficient() const { return g_; }
    float dampingValue() const { return r_; }
    const float* table() const { return table_; }
    float state(int index) const { return index == 0 ? s1_ : index == 1 ? s2_ : index == 2 ? s1b_ : s2b_; }
    // Test access: forces a state value.
    void setState(int index, float value) { (index == 0 ? s1_ : index == 1 ? s2_ : index == 2 ? s1b_ : s2b_) = value; }

protected:
    // Audio thread: all outputs silent when no table could be had.
    void subProcessSilence(int sampleFrames);
    virtual void silenceOutputs(int sampleFrames);

    AudioInPin in_;
    AudioInPin pitch_;
    AudioInPin resonance_;
    AudioOutPin out_;

    float s1_ = 0.0f, s2_ = 0.0f, s1b_ = 0.0f, s2b_ = 0.0f;
    const float* table_ = nullptr;
    float g_ = 0.0f;
    float r_ = 0.0f;
};

// "KV SV Filter4": Signal In, Pitch, Resonance, Slope, Mode, Signal Out.
class StateVariableFilter3 : public StateVariableFilterBase {
public:
    enum Mode : int32_t { kLowPass = 0, kHighPass = 1, kBandPass = 2, kBandReject = 3 };

    StateVariableFilter3();
    void selectProcessRoutine() override;
    void enterSteadyState() override;

    // Audio thread. Mod: 0 static, 1 resonance streams, 2 pitch (and resonance) stream.
    template <int Mod, int ModeIndex, int Slope> void subProcess(int sampleFrames);

    int32_t routineIndex() const { return routineIndex_; }

private:
    IntInPin slope_;
    IntInPin mode_;
    int32_t routineIndex_ = -1;
    int32_t activeMode_ = 0;
};

// "KV SV Filter4B": Signal In, Pitch, Resonance, Low Pass, High Pass, Band Pass, Band Reject.
class StateVariableFilter3B : public StateVariableFilterBase {
public:
    StateVariableFilter3B();
    void selectProcessRoutine() override;
    void enterSteadyState() override;

    // Audio thread.
    template <int Mod> void subProcess(int sampleFrames);
    void holdOutputs(int sampleFrames);

private:
    void silenceOutputs(int sampleFrames) override;

    AudioOutPin highPass_;
    AudioOutPin bandPass_;
    AudioOutPin bandReject_;
};
