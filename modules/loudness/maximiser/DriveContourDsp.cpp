#include "modules/loudness/maximiser/DriveContourDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void DriveContourDsp::prepare(double sampleRate) {
    sampleRate_ = sampleRate >= 1000.0 && std::isfinite(sampleRate) ? std::min(sampleRate, 1.0e6) : 48000.0;
    // Bilinear transform of the analog Butterworth prototype, pre-warped at the crossover.
    const double k = std::tan(std::numbers::pi * crossoverHz / sampleRate_);
    const double kk = k * k;
    const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + kk);
    lowPass_.b0 = kk * norm;
    lowPass_.b1 = 2.0 * lowPass_.b0;
    lowPass_.b2 = lowPass_.b0;
    lowPass_.a1 = 2.0 * (kk - 1.0) * norm;
    lowPass_.a2 = (1.0 - std::sqrt(2.0) * k + kk) * norm;
    drive_.setTime(smoothingSeconds, sampleRate_);
    contour_.setTime(smoothingSeconds, sampleRate_);
    reset();
}

void DriveContourDsp::reset() {
    w1_ = w2_ = Stereo{0.0, 0.0};
    drive_.current = drive_.target;
    contour_.current = contour_.target;
}

void DriveContourDsp::setDriveDb(float db) {
    if (std::isfinite(db))
        drive_.setTarget(static_cast<float>(std::pow(10.0, std::clamp(db, -maxDriveDb, maxDriveDb) / 20.0)));
}

void DriveContourDsp::setContour(float percent) {
    if (std::isfinite(percent))
        contour_.setTarget(std::clamp(percent, 0.0f, 100.0f) * 0.01f * maxContour);
}

void DriveContourDsp::process(const float* inL, const float* inR, float* clipL, float* clipR, float* bassL,
                              float* bassR, int n) {
    // Local copies: the outputs are floats and could otherwise alias the smoothers' members.
    const Biquad c = lowPass_;
    Stereo w1 = w1_, w2 = w2_;
    maximiser::SmoothedValue drive = drive_, contour = contour_;
    if (contour.settled() && contour.target == 0.0f) {
        // No contour: the driven input itself and no bass part. The filter rests, cleared, and
        // starts again from silence when the contour comes up (its part then rises from 0 with
        // the contour's glide).
        w1_ = w2_ = Stereo{0.0, 0.0};
        if (drive.settled()) {
            const float g = drive.current;
            // Separate loops, so that the compiler vectorises each (few pointers to check).
            for (int i = 0; i < n; ++i) {
                clipL[i] = maximiser::finiteOrZero(maximiser::finiteOrZero(inL[i]) * g);
                clipR[i] = maximiser::finiteOrZero(maximiser::finiteOrZero(inR[i]) * g);
            }
            std::fill(bassL, bassL + n, 0.0f);
            std::fill(bassR, bassR + n, 0.0f);
            return;
        }
        for (int i = 0; i < n; ++i) {
            const float g = drive.next();
            const float l = maximiser::finiteOrZero(maximiser::finiteOrZero(inL[i]) * g);
            const float r = maximiser::finiteOrZero(maximiser::finiteOrZero(inR[i]) * g);
            clipL[i] = l;
            clipR[i] = r;
            bassL[i] = 0.0f;
            bassR[i] = 0.0f;
        }
        drive_ = drive;
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float g = drive.next();
        const float k = contour.next();
        const float l = maximiser::finiteOrZero(maximiser::finiteOrZero(inL[i]) * g);
        const float r = maximiser::finiteOrZero(maximiser::finiteOrZero(inR[i]) * g);
        // Direct form II on both channels at once: the recursive path is one multiply and one
        // subtraction long.
        const Stereo x = {l, r};
        const Stereo w = (x - c.a2 * w2) - c.a1 * w1;
        const Stereo low = c.b0 * w + c.b1 * w1 + c.b2 * w2;
        w2 = w1;
        w1 = w;
        if (k == 0.0f) {
            clipL[i] = l;
            clipR[i] = r;
            bassL[i] = 0.0f;
            bassR[i] = 0.0f;
        } else {
            const float bl = static_cast<float>(k * low[0]);
            const float br = static_cast<float>(k * low[1]);
            clipL[i] = l - bl;
            clipR[i] = r - br;
            bassL[i] = bl;
            bassR[i] = br;
        }
    }
    w1_ = w1;
    w2_ = w2;
    drive_ = drive;
    contour_ = contour;
}
