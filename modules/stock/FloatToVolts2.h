// "KV Float to Volts2": a float control input turned into an audio output that glides to each
// new value (sample 1.0 = 10 V, so the output is the input x 0.1), with a choice of smoothing.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>

class FloatToVolts2 : public MpBase2 {
public:
    // The module's own description: the registry files it with the factory.
    static const char* const moduleXml;

    // The choices of the "Smoothing" pin.
    enum Smoothing : int32_t {
        Auto = 0,   // adaptive glide, one millisecond for big steps
        Fast = 1,   // four samples
        Smooth = 2, // 30 ms
        None = 3,   // jumps
    };

    FloatToVolts2();

    // Graph-building thread: derives the glide rates from the sample rate.
    int32_t open() override;
    // Audio thread.
    void onSetPins() override;
    // Audio thread: glides towards the target; reports the output static once it is there.
    void subProcess(int sampleFrames);
    // Audio thread: silence until the first value arrives.
    void subProcessNoValue(int sampleFrames);

    double getCurrentValue() const { return current_; }
    double getTargetValue() const { return target_; }
    double getIncrement() const { return increment_; }
    double getAdaptiveRate() const { return adaptiveRate_; }
    float getTransitionSamples() const { return transitionSamples_; }

private:
    void onSmoothingChanged();
    void onValueChanged();
    bool hasValue() const { return current_ != noValue; }

    static constexpr double noValue = 1.7976931348623157e308; // no value has arrived yet

    EnumInPin smoothing_;
    FloatInPin floatIn_;
    AudioOutPin out_;

    double current_ = noValue;
    double target_ = 0.0;
    double increment_ = 0.0;
    double adaptiveRate_ = 0.0;
    double maximumRate_ = 0.0;
    double minimumRate_ = 0.0;
    float transitionSamples_ = -1.0f;
};
