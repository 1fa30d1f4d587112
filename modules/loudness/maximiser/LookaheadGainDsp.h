// The gain computer of a look-ahead limiter: from a stream of peak levels and a threshold, the
// gain that brings every peak down to the threshold by the time the peak, delayed by the
// look-ahead, reaches the gain stage.
//
// The reduction each peak needs (1 - threshold / peak, 0 below the threshold) is held for at least
// the look-ahead (a sliding maximum over an exact window), then smoothed by two moving sums in
// cascade whose support spans the look-ahead, so that the gain falls in a smooth S-curve ahead of
// the peak and has reached its full depth when the delayed peak arrives. The sums run on fixed-point
// integers: they never drift, and a stream below the threshold gives a gain of exactly 1.
// Release is the caller's (PdrSmootherDsp after this stage).
//
// Plain DSP: prepare off the audio thread (allocates), configure and process on the audio thread.
#pragma once

#include <cstdint>
#include <vector>

class LookaheadGainDsp {
public:
    // Sizes every ring for look-aheads and holds up to the given sample counts. Not for the
    // audio thread.
    void prepare(int maxLookahead, int maxHold);

    // The look-ahead (the delay the caller puts on the audio) and the hold window in samples;
    // the hold is at least lookahead + 1 and both are limited to what prepare sized. Clears the
    // state. Audio thread; allocates nothing.
    void configure(int lookahead, int hold);
    // Back to no reduction. Audio thread.
    void reset();

    // gainOut[i] (0 < gain <= 1) for the peak levels peak[i] (magnitudes; non-finite counts as
    // full scale) against threshold (> 0). Audio thread; allocates nothing.
    void process(const float* peak, float threshold, float* gainOut, int n);

    int lookahead() const { return lengthA_ + lengthB_ - 2; }
    int hold() const { return hold_; }
    // The first and second moving-sum lengths (their sum is the look-ahead plus 2).
    int lengthA() const { return lengthA_; }
    int lengthB() const { return lengthB_; }

private:
    static constexpr double fixedScale = 1073741824.0; // 2^30

    // Sliding maximum over the last hold_ samples: a ring of (time, value) kept decreasing.
    std::vector<std::int64_t> dequeTime_;
    std::vector<std::int32_t> dequeValue_;
    int dequeHead_ = 0, dequeSize_ = 0;
    std::int64_t time_ = 0;
    int hold_ = 1;

    std::vector<std::int32_t> ringA_;
    std::vector<std::int64_t> ringB_;
    int lengthA_ = 1, lengthB_ = 1;
    int posA_ = 0, posB_ = 0;
    std::int64_t sumA_ = 0, sumB_ = 0;
    double outputScale_ = 1.0 / fixedScale;
};
