#include "modules/loudness/maximiser/AiControlDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
inline double lowPassTick(double b0, double b1, double b2, double a1, double a2, double x, double& s1, double& s2) {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
}
inline double finite(float x) {
    return std::isfinite(x) ? static_cast<double>(x) : 0.0;
}
inline float mixed(float user, float ai, double share) {
    return share <= 0.0 ? user : share >= 1.0 ? ai : static_cast<float>(user + share * (ai - user));
}
} // namespace

AiControlDsp::Controls AiControlDsp::map(float crestDb, float lowShare) {
    const float d = std::clamp((crestDb - 8.0f) / 10.0f, 0.0f, 1.0f);
    const float b = std::clamp((lowShare - 0.2f) / 0.5f, 0.0f, 1.0f);
    Controls c;
    c.mix = 70.0f - 40.0f * d + 20.0f * b;
    c.hardness = 30.0f + 50.0f * d - 20.0f * b;
    c.contour = 20.0f + 60.0f * b;
    c.releaseMs = 30.0f + 170.0f * (1.0f - d) + 100.0f * b;
    c.autoRelease = true;
    return c;
}

void AiControlDsp::prepare(double sampleRate) {
    const double fs = sampleRate >= 1000.0 && std::isfinite(sampleRate) ? std::min(sampleRate, 1.0e6) : 48000.0;
    const double k = std::tan(std::numbers::pi * crossoverHz / fs);
    const double kk = k * k;
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + kk);
    lowPass_.b0 = kk * norm;
    lowPass_.b1 = 2.0 * lowPass_.b0;
    lowPass_.b2 = lowPass_.b0;
    lowPass_.a1 = 2.0 * (kk - 1.0) * norm;
    lowPass_.a2 = (1.0 - std::numbers::sqrt2 * k + kk) * norm;
    chunkLength_ = std::max(1, static_cast<int>(std::lround(chunkMs * 0.001 * fs)));
    smoothing_ = std::exp(-chunkMs * 0.001 / smoothingSeconds);
    glideLength_ = std::max(1, static_cast<int>(std::lround(glideMs * 0.001 * fs)));
    reset();
}

void AiControlDsp::reset() {
    s1L_ = s2L_ = s1R_ = s2R_ = 0.0;
    inChunk_ = 0;
    chunkPeak_ = chunkEnergy_ = chunkLow_ = 0.0;
    peaks_.fill(0.0);
    energies_.fill(0.0);
    lows_.fill(0.0);
    windowPos_ = windowCount_ = 0;
    crestDb_ = neutralCrestDb;
    lowShare_ = neutralLowShare;
    glidePosition_ = enabled_ ? glideLength_ : 0;
    updateControls();
}

void AiControlDsp::setUserControls(float releaseMs, float mix, float hardness, float contour) {
    if (std::isfinite(releaseMs))
        user_.releaseMs = releaseMs;
    if (std::isfinite(mix))
        user_.mix = std::clamp(mix, 0.0f, 100.0f);
    if (std::isfinite(hardness))
        user_.hardness = std::clamp(hardness, 0.0f, 100.0f);
    if (std::isfinite(contour))
        user_.contour = std::clamp(contour, 0.0f, 100.0f);
}

void AiControlDsp::endChunk() {
    const double peak = chunkPeak_, energy = chunkEnergy_, low = chunkLow_;
    chunkPeak_ = chunkEnergy_ = chunkLow_ = 0.0;
    inChunk_ = 0;
    if (!std::isfinite(energy) || !std::isfinite(low)) {
        s1L_ = s2L_ = s1R_ = s2R_ = 0.0;
        return;
    }
    if (energy / (2.0 * chunkLength_) < gateRms * gateRms)
        return; // silence or a fade's tail: the measures hold
    peaks_[static_cast<std::size_t>(windowPos_)] = peak;
    energies_[static_cast<std::size_t>(windowPos_)] = energy;
    lows_[static_cast<std::size_t>(windowPos_)] = low;
    if (++windowPos_ == windowChunks)
        windowPos_ = 0;
    windowCount_ = std::min(windowCount_ + 1, windowChunks);
    double windowPeak = 0.0, windowEnergy = 0.0, windowLow = 0.0;
    for (int k = 0; k < windowChunks; ++k) {
        windowPeak = std::max(windowPeak, peaks_[static_cast<std::size_t>(k)]);
        windowEnergy += energies_[static_cast<std::size_t>(k)];
        windowLow += lows_[static_cast<std::size_t>(k)];
    }
    const double rms = std::sqrt(windowEnergy / (2.0 * chunkLength_ * windowCount_));
    const double crest = 20.0 * std::log10(std::max(windowPeak / rms, 1.0));
    const double share = std::clamp(windowLow / windowEnergy, 0.0, 1.0);
    crestDb_ = static_cast<float>(smoothing_ * crestDb_ + (1.0 - smoothing_) * std::min(crest, 60.0));
    lowShare_ = static_cast<float>(smoothing_ * lowShare_ + (1.0 - smoothing_) * share);
}

void AiControlDsp::updateControls() {
    const Controls ai = aiControls();
    const double share = static_cast<double>(glidePosition_) / glideLength_;
    effective_.mix = mixed(user_.mix, ai.mix, share);
    effective_.hardness = mixed(user_.hardness, ai.hardness, share);
    effective_.contour = mixed(user_.contour, ai.contour, share);
    effective_.releaseMs = mixed(user_.releaseMs, ai.releaseMs, share);
    effective_.autoRelease = enabled_;
}

void AiControlDsp::process(const float* inL, const float* inR, int n) {
    const Biquad& c = lowPass_;
    for (int i = 0; i < n; ++i) {
        const double l = finite(inL[i]), r = finite(inR[i]);
        const double lowL = lowPassTick(c.b0, c.b1, c.b2, c.a1, c.a2, l, s1L_, s2L_);
        const double lowR = lowPassTick(c.b0, c.b1, c.b2, c.a1, c.a2, r, s1R_, s2R_);
        chunkPeak_ = std::max(chunkPeak_, std::max(std::fabs(l), std::fabs(r)));
        chunkEnergy_ += l * l + r * r;
        chunkLow_ += lowL * lowL + lowR * lowR;
        if (++inChunk_ == chunkLength_)
            endChunk();
    }
    if (n > 0)
        glidePosition_ = enabled_ ? std::min(glideLength_, glidePosition_ + n) : std::max(0, glidePosition_ - n);
    updateControls();
}
