// Converters between control values and audio ("volts": a sample of 1.0 stands for 10 V).
//
// BoolToVolts and IntToVolts turn each input change into a new static output value from that
// exact time stamp, so that downstream modules may sleep; VoltsToBool and VoltsToInt scan
// their input sample by sample and send the new value at the sample where it changes.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"
#include "sdk/ValueConversions.h"

#include <algorithm>
#include <cstdint>

// Control input (pin 0 "In") to audio output (pin 1 "Out"): the output is static at
// level(input) from the time stamp of each input change.
template <class T, float (*Level)(T)> class ControlToVolts : public MpBase2 {
public:
    ControlToVolts() {
        addPin(in_);
        addPin(out_);
    }

    // Audio thread.
    void onSetPins() override {
        level_ = Level(in_.getValue());
        setSubProcess(&ControlToVolts::subProcess);
        out_.setStreaming(false); // a new static value from this time stamp
    }

    // Audio thread: fills the span with the constant.
    void subProcess(int sampleFrames) {
        std::fill_n(out_.getBuffer() + getBlockPosition(), sampleFrames, level_);
    }

private:
    MpControlPin<T, MP_IN> in_;
    AudioOutPin out_;
    float level_ = 0.0f;
};

// Audio input (pin 0 "In") to control output (pin 1 "Out"): value(sample), sent at the sample
// at which it changes.
template <class T, T (*Value)(float)> class VoltsToControl : public MpBase2 {
public:
    VoltsToControl() {
        addPin(in_);
        addPin(out_);
    }

    // Audio thread.
    void onSetPins() override { setSubProcess(&VoltsToControl::subProcess); }

    // Audio thread: a constant input sends at most once.
    void subProcess(int sampleFrames) {
        const int32_t position = getBlockPosition();
        const float* in = in_.getBuffer() + position;
        for (int i = 0; i < sampleFrames; ++i) {
            const T v = Value(in[i]);
            if (v != last_) {
                last_ = v;
                out_.setValue(v, position + i); // sends only when it differs from the output
            }
        }
    }

private:
    AudioInPin in_;
    MpControlPin<T, MP_OUT> out_;
    T last_{}; // the last value found in the signal
};

namespace volts_detail {
inline float boolLevel(bool v) {
    return v ? 1.0f : 0.0f;
}
// Computed in float: 5 gives 0.5.
inline float intLevel(std::int32_t v) {
    return static_cast<float>(v) * 0.1f;
}
inline bool isHigh(float sample) {
    return sample > 0.0f;
}
// 0.25 gives 3, -0.25 gives -3; beyond the int32 range saturates.
inline std::int32_t tenths(float sample) {
    return roundToInt(sample * 10.0f);
}
} // namespace volts_detail

// "In" bool, "Out" audio: 1.0 for true, 0.0 for false.
class BoolToVolts : public ControlToVolts<bool, volts_detail::boolLevel> {};
// "In" int, "Out" audio: the value x 0.1.
class IntToVolts : public ControlToVolts<std::int32_t, volts_detail::intLevel> {};
// "In" audio, "Out" bool: true while the sample is above 0.
class VoltsToBool : public VoltsToControl<bool, volts_detail::isHigh> {};
// "In" audio, "Out" int: the sample x 10, rounded half away from zero.
class VoltsToInt : public VoltsToControl<std::int32_t, volts_detail::tenths> {};
