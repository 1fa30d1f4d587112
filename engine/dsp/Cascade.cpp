#include "engine/dsp/Cascade.h"

#include <cmath>
#include <numbers>

namespace Dsp {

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
        BiquadCoefficients stage;
        if (pair.isReal) {
            stage.a1 = -pair.pole.real();
            stage.b1 = -pair.zero.real();
        } else {
            stage.a1 = -2.0 * pair.pole.real();
            stage.a2 = std::norm(pair.pole);
            stage.b1 = -2.0 * pair.zero.real();
            stage.b2 = std::norm(pair.zero);
        }
        stages_.push_back(stage);
    }
    if (stages_.empty())
        return;
    const double magnitude = std::abs(response(f));
    const double scale = magnitude > 0.0 ? gain / magnitude : 1.0;
    BiquadCoefficients& first = stages_.front();
    first.b0 *= scale;
    first.b1 *= scale;
    first.b2 *= scale;
}

} // namespace Dsp
