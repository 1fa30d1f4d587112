/*
 * Filters one or two channels with a biquad whose 48 kHz coefficients are carried over to other
 * sample rates. The constructor inverts the bilinear transform to get a corner angle, a Q and
 * three gains, and redesign applies the transform again with the angle scaled to the new rate.
 * Until redesign is called the 48 kHz coefficients are active. process runs both channels as lanes
 * of one value and keeps their states between calls.
 */
#include "modules/loudness/SecondOrderIIRFilter.h"

#include <cmath>

using loudness_detail::Stereo;

SecondOrderIIRFilter::SecondOrderIIRFilter(double b0, double b1, double b2, double a1, double a2) {
    prototype_ = {b0, b1, b2, a1, a2};
    active_ = prototype_;
    // d and e are the denominator at half the sample rate and at 0 Hz. For a stable filter both
    // are positive, which the square root and the divisions need.
    const double d = 1.0 - a1 + a2;
    const double e = 1.0 + a1 + a2;
    const double k = std::sqrt(e / d);
    q_ = k * d / (2.0 - 2.0 * a2);
    angle_ = std::atan(k);
    vL_ = (b0 + b1 + b2) / e;
    vB_ = (b0 - b2) / (1.0 - a2);
    vH_ = (b0 - b1 + b2) / d;
}

void SecondOrderIIRFilter::redesign(double sampleRate) {
    // Using the prototype directly keeps its coefficients free of the rounding a round trip
    // through the parameters would add.
    if (sampleRate == 48000.0) {
        active_ = prototype_;
        return;
    }
    // angle_ is half the corner's angle per sample at 48 kHz, so 96 kHz halves it before the
    // tangent.
    const double k = std::tan(angle_ * 48000.0 / sampleRate);
    const double kk = k * k;
    const double a0 = 1.0 + k / q_ + kk;
    active_.b0 = (vH_ + vB_ * k / q_ + vL_ * kk) / a0;
    active_.b1 = 2.0 * (vL_ * kk - vH_) / a0;
    active_.b2 = (vH_ - vB_ * k / q_ + vL_ * kk) / a0;
    active_.a1 = 2.0 * (kk - 1.0) / a0;
    active_.a2 = (1.0 - k / q_ + kk) / a0;
}

void SecondOrderIIRFilter::reset() {
    w1_ = Stereo{0.0, 0.0};
    w2_ = Stereo{0.0, 0.0};
}

void SecondOrderIIRFilter::process(float* const* channels, int numChannels, int count) {
    if (numChannels <= 0 || count <= 0)
        return;
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    Stereo w1 = w1_, w2 = w2_;
    if (right != nullptr) {
        for (int i = 0; i < count; ++i) {
            const Stereo y = tick(active_, Stereo{left[i], right[i]}, w1, w2);
            left[i] = static_cast<float>(y[0]);
            right[i] = static_cast<float>(y[1]);
        }
    } else {
        // One channel: the second lane runs on zeros and its state stays untouched.
        const double keep1 = w1[1], keep2 = w2[1];
        for (int i = 0; i < count; ++i)
            left[i] = static_cast<float>(tick(active_, Stereo{left[i], 0.0}, w1, w2)[0]);
        w1[1] = keep1;
        w2[1] = keep2;
    }
    w1_ = w1;
    w2_ = w2;
}

bool SecondOrderIIRFilter::clearIfNotFinite() {
    // A NaN in the recursive state would feed itself back for ever. One bad lane is enough to
    // restart both.
    if (std::isfinite(w1_[0]) && std::isfinite(w1_[1]) && std::isfinite(w2_[0]) && std::isfinite(w2_[1]))
        return false;
    reset();
    return true;
}
