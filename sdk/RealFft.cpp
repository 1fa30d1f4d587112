#include "sdk/RealFft.h"

#include <utility>

namespace fft {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Sine by its Taylor series, for |x| <= pi/2 .. pi (the only angles the tables need); enough
// terms that the double result is within a few ulps, far below the float it is stored in.
constexpr double constexprSine(double x) {
    double term = x, sum = x;
    const double x2 = x * x;
    for (int k = 1; k < 30; ++k) {
        term *= -x2 / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

constexpr TrigTable makeTable(double direction) {
    TrigTable table{};
    double t = direction * kPi;
    for (int k = 0; k < kTrigEntries; ++k) {
        table[static_cast<std::size_t>(k)] = {static_cast<float>(constexprSine(t / 2.0)),
                                              static_cast<float>(constexprSine(t))};
        t /= 2.0;
    }
    return table;
}

constexpr TrigTable kForward = makeTable(1.0);
constexpr TrigTable kInverse = makeTable(-1.0);

// Twiddle rotation by one angle step: w' = w + w p, p = (-2 sin^2(t/2), sin t). The
// recurrence runs in double; the table entries are the stage's float constants.
struct Twiddle {
    double pr, pi;
    double wr, wi;
    explicit Twiddle(const TrigPair& step, double startR, double startI)
        : pr(-2.0 * static_cast<double>(step.halfSine) * static_cast<double>(step.halfSine)),
          pi(static_cast<double>(step.sine)), wr(startR), wi(startI) {}
    void advance() {
        const double old = wr;
        wr = wr + (wr * pr - wi * pi);
        wi = wi + (wi * pr + old * pi);
    }
};

int log2Of(std::size_t powerOfTwo) {
    int bits = 0;
    while (powerOfTwo > 1) {
        powerOfTwo >>= 1;
        ++bits;
    }
    return bits;
}

// Zero-based throughout, so no pointer is ever formed before the caller's array.
void complexTransform(float* d, std::size_t complexCount, int direction) {
    const std::size_t n = 2 * complexCount; // floats
    // Bit-reversal reordering of the complex pairs.
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; i += 2) {
        if (j > i) {
            std::swap(d[j], d[i]);
            std::swap(d[j + 1], d[i + 1]);
        }
        std::size_t m = complexCount;
        while (m >= 2 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Butterfly stages: span mmax floats, step 2 x mmax.
    const TrigTable& table = direction == 1 ? kForward : kInverse;
    std::size_t entry = 0;
    for (std::size_t mmax = 2; n > mmax; mmax *= 2, ++entry) {
        const std::size_t step = 2 * mmax;
        Twiddle w(table[entry], 1.0, 0.0);
        for (std::size_t m = 0; m < mmax; m += 2) {
            for (std::size_t i = m; i < n; i += step) {
                const std::size_t k = i + mmax;
                const double tr = w.wr * d[k] - w.wi * d[k + 1];
                const double ti = w.wr * d[k + 1] + w.wi * d[k];
                d[k] = static_cast<float>(d[i] - tr);
                d[k + 1] = static_cast<float>(d[i + 1] - ti);
                d[i] = static_cast<float>(d[i] + tr);
                d[i + 1] = static_cast<float>(d[i + 1] + ti);
            }
            w.advance();
        }
    }
}

// Separates (forward) or re-joins (inverse) the spectra of the even and odd samples that the
// half-size complex transform mixes.
void untangle(float* d, std::size_t n, bool forward) {
    const double c1 = 0.5;
    const double c2 = forward ? -0.5 : 0.5;
    // theta = +-pi / (n / 2): entry log2(n) - 1 of the direction's table.
    const TrigPair& step = (forward ? kForward : kInverse)[static_cast<std::size_t>(log2Of(n) - 1)];
    Twiddle w(step, 0.0, 0.0);
    w.wr = 1.0 + w.pr;
    w.wi = w.pi;
    for (std::size_t i = 2; i <= n / 4; ++i) {
        const std::size_t i1 = 2 * i - 2; // zero-based forms of 2i-1, 2i, n+3-2i, n+4-2i
        const std::size_t i2 = i1 + 1;
        const std::size_t i3 = n + 2 - 2 * i;
        const std::size_t i4 = i3 + 1;
        const double h1r = c1 * (static_cast<double>(d[i1]) + d[i3]);
        const double h1i = c1 * (static_cast<double>(d[i2]) - d[i4]);
        const double h2r = -c2 * (static_cast<double>(d[i2]) + d[i4]);
        const double h2i = c2 * (static_cast<double>(d[i1]) - d[i3]);
        d[i1] = static_cast<float>(h1r + w.wr * h2r - w.wi * h2i);
        d[i2] = static_cast<float>(h1i + w.wr * h2i + w.wi * h2r);
        d[i3] = static_cast<float>(h1r - w.wr * h2r + w.wi * h2i);
        d[i4] = static_cast<float>(-h1i + w.wr * h2i + w.wi * h2r);
        w.advance();
    }
}

bool acceptedRealSize(std::size_t n) {
    return n >= 2 && n <= kMaxRealFftSize && isPowerOfTwo(n);
}

} // namespace

const TrigTable& forwardTrigTable() {
    return kForward;
}
const TrigTable& inverseTrigTable() {
    return kInverse;
}

} // namespace fft

bool complexFft(float* data, std::size_t complexCount, int direction) {
    if (data == nullptr || !fft::isPowerOfTwo(complexCount) || complexCount > fft::kMaxRealFftSize / 2)
        return false;
    fft::complexTransform(data, complexCount, direction);
    return true;
}

bool realFftOneBased(float* data, std::size_t n, int direction) {
    if (data == nullptr || !fft::acceptedRealSize(n))
        return false;
    if (direction == 1) {
        fft::complexTransform(data, n / 2, 1);
        fft::untangle(data, n, true);
        const float first = data[0];
        data[0] = first + data[1];
        data[1] = first - data[1];
    } else {
        fft::untangle(data, n, false);
        const float first = data[0];
        data[0] = 0.5f * (first + data[1]);
        data[1] = 0.5f * (first - data[1]);
        fft::complexTransform(data, n / 2, -1);
    }
    return true;
}

bool realFft(float* data, std::size_t n, int direction) {
    if (data == nullptr)
        return false;
    return realFftOneBased(data + 1, n, direction);
}
