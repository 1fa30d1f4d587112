#include "modules/loudness/maximiser/UnityGainDsp.h"

#include "modules/loudness/LoudnessMeterDsp.h"

#include <algorithm>
#include <cmath>


namespace {
inline float finite(float x) {
    return std::isfinite(x) ? x : 0.0f;
}
inline UnityGainDsp::Quad quad(double c) {
    const float f = static_cast<float>(c);
    return UnityGainDsp::Quad{f, f, f, f};
}
constexpr double minGain = 0.01;              // -40 dB
constexpr double maxGain = 3.981071705534972; // +12 dB
static_assert(UnityGainDsp::minGainDb == -40.0 && UnityGainDsp::maxGainDb == 12.0);
static_assert(UnityGainDsp::windowChunks * UnityGainDsp::chunkMs == UnityGainDsp::integrationSeconds * 1000.0);
} // namespace

UnityGainDsp::UnityGainDsp() : shelf_(LoudnessMeterDsp().stage1()), highPass_(LoudnessMeterDsp().stage2()) {}

void UnityGainDsp::prepare(double sampleRate) {
    const double fs = sampleRate >= 1000.0 && std::isfinite(sampleRate) ? std::min(sampleRate, 1.0e6) : 48000.0;
    shelf_.redesign(fs);
    highPass_.redesign(fs);
    chunkLength_ = std::max(1, static_cast<int>(std::lround(chunkMs * 0.001 * fs)));
    switchLength_ = std::max(1, static_cast<int>(std::lround(switchMs * 0.001 * fs)));
    reset();
}

void UnityGainDsp::reset() {
    for (Quad* s : {&x1_, &x2_, &y1_, &y2_, &z1_, &z2_})
        *s = Quad{0.0f, 0.0f, 0.0f, 0.0f};
    inChunk_ = 0;
    chunkRef_ = chunkIn_ = 0.0;
    windowRef_.fill(0.0);
    windowIn_.fill(0.0);
    windowPos_ = 0;
    gain_ = target_ = 1.0;
    gainStep_ = 0.0;
    switchPosition_ = enabled_ ? switchLength_ : 0;
}

void UnityGainDsp::endChunk() {
    const double ref = chunkRef_ / chunkLength_;
    const double in = chunkIn_ / chunkLength_;
    chunkRef_ = chunkIn_ = 0.0;
    inChunk_ = 0;
    if (!std::isfinite(ref) || !std::isfinite(in)) {
        // Only a sample near the float limit could get here: start the measurement over.
        for (Quad* s : {&x1_, &x2_, &y1_, &y2_, &z1_, &z2_})
            *s = Quad{0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    if (ref > gateMeanSquare && in > gateMeanSquare) {
        windowRef_[static_cast<std::size_t>(windowPos_)] = ref;
        windowIn_[static_cast<std::size_t>(windowPos_)] = in;
        if (++windowPos_ == windowChunks)
            windowPos_ = 0;
        double sumRef = 0.0, sumIn = 0.0;
        for (int k = 0; k < windowChunks; ++k) {
            sumRef += windowRef_[static_cast<std::size_t>(k)];
            sumIn += windowIn_[static_cast<std::size_t>(k)];
        }
        target_ = std::clamp(std::sqrt(sumRef / sumIn), minGain, maxGain);
    }
    gainStep_ = (target_ - gain_) / chunkLength_;
}

void UnityGainDsp::analyse(const float* referenceL, const float* referenceR, const float* inL, const float* inR,
                           int n) {
    // The four signals as the lanes of one vector, through the K-weighting in direct form I: float
    // is plenty for a ratio of two levels measured alike, and unlike direct form II its states stay
    // at the signal's level, not amplified by the high-pass's poles near 1. The stages share the
    // shelf's output history, and each sum leaves the term of the newest output for last, so the
    // recursive path is one multiply and one subtraction long.
    const SecondOrderIIRFilter::Coefficients& c1 = shelf_.active();
    const SecondOrderIIRFilter::Coefficients& c2 = highPass_.active();
    const Quad b10 = quad(c1.b0), b11 = quad(c1.b1), b12 = quad(c1.b2), a11 = quad(c1.a1), a12 = quad(c1.a2);
    const Quad b20 = quad(c2.b0), b21 = quad(c2.b1), b22 = quad(c2.b2), a21 = quad(c2.a1), a22 = quad(c2.a2);
    Quad x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_, z1 = z1_, z2 = z2_;
    Quad sum = {0.0f, 0.0f, 0.0f, 0.0f};
    const Quad limit = {16.0f, 16.0f, 16.0f, 16.0f}, zero = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) {
        Quad x = {referenceL[i], referenceR[i], inL[i], inR[i]};
        // Limited to +-16 (infinities too), NaN as 0; all four lanes at once.
        x = x == x ? x : zero;
        x = x < limit ? x : limit;
        x = x > -limit ? x : -limit;
        const Quad y = ((b10 * x + b11 * x1 + b12 * x2) - a12 * y2) - a11 * y1;
        const Quad z = ((b20 * y + b21 * y1 + b22 * y2) - a22 * z2) - a21 * z1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
        sum += z * z;
    }
    x1_ = x1, x2_ = x2, y1_ = y1, y2_ = y2, z1_ = z1, z2_ = z2;
    chunkRef_ += static_cast<double>(sum[0]) + static_cast<double>(sum[1]);
    chunkIn_ += static_cast<double>(sum[2]) + static_cast<double>(sum[3]);
}

void UnityGainDsp::apply(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const int switchEnd = enabled_ ? switchLength_ : 0;
    if (switchPosition_ == 0 && switchEnd == 0) {
        for (int i = 0; i < n; ++i) {
            outL[i] = finite(inL[i]);
            outR[i] = finite(inR[i]);
        }
        // The gain still follows, ready for switching on.
        if (gain_ != target_)
            gain_ = inChunk_ + n == chunkLength_ ? target_ : gain_ + n * gainStep_;
        return;
    }
    if (switchPosition_ == switchLength_ && switchEnd == switchLength_ && gain_ == target_) {
        // finite(): a gain above 1 could carry a sample near the float limit over it.
        const float g = static_cast<float>(gain_);
        for (int i = 0; i < n; ++i) {
            outL[i] = finite(g * finite(inL[i]));
            outR[i] = finite(g * finite(inR[i]));
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float l = finite(inL[i]), r = finite(inR[i]);
        // The gain ramps to the chunk's target; the chunk's last sample lands on it exactly.
        if (gain_ != target_)
            gain_ = inChunk_ + i + 1 == chunkLength_ ? target_ : gain_ + gainStep_;
        if (switchPosition_ != switchEnd)
            switchPosition_ += enabled_ ? 1 : -1;
        const float g = static_cast<float>(gain_);
        if (switchPosition_ == 0) {
            outL[i] = l;
            outR[i] = r;
        } else if (switchPosition_ == switchLength_) {
            outL[i] = finite(g * l);
            outR[i] = finite(g * r);
        } else {
            const float t = static_cast<float>(switchPosition_) / static_cast<float>(switchLength_);
            outL[i] = finite((1.0f - t) * l + t * (g * l));
            outR[i] = finite((1.0f - t) * r + t * (g * r));
        }
    }
}

void UnityGainDsp::process(const float* referenceL, const float* referenceR, const float* inL, const float* inR,
                           float* outL, float* outR, int n) {
    // In stretches that end at the next chunk boundary: the analysis of a stretch reads the
    // processed input before the output (which may alias it) is written.
    for (int i = 0; i < n;) {
        const int count = std::min(n - i, chunkLength_ - inChunk_);
        analyse(referenceL + i, referenceR + i, inL + i, inR + i, count);
        apply(inL + i, inR + i, outL + i, outR + i, count);
        i += count;
        inChunk_ += count;
        if (inChunk_ == chunkLength_)
            endChunk();
    }
}
