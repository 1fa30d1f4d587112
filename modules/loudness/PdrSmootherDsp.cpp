/*
 * Smooths a stream of gains so that drops pass at once while recoveries are slowed by a one-pole
 * release factor. prepare stores the sample rate and fills a curve and a table of such factors;
 * the two mode setters then turn times into factors at that rate, so a mode has to be chosen again
 * after each prepare. In automatic mode run multiplies a curve value by a table value after each
 * sample, which gives the release factor for the next one.
 */
#include "modules/loudness/PdrSmootherDsp.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double ln1000 = 6.907755278982137;
} // namespace

double PdrSmootherDsp::timeConstant(double ms, double sampleRate) {
    const double exponent = -ln1000 / (ms * 0.001 * sampleRate);
    return std::isfinite(exponent) ? std::exp(exponent) : 0.0;
}

void PdrSmootherDsp::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    const double xs[4] = {0.0, 0.3, 0.5, 0.75};
    const double ms[4] = {1.6, 170.0, 900.0, 40000.0};
    for (int i = 0; i < 4; ++i)
        curve_[static_cast<std::size_t>(i)] = {xs[i], timeConstant(ms[i], sampleRate), 0.0};
    // Each slope leads to the next breakpoint, so curveAt interpolates between factors, not
    // between times. The last point keeps slope 0, as curveAt holds its y from 0.75 upwards.
    for (int i = 0; i < 3; ++i) {
        Breakpoint& b = curve_[static_cast<std::size_t>(i)];
        const Breakpoint& next = curve_[static_cast<std::size_t>(i + 1)];
        b.slope = (next.y - b.y) / (next.x - b.x);
    }
    for (int j = 0; j < tableSize; ++j) {
        // Deeper reductions get longer times: j = 0 gives about 3012 ms, j = 256 about 188 ms, and
        // from j = 479 on the lower limit applies.
        const double steps = 512.0 - j;
        const double ms = std::max(steps * steps * steps * steps * 4.382891347631812e-8 + 0.1, 0.156638254);
        const double exponent = -6907.755278982137 / (ms * sampleRate);
        table_[static_cast<std::size_t>(j)] = std::isfinite(exponent) ? std::exp(exponent) : 0.0;
    }
}

void PdrSmootherDsp::reset() {
    smoothed_ = gain_ = 1.0;
}

void PdrSmootherDsp::setAutoRelease() {
    fall_ = timeConstant(750.0, sampleRate_);
    rise_ = timeConstant(1500.0, sampleRate_);
    autoRelease_ = true;
}

float PdrSmootherDsp::clampReleaseTime(float releaseMs) {
    return std::isnan(releaseMs) ? defaultReleaseMs : std::clamp(releaseMs, 0.0f, maxReleaseMs);
}

void PdrSmootherDsp::setFixedRelease(float releaseMs) {
    fall_ = rise_ = 0.0;
    // Three times the release time to reach 1/1000 means that the distance to the target shrinks
    // to a tenth in releaseMs itself.
    release_ = timeConstant(3.0 * static_cast<double>(clampReleaseTime(releaseMs)), sampleRate_);
    autoRelease_ = false;
}

int PdrSmootherDsp::releaseIndex(double g) {
    const double scaled = g * 512.0;
    // Written so that NaN fails the test too.
    if (!(scaled >= 0.0 && scaled < 511.0))
        return tableSize - 1;
    return static_cast<int>(scaled + 0.5);
}

double PdrSmootherDsp::curveAt(double v) const {
    for (int i = 0; i < 3; ++i) {
        const Breakpoint& b = curve_[static_cast<std::size_t>(i)];
        if (curve_[static_cast<std::size_t>(i + 1)].x > v)
            return (v - b.x) * b.slope + b.y;
    }
    return curve_[3].y;
}

template <bool Auto> void PdrSmootherDsp::run(const float* in, float* out, int n) {
    double s = smoothed_, g = gain_, r = release_;
    for (int i = 0; i < n; ++i) {
        // s and g carry over from sample to sample, so a single NaN let in here would stay in
        // them.
        const float x = std::isfinite(in[i]) ? in[i] : 1.0f;
        if constexpr (Auto) {
            const double d = s - x;
            const double k = s > x ? fall_ : rise_;
            s = k * d + x;
        } else {
            s = x; // both pre-smoothing factors are 0: s follows the input exactly
        }
        double m = std::min(static_cast<float>(s), x);
        // Only a target at or above the current gain is smoothed; a lower one becomes the gain
        // directly.
        if (m >= g)
            m = m + (g - m) * r;
        g = m;
        if constexpr (Auto) {
            // v tells short peaks from lasting reduction. A brief dip with s still near 1 and g =
            // 0.5 gives -0.5, limited to 0, the 1.6 ms point; once s has also settled at 0.5, v is
            // 0.5, the 900 ms point.
            const double v = std::max(0.0, 1.0 - 2.0 * s + g);
            r = curveAt(v) * table_[static_cast<std::size_t>(releaseIndex(g))];
        }
        out[i] = static_cast<float>(g);
    }
    smoothed_ = s;
    gain_ = g;
    release_ = r;
}

void PdrSmootherDsp::processAuto(const float* in, float* out, int n) {
    run<true>(in, out, n);
}
void PdrSmootherDsp::processFixed(const float* in, float* out, int n) {
    run<false>(in, out, n);
}
