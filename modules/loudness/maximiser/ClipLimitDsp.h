// The maximiser's first stage: a look-ahead limiter and a soft clipper that share the gain
// reduction needed to hold the ceiling.
//
// A gain computer (LookaheadGainDsp, then the peak-detect-release smoother) finds the gain G <= 1
// that would hold the driven signal's peaks at the ceiling. With the mix m (0 = all clip, 1 = all
// limit) the limiter applies G^m and the clipper takes the rest: its threshold, seen before the
// limiter's gain, is ceiling x G^-m. In one expression:
//     y = ceiling x S(G^m x clipFeed / ceiling) + G x bass,
// S the soft clipper (MaximiserMath.h) whose knee the hardness sets: it starts at k0^(1 - m) of
// the threshold, k0 the hardness's knee start, so that the knee's depth in dB, like the clipper's
// share, scales with 1 - m and fades out towards m = 1. The clipper so removes the share 1 - m of
// the reduction at every peak (in dB) and the limiter the share m; at m = 1 the clipper is bypassed
// exactly, at m = 0 the limiter's gain on the clip feed stays 1. The bass part that the contour
// stage kept out of the clipper joins again after it with the whole gain G: no clipper can take
// its share of the reduction, and leaving it to the fast final stage would distort the low end.
// Below the knee, with no reduction, the output is the delayed input bit for bit.
//
// Plain DSP: prepare off the audio thread; set parameters and process on the audio thread.
#pragma once

#include "modules/loudness/PdrSmootherDsp.h"
#include "modules/loudness/maximiser/DelayLine.h"
#include "modules/loudness/maximiser/LookaheadGainDsp.h"
#include "modules/loudness/maximiser/MaximiserMath.h"

#include <vector>

class ClipLimitDsp {
public:
    static constexpr double lookaheadMs = 0.6;
    // The gain holds at least this long after a peak, so that the gain of a bass note stays
    // steady between its peaks instead of following its waveform.
    static constexpr double holdMs = 10.0;

    // Sizes delays and gain computer for the sample rate. Not for the audio thread.
    void prepare(double sampleRate);
    void reset();
    int latency() const { return lookahead_; }

    // Audio thread. Non-finite values are ignored.
    void setCeilingDb(float db);
    void setMix(float percent);       // 0..100: 0 all clip, 100 all limit
    void setHardness(float percent);  // 0..100: 0 soft knee, 100 hard clip
    void setRelease(float ms, bool automatic);

    struct Buffers {
        const float* clipL;
        const float* clipR;
        const float* bassL; // may be null: no bass part
        const float* bassR;
        float* outL;
        float* outR;
        float* limiterGain; // may be null; the limiter's gain G^m
        float* clipperGain; // may be null; the clipper's gain at the louder channel (1 = none)
    };
    // Audio thread; allocates nothing. The outputs may alias the clip inputs.
    void process(const Buffers& b, int n);

    float ceiling() const { return ceiling_.target; }

private:
    double sampleRate_ = 48000.0;
    int lookahead_ = 0;
    LookaheadGainDsp gain_;
    PdrSmootherDsp release_;
    float releaseMs_ = -1.0f;
    bool autoRelease_ = false;
    DelayLine delayClipL_, delayClipR_, delayBassL_, delayBassR_;
    maximiser::SmoothedValue ceiling_, mix_, hardness_;
    float kneeMix_ = -1.0f, kneeHardness_ = -1.0f, kneeStart_ = 1.0f; // the knee for that mix and hardness
    std::vector<float> peak_, gainScratch_;
};
