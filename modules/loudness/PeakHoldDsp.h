// Gain hold: the minimum of a gain stream over a window, at a cost of log2 of the window per
// sample. Each sample writes its running minimum into the slots 1, 2, 4, 8 ... positions
// back, so the slot read last holds the minimum of an older stretch. With a ring of n slots
// the output is exactly the minimum over the last w samples, w the largest power of two not
// above n. Plain DSP: prepare off the audio thread, then set the time and process on the
// audio thread.
#pragma once

#include <cstddef>
#include <vector>

class PeakHoldDsp {
public:
    // Hold times are capped here; prepare sizes the ring for this time.
    static constexpr float maxTimeMs = 500.0f;

    // Allocates the ring for the longest hold time at sampleRate. Not for the audio thread.
    void prepare(double sampleRate);

    // The ring becomes int(ms x 0.001 x fs + 0.5) slots (at least 1) of 1.0; ms is clamped to
    // 0..maxTimeMs, NaN counts as 0. Audio thread; allocates nothing.
    void setTime(float ms);

    // Refills the ring with 1.0 (no reduction held). Audio thread.
    void reset();

    // Audio thread; allocates nothing. With fewer than two slots the output is the input.
    void process(const float* in, float* out, int n);

    int length() const { return length_; }
    // The span of samples whose minimum each output is.
    int window() const;
    std::size_t capacity() const { return ring_.size(); }

private:
    float sampleRate_ = 48000.0f;
    std::vector<float> ring_;
    int length_ = 0; // slots in use; 0 until the first time
    int position_ = 0;
};
