/*
 * Computes filter tables and latencies from a factor and a filter setting, without keeping state.
 * The tap count fixes the table length, and both feed outputLatency, whose result reportedLatency
 * turns into outer samples. Callers size the FIR table with firTableLength before a designer fills
 * it.
 */
#include "engine/oversampler/OversamplerDesign.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace oversampling {

namespace {
constexpr double pi = std::numbers::pi;

// Subnormal coefficients would slow the filter loops on many CPUs and add nothing audible.
float flushSubnormal(double value) {
    const float f = static_cast<float>(value);
    return std::abs(f) < std::numeric_limits<float>::min() ? 0.0f : f;
}

void normaliseRow(const double* values, float* out, int count) {
    double sum = 0.0;
    for (int j = 0; j < count; ++j)
        sum += values[j];
    for (int j = 0; j < count; ++j)
        out[j] = flushSubnormal(sum != 0.0 ? values[j] / sum : 0.0);
}

// Row 0 puts tap 7 at x = 0. Row 1 of factor 2 puts taps 7 and 8 at -0.5 and 0.5, halfway between
// two input samples.
double interpolationX(int tap, int row, int factor) {
    return tap - 8 + static_cast<double>(factor - row) / factor;
}

double window16(double x) {
    const double c = std::cos(pi * x / 16.0);
    return c * c;
}

double firBandwidth(int setting, int factor) {
    return (0.5 - 0.005 * std::min(std::max(17 - setting, 1), 10)) / factor;
}
} // namespace

int firTapCount(int setting, int factor) {
    if (setting >= 20)
        return factor < 4 ? setting : 2 * setting;
    // Setting 12 at factor 4 gives a shift of 5, so 32 x 4 = 128 taps.
    const int shift = std::max(setting - 7, 0);
    return std::max(4, (1 << shift) * factor);
}

int firTableLength(int setting, int factor) {
    return (firTapCount(setting, factor) + 2) / 4 * 4;
}

OutputLatency outputLatency(int setting, int factor) {
    OutputLatency result;
    if (!isFirSetting(setting)) {
        result.latency = factor;
        return result;
    }
    const int taps = firTapCount(setting, factor);
    const int length = firTableLength(setting, factor);
    const int d = ((taps + 2) / 4) * 2;
    // Pads the filter delay so that input plus output latency is a multiple of the factor. Setting
    // 20 at factor 3: d = 10, 10 + 39 = 49, so e = 2 and the total is 51 inner samples, or 17
    // outer ones.
    const int e = factor - ((d + inputLatency(factor)) % factor);
    result.latency = d + e;
    result.extraHold = e + length + factor;
    result.initialPhase = factor - ((length / 2 + inputLatency(factor)) % factor);
    return result;
}

int reportedLatency(int setting, int factor) {
    const int inner = inputLatency(factor) + outputLatency(setting, factor).latency;
    return (inner + factor / 2) / factor;
}

void designInterpolationSinc(float* rows, int factor) {
    double values[kInterpolationTaps];
    for (int j = 0; j < kInterpolationTaps; ++j)
        rows[j] = j == 7 ? 1.0f : 0.0f;
    // Starts at row 1 because x is a whole number in row 0 and would divide zero by zero at tap 7;
    // in the later rows x is never 0.
    for (int i = 1; i < factor; ++i) {
        for (int j = 0; j < kInterpolationTaps; ++j) {
            const double x = interpolationX(j, i, factor);
            values[j] = std::sin(pi * x) / (pi * x) * window16(x);
        }
        normaliseRow(values, rows + i * kInterpolationTaps, kInterpolationTaps);
    }
}

void designInterpolationGauss(float* rows, int factor) {
    double values[kInterpolationTaps];
    for (int i = 0; i < factor; ++i) {
        for (int j = 0; j < kInterpolationTaps; ++j) {
            const double x = interpolationX(j, i, factor);
            values[j] = std::exp(-x * x) * window16(x) / pi;
        }
        normaliseRow(values, rows + i * kInterpolationTaps, kInterpolationTaps);
    }
}

void designFirSinc(float* taps, int length, int setting, int factor) {
    const double g = firBandwidth(setting, factor);
    for (int i = 0; i < length; ++i) {
        if (g < 1e-7) {
            taps[i] = 0.0f;
            continue;
        }
        const double x = length / 2.0 - i;
        // The added pi turns the window round to peak at x = 0 and reach 0 at tap 0, where x =
        // L/2.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * pi * x / length + pi);
        const double arg = 2.0 * pi * g * x;
        // The length is a multiple of 4, so the centre tap lies exactly at x = 0, where the
        // quotient is undefined and its limit is 1.
        const double sinc = i == length / 2 ? 1.0 : std::sin(arg) / arg;
        taps[i] = static_cast<float>(hann * 2.0 * g * sinc);
    }
}

void designFirGauss(float* taps, int length, int setting, int factor) {
    const double g = firBandwidth(setting, factor);
    double sum = 0.0;
    for (int i = 0; i < length; ++i) {
        const double x = length / 2.0 - i;
        sum += std::exp(-4.0 * pi * pi * g * g * x * x) * (1.0 - std::cos(2.0 * pi * x / length + pi)) / (2.0 * pi);
    }
    for (int i = 0; i < length; ++i) {
        const double x = length / 2.0 - i;
        const double v =
            std::exp(-4.0 * pi * pi * g * g * x * x) * (1.0 - std::cos(2.0 * pi * x / length + pi)) / (2.0 * pi);
        taps[i] = flushSubnormal(sum != 0.0 ? v / sum : 0.0);
    }
}

} // namespace oversampling
