/*
 * Turns a float pin into an audio signal of a tenth of its value, moving to new values by a step
 * that depends on the smoothing mode. onSetPins turns pin changes into a target and a per-sample
 * step; subProcess adds that step until the target is reached, then reports the output static.
 * Until the first finite value arrives, current_ holds a marker and subProcessNoValue writes
 * zeros.
 */
#include "modules/stock/FloatToVolts2.h"

#include <algorithm>
#include <cmath>

const char* const FloatToVolts2::moduleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="KV Float to Volts2" name="Float to Volts2" category="Conversion">
    <Audio>
      <Pin name="Smoothing" datatype="enum" metadata="Auto, Fast (4 samp), Smooth (30ms), None" />
      <Pin name="Float In" datatype="float" />
      <Pin name="Volts Out" datatype="float" rate="audio" direction="out" />
    </Audio>
  </Plugin>
</PluginList>
)";

FloatToVolts2::FloatToVolts2() {
    addPin(smoothing_);
    addPin(floatIn_);
    addPin(out_);
}

int32_t FloatToVolts2::open() {
    const double fs = getSampleRate();
    if (fs > 0.0) {
        // A rate is the part of the distance covered per sample: at 48000 Hz these three give
        // glides of about 720, 48 and 2400 samples.
        adaptiveRate_ = 66.666666666666667 / fs;
        maximumRate_ = 1000.0 / fs;
        minimumRate_ = 20.0 / fs;
    }
    return MpBase2::open();
}

void FloatToVolts2::onSmoothingChanged() {
    switch (smoothing_.getValue()) {
    case Fast:
        transitionSamples_ = 4.0f;
        break;
    case Smooth:
        transitionSamples_ = getSampleRate() * 0.03f;
        break;
    case None:
        transitionSamples_ = 0.0f;
        break;
    default:
        transitionSamples_ = -1.0f;
        break;
    }
}

void FloatToVolts2::onValueChanged() {
    const double t = static_cast<double>(floatIn_.getValue() * 0.1f);
    if (!std::isfinite(t))
        return; // would leave the glide stuck on NaN: the output keeps its value
    switch (smoothing_.getValue()) {
    case Fast:
    case Smooth:
        target_ = t;
        if (!hasValue()) {
            current_ = t;
            increment_ = 0.0;
        } else {
            // The step is fixed from the distance left at this moment: Fast going from 0.2 to 0.6
            // adds 0.1 a sample. The floor of 1 avoids a division by zero when the sample rate is
            // 0.
            const double rate = 1.0 / std::max(static_cast<double>(transitionSamples_), 1.0);
            increment_ = (t - current_) * rate;
        }
        break;
    case None:
        current_ = target_ = t;
        increment_ = 0.0;
        break;
    default: // Auto
        if (!hasValue() || std::fabs(t - current_) < 9.999999974752427e-7) {
            current_ = target_ = t;
            increment_ = 0.0;
        } else if (t != target_) {
            // The same target sent again during a glide leaves the step alone; a new one from the
            // shorter distance would slow the glide down.
            target_ = t;
            if (std::fabs(t - current_) > 0.45) {
                increment_ = (t - current_) * maximumRate_; // about one millisecond
            } else {
                // Quick successive changes glide faster, isolated ones slower.
                if (increment_ != 0.0)
                    adaptiveRate_ = std::min(adaptiveRate_ * 1.05, maximumRate_);
                else
                    adaptiveRate_ = std::max(adaptiveRate_ * 0.9, minimumRate_);
                // From the starting rate of 66.7 per second, a change during a glide gives 70
                // (14.3 ms) and one at rest gives 60 (16.7 ms).
                increment_ = (t - current_) * adaptiveRate_;
            }
        }
        break;
    }
    out_.setStreaming(true);
}

void FloatToVolts2::onSetPins() {
    // The mode goes first, because onValueChanged divides the distance by the transitionSamples_
    // set here.
    if (smoothing_.isUpdated())
        onSmoothingChanged();
    if (floatIn_.isUpdated())
        onValueChanged();
    if (hasValue())
        setSubProcess(&FloatToVolts2::subProcess);
    else
        setSubProcess(&FloatToVolts2::subProcessNoValue);
}

void FloatToVolts2::subProcess(int sampleFrames) {
    if (increment_ == 0.0 && out_.isStreaming())
        out_.setStreaming(false);
    float* out = out_.getBuffer() + getBlockPosition();
    int i = 0;
    if (increment_ != 0.0) {
        // The direction is fixed for the whole glide; it ends on the sample that reaches the target.
        const bool rising = increment_ > 0.0;
        for (; i < sampleFrames; ++i) {
            current_ += increment_;
            // An inequality, as rounding can carry the sum past the target. The break leaves this
            // sample to the fill below, which writes the exact target.
            if (rising ? current_ >= target_ : current_ <= target_) {
                current_ = target_;
                increment_ = 0.0;
                break;
            }
            out[i] = static_cast<float>(current_);
        }
    } else {
        current_ = target_; // at rest; a zero step (no sample rate) ends its glide at once
    }
    std::fill(out + i, out + sampleFrames, static_cast<float>(current_));
}

void FloatToVolts2::subProcessNoValue(int sampleFrames) {
    std::fill_n(out_.getBuffer() + getBlockPosition(), sampleFrames, 0.0f);
}
