// "KV BPM Clock3": a clock square wave locked to the host's tempo, song position and bar
// start: 1.0 (10 V) for the first half of each pulse and 0 for the second, the pulse length a
// note division or a number of bars. A song position that drifts by more than 0.01 of a pulse
// resyncs the phase (the wave restarts low); a transport start syncs hard, a long division to
// one bar first.
//
// Inputs from the host are untrusted: a tempo or song position that is not finite is ignored,
// the tempo is held to 1 .. 100000 BPM, the division code to -1024 .. 1024 and the time
// signature to 1 .. 1024, and the phase advances at most half a pulse per sample, so a span
// never holds more than one edge per sample.
//
// Threads: construction on the graph-build thread; onSetPins and the routine on the audio
// thread, without allocation.
#pragma once
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>

namespace bpmclock {
inline constexpr int32_t kMaxDivision = 1024;
inline constexpr float kMinTempo = 1.0f;
inline constexpr float kMaxTempo = 100000.0f;
inline constexpr double kMaxIncrement = 0.5; // pulses per sample

// Pulse length in beats of division code d with time signature n/m: d > 0: 1/d; 0: 8 beats;
// -1 .. -3: -d beats; -4 and below: n x (-d) / m beats. d, n and m are bounded first.
double pulseBeats(int32_t division, int32_t numerator, int32_t denominator);
// The phase the clock should have at song position p: with pulse length g in beats, the
// fraction of (p - bar start) / g when g >= 1, else of frac(p) / g.
double targetPhase(double songPosition, double barStart, double pulseBeats);
// phase - target wrapped into -0.5 .. 0.5.
double phaseError(double phase, double target);
} // namespace bpmclock

// Pins: 0 tempo (BPM), 1 song position (beats), 2 division code, 3 clock (audio out),
// 4 transport running, 5 time-signature numerator, 6 denominator, 7 bar start (beats).
class BpmClock3 : public MpBase {
public:
    BpmClock3();
    // Audio thread.
    void onSetPins() override;
    void subProcess(int bufferOffset, int sampleFrames);

    double phase() const { return phase_; }
    double increment() const { return increment_; }
    bool resyncPending() const { return resyncPending_; }

private:
    double pulseFor(int32_t division) const;
    double incrementFor(int32_t division) const;
    double errorAt(double songPosition, int32_t division) const;
    void edge(int32_t position);

    FloatInPin tempoIn_;
    FloatInPin songPositionIn_;
    IntInPin divisionIn_;
    AudioOutPin out_;
    BoolInPin transportIn_;
    IntInPin numeratorIn_;
    IntInPin denominatorIn_;
    FloatInPin barStartIn_;

    double phase_ = 1.0;
    double increment_ = 0.0;
    float level_ = 0.0f;
    int32_t samplesToWrite_ = 1000000;
    bool resyncPending_ = false;
    float tempo_ = 120.0f;
    float lastSongPosition_ = 0.0f;
    float songPositionIncrement_ = 0.0f;
    int64_t samplesSinceSongPosition_ = 0;
};
