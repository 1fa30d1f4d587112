/*
 * Measures a signal held as one float vector per channel and gives its highest sample, its peak
 * between samples, its integrated loudness and a decibel conversion. The peaks come back as linear
 * values over all channels together, so a caller passes them through toDecibels, while the
 * loudness from libebur128 is already logarithmic. The true peak builds on the sample peak and on
 * an interpolation filter made once, at first use. Silence shows as 0 in the linear results and as
 * minus infinity in the logarithmic ones.
 */
#include "tools/AudioMeasures.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr int oversampling = 4;
constexpr int tapsPerPhase = 24;
constexpr int taps = oversampling * tapsPerPhase;

// A Kaiser-windowed sinc low-pass at the original Nyquist frequency, for 4x interpolation:
// phase k of the output at input sample n is sum_j h[j * 4 + k] x[n - j].
const std::array<double, taps>& interpolationFilter() {
    static const std::array<double, taps> filter = [] {
        std::array<double, taps> h{};
        const double beta = 8.0;
        // Power series of the modified Bessel function I0: each term is the previous one times (x
        // / 2k) squared, so no factorial is computed.
        const auto bessel0 = [](double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 40; ++k) {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        // With 96 taps the centre is 47.5, between two taps, so no phase lands exactly on an input
        // sample.
        const double centre = (taps - 1) / 2.0;
        for (int i = 0; i < taps; ++i) {
            const double t = (i - centre) / oversampling; // in input samples
            const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            const double r = (i - centre) / centre;
            const double window = bessel0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel0(beta);
            h[static_cast<std::size_t>(i)] = sinc * window;
        }
        // Each phase sums to one, so a constant passes unchanged.
        for (int k = 0; k < oversampling; ++k) {
            double sum = 0.0;
            for (int j = 0; j < tapsPerPhase; ++j)
                sum += h[static_cast<std::size_t>(j * oversampling + k)];
            for (int j = 0; j < tapsPerPhase; ++j)
                h[static_cast<std::size_t>(j * oversampling + k)] /= sum;
        }
        return h;
    }();
    return filter;
}

} // namespace

// An empty signal gives 0, and a NaN sample is passed over because std::max keeps its first
// argument when the comparison fails.
double samplePeak(const Signal& signal) {
    double peak = 0.0;
    for (const auto& channel : signal)
        for (float x : channel)
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
    return peak;
}

double truePeak(const Signal& signal) {
    const auto& h = interpolationFilter();
    // Starting from the sample peak keeps the result from falling below it, since the filter's
    // phases all lie between the input samples.
    double peak = samplePeak(signal);
    for (const auto& channel : signal) {
        const auto frames = static_cast<std::ptrdiff_t>(channel.size());
        // Run the filter over the signal and its tail, so that the last samples' ringing counts.
        for (std::ptrdiff_t n = 0; n < frames + tapsPerPhase; ++n) {
            for (int k = 0; k < oversampling; ++k) {
                double y = 0.0;
                for (int j = 0; j < tapsPerPhase; ++j) {
                    const std::ptrdiff_t i = n - j;
                    // Samples outside the channel count as zero: at n = 0 only j = 0 contributes.
                    if (i >= 0 && i < frames)
                        y += h[static_cast<std::size_t>(j * oversampling + k)] *
                             channel[static_cast<std::size_t>(i)];
                }
                peak = std::max(peak, std::fabs(y));
            }
        }
    }
    return peak;
}

double integratedLoudness(const Signal& signal, double sampleRate) {
    const double silence = -std::numeric_limits<double>::infinity();
    if (signal.empty() || signal.front().empty() || sampleRate <= 0.0)
        return silence;
    const auto channels = static_cast<unsigned int>(signal.size());
    ebur128_state* state =
        ebur128_init(channels, static_cast<unsigned long>(std::lround(sampleRate)), EBUR128_MODE_I);
    if (!state)
        return silence;
    // The first channel sets the length: shorter channels are padded with zeros, longer ones are
    // cut.
    const std::size_t frames = signal.front().size();
    std::vector<float> interleaved;
    const std::size_t chunk = 65536;
    for (std::size_t start = 0; start < frames; start += chunk) {
        // 100000 frames go in as 65536 and then 34464.
        const std::size_t count = std::min(chunk, frames - start);
        interleaved.assign(count * channels, 0.0f);
        for (std::size_t f = 0; f < count; ++f)
            for (unsigned int c = 0; c < channels; ++c)
                if (start + f < signal[c].size())
                    interleaved[f * channels + c] = signal[c][start + f];
        ebur128_add_frames_float(state, interleaved.data(), count);
    }
    double loudness = silence;
    if (ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS)
        loudness = silence;
    ebur128_destroy(&state);
    return loudness;
}

// 1.0 gives 0 dB and 0.5 about -6.02 dB; zero, negative and NaN input give minus infinity.
double toDecibels(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}
