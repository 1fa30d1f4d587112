// "KV Oscillator (naive)": sine, saw, pulse and triangle computed straight from a phase
// accumulator (no band-limiting). Pitch is 1 V per octave (sample 0.5 = 440 Hz) through a
// 256-entry increment table shared by name and sample rate ("KV:OscillatorNaive:Pitch"),
// read with Catmull-Rom interpolation. Pulse width, hard sync and phase modulation are
// audio-rate inputs; one of 32 routines is chosen per waveform and per streaming state of
// pitch, phase modulation and sync, so static inputs cost nothing per sample.
//
// Threads: construction and open (the shared table, filled under the oscillator's own
// process-wide lock) run on the graph-build thread; onSetPins and the routines run on the
// audio thread and neither allocate nor lock.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>

namespace naiveosc {

inline constexpr int32_t tableEntries = 256;
inline constexpr int32_t tableBytes = tableEntries * 8;
inline constexpr double startPhase = 5.0;

// Entry j of the shared table: the increment of (j - 1)/12 - 10 V at fs.
double tableEntry(int32_t j, float sampleRate);
void fillTable(double* table, float sampleRate);

// The increment for a pitch sample through the table (table[m] = element m + 1). NaN and
// pitches below -10 V read the lowest entry, +infinity and 11 V or more the highest; the
// integer index is taken only after that test, in float.
double lookupIncrement(const double* table, float pitch);

// Audio thread: the four wave shapes of a phase (only its fractional part counts, for
// negative phases too); w is the pulse width sample.
float sine(double phase);
float saw(double phase);
float triangle(double phase);
float pulse(double phase, float w);

// Audio thread: a phase brought back into range: a non-finite one restarts at startPhase,
// one at or beyond 21 (or below 0) keeps its fraction in [20, 21).
double wrapPhase(double phase);

} // namespace naiveosc

class OscillatorNaive : public MpBase2 {
public:
    enum Waveform : int32_t { kSine = 0, kSaw = 1, kPulse = 2, kTriangle = 3 };

    OscillatorNaive();

    int32_t open() override;
    // Audio thread: static pitch, phase modulation and sync steps, then the routine.
    void onSetPins() override;

    // Audio thread. Template flags: which of pitch, phase modulation and sync stream.
    template <int Wave, bool PitchStreams, bool PmStreams, bool SyncStreams> void subProcess(int sampleFrames);
    void subProcessSilence(int sampleFrames);

    // The routine index the last onSetPins chose (waveform clamped to 0..3).
    int32_t routineIndex() const { return routineIndex_; }
    double phase() const { return phase_; }
    double increment() const { return increment_; }
    const double* table() const { return table_; }

private:
    AudioInPin pitch_;
    AudioInPin pulseWidth_;
    EnumInPin waveform_;
    AudioInPin sync_;
    AudioInPin phaseMod_;
    AudioOutPin out_;

    double phase_ = naiveosc::startPhase;
    double increment_ = 0.0;
    const double* table_ = nullptr; // element 1 of the shared table
    bool syncState_ = false;
    double lastPhaseMod_ = 0.0;
    int32_t routineIndex_ = -1;
};
