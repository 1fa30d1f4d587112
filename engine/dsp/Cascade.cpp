/*
 * Turns z-plane roots into biquad coefficients and evaluates and scales the resulting chain of
 * stages. Both ways of filling a cascade replace the stages first and then call normalise, which
 * measures the whole product and corrects stage 0 alone.
 */
#include "engine/dsp/Cascade.h"

#include <cmath>
#include <numbers>

namespace Dsp {

// Points in the left half plane land inside the unit circle: s = -0.5 gives 0.5 / 1.5 = 1/3. The
// map has its pole at s = 1.
std::complex<double> bilinear(std::complex<double> s) {
    return (1.0 + s) / (1.0 - s);
}

// Expands (1 - p1 z^-1)(1 - p2 z^-1): poles 0.5 +- 0.5j give a1 = -1 and a2 = 0.5.
BiquadCoefficients BiquadCoefficients::fromRoots(std::complex<double> pole1, std::complex<double> pole2,
                                                 std::complex<double> zero1, std::complex<double> zero2) {
    BiquadCoefficients stage;
    stage.a1 = -(pole1 + pole2).real();
    stage.a2 = (pole1 * pole2).real();
    stage.b1 = -(zero1 + zero2).real();
    stage.b2 = (zero1 * zero2).real();
    return stage;
}

BiquadCoefficients BiquadCoefficients::firstOrder(double pole, double zero) {
    BiquadCoefficients stage;
    stage.a1 = -pole;
    stage.b1 = -zero;
    return stage;
}

std::complex<double> BiquadCoefficients::response(double f) const {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f);
    const std::complex<double> z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
}

std::complex<double> Cascade::response(double f) const {
    std::complex<double> h = 1.0;
    for (const BiquadCoefficients& stage : stages_)
        h *= stage.response(f);
    return h;
}

void Cascade::setPoleZeros(const std::vector<PoleZeroPair>& pairs, double f, double gain) {
    pairs_ = pairs;
    stages_.clear();
    stages_.reserve(pairs.size());
    for (const PoleZeroPair& pair : pairs) {
        stages_.push_back(pair.isReal ? BiquadCoefficients::firstOrder(pair.pole.real(), pair.zero.real())
                                      : BiquadCoefficients::fromRoots(pair.pole, std::conj(pair.pole), pair.zero,
                                                                      std::conj(pair.zero)));
    }
    normalise(f, gain);
}

void Cascade::reserveStages(int count) {
    stages_.reserve(static_cast<size_t>(count));
}

void Cascade::setStages(std::span<const BiquadCoefficients> stages, double f, double gain) {
    // Cleared so that the list can't describe the roots of an earlier design.
    pairs_.clear();
    stages_.assign(stages.begin(), stages.end());
    normalise(f, gain);
}

void Cascade::normalise(double f, double gain) {
    if (stages_.empty())
        return;
    const double magnitude = std::abs(response(f));
    // A measured magnitude of 4 with gain 1 scales by 0.25. A zero magnitude leaves the stage as
    // it is and avoids the division.
    const double scale = magnitude > 0.0 ? gain / magnitude : 1.0;
    BiquadCoefficients& first = stages_.front();
    // Only the numerator is scaled, so the poles and zeros stay where they are.
    first.b0 *= scale;
    first.b1 *= scale;
    first.b2 *= scale;
}

} // namespace Dsp
