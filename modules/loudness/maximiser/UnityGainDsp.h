// Level-matched listening ("Unity"): brings the processed signal back to the loudness of the
// input, so that the user judges the processing and not the extra level.
//
// Both the reference (the input, delayed by the caller by the plug-in's latency so that it lines
// up with the processed signal) and the processed signal are K-weighted as a loudness meter does
// (the meter's own filters) and their channel-summed mean squares are taken in 10 ms chunks. A
// chunk enters the long means (a sliding window of the last integrationSeconds of such chunks, the
// short-term loudness window, which lags half as much as a one-pole of that time) only when both
// signals lie above -70 LUFS there, so the gain holds through silence or a gate on either side.
// The gain sqrt(reference / processed), limited to minGainDb..maxGainDb, is reached by a linear
// ramp over each chunk (no zipper). The analysis runs while Unity is off too,
// so the gain is ready when it is switched on. On and off crossfade over switchMs; settled off is
// the processed signal bit for bit. Non-finite samples pass as 0; the analysis takes NaN as 0
// and limits samples to +-16 (+24 dBFS, infinities too), so that one absurd sample cannot hold the
// means for long. Every output is finite. Latency 0.
//
// Plain DSP: prepare off the audio thread; set and process on the audio thread.
#pragma once

#include "modules/loudness/SecondOrderIIRFilter.h"

#include <array>

class UnityGainDsp {
public:
    static constexpr double integrationSeconds = 3.0;
    static constexpr double chunkMs = 10.0;
    static constexpr int windowChunks = 300; // integrationSeconds of chunks
    static constexpr double switchMs = 20.0;
    static constexpr double minGainDb = -40.0;
    static constexpr double maxGainDb = 12.0;
    // The absolute gate of loudness measurement, -70 LUFS, as a K-weighted channel-summed mean square.
    static constexpr double gateMeanSquare = 1.1724e-7; // 10^((-70 + 0.691) / 10)

    UnityGainDsp();

    // Four floats handled as one value (SSE on x86-64, NEON on ARM).
    using Quad = float __attribute__((vector_size(16)));

    // Designs the K-weighting and the chunking for the sample rate, then resets. Allocates nothing.
    void prepare(double sampleRate);
    // Clears filters and means; the gain goes back to 1 and the on/off state settles. Audio thread.
    void reset();

    // Audio thread.
    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

    // Audio thread; allocates nothing. The outputs may alias the processed inputs.
    void process(const float* referenceL, const float* referenceR, const float* inL, const float* inR, float* outL,
                 float* outR, int n);

    // The level-matching gain now (applied fully while on), and the one it is heading to.
    float gain() const { return static_cast<float>(gain_); }
    float targetGain() const { return static_cast<float>(target_); }

private:
    void analyse(const float* referenceL, const float* referenceR, const float* inL, const float* inR, int n);
    void apply(const float* inL, const float* inR, float* outL, float* outR, int n);
    void endChunk();

    SecondOrderIIRFilter shelf_, highPass_;
    // Filter histories (input, shelf output, high-pass output), lanes: reference L, R, processed L, R.
    Quad x1_{}, x2_{}, y1_{}, y2_{}, z1_{}, z2_{};
    int chunkLength_ = 480;
    int inChunk_ = 0;
    double chunkRef_ = 0.0, chunkIn_ = 0.0;
    // The window's chunk means (reference, processed); the sums are formed afresh at every chunk
    // so that they never drift.
    std::array<double, windowChunks> windowRef_{}, windowIn_{};
    int windowPos_ = 0;
    double gain_ = 1.0, target_ = 1.0, gainStep_ = 0.0;
    int switchLength_ = 960;
    int switchPosition_ = 0; // 0 = off, switchLength_ = on
    bool enabled_ = false;
};
