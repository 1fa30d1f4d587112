/*
 * Keeps a ring of slot maxima and reports the largest. process gathers a running maximum and
 * stores it when the sample count-down passes zero; setTime chooses how many slots are in use.
 * prepare must come before setTime, which does nothing without a ring.
 */
#include "modules/loudness/MeterHoldDsp.h"

#include <algorithm>
#include <cmath>

namespace {
// 0.5 s gives 50 slots. The negated test also catches NaN, and capping before the cast keeps it in
// range.
int slotsFor(float seconds) {
    if (!(seconds >= 0.01f))
        return 1;
    return std::max(1, static_cast<int>(std::min(seconds, MeterHoldDsp::maxTimeSeconds) * 100.0f));
}
} // namespace

void MeterHoldDsp::prepare(double sampleRate) {
    const float fs =
        std::isfinite(sampleRate) ? static_cast<float>(std::clamp(sampleRate, 0.0, 1.0e7)) : 0.0f;
    slotLength_ = static_cast<int>(fs * 0.01f);
    ring_.assign(static_cast<std::size_t>(slotsFor(maxTimeSeconds)), emptySlot);
    length_ = 0;
    writePosition_ = 0;
    samplesLeft_ = 0;
    runningMax_ = 0.0f;
}

void MeterHoldDsp::setTime(float seconds) {
    if (ring_.empty())
        return;
    length_ = std::min(slotsFor(seconds), static_cast<int>(ring_.size()));
    std::fill(ring_.begin(), ring_.begin() + length_, emptySlot);
    writePosition_ = 0;
}

void MeterHoldDsp::reset() {
    std::fill(ring_.begin(), ring_.begin() + length_, emptySlot);
    writePosition_ = 0;
    samplesLeft_ = 0;
    runningMax_ = 0.0f;
}

bool MeterHoldDsp::process(const float* in, int n) {
    bool closed = false;
    const int left = samplesLeft_;
    samplesLeft_ = left - n;
    if (samplesLeft_ < 0) {
        if (length_ > 0) {
            // The running maximum first, so that a NaN first sample is ignored.
            ring_[static_cast<std::size_t>(writePosition_)] = std::max(runningMax_, in[0]);
            if (++writePosition_ >= length_)
                writePosition_ = 0;
        }
        runningMax_ = emptySlot;
        // Carries the overshoot into the next slot: 100 samples left and a call of 256 leave 480 -
        // 156 = 324. A call longer than a slot ends at 0, so one call closes at most one slot.
        samplesLeft_ = slotLength_ + (left - n);
        if (samplesLeft_ < 1)
            samplesLeft_ = 0;
        closed = true;
    }
    float m = runningMax_;
    for (int i = 0; i < n; ++i)
        m = std::max(m, in[i]);
    runningMax_ = m;
    return closed;
}

float MeterHoldDsp::heldValue() const {
    float m = emptySlot;
    for (int i = 0; i < length_; ++i)
        m = std::max(m, ring_[static_cast<std::size_t>(i)]);
    return 10.0f * m;
}
