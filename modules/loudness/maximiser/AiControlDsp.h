// Automatic control ("AI"): sets the limiter's release, the clip/limit mix, the clipper's hardness
// and the contour from measures of the programme.
//
// Measures of the input, in 10 ms chunks over a sliding window of windowSeconds (chunks quieter
// than -60 dBFS RMS are left out, so silence and fades hold the measures):
//   crest factor   C = 20 log10(peak / RMS), peak over both channels, RMS per channel;
//   low share      B = energy below crossoverHz (2nd-order Butterworth low-pass) / total energy.
// Both are then smoothed (one-pole at the chunk rate, smoothingSeconds), starting from a neutral
// programme (12 dB, 0.3), so the controls never jump.
//
// The mapping, from d = clamp((C - 8 dB) / 10 dB, 0, 1) (0 dense, 1 transient-rich) and
// b = clamp((B - 0.2) / 0.5, 0, 1) (0 light, 1 bass-heavy low end):
//   mix      = 70 - 40 d + 20 b   (30..90): dense material leans on the limiter, since clipping it
//                                  is heard; short transients clip cleanly, so dynamic material
//                                  leans on the clipper; heavy bass leans on the limiter, since
//                                  clipped bass spreads distortion over the whole spectrum.
//   hardness = 30 + 50 d - 20 b   (10..80): a harder knee keeps the punch of transients; dense or
//                                  bassy material gets a softer knee and fewer harmonics.
//   contour  = 20 + 60 b          (20..80): the more low end, the more of it kept out of the clipper.
//   release  = 30 + 170 (1 - d) + 100 b ms (30..300), with the smoother's automatic
//                                  (programme-dependent) release on: dense and bassy material
//                                  recovers slowly (no pumping, no distorted bass), transient
//                                  material quickly between hits. The time is what a fixed release
//                                  would use and what the editor shows.
// Every term is continuous in the measures, so the controls follow the programme smoothly.
//
// Switching AI on or off glides every control linearly between the user's values and the AI's over
// glideMs (the automatic-release switch itself follows at once). With AI off the controls are the
// user's exactly. Output is control rate: the controls are updated at the end of every process
// call. Non-finite samples count as 0. Allocates nothing after construction.
//
// Plain DSP: prepare off the audio thread; set, process and read on the audio thread.
#pragma once

#include <array>

class AiControlDsp {
public:
    static constexpr double windowSeconds = 1.0;
    static constexpr double chunkMs = 10.0;
    static constexpr int windowChunks = 100;
    static constexpr double smoothingSeconds = 2.0;
    static constexpr double glideMs = 100.0;
    static constexpr double crossoverHz = 150.0;
    static constexpr double gateRms = 0.001; // -60 dBFS
    static constexpr float neutralCrestDb = 12.0f;
    static constexpr float neutralLowShare = 0.3f;

    struct Controls {
        float releaseMs = 20.0f;
        bool autoRelease = false;
        float mix = 50.0f;       // 0..100
        float hardness = 50.0f;  // 0..100
        float contour = 0.0f;    // 0..100
    };

    // The mapping above, for measures C (dB) and B (0..1).
    static Controls map(float crestDb, float lowShare);

    // Designs the low-pass and the chunking for the sample rate, then resets. Allocates nothing.
    void prepare(double sampleRate);
    // Measures back to the neutral programme, the glide to its end. Audio thread.
    void reset();

    // Audio thread. Non-finite values are ignored.
    void setEnabled(bool on) { enabled_ = on; }
    void setUserControls(float releaseMs, float mix, float hardness, float contour);
    bool enabled() const { return enabled_; }

    // Analyses n samples, then updates the controls. Audio thread; allocates nothing.
    void process(const float* inL, const float* inR, int n);

    // The controls the stages use now.
    const Controls& controls() const { return effective_; }
    // What the mapping gives for the measures now, and the user's values.
    Controls aiControls() const { return map(crestDb_, lowShare_); }
    const Controls& userControls() const { return user_; }
    // The smoothed measures, and how far the glide stands (0 user, 1 AI).
    float crestDb() const { return crestDb_; }
    float lowShare() const { return lowShare_; }
    float aiShare() const { return static_cast<float>(glidePosition_) / static_cast<float>(glideLength_); }

private:
    using Stereo = double __attribute__((vector_size(16)));
    void analyse(const float* inL, const float* inR, int n);
    void endChunk();
    void updateControls();

    struct Biquad {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    Biquad lowPass_;
    Stereo w1_{}, w2_{};
    int chunkLength_ = 480;
    int inChunk_ = 0;
    double chunkPeak_ = 0.0, chunkEnergy_ = 0.0, chunkLow_ = 0.0;
    // The window's chunks (peak, energy, low-band energy) and how many it holds.
    std::array<double, windowChunks> peaks_{}, energies_{}, lows_{};
    int windowPos_ = 0, windowCount_ = 0;
    double smoothing_ = 0.0; // one-pole factor per chunk
    float crestDb_ = neutralCrestDb, lowShare_ = neutralLowShare;
    int glideLength_ = 4800;   // samples
    int glidePosition_ = 0;    // 0 = the user's settings, glideLength_ = the AI's
    bool enabled_ = false;
    Controls user_, effective_;
};
