/*
 * Crossfades by walking an integer position, one step per sample, towards the end that the bypass
 * flag selects: 0 for processed, the ramp length for dry. A flag flipped mid-ramp only turns the
 * walk round.
 */
#include "modules/loudness/maximiser/BypassDsp.h"

#include <algorithm>
#include <cmath>

namespace {
inline float finite(float x) {
    return std::isfinite(x) ? x : 0.0f;
}
} // namespace

void BypassDsp::prepare(double sampleRate) {
    const double fs = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
    // At 48 kHz this gives 480 samples; the minimum of 1 keeps the divisor in process above zero.
    rampLength_ = std::max(1, static_cast<int>(std::lround(rampMs * 0.001 * fs)));
    reset();
}

void BypassDsp::reset() {
    position_ = bypassed_ ? rampLength_ : 0;
}

void BypassDsp::process(const float* processedL, const float* processedR, const float* dryL, const float* dryR,
                        float* outL, float* outR, int n) {
    int i = 0;
    while (i < n) {
        const int end = bypassed_ ? rampLength_ : 0;
        if (position_ == end) {
            // Settled: the chosen signal itself.
            const float* l = bypassed_ ? dryL : processedL;
            const float* r = bypassed_ ? dryR : processedR;
            for (; i < n; ++i) {
                outL[i] = finite(l[i]);
                outR[i] = finite(r[i]);
            }
            return;
        }
        const int step = bypassed_ ? 1 : -1;
        const float length = static_cast<float>(rampLength_);
        for (; i < n && position_ != end; ++i) {
            position_ += step;
            // All four inputs are read before either output is written, so the outputs may share
            // their buffers.
            const float pl = finite(processedL[i]), pr = finite(processedR[i]);
            const float dl = finite(dryL[i]), dr = finite(dryR[i]);
            // The last step copies, since blending with t = 1 could turn a -0 into +0.
            if (position_ == end) {
                outL[i] = bypassed_ ? dl : pl;
                outR[i] = bypassed_ ? dr : pr;
            } else {
                const float t = static_cast<float>(position_) / length;
                outL[i] = (1.0f - t) * pl + t * dl;
                outR[i] = (1.0f - t) * pr + t * dr;
            }
        }
    }
}
