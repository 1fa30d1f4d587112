/*
 * Elliptic values are reduced through a shrinking sequence of moduli to ordinary sine, cosine or
 * arc cosine. The forward functions start from the trigonometric value and climb that sequence
 * back to k; the inverse walks it downwards and ends in acos. The degree equation is solved once
 * from sn values and once from a ratio of two K integrals.
 */
#include "engine/dsp/JacobiElliptic.h"

#include <cmath>
#include <numbers>

namespace Dsp {

std::vector<double> landenSequence(double k) {
    std::vector<double> sequence;
    double current = k;
    // k = 0 gives an empty sequence, so ascend returns its trigonometric input unchanged.
    for (int n = 0; n < 30 && current > 0.0; ++n) {
        // The factored form keeps digits that 1 - k * k would lose for k near 1. For k = 0.8 the
        // complement is 0.6 and the next modulus (0.8 / 1.6)^2 = 0.25.
        const double complement = std::sqrt((1.0 - current) * (1.0 + current));
        const double next = std::pow(current / (1.0 + complement), 2);
        sequence.push_back(next);
        // Below the double resolution (1 + k == 1) the remaining steps are identities.
        if (next < 1e-17)
            break;
        current = next;
    }
    return sequence;
}

double ellipticK(double k) {
    // Arithmetic-geometric mean: K = pi / (2 AGM(1, k')).
    double a = 1.0;
    double b = std::sqrt((1.0 - k) * (1.0 + k));
    for (int i = 0; i < 60 && std::abs(a - b) > 1e-16 * a; ++i) {
        const double mean = 0.5 * (a + b);
        b = std::sqrt(a * b);
        a = mean;
    }
    // Both means agree by now, so a + b stands for twice the mean; k = 0 gives pi / 2.
    return std::numbers::pi / (a + b);
}

namespace {
// Ascends from the trigonometric value at modulus 0 back to modulus k.
Complex ascend(Complex w, const std::vector<double>& sequence) {
    // Smallest modulus first, the reverse of the order in which landenSequence stores them.
    for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) {
        const double kn = *it;
        w = (1.0 + kn) * w / (1.0 + kn * w * w);
    }
    return w;
}
} // namespace

Complex ellipticCd(Complex u, double k) {
    return ascend(std::cos(u * (std::numbers::pi / 2.0)), landenSequence(k));
}

Complex ellipticSn(Complex u, double k) {
    return ascend(std::sin(u * (std::numbers::pi / 2.0)), landenSequence(k));
}

Complex ellipticAcd(Complex w, double k) {
    for (double kn : landenSequence(k)) {
        // The root of kn w_n^2 w - (1 + kn) w_n + w = 0 that stays finite as kn -> 0.
        const Complex root = std::sqrt((1.0 + kn) * (1.0 + kn) - 4.0 * kn * w * w);
        w = 2.0 * w / ((1.0 + kn) + root);
    }
    return std::acos(w) * (2.0 / std::numbers::pi);
}

Complex ellipticAsn(Complex w, double k) {
    // Uses sn(u) = cd(1 - u), with u in quarter periods.
    return 1.0 - ellipticAcd(w, k);
}

double degreeEquationModulus(int order, double k) {
    double product = std::pow(k, order);
    // For odd orders the middle point u = 1 is left out because sn is 1 there: order 3 uses just u
    // = 1/3.
    for (int i = 1; i <= order / 2; ++i) {
        const double u = (2.0 * i - 1.0) / order;
        const double s = ellipticSn(Complex(u, 0.0), k).real();
        product *= s * s * s * s;
    }
    return product;
}

double degreeEquationModulusByNome(int order, double k) {
    const double complement = std::sqrt((1.0 - k) * (1.0 + k));
    const double q = std::exp(-std::numbers::pi * ellipticK(complement) / ellipticK(k));
    const double q1 = std::pow(q, order);
    double product = 1.0;
    for (int n = 1; n < 50; ++n) {
        const double even = std::pow(q1, 2 * n);
        const double odd = std::pow(q1, 2 * n - 1);
        const double factor = (1.0 + even) / (1.0 + odd);
        product *= factor;
        if (odd < 1e-18)
            break;
    }
    return 4.0 * std::sqrt(q1) * std::pow(product, 4);
}

} // namespace Dsp
