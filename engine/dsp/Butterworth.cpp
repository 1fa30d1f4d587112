#include "engine/dsp/Butterworth.h"

#include <array>
#include <cmath>
#include <numbers>

namespace Dsp::Butterworth {

namespace {

using Complex = std::complex<double>;

constexpr double minFrequency = 1e-10;
constexpr double maxFrequency = 0.49999;

// An analog root; the point at infinity (the zeros of the all-pole prototypes) is a flag.
struct Root {
    Complex value;
    bool infinite = false;
};

Complex toZ(const Root& r) {
    return r.infinite ? Complex(-1.0, 0.0) : bilinear(r.value);
}

// The two roots of s^2 - c s + w0^2 (the band transforms of one prototype root).
std::array<Root, 2> quadraticRoots(Complex c, double w0) {
    Complex d = std::sqrt(c * c - 4.0 * w0 * w0);
    if ((std::conj(c) * d).real() < 0.0)
        d = -d; // the larger root first: no cancellation in c + d
    const Complex r1 = 0.5 * (c + d);
    // The smaller root from the product w0^2, which keeps its precision when the two differ
    // by many orders.
    const Complex r2 = std::abs(r1) > 0.0 ? (w0 * w0) / r1 : 0.5 * (c - d);
    return {Root{r1}, Root{r2}};
}

// One prototype entry: a pole in the upper left quarter (standing for its conjugate too) or
// the real pole of an odd order, with its zero.
struct Entry {
    Root pole;
    Root zero;
    bool isReal = false;
};

struct Prototype {
    std::array<Entry, (maxSupportedOrder + 1) / 2> entries{};
    int count = 0;
};

// Poles on radius rp, zeros on radius rz (or at infinity for the all-pole forms), at the
// Butterworth angles.
Prototype makePrototype(int order, bool shelf, double gain) {
    Prototype p;
    const double rp = shelf ? std::pow(gain, -0.5 / order) : 1.0;
    const double rz = shelf ? std::pow(gain, 0.5 / order) : 1.0;
    for (int k = 0; k < order / 2; ++k) {
        const double theta = std::numbers::pi * 0.5 + std::numbers::pi * (2.0 * k + 1.0) / (2.0 * order);
        const Complex unit = std::polar(1.0, theta);
        Entry& e = p.entries[static_cast<size_t>(p.count++)];
        e.pole = Root{rp * unit};
        e.zero = shelf ? Root{rz * unit} : Root{0.0, true};
    }
    if (order % 2 == 1) {
        Entry& e = p.entries[static_cast<size_t>(p.count++)];
        e.pole = Root{Complex(-rp, 0.0)};
        e.zero = shelf ? Root{Complex(-rz, 0.0)} : Root{0.0, true};
        e.isReal = true;
    }
    return p;
}

// s -> s / W (low-pass, low shelf).
Root scaleRoot(const Root& r, double w) {
    return r.infinite ? r : Root{r.value * w};
}

// s -> W / s (high-pass, high shelf): infinity and 0 swap.
Root invertRoot(const Root& r, double w) {
    if (r.infinite)
        return Root{0.0};
    if (r.value == 0.0)
        return Root{0.0, true};
    return Root{w / r.value};
}

// s -> (s^2 + w0^2) / (B s): a root r becomes the roots of s^2 - r B s + w0^2.
std::array<Root, 2> bandPassRoots(const Root& r, double w0, double b) {
    if (r.infinite)
        return {Root{0.0}, Root{0.0, true}};
    return quadraticRoots(r.value * b, w0);
}

// s -> B s / (s^2 + w0^2): a root r becomes the roots of s^2 - (B / r) s + w0^2.
std::array<Root, 2> bandStopRoots(const Root& r, double w0, double b) {
    if (r.infinite)
        return {Root{Complex(0.0, w0)}, Root{Complex(0.0, -w0)}};
    return quadraticRoots(b / r.value, w0);
}

} // namespace

double clampFrequency(double f) {
    if (std::isnan(f))
        return 1e-5;
    return std::clamp(f, minFrequency, maxFrequency);
}

int clampOrder(int order, int maxOrder) {
    return std::clamp(order, 1, std::max(1, maxOrder));
}

double clampGainDb(double gainDb) {
    if (!std::isfinite(gainDb))
        return 0.0;
    return std::clamp(gainDb, -maxShelfGainDb, maxShelfGainDb);
}

Design::Design(Kind kind, int maxOrder) : kind_(kind), maxOrder_(std::clamp(maxOrder, 1, maxSupportedOrder)) {
    reserveStages(stageCount(kind, maxOrder_));
}

void Design::design(int order, double frequency, double width, double gainDb) {
    order_ = clampOrder(order, maxOrder_);
    const bool shelf = kind_ == Kind::LowShelf || kind_ == Kind::HighShelf || kind_ == Kind::BandShelf;
    const double gain = shelf ? std::pow(10.0, clampGainDb(gainDb) / 20.0) : 1.0;
    const Prototype proto = makePrototype(order_, shelf, gain);

    std::array<BiquadCoefficients, maxSupportedOrder> stages{};
    size_t n = 0;
    const double pi = std::numbers::pi;

    if (!isBandKind(kind_)) {
        const double w = std::tan(pi * clampFrequency(frequency));
        const bool invert = kind_ == Kind::HighPass || kind_ == Kind::HighShelf;
        for (int i = 0; i < proto.count; ++i) {
            const Entry& e = proto.entries[static_cast<size_t>(i)];
            const Complex pz = toZ(invert ? invertRoot(e.pole, w) : scaleRoot(e.pole, w));
            const Complex zz = toZ(invert ? invertRoot(e.zero, w) : scaleRoot(e.zero, w));
            stages[n++] = e.isReal ? BiquadCoefficients::firstOrder(pz.real(), zz.real())
                                   : BiquadCoefficients::fromRoots(pz, std::conj(pz), zz, std::conj(zz));
        }
        // Unit gain where the prototype's passband (or the shelf's flat side) maps.
        const double at = (kind_ == Kind::HighPass || kind_ == Kind::LowShelf) ? 0.5 : 0.0;
        setStages(std::span<const BiquadCoefficients>(stages.data(), n), at, 1.0);
        return;
    }

    const double centre = clampFrequency(frequency);
    const double halfWidth = 0.5 * (std::isnan(width) ? minFrequency : std::clamp(width, minFrequency, maxFrequency));
    const double w1 = std::tan(pi * std::clamp(centre - halfWidth, minFrequency, maxFrequency));
    const double w2 = std::tan(pi * std::clamp(centre + halfWidth, minFrequency, maxFrequency));
    const double w0 = std::sqrt(w1 * w2);
    const double b = w2 - w1;
    const bool stop = kind_ == Kind::BandStop;
    for (int i = 0; i < proto.count; ++i) {
        const Entry& e = proto.entries[static_cast<size_t>(i)];
        const auto poles = stop ? bandStopRoots(e.pole, w0, b) : bandPassRoots(e.pole, w0, b);
        const auto zeros = stop ? bandStopRoots(e.zero, w0, b) : bandPassRoots(e.zero, w0, b);
        const Complex p1 = toZ(poles[0]), p2 = toZ(poles[1]);
        const Complex z1 = toZ(zeros[0]), z2 = toZ(zeros[1]);
        if (e.isReal) {
            stages[n++] = BiquadCoefficients::fromRoots(p1, p2, z1, z2);
        } else {
            stages[n++] = BiquadCoefficients::fromRoots(p1, std::conj(p1), z1, std::conj(z1));
            stages[n++] = BiquadCoefficients::fromRoots(p2, std::conj(p2), z2, std::conj(z2));
        }
    }
    const double at = kind_ == Kind::BandPass ? std::atan(w0) / pi : 0.0;
    setStages(std::span<const BiquadCoefficients>(stages.data(), n), at, 1.0);
}

} // namespace Dsp::Butterworth
