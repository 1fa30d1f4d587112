// An independent reference true-peak meter for tests: 16x interpolation with a long windowed
// sinc (512 taps per phase, Blackman-Harris window), far finer than any product meter.
// Double precision; slow, for tests only.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace testsupport {

// floor: intervals whose neighbourhood (8 samples each side) holds no sample above it are not
// interpolated (the peak between samples of a band-limited signal stays near its neighbours).
// Only the samples in [from, x.size() - margin) (and their intervals) count, with the whole
// signal as context, so that a signal's abrupt start or end, which no band-limited signal has,
// does not count as an overshoot.
inline double truePeak16x(const std::vector<float>& x, double floor = 0.0, std::size_t from = 0,
                          std::size_t margin = 0) {
    constexpr int factor = 16;
    constexpr int half = 256; // input samples on each side
    static const std::vector<double> kernel = [] {
        std::vector<double> k(static_cast<std::size_t>(2 * half * factor + 1));
        const double centre = half * factor;
        for (std::size_t j = 0; j < k.size(); ++j) {
            const double t = (static_cast<double>(j) - centre) / factor;
            const double sinc = t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
            const double r = static_cast<double>(j) / (k.size() - 1);
            const double w = 0.35875 - 0.48829 * std::cos(2 * M_PI * r) + 0.14128 * std::cos(4 * M_PI * r) -
                             0.01168 * std::cos(6 * M_PI * r);
            k[j] = sinc * w;
        }
        return k;
    }();
    double peak = 0.0;
    const int n = static_cast<int>(x.size());
    const int end = n - static_cast<int>(std::min(margin, x.size()));
    for (int i = static_cast<int>(from); i < end; ++i) {
        peak = std::fmax(peak, std::fabs(x[static_cast<std::size_t>(i)]));
        if (floor > 0.0) {
            double local = 0.0;
            for (int m = std::max(0, i - 8); m <= std::min(n - 1, i + 8); ++m)
                local = std::fmax(local, std::fabs(x[static_cast<std::size_t>(m)]));
            if (local < floor)
                continue;
        }
        for (int p = 1; p < factor; ++p) {
            // y(i + p/16) = sum_m x[m] sinc(i + p/16 - m)
            double acc = 0.0;
            for (int m = i - half + 1; m <= i + half; ++m) {
                if (m < 0 || m >= n)
                    continue;
                const int j = (i - m) * factor + p + half * factor;
                if (j < 0 || j >= static_cast<int>(kernel.size()))
                    continue;
                acc += x[static_cast<std::size_t>(m)] * kernel[static_cast<std::size_t>(j)];
            }
            peak = std::fmax(peak, std::fabs(acc));
        }
    }
    return peak;
}

inline double toDb(double linear) {
    return 20.0 * std::log10(linear);
}

} // namespace testsupport
