// Small per-sample helpers shared by the maximiser's stages: the soft clipper's curve, a fast
// power of a gain, parameter smoothing that lands exactly on its target, and sanitising of
// non-finite samples. Audio thread; allocate nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace maximiser {

// The soft clipper, normalised to a threshold of 1: the identity up to the knee start k0, then a
// quadratic knee that meets 1 with zero slope at 2 - k0, and 1 above it. k0 = 1 is a hard clip
// (no change at all below the threshold); k0 = 0.5 begins 6 dB below it. Odd-symmetric.
inline float softClip(float u, float k0) {
    const float a = std::fabs(u);
    if (a <= k0)
        return u;
    float s;
    if (k0 >= 1.0f || a >= 2.0f - k0) {
        s = 1.0f;
    } else {
        const float e = a - k0;
        s = a - e * e / (4.0f * (1.0f - k0));
    }
    return std::copysign(s, u);
}

// The knee start for a hardness in 0..1: 0.5 (soft) to 1 (hard).
inline float kneeStart(float hardness) {
    // As fmin(fmax(hardness, 0), 1), NaN giving 0; the sign of a zero makes no difference here.
    const float h = hardness > 0.0f ? (hardness < 1.0f ? hardness : 1.0f) : 0.0f;
    return 0.5f + 0.5f * h;
}

// log2 and exp2 to about 1e-5 relative, for gains (x > 0) and exponents of gains.
inline float fastLog2(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127;
    bits = (bits & 0x007fffffu) | 0x3f800000u; // mantissa in [1, 2)
    float m;
    std::memcpy(&m, &bits, 4);
    // log2(m) on [1, 2) through t = (m - 1) / (m + 1): log2(m) = 2/ln2 (t + t^3/3 + t^5/5 + t^7/7).
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = t * (2.8853900818f + t2 * (0.9617966939f + t2 * (0.5770780164f + t2 * 0.4121985831f)));
    return static_cast<float>(exponent) + series;
}

inline float fastExp2(float x) {
    if (x < -126.0f)
        return 0.0f;
    if (x > 127.0f)
        x = 127.0f;
    const float fl = std::floor(x);
    const float f = x - fl; // [0, 1)
    // 2^f on [0, 1), degree-5 polynomial.
    const float p = 1.0f + f * (0.6931472f + f * (0.2402265f + f * (0.0555041f + f * (0.0096181f + f * 0.0013333f))));
    const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<int>(fl) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return p * scale;
}

// g^m for a gain 0 < g <= 1 and 0 <= m <= 1; exactly 1 for g = 1 or m = 0 and exactly g for m = 1.
inline float gainPower(float g, float m) {
    if (g >= 1.0f || m <= 0.0f)
        return 1.0f;
    if (m >= 1.0f)
        return g;
    if (!(g > 0.0f))
        return 0.0f;
    const float p = fastExp2(m * fastLog2(g));
    return p < 1.0f ? p : 1.0f; // fmin(p, 1) inline, NaN giving 1
}

// A non-finite sample becomes 0, so that no filter state or gain computer takes it in.
inline float finiteOrZero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// One-pole smoothing of a control value that lands exactly on its target once close, so that
// settled parameters are bit-exact.
struct SmoothedValue {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0f; // per-sample factor towards the target
    bool started = false;

    // Per-sample factor for a time constant in seconds.
    void setTime(double seconds, double sampleRate) {
        coefficient = seconds > 0.0 && sampleRate > 0.0
                          ? static_cast<float>(std::exp(-1.0 / (seconds * sampleRate)))
                          : 0.0f;
    }
    // The first value jumps; later ones are glided to. Non-finite values are ignored.
    void setTarget(float value) {
        if (!std::isfinite(value))
            return;
        target = value;
        if (!started) {
            current = value;
            started = true;
        }
    }
    // A value to use until the first setTarget, which then still jumps.
    void setDefault(float value) {
        current = target = value;
        started = false;
    }
    bool settled() const { return current == target; }
    float next() {
        if (current != target) {
            // Near the target a step can round back to where it was: land then, too.
            const float stepped = target + (current - target) * coefficient;
            current = stepped == current || std::fabs(stepped - target) <= 1e-6f * std::fmax(1.0f, std::fabs(target))
                          ? target
                          : stepped;
        }
        return current;
    }
};

} // namespace maximiser
