/*
 * Condenses four input streams into points of about 10 ms, gathered in frames of about 50 ms at
 * usual sample rates. accumulate keeps running extremes, closePoint writes them to the frame, and
 * startFrame begins a frame with its sequence number and the input count. prepare must come first,
 * since it sizes the frame the others write to.
 */
#include "modules/loudness/LevelHistoryDsp.h"

#include <algorithm>
#include <cmath>

void LevelHistoryDsp::prepare(double sampleRate) {
    const int fs = std::isfinite(sampleRate) ? static_cast<int>(std::clamp(sampleRate, 0.0, 1.0e7)) : 0;
    // At 44100 Hz a point is 441 samples and a frame 44100 / 8820 = 5 points; the lower limits of
    // 1 cover rates near 0.
    decimation_ = std::max(1, (fs + 50) / 100);
    pointsPerFrame_ = std::max(1, fs / (decimation_ * 20));
    frame_.assign(static_cast<std::size_t>(frameFloats()), 0.0f);
    reset();
}

void LevelHistoryDsp::reset() {
    countdown_ = decimation_;
    sequence_ = 0;
    acc_[0] = acc_[3] = 0.0f;
    // The minima start at gainCeiling, so larger magnitudes are recorded as the ceiling.
    acc_[1] = acc_[2] = gainCeiling;
    startFrame();
}

void LevelHistoryDsp::accumulate(const float* const* in, int start, int count) {
    // Maximum first, so that a NaN sample loses every comparison.
    float a0 = acc_[0], a1 = acc_[1], a2 = acc_[2], a3 = acc_[3];
    const float* in0 = in[0] + start;
    const float* in1 = in[1] + start;
    const float* in2 = in[2] + start;
    const float* in3 = in[3] + start;
    for (int i = 0; i < count; ++i) {
        a0 = std::max(a0, std::fabs(in0[i]));
        a3 = std::max(a3, std::fabs(in3[i]));
        a1 = std::min(a1, std::fabs(in1[i]));
        a2 = std::min(a2, std::fabs(in2[i]));
    }
    acc_[0] = a0;
    acc_[1] = a1;
    acc_[2] = a2;
    acc_[3] = a3;
}

void LevelHistoryDsp::closePoint() {
    countdown_ = decimation_;
    // The test on used_ drops values that find the frame full instead of writing past its end.
    for (int i = 0; i < numInputs && used_ < frameFloats(); ++i)
        frame_[static_cast<std::size_t>(used_++)] = acc_[i];
    acc_[0] = acc_[3] = 0.0f;
    acc_[1] = acc_[2] = gainCeiling;
}

void LevelHistoryDsp::startFrame() {
    used_ = 0;
    frame_[static_cast<std::size_t>(used_++)] = static_cast<float>(sequence_++);
    frame_[static_cast<std::size_t>(used_++)] = static_cast<float>(numInputs);
}
