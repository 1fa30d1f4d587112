// The elliptic low-pass design: the oversampler's 7th-order filter at factor 2 against figures
// computed independently, the stopband attenuation of every order it uses, stability over
// every order and factor, and the Jacobi functions the design rests on.
#include "engine/dsp/Elliptic.h"
#include "engine/dsp/FilterDesignPolymorphic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Dsp;

namespace {
double levelDb(const Cascade& c, double f) {
    return 20.0 * std::log10(std::abs(c.response(f)));
}

// The design the oversampler's output unit makes: order, sample rate 1, cutoff 0.46 / factor,
// ripple 1 dB, rolloff -3.
Elliptic::LowPass<10> oversamplerDesign(int order, int factor) {
    Elliptic::LowPass<10> design;
    design.setup(order, 1.0, 0.46 / factor, 1.0, -3.0);
    return design;
}
} // namespace

TEST(EllipticLowPass, SeventhOrderAtFactorTwoMatchesTheReferenceStages) {
    const auto design = oversamplerDesign(7, 2);
    // Seven poles make three conjugate pairs and one real pole, hence four stages.
    ASSERT_EQ(design.getNumStages(), 4);
    // The numerators are compared as ratios to b0, which removes the gain. A b2 ratio of 1 means a
    // conjugate pair of zeros on the unit circle, and b1 is then -2 cos of their angle: -0.0578566
    // puts a null near 0.2454, just above the stop-band edge.
    const struct {
        double a1, a2, b1OverB0, b2OverB0;
    } expected[] = {
        {-0.2476110, 0.9673240, 0.8988660, 1.0},
        {-0.3849827, 0.8509457, 0.1455417, 1.0},
        {-0.7731314, 0.5720532, -0.0578566, 1.0},
        {-0.5650659, 0.0, 1.0, 0.0}, // first order: the zero at -1
    };
    double gain = 1.0;
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        const BiquadCoefficients& c = design.getStage(s);
        EXPECT_EQ(c.a0, 1.0);
        EXPECT_NEAR(c.a1, expected[s].a1, 2e-7);
        EXPECT_NEAR(c.a2, expected[s].a2, 2e-7);
        EXPECT_NEAR(c.b1 / c.b0, expected[s].b1OverB0, 2e-7);
        EXPECT_NEAR(c.b2 / c.b0, expected[s].b2OverB0, 2e-7);
        if (s > 0) {
            EXPECT_EQ(c.b0, 1.0); // all of the gain on stage 0
        }
        gain *= c.b0;
    }
    // This factor brings DC to unity. The four stages without gain multiply to about 1.6857 x
    // 1.4636 x 2.4310 x 4.5984 = 27.578 at DC, and its inverse is 0.03626.
    EXPECT_NEAR(gain, 0.0362602, 2e-7);
}

TEST(EllipticLowPass, SeventhOrderAtFactorTwoResponse) {
    const auto design = oversamplerDesign(7, 2);
    EXPECT_NEAR(std::abs(design.response(0.0)), 1.0, 1e-6);
    EXPECT_NEAR(levelDb(design, 0.23), -1.0, 5e-4);
    double highestPass = -1e9, lowestPass = 1e9;
    // Steps of 0.00001 up to the cut-off are fine enough to catch the ripple's extremes, which
    // must stay between 0 and -1 dB.
    for (int i = 0; i <= 23000; ++i) {
        const double level = levelDb(design, 0.23 * i / 23000.0);
        highestPass = std::max(highestPass, level);
        lowestPass = std::min(lowestPass, level);
    }
    EXPECT_LE(highestPass, 1e-9);
    EXPECT_GE(lowestPass, -1.0 - 1e-6);
    // The stop band does not begin at the cut-off: the rolloff argument sets the gap, here from
    // 0.23 to about 0.2439. Levels inside the gap are not checked.
    const double edge = Elliptic::stopbandEdge(0.23, -3.0);
    EXPECT_NEAR(edge, 0.24389, 1e-5);
    double highestStop = -1e9;
    for (int i = 0; i <= 40000; ++i)
        highestStop = std::max(highestStop, levelDb(design, edge + (0.5 - edge) * i / 40000.0));
    EXPECT_LE(highestStop, -48.555);
    // The upper bound alone would accept a deeper filter. This also requires the peak to reach the
    // expected level, as an equiripple design does.
    EXPECT_NEAR(highestStop, -48.56, 0.005);
}

TEST(EllipticLowPass, StopbandAttenuationByOrder) {
    // Indexed by order minus 3. Each further order gains roughly 9.5 dB at this ripple and
    // rolloff.
    const double expected[] = {10.99, 20.12, 29.57, 39.06, 48.56, 58.05, 67.55, 77.04};
    for (int n = 3; n <= 10; ++n) {
        SCOPED_TRACE(n);
        const double attenuation = Elliptic::stopbandAttenuationDb(n, 1.0, -3.0);
        EXPECT_NEAR(attenuation, expected[n - 3], 0.005);
        // The designed filter reaches it: its stopband peaks at minus that level.
        const auto design = oversamplerDesign(n, 2);
        const double edge = Elliptic::stopbandEdge(0.23, -3.0);
        double highest = -1e9;
        for (int i = 0; i <= 20000; ++i)
            highest = std::max(highest, levelDb(design, edge + (0.5 - edge) * i / 20000.0));
        EXPECT_NEAR(highest, -attenuation, 0.01);
        // Odd orders pass DC at unity, even ones at the bottom of the ripple.
        EXPECT_NEAR(std::abs(design.response(0.0)), n % 2 ? 1.0 : std::pow(10.0, -1.0 / 20.0), 1e-9);
        EXPECT_EQ(design.getNumStages(), (n + 1) / 2);
    }
}

TEST(EllipticLowPass, EveryPoleInsideTheUnitCircleAndEveryZeroOnIt) {
    for (int n = 3; n <= 10; ++n) {
        for (int factor = 2; factor <= 16; ++factor) {
            SCOPED_TRACE(testing::Message() << "order " << n << " factor " << factor);
            const auto design = oversamplerDesign(n, factor);
            for (const PoleZeroPair& pz : design.getPoleZeros()) {
                EXPECT_LT(std::abs(pz.pole), 1.0);
                // Zeros on the circle are true nulls in the stop band. The odd orders' single zero
                // at -1 meets the same rule.
                EXPECT_NEAR(std::abs(pz.zero), 1.0, 1e-12);
            }
            // The cut-off is the point where the response leaves the ripple band, so it is at -1
            // dB for even and odd orders alike.
            EXPECT_NEAR(levelDb(design, 0.46 / factor), -1.0, 1e-3);
        }
    }
}

TEST(EllipticLowPass, OrdersAboveTheLimitAreDesignedAtTheLimit) {
    Elliptic::LowPass<10> design;
    design.setup(14, 1.0, 0.23, 1.0, -3.0);
    // The order is lowered to the template's limit of 10 rather than refused, and the stage count
    // follows the lowered order.
    EXPECT_EQ(design.getOrder(), 10);
    EXPECT_EQ(design.getNumStages(), 5);
}

TEST(EllipticLowPass, PolymorphicViewScalesByA0) {
    FilterDesignPolymorphic<Elliptic::LowPass<10>> view;
    view.design().setup(7, 1.0, 0.23, 1.0, -3.0);
    const FilterDesignPolymorphicBase& base = view;
    ASSERT_EQ(base.getNumStages(), 4);
    const BiquadCoefficients& c = view.design().getStage(1);
    // With a0 equal to 1 the division changes no bits, so exact comparison with the design's own
    // coefficients is valid.
    EXPECT_EQ(base.getA(1, 0), 1.0);
    EXPECT_EQ(base.getA(1, 1), c.a1);
    EXPECT_EQ(base.getA(1, 2), c.a2);
    EXPECT_EQ(base.getB(1, 0), c.b0);
    EXPECT_EQ(base.getB(1, 1), c.b1);
    EXPECT_EQ(base.getB(1, 2), c.b2);
}

TEST(JacobiElliptic, FunctionsAgainstKnownValuesAndEachOther) {
    // Modulus 0: the circular functions.
    EXPECT_NEAR(ellipticSn(Complex(0.3, 0.0), 0.0).real(), std::sin(0.3 * std::numbers::pi / 2), 1e-15);
    EXPECT_NEAR(ellipticK(0.0), std::numbers::pi / 2, 1e-15);
    // K(1/sqrt 2) = Gamma(1/4)^2 / (4 sqrt(pi)).
    EXPECT_NEAR(ellipticK(std::sqrt(0.5)), 1.8540746773013719, 1e-13);
    for (double k : {0.3, 0.9161, 0.999}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(ellipticSn(Complex(1.0, 0.0), k).real(), 1.0, 1e-12); // sn(K) = 1
        EXPECT_NEAR(std::abs(ellipticCd(Complex(1.0, 0.0), k)), 0.0, 1e-12);
        // The real parts stay between 0 and 1. The functions are periodic, so the inverse can
        // return the same u only within its principal range.
        for (Complex u : {Complex(0.2, 0.0), Complex(0.7, 0.1), Complex(0.4, -0.3)}) {
            const Complex sn = ellipticSn(u, k);
            const Complex back = ellipticAsn(sn, k);
            EXPECT_NEAR(std::abs(back - u), 0.0, 1e-10);
            // cd(u) = sn(u + 1) (shift by K).
            EXPECT_NEAR(std::abs(ellipticCd(u, k) - ellipticSn(u + 1.0, k)), 0.0, 1e-12);
        }
    }
    // Two routes through the degree equation agree.
    for (int n = 1; n <= 10; ++n)
        EXPECT_NEAR(degreeEquationModulus(n, 0.9161) / degreeEquationModulusByNome(n, 0.9161), 1.0, 1e-9) << n;
}
