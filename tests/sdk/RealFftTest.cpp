// The real and complex FFTs against a direct DFT computed in long double over every power of
// two from 2 to 4096, their round trips, the refusal of other sizes, the bounds they keep and
// the trigonometry tables.
//
// Error bound: a radix-2 transform in float with double twiddles adds an error of about one
// float rounding per stage to every output, so each bin of a size-n transform is checked to
// within 2 x FLT_EPSILON x log2(n) x ||x||_2 (||x||_2 the Euclidean norm of the input), the
// round trip to within 2 x FLT_EPSILON x log2(n) x max|x| per sample.
#include "sdk/RealFft.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace {

using Spectrum = std::vector<std::complex<long double>>;

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// X[k] = sum_j x[j] e^(sign 2 pi i j k / n).
Spectrum directDft(const std::vector<std::complex<long double>>& x, int sign) {
    const std::size_t n = x.size();
    Spectrum roots(n), out(n);
    for (std::size_t r = 0; r < n; ++r) {
        const long double angle = sign * 2 * kPi * static_cast<long double>(r) / static_cast<long double>(n);
        roots[r] = {std::cos(angle), std::sin(angle)};
    }
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (std::size_t j = 0; j < n; ++j)
            sum += x[j] * roots[(j * k) % n];
        out[k] = sum;
    }
    return out;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

double norm2(const std::vector<float>& x) {
    double s = 0;
    for (float v : x)
        s += static_cast<double>(v) * v;
    return std::sqrt(s);
}

double bound(std::size_t n, double scale) {
    return 2.0 * FLT_EPSILON * std::log2(static_cast<double>(n)) * scale;
}

std::vector<std::size_t> sizes() {
    std::vector<std::size_t> out;
    for (std::size_t n = 2; n <= 4096; n *= 2)
        out.push_back(n);
    return out;
}

// The forward real layout: DC, Nyquist, then (re, im) of bins 1 .. n/2 - 1.
Spectrum unpackReal(const std::vector<float>& d) {
    const std::size_t n = d.size();
    Spectrum out(n / 2 + 1);
    out[0] = d[0];
    out[n / 2] = d[1];
    for (std::size_t k = 1; k < n / 2; ++k)
        out[k] = {d[2 * k], d[2 * k + 1]};
    return out;
}

TEST(RealFft, ForwardMatchesDirectDftForEverySize) {
    for (std::size_t n : sizes()) {
        SCOPED_TRACE(n);
        const auto x = noise(n, static_cast<unsigned>(n));
        std::vector<std::complex<long double>> xc(x.begin(), x.end());
        const Spectrum want = directDft(xc, +1);

        auto d = x;
        ASSERT_TRUE(realFftOneBased(d.data(), n, 1));
        const Spectrum got = unpackReal(d);
        const double tolerance = bound(n, norm2(x));
        double worst = 0;
        for (std::size_t k = 0; k <= n / 2; ++k)
            worst = std::max(worst, static_cast<double>(std::abs(got[k] - want[k])));
        EXPECT_LE(worst, tolerance);
        // DC and Nyquist are real.
        EXPECT_NEAR(static_cast<double>(want[0].imag()), 0.0, 1e-12);
    }
}

TEST(RealFft, InverseAfterForwardGivesTheInputTimesHalfTheSize) {
    for (std::size_t n : sizes()) {
        SCOPED_TRACE(n);
        const auto x = noise(n, static_cast<unsigned>(7 * n));
        auto d = x;
        ASSERT_TRUE(realFftOneBased(d.data(), n, 1));
        ASSERT_TRUE(realFftOneBased(d.data(), n, -1));
        const double tolerance = bound(n, 1.0) * 2.0;
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_NEAR(d[i] * 2.0 / static_cast<double>(n), x[i], tolerance) << i;
    }
}

TEST(RealFft, InverseOfASpectrumMatchesTheDirectInverseDft) {
    // Any direction other than 1 is the inverse; it reads the forward layout and gives n/2 x
    // the real signal of that (Hermitian) spectrum.
    for (int direction : {-1, 0, 2}) {
        for (std::size_t n : {std::size_t{4}, std::size_t{64}, std::size_t{1024}}) {
            SCOPED_TRACE(testing::Message() << "direction " << direction << ", n " << n);
            const auto packed = noise(n, static_cast<unsigned>(n + 3));
            Spectrum full(n);
            const Spectrum half = unpackReal(packed);
            for (std::size_t k = 0; k <= n / 2; ++k) {
                full[k] = half[k];
                if (k != 0 && k != n / 2)
                    full[n - k] = std::conj(half[k]);
            }
            const Spectrum want = directDft(full, -1); // n x the signal
            auto d = packed;
            ASSERT_TRUE(realFftOneBased(d.data(), n, direction));
            const double tolerance = bound(n, norm2(packed) * std::sqrt(2.0));
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_NEAR(d[i], static_cast<double>(want[i].real()) / 2.0, tolerance) << i;
        }
    }
}

TEST(RealFft, ConstantOfEightSamplesIsAllDc) {
    std::vector<float> d(8, 1.0f);
    ASSERT_TRUE(realFftOneBased(d.data(), 8, 1));
    EXPECT_FLOAT_EQ(d[0], 8.0f);
    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_NEAR(d[i], 0.0f, 1e-6f) << i;
    ASSERT_TRUE(realFftOneBased(d.data(), 8, -1));
    for (float v : d)
        EXPECT_NEAR(v * 2.0f / 8.0f, 1.0f, 1e-6f);
}

TEST(RealFft, OneBasedFormUsesTheElementsAfterTheFirst) {
    const std::size_t n = 256;
    const auto x = noise(n, 11);
    auto zeroBased = x;
    ASSERT_TRUE(realFftOneBased(zeroBased.data(), n, 1));
    std::vector<float> oneBased(n + 1);
    oneBased[0] = 12345.0f; // never read or written
    std::copy(x.begin(), x.end(), oneBased.begin() + 1);
    ASSERT_TRUE(realFft(oneBased.data(), n, 1));
    EXPECT_EQ(oneBased[0], 12345.0f);
    EXPECT_TRUE(std::equal(zeroBased.begin(), zeroBased.end(), oneBased.begin() + 1));
}

TEST(RealFft, RefusesSizesThatAreNotPowersOfTwoAndTouchesNothing) {
    for (std::size_t n : {0, 1, 3, 6, 12, 100, 1000, 4095, 4097}) {
        SCOPED_TRACE(n);
        std::vector<float> d(n + 2, 3.0f);
        EXPECT_FALSE(realFftOneBased(d.data(), n, 1));
        EXPECT_FALSE(realFftOneBased(d.data(), n, -1));
        EXPECT_FALSE(realFft(d.data(), n, 1));
        for (float v : d)
            EXPECT_EQ(v, 3.0f);
    }
    EXPECT_FALSE(realFftOneBased(nullptr, 8, 1));
    EXPECT_FALSE(realFft(nullptr, 8, 1));
    float two[4] = {};
    EXPECT_FALSE(complexFft(two, 3, 1));
    EXPECT_FALSE(complexFft(nullptr, 2, 1));
}

TEST(RealFft, StaysInsideItsArray) {
    // Guard values on both sides: neither form reads or writes outside the n samples (run
    // under AddressSanitizer the exact-size heap arrays catch the same).
    for (std::size_t n : {std::size_t{2}, std::size_t{4}, std::size_t{32}, std::size_t{512}}) {
        SCOPED_TRACE(n);
        std::vector<float> guarded(n + 2, -7.0f);
        const auto x = noise(n, 5);
        std::copy(x.begin(), x.end(), guarded.begin() + 1);
        ASSERT_TRUE(realFftOneBased(guarded.data() + 1, n, 1));
        ASSERT_TRUE(realFftOneBased(guarded.data() + 1, n, -1));
        EXPECT_EQ(guarded.front(), -7.0f);
        EXPECT_EQ(guarded.back(), -7.0f);

        auto exact = std::make_unique<float[]>(n);
        std::copy(x.begin(), x.end(), exact.get());
        ASSERT_TRUE(realFftOneBased(exact.get(), n, 1));
        auto exactOneBased = std::make_unique<float[]>(n + 1);
        std::copy(x.begin(), x.end(), exactOneBased.get() + 1);
        ASSERT_TRUE(realFft(exactOneBased.get(), n, -1));
    }
}

TEST(RealFft, ComplexTransformMatchesDirectDftInBothDirections) {
    for (int direction : {1, -1}) {
        for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{8}, std::size_t{512}}) {
            SCOPED_TRACE(testing::Message() << "direction " << direction << ", count " << count);
            const auto interleaved = noise(2 * count, static_cast<unsigned>(count + 100));
            std::vector<std::complex<long double>> xc(count);
            for (std::size_t i = 0; i < count; ++i)
                xc[i] = {interleaved[2 * i], interleaved[2 * i + 1]};
            const Spectrum want = directDft(xc, direction == 1 ? +1 : -1);
            auto d = interleaved;
            ASSERT_TRUE(complexFft(d.data(), count, direction));
            const double tolerance = bound(std::max<std::size_t>(count, 2), norm2(interleaved));
            for (std::size_t k = 0; k < count; ++k)
                EXPECT_LE(static_cast<double>(std::abs(std::complex<long double>(d[2 * k], d[2 * k + 1]) - want[k])),
                          tolerance)
                    << k;
        }
    }
}

TEST(RealFft, TrigTablesHoldHalfAndFullSinesOfHalvingAngles) {
    double t = 3.14159265358979323846;
    for (int k = 0; k < fft::kTrigEntries; ++k, t /= 2) {
        SCOPED_TRACE(k);
        const auto& f = fft::forwardTrigTable()[static_cast<std::size_t>(k)];
        const auto& i = fft::inverseTrigTable()[static_cast<std::size_t>(k)];
        EXPECT_NEAR(f.halfSine, std::sin(t / 2), 1e-7 * std::abs(std::sin(t / 2)) + 1e-30);
        EXPECT_NEAR(f.sine, std::sin(t), 1e-7 * std::abs(std::sin(t)) + 1e-15);
        EXPECT_EQ(i.halfSine, -f.halfSine);
        EXPECT_EQ(i.sine, -f.sine);
    }
    EXPECT_FLOAT_EQ(fft::forwardTrigTable()[0].halfSine, 1.0f);
    EXPECT_FLOAT_EQ(fft::forwardTrigTable()[1].sine, 1.0f);
}

TEST(RealFft, AllocatesNothing) {
    auto d = noise(4096, 9);
    tavrix::test::ScopedAllocationCount count;
    realFftOneBased(d.data(), d.size(), 1);
    realFftOneBased(d.data(), d.size(), -1);
    EXPECT_EQ(count.count(), 0);
}

} // namespace
