// Peak-detect-release gain smoothing: a stream of gains (1 = no reduction) passes downward
// steps at once and releases towards 1 with a one-pole factor, fixed or worked out per
// sample from how deep and how long the reduction is. Plain DSP: prepare off the audio
// thread, then choose a release mode and process on the audio thread.
#pragma once

#include <array>
#include <cstddef>

class PdrSmootherDsp {
public:
    static constexpr int tableSize = 512;
    // Fixed release times are limited to 0..maxReleaseMs, the slowest end of the automatic
    // release; a NaN time means the module's default, defaultReleaseMs.
    static constexpr float maxReleaseMs = 40000.0f;
    static constexpr float defaultReleaseMs = 0.4f;

    // The factor by which a one-pole falls to 1/1000 (-60 dB) in ms milliseconds at
    // sampleRate; 0 when that is not finite (ms = 0).
    static double timeConstant(double ms, double sampleRate);

    // Builds the breakpoint curve and the release table for sampleRate. Allocates nothing
    // but is not for the audio thread (it computes 516 exponentials).
    void prepare(double sampleRate);

    // Back to no reduction (smoothed input and gain 1); the release mode stays. Audio thread.
    void reset();

    // Release modes. Audio thread; each computes at most three exponentials.
    // Program-dependent release: the input is pre-smoothed (750 ms falling, 1500 ms rising)
    // and the release factor follows the reduction. The current factor stays until the next
    // sample computes a new one.
    void setAutoRelease();
    // Fixed release: the factor of 3 x releaseMs (limited by clampReleaseTime), and no
    // pre-smoothing.
    void setFixedRelease(float releaseMs);
    // A release time inside 0..maxReleaseMs: a negative time gives 0 (no release smoothing),
    // a larger or infinite one the maximum, NaN the default. Outside that range the factor
    // would exceed 1 (the gain diverges) or round to 1 (a reduction never releases).
    static float clampReleaseTime(float releaseMs);
    bool isAutoRelease() const { return autoRelease_; }

    // Smooths n gains. Non-finite gains count as 1. Audio thread; allocates nothing.
    // processAuto is for the automatic release, processFixed for the fixed release.
    void processAuto(const float* in, float* out, int n);
    void processFixed(const float* in, float* out, int n);

    // The release-table index of gain g: g x 512 rounded half away from zero, limited to
    // 511; a negative, huge or NaN gain gives 511.
    static int releaseIndex(double g);
    // The breakpoint curve at v (v >= 0).
    double curveAt(double v) const;

    double releaseCoefficient() const { return release_; }
    double gain() const { return gain_; }
    double smoothedInput() const { return smoothed_; }
    double fallCoefficient() const { return fall_; }
    double riseCoefficient() const { return rise_; }
    double tableValue(int index) const { return table_[static_cast<std::size_t>(index)]; }
    double sampleRate() const { return sampleRate_; }

private:
    struct Breakpoint {
        double x, y, slope;
    };
    template <bool Auto> void run(const float* in, float* out, int n);

    double sampleRate_ = 48000.0;
    double smoothed_ = 1.0;
    double gain_ = 1.0;
    double release_ = 0.99;
    double fall_ = 0.0;
    double rise_ = 0.0;
    bool autoRelease_ = false;
    std::array<Breakpoint, 4> curve_{};
    std::array<double, tableSize> table_{};
};
