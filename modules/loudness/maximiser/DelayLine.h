// A delay of a whole number of samples for one channel, sized once off the audio thread; the delay
// can change on the audio thread up to that size without allocating. A delay of 0 passes the
// input through.
#pragma once

#include <algorithm>
#include <vector>

class DelayLine {
public:
    // Not for the audio thread.
    void prepare(int maxDelay) {
        ring_.assign(static_cast<std::size_t>(std::max(maxDelay, 0)) + 1, 0.0f);
        position_ = 0;
        delay_ = std::min(delay_, maxDelay);
    }
    // Audio thread; clamps to the prepared size.
    void setDelay(int samples) { delay_ = std::clamp(samples, 0, std::max(static_cast<int>(ring_.size()) - 1, 0)); }
    int delay() const { return delay_; }
    void reset() { std::fill(ring_.begin(), ring_.end(), 0.0f); }

    // Writes x, returns the sample delay() samples ago. Audio thread.
    float push(float x) {
        if (delay_ == 0)
            return x;
        const int size = static_cast<int>(ring_.size());
        ring_[static_cast<std::size_t>(position_)] = x;
        int read = position_ - delay_;
        if (read < 0)
            read += size;
        if (++position_ == size)
            position_ = 0;
        return ring_[static_cast<std::size_t>(read)];
    }
    // The sample `back` samples before the newest one written (0 = the newest). Audio thread.
    float past(int back) const {
        const int size = static_cast<int>(ring_.size());
        int read = position_ - 1 - back;
        while (read < 0)
            read += size;
        return ring_[static_cast<std::size_t>(read)];
    }

private:
    std::vector<float> ring_;
    int position_ = 0;
    int delay_ = 0;
};
