// The Butterworth designs as an audio engineer checks them: reference levels of the low/high-pass,
// shelves and bands, the analytic magnitude law over sweeps of every order, the slope per order,
// DC and Nyquist gains, every pole inside the unit circle across orders, cut-offs up to near
// Nyquist and sample rates, the safe forms of bad arguments, and the running filter (levels of
// sines, a reset, no allocation in setup and processing).
#include "engine/dsp/Butterworth.h"
#include "engine/dsp/SimpleFilter.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace Dsp;
using namespace Dsp::Butterworth;

namespace {
constexpr double pi = std::numbers::pi;

// Frequencies here are fractions of the sample rate, so 0.5 is Nyquist and callers divide hertz by
// fs first. A response of exactly 0 gives minus infinity.
double levelDb(const Cascade& c, double f) {
    return 20.0 * std::log10(std::abs(c.response(f)));
}

// The bilinear transform maps a digital frequency to tan(pi f) on the analogue axis. It is 1 at f
// = 0.25 and grows without bound towards 0.5, so the expected levels must use warped ratios, not
// ratios of hertz.
double warp(double f) {
    return std::tan(pi * f);
}

// The largest pole radius of every stage (roots of z^2 + a1 z + a2).
double maxPoleRadius(const Cascade& c) {
    double r = 0.0;
    for (int s = 0; s < c.getNumStages(); ++s) {
        const BiquadCoefficients& k = c.getStage(s);
        // The complex square root keeps a negative discriminant usable: the two roots are then a
        // conjugate pair of radius sqrt(a2). A first-order stage has a2 = 0 and gives the roots
        // -a1 and 0. The formula takes a0 as 1.
        const std::complex<double> d = std::sqrt(std::complex<double>(k.a1 * k.a1 - 4.0 * k.a2, 0.0));
        r = std::max({r, std::abs(0.5 * (-k.a1 + d)), std::abs(0.5 * (-k.a1 - d))});
    }
    return r;
}

// The band transform's prototype frequency of a digital frequency.
double bandX(double f, double f1, double f2) {
    const double w = warp(f), w1 = warp(f1), w2 = warp(f2);
    return (w * w - w1 * w2) / ((w2 - w1) * w);
}
} // namespace

TEST(Butterworth, ReferenceLevelsAt48k) {
    const double fs = 48000.0;
    LowPass<12> lp;
    lp.setup(4, fs, 1000.0);
    HighPass<12> hp;
    hp.setup(4, fs, 1000.0);
    // The levels include the warp. At 2000 Hz the warped ratio to 1000 Hz is about 2.0086, its 8th
    // power about 265, and 10 log10(266) gives 24.248 dB; a plain ratio of 2 would give 24.10. The
    // high-pass at 500 Hz differs from that for the same reason.
    const struct {
        const Cascade* design;
        double hz, db, tolerance;
    } cases[] = {
        {&lp, 0.0, 0.0, 1e-9},       {&lp, 500.0, -0.0168, 5e-4}, {&lp, 1000.0, -3.0103, 1e-4},
        {&lp, 2000.0, -24.248, 1e-3}, {&lp, 10000.0, -85.48, 1e-2}, {&hp, 500.0, -24.136, 1e-3},
        {&hp, 250.0, -48.211, 1e-3},  {&hp, 24000.0, 0.0, 1e-9},   {&hp, 1000.0, -3.0103, 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        EXPECT_NEAR(levelDb(*c.design, c.hz / fs), c.db, c.tolerance);
    }
    EXPECT_EQ(lp.getNumStages(), 2);
}

TEST(Butterworth, LowAndHighPassFollowTheMagnitudeLawAtEveryOrder) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        // The last cut-off sits just under Nyquist, where the warped frequency is about 31.8 and
        // the bilinear transform is at its most stretched.
        for (double fc : {30.0, 1000.0, 15000.0, 0.49 * fs}) {
            for (int order = 1; order <= 12; ++order) {
                SCOPED_TRACE(testing::Message() << fs << " Hz, fc " << fc << ", order " << order);
                LowPass<12> lp;
                lp.setup(order, fs, fc);
                HighPass<12> hp;
                hp.setup(order, fs, fc);
                // Poles pair up into biquads and an odd order leaves one first-order stage, so
                // order 5 needs 3 stages.
                EXPECT_EQ(lp.getNumStages(), (order + 1) / 2);
                EXPECT_NEAR(levelDb(lp, fc / fs), -3.0103, 1e-6);
                EXPECT_NEAR(levelDb(hp, fc / fs), -3.0103, 1e-6);
                EXPECT_NEAR(levelDb(lp, 0.0), 0.0, 1e-9);
                EXPECT_NEAR(levelDb(hp, 0.5), 0.0, 1e-9);
                // The steps are geometric so that low frequencies are covered as densely as high
                // ones. The sweep starts above 0 because the high-pass law divides by w2n.
                for (double f = 0.001; f < 0.5; f *= 1.3) {
                    const double w2n = std::pow(warp(f) / warp(fc / fs), 2.0 * order);
                    const double lpDb = -10.0 * std::log10(1.0 + w2n);
                    const double hpDb = -10.0 * std::log10(1.0 + 1.0 / w2n);
                    // Levels below -250 dB are not compared. Above that floor the tolerance grows
                    // with depth, reaching about 0.00025 dB at the floor.
                    if (lpDb > -250.0) {
                        EXPECT_NEAR(levelDb(lp, f), lpDb, 1e-6 + 1e-6 * std::abs(lpDb)) << f;
                    }
                    if (hpDb > -250.0) {
                        EXPECT_NEAR(levelDb(hp, f), hpDb, 1e-6 + 1e-6 * std::abs(hpDb)) << f;
                    }
                }
            }
        }
    }
}

TEST(Butterworth, SlopeIsSixDecibelsPerOctavePerOrder) {
    // Far above a low cut-off the bilinear warp is small: each octave costs 6.02 N dB.
    for (int order = 1; order <= 12; ++order) {
        LowPass<12> lp;
        lp.setup(order, 96000.0, 50.0);
        HighPass<12> hp;
        hp.setup(order, 96000.0, 20000.0);
        // Between 800 and 1600 Hz the tangent still adds about 0.006 dB per order to the ideal
        // octave step, so the tolerance has to scale with the order too.
        EXPECT_NEAR(levelDb(lp, 800.0 / 96000) - levelDb(lp, 1600.0 / 96000), 6.0206 * order, 0.01 * order);
        // The high-pass mirrors this far below its cut-off: halving the frequency costs the same
        // 6.02 dB per order.
        EXPECT_NEAR(levelDb(hp, 200.0 / 96000) - levelDb(hp, 100.0 / 96000), 6.0206 * order, 0.01 * order);
    }
}

TEST(Butterworth, ShelvesFollowTheirLaw) {
    const double fs = 48000.0;
    LowShelf<12> ls;
    ls.setup(4, fs, 1000.0, 12.0);
    EXPECT_NEAR(levelDb(ls, 0.0), 12.0, 1e-6);
    // The cut-off of a shelf is its half-gain point in decibels, not a -3 dB point: a 12 dB shelf
    // stands at 6 dB there.
    EXPECT_NEAR(levelDb(ls, 1000.0 / fs), 6.0, 1e-6);
    EXPECT_NEAR(levelDb(ls, 0.5), 0.0, 1e-9);
    for (double gainDb : {12.0, -12.0, 0.5, 60.0, -60.0}) {
        for (int order = 1; order <= 12; ++order) {
            SCOPED_TRACE(testing::Message() << gainDb << " dB, order " << order);
            // g is the shelf's amplitude gain. In the law below, w2n = 0 gives a power of g /
            // (1/g) = g squared, the full gain; w2n = 1 gives (1 + g) / (1 + 1/g) = g, half the
            // decibels; a very large w2n gives 1, or 0 dB.
            const double g = std::pow(10.0, gainDb / 20.0);
            LowShelf<12> low;
            low.setup(order, fs, 2000.0, gainDb);
            HighShelf<12> high;
            high.setup(order, fs, 2000.0, gainDb);
            EXPECT_NEAR(levelDb(high, 0.0), 0.0, 1e-9);
            EXPECT_NEAR(levelDb(high, 0.5), gainDb, 1e-6);
            EXPECT_NEAR(levelDb(high, 2000.0 / fs), gainDb / 2, 1e-6);
            for (double f = 0.0005; f < 0.5; f *= 1.4) {
                const double w2n = std::pow(warp(f) / warp(2000.0 / fs), 2.0 * order);
                EXPECT_NEAR(levelDb(low, f), 10.0 * std::log10((w2n + g) / (w2n + 1.0 / g)), 1e-6) << f;
                // The high shelf is the low shelf with the frequency axis inverted, so 1/w2n takes
                // the place of w2n.
                EXPECT_NEAR(levelDb(high, f), 10.0 * std::log10((1.0 / w2n + g) / (1.0 / w2n + 1.0 / g)), 1e-6) << f;
            }
        }
    }
}

TEST(Butterworth, BandPassAndBandStopAround1kHz) {
    const double fs = 48000.0;
    // The peak lies at the geometric mean of the warped edges, carried back to hertz by the
    // arctangent. It is therefore near 995 Hz, not at the 1000 Hz passed to setup, which is only
    // the arithmetic middle of 900 and 1100.
    const double centre = fs / pi * std::atan(std::sqrt(warp(900.0 / fs) * warp(1100.0 / fs)));
    EXPECT_NEAR(centre, 995.016, 1e-3);
    for (int order : {2, 4, 12}) {
        SCOPED_TRACE(order);
        BandPass<12> bp;
        bp.setup(order, fs, 1000.0, 200.0);
        BandStop<12> bs;
        bs.setup(order, fs, 1000.0, 200.0);
        // The band transform turns each prototype pole into two, so order N has 2N poles and fills
        // N biquads, twice as many as a low-pass of that order.
        EXPECT_EQ(bp.getNumStages(), order);
        EXPECT_NEAR(levelDb(bp, 900.0 / fs), -3.0103, 1e-6);
        EXPECT_NEAR(levelDb(bp, 1100.0 / fs), -3.0103, 1e-6);
        EXPECT_NEAR(levelDb(bp, centre / fs), 0.0, 1e-9);
        EXPECT_NEAR(levelDb(bs, 900.0 / fs), -3.0103, 1e-6);
        EXPECT_NEAR(levelDb(bs, 1100.0 / fs), -3.0103, 1e-6);
        EXPECT_NEAR(levelDb(bs, 0.0), 0.0, 1e-9);
        EXPECT_NEAR(levelDb(bs, 0.5), 0.0, 1e-9);
        // In exact arithmetic the notch is infinitely deep here; rounding of the zeros and of the
        // centre can leave a small remainder, so only a bound is checked.
        EXPECT_LT(levelDb(bs, centre / fs), -150.0);
        for (double f = 0.001; f < 0.5; f *= 1.2) {
            const double x2n = std::pow(bandX(f, 900.0 / fs, 1100.0 / fs), 2.0 * order);
            const double bpDb = -10.0 * std::log10(1.0 + x2n);
            const double bsDb = -10.0 * std::log10(1.0 + 1.0 / x2n);
            EXPECT_NEAR(levelDb(bp, f), bpDb, 1e-6 + 1e-6 * std::abs(bpDb)) << f;
            if (bsDb > -200.0) {
                EXPECT_NEAR(levelDb(bs, f), bsDb, 1e-6 + 1e-6 * std::abs(bsDb)) << f;
            }
        }
    }
    BandPass<12> bp4;
    bp4.setup(4, fs, 1000.0, 200.0);
    // Here the band frequency is about -7.39, and 80 log10(7.39) gives 69.5 dB. At 2000 Hz it is
    // about 7.56, hence the slightly deeper level although both lie an octave from 1000 Hz.
    EXPECT_NEAR(levelDb(bp4, 500.0 / fs), -69.50, 0.01);
    EXPECT_NEAR(levelDb(bp4, 2000.0 / fs), -70.27, 0.01);
}

TEST(Butterworth, BandShelfLiftsTheBandOnly) {
    const double fs = 44100.0;
    for (int order : {1, 3, 8, 12}) {
        SCOPED_TRACE(order);
        BandShelf<12> shelf;
        // Centre 2000 and width 1000 put the edges at 1500 and 2500 Hz, where half of the -9 dB
        // must appear.
        shelf.setup(order, fs, 2000.0, 1000.0, -9.0);
        const double g = std::pow(10.0, -9.0 / 20.0);
        EXPECT_NEAR(levelDb(shelf, 0.0), 0.0, 1e-9);
        EXPECT_NEAR(levelDb(shelf, 0.5), 0.0, 1e-6);
        EXPECT_NEAR(levelDb(shelf, 1500.0 / fs), -4.5, 1e-6);
        EXPECT_NEAR(levelDb(shelf, 2500.0 / fs), -4.5, 1e-6);
        for (double f = 0.001; f < 0.5; f *= 1.25) {
            const double x2n = std::pow(bandX(f, 1500.0 / fs, 2500.0 / fs), 2.0 * order);
            EXPECT_NEAR(levelDb(shelf, f), 10.0 * std::log10((x2n + g) / (x2n + 1.0 / g)), 1e-6) << f;
        }
    }
}

TEST(Butterworth, EveryPoleInsideTheUnitCircle) {
    // The frequencies below are scaled by fs, so every rate asks for the same normalised designs;
    // a rate of 1 passes them unscaled.
    for (double fs : {1.0, 44100.0, 48000.0, 96000.0}) {
        for (double f : {1e-5, 1e-3, 0.1, 0.3, 0.45, 0.49, 0.499}) {
            for (int order = 1; order <= 12; ++order) {
                SCOPED_TRACE(testing::Message() << fs << " Hz, f " << f << ", order " << order);
                LowPass<12> lp;
                lp.setup(order, fs, f * fs);
                HighPass<12> hp;
                hp.setup(order, fs, f * fs);
                LowShelf<12> ls;
                ls.setup(order, fs, f * fs, 24.0);
                HighShelf<12> hs;
                hs.setup(order, fs, f * fs, -24.0);
                // The designs are distinct template types, so the casts give the braced list the
                // single element type that the loop needs.
                for (const Cascade* c : {static_cast<const Cascade*>(&lp), static_cast<const Cascade*>(&hp),
                                         static_cast<const Cascade*>(&ls), static_cast<const Cascade*>(&hs)})
                    EXPECT_LT(maxPoleRadius(*c), 1.0);
                // The narrowest bands put poles very close to the circle, where rounding could
                // push them out. The wide ones can ask for edges outside 0 to 0.5: centre 0.45
                // with width 0.2 would end at 0.55.
                for (double width : {1e-7, 1e-4, 0.01, 0.2, 0.499}) {
                    BandPass<12> bp;
                    bp.setup(order, fs, f * fs, width * fs);
                    BandStop<12> bs;
                    bs.setup(order, fs, f * fs, width * fs);
                    BandShelf<12> bsh;
                    bsh.setup(order, fs, f * fs, width * fs, 12.0);
                    EXPECT_LT(maxPoleRadius(bp), 1.0) << width;
                    EXPECT_LT(maxPoleRadius(bs), 1.0) << width;
                    EXPECT_LT(maxPoleRadius(bsh), 1.0) << width;
                    // The pole radius looks only at a1 and a2, so the response is evaluated as
                    // well to catch numerators that are not finite.
                    EXPECT_TRUE(std::isfinite(bp.response(0.25).real())) << width;
                }
            }
        }
    }
}

TEST(Butterworth, BadArgumentsTakeSafeForms) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    LowPass<12> lp;
    // Orders are held to the range 1 to the template's maximum: 40 becomes 12 and -3 becomes 1.
    lp.setup(40, 1.0, 0.1);
    EXPECT_EQ(lp.getOrder(), 12);
    lp.setup(-3, 1.0, 0.1);
    EXPECT_EQ(lp.getOrder(), 1);
    lp.setup(2, 1.0, nan);
    EXPECT_NEAR(levelDb(lp, 1e-5), -3.0103, 1e-4); // NaN designs at 1e-5
    lp.setup(2, 1.0, inf);
    EXPECT_LT(maxPoleRadius(lp), 1.0);
    EXPECT_NEAR(levelDb(lp, 0.0), 0.0, 1e-9);
    LowShelf<4> ls;
    ls.setup(4, 1.0, 0.1, nan);
    EXPECT_NEAR(levelDb(ls, 0.0), 0.0, 1e-9);
    // A finite gain that is too large stops at 60 dB, while NaN and infinite gains give a flat 0
    // dB shelf. Minus infinity is thus not treated as the deepest cut.
    ls.setup(4, 1.0, 0.1, 500.0);
    EXPECT_NEAR(levelDb(ls, 0.0), 60.0, 1e-6);
    ls.setup(4, 1.0, 0.1, -inf);
    EXPECT_NEAR(levelDb(ls, 0.0), 0.0, 1e-9);
    BandPass<12> bp;
    bp.setup(3, 1.0, 0.01, nan);
    EXPECT_LT(maxPoleRadius(bp), 1.0);
    bp.setup(3, 1.0, 0.01, 0.4); // the lower edge would fall below 0
    EXPECT_LT(maxPoleRadius(bp), 1.0);
    EXPECT_TRUE(std::isfinite(levelDb(bp, 0.1)));
}

TEST(Butterworth, RunningFilterPassesSinesAtTheirLevels) {
    const double fs = 48000.0;
    SimpleFilter<LowPass<12>, 2> filter;
    filter.setup(4, fs, 1000.0);
    const struct {
        double hz, db;
    } cases[] = {{200.0, 0.0}, {1000.0, -3.0103}, {2000.0, -24.248}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        // Clears what the previous sine left in the filter, so each case starts from silence.
        filter.reset();
        std::vector<float> left(9600), right(9600);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = static_cast<float>(std::sin(2.0 * pi * c.hz * static_cast<double>(i) / fs));
            right[i] = -left[i];
        }
        float* channels[] = {left.data(), right.data()};
        filter.process(static_cast<int>(left.size()), channels);
        double peak = 0.0;
        // The first 4800 samples, 0.1 s, are skipped so that the start-up transient does not count
        // as the peak.
        for (size_t i = 4800; i < left.size(); ++i) {
            peak = std::max(peak, static_cast<double>(std::abs(left[i])));
            // The right input is the exact negative of the left, so the outputs must match bit for
            // bit. State shared between the channels would break this.
            ASSERT_EQ(left[i], -right[i]);
        }
        EXPECT_NEAR(20.0 * std::log10(peak), c.db, 0.01);
    }
    // A DC step settles to the input through the low-pass and to 0 through the high-pass.
    SimpleFilter<LowPass<12>, 1> lp;
    lp.setup(4, fs, 1000.0);
    SimpleFilter<HighPass<12>, 1> hp;
    hp.setup(4, fs, 1000.0);
    std::vector<float> a(4800, 0.75f), b(4800, 0.75f);
    float* pa[] = {a.data()};
    float* pb[] = {b.data()};
    lp.process(4800, pa);
    hp.process(4800, pb);
    EXPECT_NEAR(a.back(), 0.75f, 1e-6f);
    EXPECT_NEAR(b.back(), 0.0f, 1e-6f);
}

TEST(Butterworth, NonFiniteInputShowsInTheStateUntilReset) {
    SimpleFilter<BandPass<12>, 1> filter;
    filter.setup(6, 48000.0, 1000.0, 300.0);
    float x[64] = {};
    // One NaN is enough: the feedback carries it from sample to sample, so the state is still not
    // finite at the end of the block.
    x[3] = std::numeric_limits<float>::quiet_NaN();
    float* ch[] = {x};
    filter.process(64, ch);
    EXPECT_FALSE(filter.isStateFinite());
    filter.reset();
    EXPECT_TRUE(filter.isStateFinite());
    std::fill(std::begin(x), std::end(x), 0.5f);
    // Runs without another setup, which shows that the reset clears the state but keeps the
    // coefficients.
    filter.process(64, ch);
    for (float v : x)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(Butterworth, SetupAndProcessNeverAllocate) {
    SimpleFilter<BandShelf<12>, 1> shelf;
    SimpleFilter<HighPass<12>, 1> hp;
    std::vector<float> block(512, 0.25f);
    float* ch[] = {block.data()};
    // Counting starts after the filters and the block exist, so the vector's own allocation stays
    // out of the total.
    tavrix::test::ScopedAllocationCount count;
    for (int order = 1; order <= 12; ++order) {
        shelf.setup(order, 48000.0, 3000.0, 500.0, 6.0);
        shelf.process(512, ch);
        hp.setup(order, 48000.0, 100.0);
        hp.process(512, ch);
    }
    EXPECT_EQ(count.count(), 0);
}
