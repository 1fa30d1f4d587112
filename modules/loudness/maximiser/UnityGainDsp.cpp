#include "modules/loudness/maximiser/UnityGainDsp.h"

#include "modules/loudness/LoudnessMeterDsp.h"

#include <algorithm>
#include <cmath>

using loudness_detail::Stereo;

namespace {
inline float finite(float x) {
    return std::isfinite(x) ? x : 0.0f;
}
// What the analysis takes of a sample: 0 for a non-finite one, and no more than +24 dBFS, so that
// one absurd sample cannot hold the long means for minutes.
inline double analysed(float x) {
    return std::isfinite(x) ? std::clamp(static_cast<double>(x), -16.0, 16.0) : 0.0;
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
    for (Stereo* s : {&refS1_, &refS2_, &refH1_, &refH2_, &inS1_, &inS2_, &inH1_, &inH2_})
        *s = Stereo{0.0, 0.0};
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
        for (Stereo* s : {&refS1_, &refS2_, &refH1_, &refH2_, &inS1_, &inS2_, &inH1_, &inH2_})
            *s = Stereo{0.0, 0.0};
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

void UnityGainDsp::process(const float* referenceL, const float* referenceR, const float* inL, const float* inR,
                           float* outL, float* outR, int n) {
    const SecondOrderIIRFilter::Coefficients& c1 = shelf_.active();
    const SecondOrderIIRFilter::Coefficients& c2 = highPass_.active();
    const int switchEnd = enabled_ ? switchLength_ : 0;
    for (int i = 0; i < n; ++i) {
        const float l = finite(inL[i]), r = finite(inR[i]);
        const Stereo ref = SecondOrderIIRFilter::tick(
            c2, SecondOrderIIRFilter::tick(c1, Stereo{analysed(referenceL[i]), analysed(referenceR[i])}, refS1_, refS2_),
            refH1_, refH2_);
        const Stereo in = SecondOrderIIRFilter::tick(c2, SecondOrderIIRFilter::tick(c1, Stereo{analysed(l), analysed(r)}, inS1_, inS2_),
                                                     inH1_, inH2_);
        chunkRef_ += ref[0] * ref[0] + ref[1] * ref[1];
        chunkIn_ += in[0] * in[0] + in[1] * in[1];

        // The gain ramps to the chunk's target; the last step lands on it exactly.
        if (gain_ != target_)
            gain_ = inChunk_ + 1 == chunkLength_ ? target_ : gain_ + gainStep_;
        if (switchPosition_ != switchEnd)
            switchPosition_ += enabled_ ? 1 : -1;
        if (switchPosition_ == 0) {
            outL[i] = l;
            outR[i] = r;
        } else {
            const float g = static_cast<float>(gain_);
            // finite(): a gain above 1 could carry a sample near the float limit over it.
            if (switchPosition_ == switchLength_) {
                outL[i] = finite(g * l);
                outR[i] = finite(g * r);
            } else {
                const float t = static_cast<float>(switchPosition_) / static_cast<float>(switchLength_);
                outL[i] = finite((1.0f - t) * l + t * (g * l));
                outR[i] = finite((1.0f - t) * r + t * (g * r));
            }
        }
        if (++inChunk_ == chunkLength_)
            endChunk();
    }
}
