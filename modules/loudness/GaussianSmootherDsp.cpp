#include "modules/loudness/GaussianSmootherDsp.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {
constexpr float fixedOne = 16777216.0f; // 2^24

// The delays and ring size for a smoothing time.
struct Shape {
    int c, d, ringSize;
};
Shape shapeFor(double sampleRate, float ms) {
    const double t = sampleRate * ms * 0.001;
    Shape s;
    s.c = std::max(1, static_cast<int>(0.4 * t + 0.5));
    s.d = std::max(1, static_cast<int>(0.6 * t + 0.5));
    s.ringSize = 2;
    while (s.ringSize < s.c + s.d + 1)
        s.ringSize *= 2;
    return s;
}
float clampTime(float ms) {
    return std::isnan(ms) ? 0.0f : std::clamp(ms, 0.0f, GaussianSmootherDsp::maxSmoothingMs);
}
} // namespace

std::int32_t GaussianSmootherDsp::toFixed(float x) {
    const float clamped = std::isnan(x) ? 0.0f : std::clamp(x, -inputLimit, inputLimit);
    // Round to nearest in the current rounding mode; the library's lrint is an out-of-line
    // call on the baseline instruction set, the conversion instruction is not.
#if defined(__SSE__)
    return _mm_cvtss_si32(_mm_set_ss(clamped * fixedOne));
#else
    return static_cast<std::int32_t>(std::lrint(clamped * fixedOne));
#endif
}

void GaussianSmootherDsp::prepare(double sampleRate) {
    sampleRate_ = std::isfinite(sampleRate) ? std::clamp(sampleRate, 1.0, 1.0e7) : 48000.0;
    ring_.assign(static_cast<std::size_t>(shapeFor(sampleRate_, maxSmoothingMs).ringSize), 0);
    mask_ = 0;
    position_ = 0;
    y1_ = y2_ = 0;
    scale_ = 0.0f;
    configured_ = false;
}

void GaussianSmootherDsp::setSmoothingTime(float ms) {
    if (ring_.empty())
        return;
    // The steady state of the current output: a ring full of it and both sums at c x d times it.
    const std::int32_t current = configured_ ? toFixed(static_cast<float>(y1_) * scale_) : 0;
    const Shape s = shapeFor(sampleRate_, clampTime(ms));
    c_ = s.c;
    d_ = s.d;
    mask_ = s.ringSize - 1;
    scale_ = 1.0f / (static_cast<float>(c_) * fixedOne * static_cast<float>(d_));
    std::fill(ring_.begin(), ring_.begin() + s.ringSize, current);
    position_ = 0;
    // The largest |2 y1| the recursion forms, with room for the four-term difference.
    const double largestSum = 2.0 * c_ * d_ * static_cast<double>(toFixed(inputLimit));
    wideSums_ = largestSum >= 0x1p62;
    y1_ = y2_ = static_cast<WideSum>(c_) * d_ * current;
    configured_ = true;
}

void GaussianSmootherDsp::reset() {
    std::fill(ring_.begin(), ring_.begin() + (ring_.empty() ? 0 : mask_ + 1), 0);
    position_ = 0;
    y1_ = y2_ = 0;
}

void GaussianSmootherDsp::process(const float* in, float* out, int n) {
    if (!configured_) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    if (wideSums_)
        run<WideSum>(in, out, n);
    else
        run<std::int64_t>(in, out, n);
}

template <class Sum> void GaussianSmootherDsp::run(const float* in, float* out, int n) {
    std::int32_t* ring = ring_.data();
    const int mask = mask_, c = c_, d = d_, cd = c_ + d_;
    int p = position_;
    // The sums of a shape that fits 64 bits stay below 2^62 there, so narrowing is exact.
    Sum y1 = static_cast<Sum>(y1_), y2 = static_cast<Sum>(y2_);
    for (int i = 0; i < n; ++i) {
        ring[p] = toFixed(in[i]);
        const std::int64_t diff = static_cast<std::int64_t>(ring[p]) - ring[(p - c) & mask] -
                                  ring[(p - d) & mask] + ring[(p - cd) & mask];
        const Sum y = 2 * y1 - y2 + diff;
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float>(y) * scale_;
        p = (p + 1) & mask;
    }
    position_ = p;
    y1_ = y1;
    y2_ = y2;
}
