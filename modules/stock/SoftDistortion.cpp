#include "modules/stock/SoftDistortion.h"

#include <cmath>

namespace softdist {

float curveEntry(int32_t i) {
    return static_cast<float>(std::tanh(10.0 * (-1.0 + static_cast<double>(i) / 512.0)));
}

float shape(const float* curve, float signal, float drive, float level) {
    float x = (signal * drive + 1.0f) * 512.0f;
    // From 2^23 on a float has no fraction, so holding it there changes no result; NaN takes
    // the centre of the curve.
    constexpr float kWhole = 8388608.0f;
    x = x != x ? 512.0f : (x < -kWhole ? -kWhole : (x > kWhole ? kWhole : x));
    const float t = std::trunc(x);
    const int32_t whole = static_cast<int32_t>(t);
    const int32_t i = whole < 0 ? 0 : (whole > curvePoints - 2 ? curvePoints - 2 : whole);
    const float f = x - t;
    const float y = curve[i] + (curve[i + 1] - curve[i]) * f;
    return y * level;
}

} // namespace softdist

SoftDistortion::SoftDistortion() {
    addPin(signal_);
    addPin(drive_);
    addPin(level_);
    addPin(out_);
}

int32_t SoftDistortion::open() {
    for (int32_t i = 0; i < softdist::curvePoints; ++i)
        curve_[static_cast<size_t>(i)] = softdist::curveEntry(i);
    setSubProcess(&SoftDistortion::subProcess);
    return MpBase::open();
}

void SoftDistortion::onSetPins() {
    // A streaming drive or level moves the output as much as a streaming signal does.
    out_.setStreaming(signal_.isStreaming() || drive_.isStreaming() || level_.isStreaming());
    setSubProcess(&SoftDistortion::subProcess);
}

void SoftDistortion::subProcess(int bufferOffset, int sampleFrames) {
    const float* signal = signal_.getBuffer() + bufferOffset;
    const float* drive = drive_.getBuffer() + bufferOffset;
    const float* level = level_.getBuffer() + bufferOffset;
    float* out = out_.getBuffer() + bufferOffset;
    for (int i = 0; i < sampleFrames; ++i)
        out[i] = softdist::shape(curve_.data(), signal[i], drive[i], level[i]);
}
