// The maximiser's last stage: a short look-ahead limiter that holds the ceiling on the sample
// peaks or, with true-peak limiting on, on the peaks between samples, followed by a hard clamp at
// the ceiling that no sample passes.
//
// With true-peak limiting on, the signal passes a polyphase low-pass interpolator (four phases of
// 49 taps, cutoff 0.465 of the sample rate, Kaiser window): its phase 0 is the output, band-limited
// below half the sample rate, and its four phases are that output at four times the rate. The
// largest of the four points of each sample interval, refined by a parabola through its
// neighbours, is then within a few hundredths of a decibel of the peak that an ideal meter finds
// between the output's samples, also for signals that are not band-limited themselves (square
// waves, gated noise): an ideal meter would otherwise find their overshoot between samples, which
// no short interpolator sees. With it off, the signal passes unfiltered and sample peaks count.
// Both modes delay the signal by the same filterDelay, so switching changes neither the latency
// nor the timing; a switch crossfades between the two signals over switchMs. A new ceiling glides
// there (one-pole, ceilingSeconds, as the stage before does): the gain computer and the clamp
// follow it sample by sample, each sample clamped at the ceiling its level was measured against,
// so that a moved ceiling neither clicks nor clips.
//
// Plain DSP: prepare off the audio thread; set parameters and process on the audio thread.
#pragma once

#include "modules/loudness/PdrSmootherDsp.h"
#include "modules/loudness/maximiser/LookaheadGainDsp.h"
#include "modules/loudness/maximiser/MaximiserMath.h"

#include <array>
#include <vector>

class TruePeakLimiterDsp {
public:
    static constexpr int oversampling = 4;
    static constexpr int tapsPerPhase = 49;
    // The interpolator's own delay (24) and one sample more, by which the level of an interval
    // waits for the point after it.
    static constexpr int filterDelay = 25;
    static constexpr double cutoff = 0.465; // of the sample rate
    static constexpr double lookaheadMs = 0.3;
    static constexpr double releaseMs = 15.0; // the smoother's release; to -60 dB in about three times this
    static constexpr double switchMs = 10.0;
    static constexpr double ceilingSeconds = 0.01;
    // True peaks are held this far under the ceiling, the margin of the estimate.
    static constexpr double truePeakMarginDb = 0.03;
    // The reduction a level needs is complete this many samples before the level's interval and
    // held as long after it, within the look-ahead (so the latency stays). A value between two
    // samples depends on the samples around them: a gain still falling across those neighbours
    // lifts a loud onset's pre-ringing, and the output's true peak passes the ceiling.
    static constexpr int peakNeighbourhood = 4;

    void prepare(double sampleRate);
    void reset();
    int latency() const { return filterDelay + lookahead_; }

    // Audio thread; non-finite values are ignored.
    void setCeilingDb(float db);
    // Before any audio since prepare or reset the switch applies at once (there is nothing to
    // crossfade, and the start of playback must already hold the true peak); later it crossfades.
    void setTruePeak(bool on) {
        truePeak_ = on;
        if (!started_)
            fade_ = on ? 1.0f : 0.0f;
    }
    // When false the limiter and the clamp stand aside (level-matched listening disables the
    // ceiling); the signal is still delayed by the latency.
    void setCeilingActive(bool on) { ceilingActive_ = on; }

    // Audio thread; allocates nothing. Outputs may alias inputs. gainOut may be null.
    void process(const float* inL, const float* inR, float* outL, float* outR, float* gainOut, int n);

    // The ceiling the clamp holds now (while a moved ceiling glides, on its way).
    float ceiling() const { return ceiling_; }

    // The interpolator's taps of one phase, newest input first (for tests).
    const std::array<float, tapsPerPhase>& phaseTaps(int phase) const { return taps_[static_cast<std::size_t>(phase)]; }

private:
    static constexpr int history = tapsPerPhase - 1;
    struct Channel {
        // The last `history` inputs, oldest first, then the inputs of the chunk in progress.
        std::vector<float> line;
        // The interpolator's outputs for the chunk: phase p of its sample i at p * chunk + i.
        std::vector<float> phases;
        // |phase p| of the chunk's input i at p * (chunk + 2) + 2 + i, after the two inputs before
        // the chunk.
        std::vector<float> magnitudes;
        std::vector<float> levels;    // the true-peak level of the interval before each input
        float filteredBefore = 0.0f;  // the filtered sample of the last interval before the chunk
    };
    // The interpolator's four phases for the chunk's first count inputs (c.line) into c.phases.
    // Each sum runs over the taps in the same order as for one sample alone, bit for bit; eight or
    // sixteen consecutive samples share vector lanes, so that the sums do not wait on each other.
    void interpolate(Channel& c, int count) const;
    // The true-peak levels of the intervals before the chunk's first count inputs (c.levels).
    void truePeakLevels(Channel& c, int count) const;
    // After a chunk whose first `used` levels were taken: keeps what the next chunk starts from.
    static void keepTruePeakHistory(Channel& c, int used);

    double sampleRate_ = 48000.0;
    int lookahead_ = 0;
    float ceiling_ = 1.0f; // settled: the ceiling; while gliding: the last one settled
    maximiser::SmoothedValue ceilingGlide_{1.0f, 1.0f, 0.0f, false};
    // Samples until every ceiling in ceilingDelay_ is the glide's target (0: settled).
    int glideTail_ = 0;
    bool truePeak_ = false;
    bool started_ = false; // audio has passed since prepare or reset
    bool ceilingActive_ = true;
    float fade_ = 0.0f; // 0 = unfiltered, 1 = true-peak mode
    float fadeStep_ = 0.01f;
    std::array<std::array<float, tapsPerPhase>, oversampling> taps_{};
    bool useAvx2_ = false; // the interpolator's wider clone, where the processor has it
    float truePeakMargin_ = 1.0f; // true-peak levels count this much louder (the margin)
    std::array<Channel, 2> channels_;
    LookaheadGainDsp gain_;
    PdrSmootherDsp release_;
    std::vector<float> delayL_, delayR_; // the look-ahead after the filter delay
    std::vector<float> ceilingDelay_;    // while gliding: the ceiling of each delayed sample
    int delayPos_ = 0;
    std::vector<float> level_, gainScratch_, pendingL_, pendingR_, ceilingNow_;
};
