// The maximiser's input stage: drive and contour.
//
// The drive gain g = 10^(dB / 20) scales the input (0 dB passes it unchanged, bit for bit). The
// contour then takes part of the low end out of what feeds the clipper, so that bass does not
// drive the clipper and modulate the mids and highs through it; the next stage adds that part back
// after the clipper, with the limiter's gain:
//     bass = k x LP(x g),   clipFeed = x g - bass,   k = contour / 100 x maxContour,
// LP a 2nd-order Butterworth low-pass at crossoverHz (designed and run in double). So
// clipFeed + bass = x g to rounding whatever the contour; at contour 0 the clip feed is x g itself
// and the bass exactly +0, bit for bit (-0 included); once the contour has settled at 0 the
// filter rests, and when the contour comes up its part rises from 0 with the contour's glide. At contour 100, 1 kHz lies 33 dB down in the bass
// part; the clip feed keeps the low end's complement (-4.7 dB at 60 Hz, -8.3 dB at 40 Hz,
// -14.5 dB at 20 Hz) and, through the low-pass's phase, +1.8 dB around the crossover.
//
// Drive and contour glide (one-pole, smoothingSeconds) and land exactly on their targets.
// Non-finite input samples, and products that overflow, count as 0. Latency 0.
//
// Plain DSP: prepare off the audio thread; set and process on the audio thread.
#pragma once

#include "modules/loudness/maximiser/MaximiserMath.h"

class DriveContourDsp {
public:
    static constexpr double crossoverHz = 150.0;
    static constexpr float maxContour = 1.0f;
    static constexpr double smoothingSeconds = 0.01;
    static constexpr float maxDriveDb = 36.0f;

    // Designs the low-pass for the sample rate and resets. Allocates nothing.
    void prepare(double sampleRate);
    // Clears the filter; parameters jump to their targets. Audio thread.
    void reset();

    // Audio thread; non-finite values are ignored. The first value after construction jumps.
    void setDriveDb(float db);       // limited to -maxDriveDb..maxDriveDb
    void setContour(float percent);  // 0..100

    // Audio thread; allocates nothing. The clip outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* clipL, float* clipR, float* bassL, float* bassR, int n);

    // The gain and contour factor k now and their targets.
    float driveGain() const { return drive_.current; }
    float contourFactor() const { return contour_.current; }
    float targetDriveGain() const { return drive_.target; }
    float targetContourFactor() const { return contour_.target; }

    struct Biquad {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    const Biquad& lowPass() const { return lowPass_; }

private:
    Biquad lowPass_;
    double sampleRate_ = 48000.0;
    // Direct form II states, both channels as the lanes of one value.
    using Stereo = double __attribute__((vector_size(16)));
    Stereo w1_{}, w2_{};
    maximiser::SmoothedValue drive_{1.0f, 1.0f, 0.0f, false};
    maximiser::SmoothedValue contour_{0.0f, 0.0f, 0.0f, false};
};
