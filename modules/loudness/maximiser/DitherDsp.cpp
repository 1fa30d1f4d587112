#include "modules/loudness/maximiser/DitherDsp.h"

#include <algorithm>
#include <cmath>

namespace {
// splitmix64: a full-period 64-bit generator whose every output is well mixed; one output gives
// both uniform variates of a sample.
inline std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr double unit24 = 1.0 / 16777216.0; // 2^-24
constexpr double largest16 = 32767.0;
} // namespace

void DitherDsp::prepare(std::uint64_t seed) {
    seed_ = seed;
    reset();
}

void DitherDsp::reset() {
    // The right channel's stream starts far from the left's in the same sequence.
    stateL_ = seed_;
    stateR_ = seed_ ^ 0xD1B54A32D192ED03ull;
    nextRandom(stateR_);
}

void DitherDsp::setCeilingDb(float db) {
    if (!std::isfinite(db))
        return;
    const double ceiling = std::pow(10.0, std::clamp(static_cast<double>(db), -120.0, 0.0) / 20.0);
    const double steps = std::floor(ceiling * scale);
    limit_ = static_cast<float>(std::min(steps, largest16) / scale);
    lowLimit_ = static_cast<float>(-std::min(steps, 32768.0) / scale);
}

bool DitherDsp::isExact16(float x) {
    const double v = static_cast<double>(x) * scale;
    return v >= -32768.0 && v <= largest16 && v == std::floor(v);
}

void DitherDsp::processChannel(const float* in, float* out, int n, std::uint64_t& state) const {
    const double kMax = static_cast<double>(limit_) * scale;
    const double kMin = static_cast<double>(lowLimit_) * scale;
    for (int i = 0; i < n; ++i) {
        const float x = std::isfinite(in[i]) ? in[i] : 0.0f;
        if (isExact16(x)) {
            // Within the ceiling (always so after the limiter) the sample passes bit for bit.
            out[i] = ceilingActive_ ? std::clamp(x, lowLimit_, limit_) : x;
            continue;
        }
        const std::uint64_t r = nextRandom(state);
        const double u1 = static_cast<double>(r >> 40) * unit24;
        const double u2 = static_cast<double>((r >> 16) & 0xFFFFFFull) * unit24;
        double k = std::floor(static_cast<double>(x) * scale + (u1 - u2) + 0.5);
        if (ceilingActive_)
            k = std::clamp(k, kMin, kMax);
        out[i] = static_cast<float>(k / scale);
    }
}

void DitherDsp::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (n <= 0)
        return;
    if (!enabled_) {
        for (int i = 0; i < n; ++i) {
            outL[i] = std::isfinite(inL[i]) ? inL[i] : 0.0f;
            outR[i] = std::isfinite(inR[i]) ? inR[i] : 0.0f;
        }
        return;
    }
    processChannel(inL, outL, n, stateL_);
    processChannel(inR, outR, n, stateR_);
}
