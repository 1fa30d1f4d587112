/*
 * Measures how peaky and how bass-heavy a stereo signal is and derives a set of controls from
 * that. process cuts the input into fixed chunks; analyse gathers peak, energy and low-passed
 * energy, and endChunk folds a full chunk into a sliding window and smooths the resulting
 * measures. updateControls then blends the user's values with the derived ones according to a
 * glide position that moves with the samples processed. prepare must come first, since it sets the
 * chunk and glide lengths.
 */
#include "modules/loudness/maximiser/AiControlDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Keeps a NaN or infinity out of the recursive low-pass and the sums.
inline double finite(float x) {
    return std::isfinite(x) ? static_cast<double>(x) : 0.0;
}
inline float mixed(float user, float ai, double share) {
    return share <= 0.0 ? user : share >= 1.0 ? ai : static_cast<float>(user + share * (ai - user));
}
} // namespace

AiControlDsp::Controls AiControlDsp::map(float crestDb, float lowShare) {
    // d rises from 0 to 1 between 8 and 18 dB of crest, b between low shares of 0.2 and 0.7. A
    // crest of 13 dB with a share of 0.45 makes both 0.5: mix 60, hardness 45, contour 50 and
    // release 165 ms.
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
    // A rate that is NaN, infinite or below 1000 falls back to 48000.
    const double fs = sampleRate >= 1000.0 && std::isfinite(sampleRate) ? std::min(sampleRate, 1.0e6) : 48000.0;
    const double k = std::tan(std::numbers::pi * crossoverHz / fs);
    const double kk = k * k;
    // The sqrt2 term makes this a second-order Butterworth low-pass, and the scaling gives it
    // unity gain at 0 Hz.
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
    w1_ = w2_ = Stereo{0.0, 0.0};
    inChunk_ = 0;
    chunkPeak_ = chunkEnergy_ = chunkLow_ = 0.0;
    peaks_.fill(0.0);
    energies_.fill(0.0);
    lows_.fill(0.0);
    windowPos_ = windowCount_ = 0;
    crestDb_ = neutralCrestDb;
    lowShare_ = neutralLowShare;
    // The glide jumps straight to the end that matches enabled_, so a reset does not fade.
    glidePosition_ = enabled_ ? glideLength_ : 0;
    updateControls();
}

void AiControlDsp::setUserControls(float releaseMs, float mix, float hardness, float contour) {
    // A non-finite value leaves the previous setting in place. The new values reach effective_ at
    // the next updateControls.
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
    // Cleared before the early returns below, so a rejected chunk leaves nothing behind for the
    // next one.
    chunkPeak_ = chunkEnergy_ = chunkLow_ = 0.0;
    inChunk_ = 0;
    if (!std::isfinite(energy) || !std::isfinite(low)) {
        w1_ = w2_ = Stereo{0.0, 0.0};
        return;
    }
    // Energy adds up both channels, hence the division by twice the chunk length to get a mean
    // square.
    if (energy / (2.0 * chunkLength_) < gateRms * gateRms)
        return; // silence or a fade's tail: the measures hold
    peaks_[static_cast<std::size_t>(windowPos_)] = peak;
    energies_[static_cast<std::size_t>(windowPos_)] = energy;
    lows_[static_cast<std::size_t>(windowPos_)] = low;
    if (++windowPos_ == windowChunks)
        windowPos_ = 0;
    windowCount_ = std::min(windowCount_ + 1, windowChunks);
    // Slots not yet filled hold zeros and add nothing, so the sums can cover the whole window
    // while the mean divides by windowCount_ only.
    double windowPeak = 0.0, windowEnergy = 0.0, windowLow = 0.0;
    for (int k = 0; k < windowChunks; ++k) {
        windowPeak = std::max(windowPeak, peaks_[static_cast<std::size_t>(k)]);
        windowEnergy += energies_[static_cast<std::size_t>(k)];
        windowLow += lows_[static_cast<std::size_t>(k)];
    }
    const double rms = std::sqrt(windowEnergy / (2.0 * chunkLength_ * windowCount_));
    // A window peak of 1.0 over an RMS of 0.25 gives about 12 dB.
    const double crest = 20.0 * std::log10(std::max(windowPeak / rms, 1.0));
    // The low-pass still rings from earlier samples, so its energy can exceed that of the input;
    // the clamp keeps the share within 1.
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
    // The release mode cannot be blended, so it switches at once while the numbers glide.
    effective_.autoRelease = enabled_;
}

void AiControlDsp::analyse(const float* inL, const float* inR, int n) {
    // Both channels as the lanes of one value, the low-pass in direct form II (double), whose
    // recursive path is one multiply and one subtraction long.
    const Biquad& c = lowPass_;
    Stereo w1 = w1_, w2 = w2_;
    // Both lanes start from the chunk's peak so far, as a chunk may be spread over several calls.
    Stereo peak = {chunkPeak_, chunkPeak_};
    Stereo energy = {0.0, 0.0}, low = {0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        const Stereo x = {finite(inL[i]), finite(inR[i])};
        const Stereo w = (x - c.a2 * w2) - c.a1 * w1;
        const Stereo y = c.b0 * w + c.b1 * w1 + c.b2 * w2;
        w2 = w1;
        w1 = w;
        const Stereo magnitude = x < 0.0 ? -x : x;
        peak = magnitude > peak ? magnitude : peak;
        energy += x * x;
        low += y * y;
    }
    w1_ = w1;
    w2_ = w2;
    chunkPeak_ = std::max(peak[0], peak[1]);
    chunkEnergy_ += energy[0] + energy[1];
    chunkLow_ += low[0] + low[1];
}

void AiControlDsp::process(const float* inL, const float* inR, int n) {
    for (int i = 0; i < n;) {
        // No piece crosses a chunk's end. With 480-sample chunks and 100 samples already gathered,
        // 1000 samples split into 380, 480 and 140.
        const int count = std::min(n - i, chunkLength_ - inChunk_);
        analyse(inL + i, inR + i, count);
        i += count;
        inChunk_ += count;
        if (inChunk_ == chunkLength_)
            endChunk();
    }
    if (n > 0)
        glidePosition_ = enabled_ ? std::min(glideLength_, glidePosition_ + n) : std::max(0, glidePosition_ - n);
    updateControls();
}
