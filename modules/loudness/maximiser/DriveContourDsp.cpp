#include "modules/loudness/maximiser/DriveContourDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
inline double lowPassTick(const DriveContourDsp::Biquad& c, double x, double& s1, double& s2) {
    const double y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    return y;
}
} // namespace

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
    s1L_ = s2L_ = s1R_ = s2R_ = 0.0;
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
    for (int i = 0; i < n; ++i) {
        const float g = drive_.next();
        const float k = contour_.next();
        const float l = maximiser::finiteOrZero(maximiser::finiteOrZero(inL[i]) * g);
        const float r = maximiser::finiteOrZero(maximiser::finiteOrZero(inR[i]) * g);
        const double lowL = lowPassTick(lowPass_, l, s1L_, s2L_);
        const double lowR = lowPassTick(lowPass_, r, s1R_, s2R_);
        if (k == 0.0f) {
            clipL[i] = l;
            clipR[i] = r;
            bassL[i] = 0.0f;
            bassR[i] = 0.0f;
        } else {
            const float bl = static_cast<float>(k * lowL);
            const float br = static_cast<float>(k * lowR);
            clipL[i] = l - bl;
            clipR[i] = r - br;
            bassL[i] = bl;
            bassR[i] = br;
        }
    }
}
