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
// Samples below 2^23 steps (256 x full scale) take the integer path, shifted up by fastOffset.
// Every float from 256 up already lies on the grid: its unit in the last place is 2^-15 or more.
constexpr float fastRange = 8388608.0f;
constexpr double fastOffset = 16777216.0;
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
    const bool clamp = ceilingActive_;
    const float hi = limit_, lo = lowLimit_;
    const std::int32_t kMax = static_cast<std::int32_t>(static_cast<double>(limit_) * scale);
    const std::int32_t kMin = static_cast<std::int32_t>(static_cast<double>(lowLimit_) * scale);
    std::uint64_t s = state;
    for (int i = 0; i < n; ++i) {
        const float x = std::isfinite(in[i]) ? in[i] : 0.0f;
        const float v = x * 32768.0f; // exact: a power of two (or infinite for |x| near the float limit)
        if (std::fabs(v) < fastRange) {
            // Integer conversions instead of floor(), which is a library call on baseline x86-64.
            const std::int32_t whole = static_cast<std::int32_t>(v);
            if (static_cast<float>(whole) == v && whole >= -32768 && whole <= 32767) {
                // Within the ceiling (always so after the limiter) the sample passes bit for bit.
                out[i] = clamp ? std::clamp(x, lo, hi) : x;
                continue;
            }
            const std::uint64_t r = nextRandom(s);
            const std::int32_t d = static_cast<std::int32_t>(r >> 40) - static_cast<std::int32_t>((r >> 16) & 0xFFFFFFu);
            // Shifted to positive so that truncation is floor().
            const double w = static_cast<double>(v) + static_cast<double>(d) * unit24 + (0.5 + fastOffset);
            std::int32_t k = static_cast<std::int32_t>(w) - static_cast<std::int32_t>(fastOffset);
            if (clamp)
                k = std::clamp(k, kMin, kMax);
            out[i] = static_cast<float>(k) * (1.0f / 32768.0f);
        } else {
            // 256 x full scale or more (the ceiling off): already on the grid; only the clamp applies.
            out[i] = clamp ? std::clamp(x, lo, hi) : x;
        }
    }
    state = s;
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
