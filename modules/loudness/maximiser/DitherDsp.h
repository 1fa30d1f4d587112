// Automatic dither control: TPDF dither at 16-bit resolution, applied only where it is needed.
//
// A sample that is already exact at 16 bits (k / 32768 for an integer k in -32768..32767; digital
// silence and -0 among them) passes unchanged, bit for bit. Any other sample x becomes
//     round(x * 32768 + d) / 32768,   d = u1 - u2,  u1, u2 uniform in [0, 1),
// so the output always lies on the 16-bit grid and the error (output - input) is TPDF dither plus
// quantisation: white, independent of the signal, 0.5 LSB RMS (2^-16, -96.3 dBFS). Each channel
// has its own generators, seeded at prepare; nothing calls rand() or the system. The variates come
// from four xorshift32 pairs per channel, sample t drawing from lane t mod 4 (one step per sample,
// dithered or not), so that four samples are dithered at once and the result does not depend on
// how the stream is cut into blocks. The arithmetic is float: exact on the grid; above full scale
// (ceiling off) the dither's resolution falls with the level, the output stays on the grid.
//
// With the ceiling clamp on, every output is limited to the 16-bit values within +-ceiling (at
// 0 dBFS: -32768 .. 32767 steps), so that the dither's one-LSB excursions never pass the ceiling;
// exact samples within the ceiling still pass bit for bit. A raised ceiling widens the clamp at
// once; a lowered one narrows it lowerDelayMs after the last change, once the limiter before has
// glided down to it, so that the clamp never cuts the signal the limiter passes on its way (only
// the dither's last-bit excursions may pass the gliding ceiling meanwhile). The first ceiling
// applies at once.
// Samples above 16-bit full scale (possible when the ceiling is off) stay on the same grid.
// Off: the input passes unchanged. Non-finite input samples become 0 in both modes.
// Latency 0.
//
// Plain DSP: prepare off the audio thread; set parameters and process on the audio thread.
#pragma once

#include <cstdint>

class DitherDsp {
public:
    static constexpr double scale = 32768.0; // 16-bit steps per unit
    static constexpr std::uint64_t defaultSeed = 0x2545F4914F6CDD1Dull;
    static constexpr double lowerDelayMs = 200.0;

    // Seeds both channels' generators (decorrelated from each other); give each instance its own
    // seed. The sample rate times a lowered ceiling. Allocates nothing.
    void prepare(std::uint64_t seed = defaultSeed, double sampleRate = 48000.0);
    // Back to the generators' seeded state. Audio thread.
    void reset();

    // Audio thread. Non-finite values are ignored.
    void setEnabled(bool on) { enabled_ = on; }
    void setCeilingDb(float db);
    void setCeilingActive(bool on) { ceilingActive_ = on; }

    bool enabled() const { return enabled_; }
    // The largest and the lowest output while the ceiling clamp is on.
    float ceilingLimit() const { return limit_; }
    float lowCeilingLimit() const { return lowLimit_; }

    // Audio thread; allocates nothing. Outputs may alias inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    // True when x is exactly k / 32768 for an integer k in -32768..32767.
    static bool isExact16(float x);

    using Floats = float __attribute__((vector_size(16)));
    using Words = std::uint32_t __attribute__((vector_size(16)));

private:
    struct Lanes {
        Words a{}, b{}; // the two uniform variates' generators, one per lane
    };
    // Returns the lane of the sample after the last.
    int processChannel(const float* in, float* out, int n, Lanes& lanes, int phase) const;
    // Counts n samples off a lowered ceiling's delay.
    void holdOn(int n);

    std::uint64_t seed_ = defaultSeed;
    Lanes left_, right_;
    int phase_ = 0; // the lane of the next sample
    bool enabled_ = false;
    bool ceilingActive_ = false;
    float limit_ = 32767.0f / 32768.0f;
    float lowLimit_ = -1.0f;
    // A lowered ceiling's limits, in force once holdLeft_ samples have passed.
    float pendingLimit_ = 0.0f, pendingLowLimit_ = 0.0f;
    int holdLeft_ = 0;
    int holdSamples_ = 9600;
    bool ceilingSet_ = false;
};
