// Gaussian-like smoothing of a gain stream: two moving sums of c and d samples in cascade (a
// trapezoidal kernel close to a Gaussian), computed recursively on fixed-point integers so
// that the running sums never drift. The second sum reaches c x d x 2^24 x |input|, which
// outgrows 64 bits at the longest times of very high rates (768 kHz, 500 ms, input 31):
// such shapes keep their sums in 128 bits. The cost per sample is four ring reads whatever the
// smoothing time. Plain DSP: prepare off the audio thread, then set the time and process on
// the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GaussianSmootherDsp {
public:
    // Smoothing times are capped here; prepare sizes the ring for this time.
    static constexpr float maxSmoothingMs = 500.0f;
    // Inputs are clamped to this magnitude so that they fit the fixed-point form (x 2^24).
    static constexpr float inputLimit = 31.99f;

    // Allocates the ring for the longest smoothing time at sampleRate. Not for the audio thread.
    void prepare(double sampleRate);

    // Sets the smoothing time (clamped to 0..maxSmoothingMs; NaN counts as 0). The first time
    // after prepare starts from 0, so the output rises to the input over c + d samples; a later
    // change starts in the steady state of the current output, so the output continues from
    // where it is. Audio thread; allocates nothing.
    void setSmoothingTime(float ms);
    bool isConfigured() const { return configured_; }
    // Clears the ring and sums: the output starts from 0 again. Audio thread.
    void reset();

    // Audio thread; allocates nothing. Without a smoothing time the output is 0.
    void process(const float* in, float* out, int n);

    int delayC() const { return c_; }
    // Whether the sums of the current shape need 128 bits.
    bool usesWideSums() const { return wideSums_; }
    int delayD() const { return d_; }
    int ringSize() const { return mask_ + 1; }
    float scale() const { return scale_; }
    std::size_t ringCapacity() const { return ring_.size(); }

    // The fixed-point form of x: clamped to +-inputLimit (NaN to 0), times 2^24, rounded.
    static std::int32_t toFixed(float x);

private:
    __extension__ using WideSum = __int128;
    template <class Sum> void run(const float* in, float* out, int n);

    double sampleRate_ = 48000.0;
    std::vector<std::int32_t> ring_; // capacity: the largest ring; mask_ + 1 entries in use
    int mask_ = 0;
    int c_ = 1, d_ = 1;
    int position_ = 0;
    WideSum y1_ = 0, y2_ = 0;
    float scale_ = 0.0f;
    bool configured_ = false;
    bool wideSums_ = false;
};
