/*
 * Outputs the minimum of the most recent gains by letting partial minima build up in a ring.
 * prepare allocates the ring but leaves its used length at 0, so process copies its input until
 * setTime has chosen a length. Changing the time also refills the used slots with 1.0, which drops
 * any reduction being held.
 */
#include "modules/loudness/PeakHoldDsp.h"

#include <algorithm>
#include <cmath>

namespace {
int slotsFor(float sampleRate, float ms) {
    const float clamped = std::isnan(ms) ? 0.0f : std::clamp(ms, 0.0f, PeakHoldDsp::maxTimeMs);
    return std::max(1, static_cast<int>(clamped * 0.001f * sampleRate + 0.5f));
}
} // namespace

void PeakHoldDsp::prepare(double sampleRate) {
    sampleRate_ =
        std::isfinite(sampleRate) ? static_cast<float>(std::clamp(sampleRate, 1.0, 1.0e7)) : 48000.0f;
    ring_.assign(static_cast<std::size_t>(slotsFor(sampleRate_, maxTimeMs)), 1.0f);
    length_ = 0;
    position_ = 0;
}

void PeakHoldDsp::setTime(float ms) {
    if (ring_.empty())
        return;
    length_ = std::min(slotsFor(sampleRate_, ms), static_cast<int>(ring_.size()));
    reset();
}

void PeakHoldDsp::reset() {
    std::fill(ring_.begin(), ring_.begin() + length_, 1.0f);
    position_ = 0;
}

int PeakHoldDsp::window() const {
    // For example, 1.45 ms at 48 kHz makes 70 slots, whose window is 64 samples.
    int w = 1;
    while (w * 2 <= length_)
        w *= 2;
    return w;
}

void PeakHoldDsp::process(const float* in, float* out, int n) {
    const int len = length_;
    if (len < 2) {
        std::copy(in, in + n, out);
        return;
    }
    float* ring = ring_.data();
    int p = position_;
    for (int i = 0; i < n; ++i) {
        float a = in[i];
        int q = p;
        int c = 1;
        do {
            ring[q] = a;
            q -= c;
            // One wrap is enough, because c is below len whenever the loop body runs.
            if (q < 0)
                q += len;
            a = std::min(ring[q], a);
            c *= 2;
        } while (c < len);
        if (++p == len)
            p = 0;
        out[i] = a;
    }
    position_ = p;
}
