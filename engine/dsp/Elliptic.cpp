/*
 * Computes an elliptic low-pass by placing analog poles and zeros for a passband edge of 1, then
 * warping them to the cutoff and handing z-plane pairs to the cascade. The attenuation query runs
 * the same prototype design, while the stopband edge needs only the selectivity.
 */
#include "engine/dsp/Elliptic.h"

#include <cmath>
#include <numbers>

namespace Dsp::Elliptic {

// A rolloff of 1 gives 6, hence a modulus k of 1/6; larger values widen the transition.
double selectivity(double rolloff) {
    return 5.0 * std::exp(rolloff - 1.0) + 1.0;
}

AnalogPrototype designAnalogPrototype(int order, double rippleDb, double rolloff) {
    AnalogPrototype design;
    const int n = std::max(order, 1);
    const int pairs = n / 2;
    // The ripple must be above 0 dB, since epsilonPass is a divisor below.
    design.epsilonPass = std::sqrt(std::pow(10.0, rippleDb / 10.0) - 1.0);
    design.k = 1.0 / selectivity(rolloff);
    design.k1 = degreeEquationModulus(n, design.k);
    design.epsilonStop = design.epsilonPass / design.k1;

    const double k = design.k;
    const Complex j(0.0, 1.0);
    // v0: where sn(j v0 N K1, k1) reaches j / epsilonPass; real for a purely imaginary target.
    const double v0 = (-j * ellipticAsn(j / design.epsilonPass, design.k1) / static_cast<double>(n)).real();

    for (int i = 1; i <= pairs; ++i) {
        // Order 5 gives u = 0.2 and 0.6. u stays below 1, where cd would vanish and send the zero
        // to infinity.
        const double u = (2.0 * i - 1.0) / n;
        const Complex p = j * ellipticCd(Complex(u, -v0), k);
        // The absolute values put the pole in the upper left quarter whatever signs the elliptic
        // function returns.
        design.poles.emplace_back(-std::abs(p.real()), std::abs(p.imag()));
        const double zeta = ellipticCd(Complex(u, 0.0), k).real();
        design.zeroFrequencies.push_back(1.0 / (k * zeta));
    }
    if (n % 2 == 1) {
        const Complex p = j * ellipticSn(Complex(0.0, v0), k);
        // Appended after the pairs, because setup fetches the real pole with back().
        design.poles.emplace_back(-std::abs(p.real()), 0.0);
    }
    return design;
}

double stopbandAttenuationDb(int order, double rippleDb, double rolloff) {
    const AnalogPrototype design = designAnalogPrototype(order, rippleDb, rolloff);
    return 10.0 * std::log10(1.0 + design.epsilonStop * design.epsilonStop);
}

// A cutoff of 0.25 with rolloff 1 gives atan(6) / pi, about 0.447; the arctangent keeps the result
// below 0.5.
double stopbandEdge(double cutoff, double rolloff) {
    return std::atan(selectivity(rolloff) * std::tan(std::numbers::pi * cutoff)) / std::numbers::pi;
}

void LowPassDesign::setup(int order, double sampleRate, double cutoffFrequency, double rippleDb, double rolloff) {
    order_ = std::max(order, 1);
    const AnalogPrototype analog = designAnalogPrototype(order_, rippleDb, rolloff);
    const double warp = std::tan(std::numbers::pi * cutoffFrequency / sampleRate);
    // The warp must be applied before the transform, so that analog frequency 1 lands on the
    // cutoff.
    auto bilinear = [warp](Complex s) { return Dsp::bilinear(s * warp); };

    const int pairs = order_ / 2;
    std::vector<PoleZeroPair> stages;
    // Each pole pair meets the zero pair of the opposite end: the pole nearest the passband
    // edge with the zero farthest into the stopband.
    for (int i = 0; i < pairs; ++i) {
        PoleZeroPair stage;
        stage.pole = bilinear(analog.poles[static_cast<size_t>(i)]);
        stage.zero = bilinear(Complex(0.0, analog.zeroFrequencies[static_cast<size_t>(pairs - 1 - i)]));
        stages.push_back(stage);
    }
    if (order_ % 2 == 1) {
        PoleZeroPair stage;
        stage.pole = bilinear(analog.poles.back());
        stage.zero = -1.0; // the zero at infinity
        stage.isReal = true;
        stages.push_back(stage);
    }
    // At DC an odd order sits on a ripple peak and an even one in a trough: 1 dB of ripple gives
    // about 0.891.
    const double dcGain = order_ % 2 == 1 ? 1.0 : std::pow(10.0, -rippleDb / 20.0);
    setPoleZeros(stages, 0.0, dcGain);
}

} // namespace Dsp::Elliptic
