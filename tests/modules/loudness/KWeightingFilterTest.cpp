// The two-channel biquad that K-weights the loudness meter's input: its redesign for other
// sample rates keeps the response, and its processing is plain direct form II.
#include "modules/loudness/SecondOrderIIRFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {
constexpr double pi = 3.14159265358979323846;

SecondOrderIIRFilter shelf() {
    return {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
}
SecondOrderIIRFilter highPass() {
    return {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
}

double gainDb(const SecondOrderIIRFilter::Coefficients& c, double frequency, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * frequency / rate);
    const std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}
} // namespace

TEST(KWeightingFilter, RedesignKeepsTheResponseAtEveryRate) {
    for (auto make : {shelf, highPass}) {
        SecondOrderIIRFilter reference = make();
        for (double rate : {44100.0, 88200.0, 96000.0, 192000.0}) {
            SecondOrderIIRFilter f = make();
            f.redesign(rate);
            for (double frequency : {20.0, 38.0, 100.0, 997.0, 1681.0, 4000.0}) {
                EXPECT_NEAR(gainDb(f.active(), frequency, rate),
                            gainDb(reference.prototype(), frequency, 48000.0), 0.02)
                    << rate << " Hz rate, " << frequency << " Hz";
            }
        }
        SecondOrderIIRFilter f = make();
        f.redesign(44100.0);
        f.redesign(48000.0);
        EXPECT_EQ(f.active().b0, reference.prototype().b0);
        EXPECT_EQ(f.active().a2, reference.prototype().a2);
    }
    // The shelf's analog parameters: no gain at DC, about +4 dB at high frequencies.
    const SecondOrderIIRFilter s = shelf();
    EXPECT_NEAR(s.gainLow(), 1.0, 1e-3);
    EXPECT_NEAR(20.0 * std::log10(s.gainHigh()), 4.0, 0.1);
}

TEST(KWeightingFilter, ProcessesBothChannelsInDirectFormTwo) {
    SecondOrderIIRFilter f = shelf();
    f.redesign(44100.0);
    const SecondOrderIIRFilter::Coefficients c = f.active();
    std::vector<float> left(64), right(64);
    for (int i = 0; i < 64; ++i) {
        left[static_cast<size_t>(i)] = std::sin(0.3f * static_cast<float>(i));
        right[static_cast<size_t>(i)] = i == 0 ? 1.0f : 0.0f;
    }
    std::vector<float> expectLeft = left, expectRight = right;
    for (std::vector<float>* ch : {&expectLeft, &expectRight}) {
        double w1 = 0.0, w2 = 0.0;
        for (float& x : *ch) {
            const double w = x - c.a1 * w1 - c.a2 * w2;
            x = static_cast<float>(c.b0 * w + c.b1 * w1 + c.b2 * w2);
            w2 = w1;
            w1 = w;
        }
    }
    // In two calls, so that the state carries over.
    float* channels[] = {left.data(), right.data()};
    f.process(channels, 2, 30);
    float* rest[] = {left.data() + 30, right.data() + 30};
    f.process(rest, 2, 34);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(left[i], expectLeft[i], 1e-6) << i;
        EXPECT_NEAR(right[i], expectRight[i], 1e-6) << i;
    }

    // One channel leaves the other channel's state alone.
    SecondOrderIIRFilter mono = shelf();
    mono.redesign(44100.0);
    std::vector<float> only(64, 0.0f);
    only[0] = 1.0f;
    float* one[] = {only.data()};
    mono.process(one, 1, 64);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_NEAR(only[i], expectRight[i], 1e-6) << i;
    EXPECT_EQ(mono.state1()[1], 0.0);
}

TEST(KWeightingFilter, NonFiniteStateIsCleared) {
    SecondOrderIIRFilter f = highPass();
    std::vector<float> x = {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
    float* channels[] = {x.data(), x.data()};
    f.process(channels, 2, 3);
    EXPECT_TRUE(f.clearIfNotFinite());
    EXPECT_EQ(f.state1()[0], 0.0);
    EXPECT_FALSE(f.clearIfNotFinite());
}
