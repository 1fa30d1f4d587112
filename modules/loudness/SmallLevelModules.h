// The small per-sample level modules: "KV Peak", "KV Hard Knee", "KV Peak Hold" (gain hold),
// "KV SmootherG" (Gaussian smoother), "KV Integrator", "KV ms2factor" and "KV factor2ms".
// Each recomputes what depends on a changed control input in onSetPins, sets its output's
// streaming state where it follows its input, and installs its routine; none asks to sleep,
// so the module base's automatic sleep rule applies. open runs on the graph-building thread,
// the rest on the audio thread.
#pragma once

#include "modules/loudness/GaussianSmootherDsp.h"
#include "modules/loudness/LevelMath.h"
#include "modules/loudness/PeakHoldDsp.h"
#include "sdk/MpBase.h"

// out = max(|Left|, |Right|); streams when either input streams.
class Peak : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"KV Peak";
    static gmpi::IMpUnknown* create(); // answers the IMpPlugin2 view, one reference
    Peak();
    void onSetPins() override;
    void subProcess(int sampleFrames); // audio thread

private:
    AudioInPin left_;
    AudioInPin right_;
    AudioOutPin peak_;
};

// "Gain Out" = Thresh / level above the threshold, else 1; streams exactly when "Input" does.
class HardKnee : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"KV Hard Knee";
    static gmpi::IMpUnknown* create();
    HardKnee();
    void onSetPins() override;
    void subProcess(int sampleFrames); // audio thread

private:
    FloatInPin threshold_{0.95f};
    AudioInPin input_;
    AudioOutPin gainOut_;
};

// Holds the minimum of "Gain In" over "Time (ms)" (PeakHoldDsp; the time is capped at
// PeakHoldDsp::maxTimeMs). Without a ring of two or more slots the output is the input.
class PeakHold : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"KV Peak Hold";
    static gmpi::IMpUnknown* create();
    PeakHold();
    int32_t open() override; // sizes the ring for the longest time; graph-building thread
    void onSetPins() override;
    void subProcess(int sampleFrames); // audio thread
    const PeakHoldDsp& hold() const { return hold_; }

private:
    FloatInPin time_{1.45f};
    AudioInPin gainIn_;
    AudioOutPin gainOut_;
    PeakHoldDsp hold_;
};

// Gaussian-like smoothing of "Input" over "Smoothing (ms)" (GaussianSmootherDsp; the time is
// capped at GaussianSmootherDsp::maxSmoothingMs).
class SmootherGausian : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"KV SmootherG";
    static gmpi::IMpUnknown* create();
    SmootherGausian();
    int32_t open() override; // sizes the ring for the longest time; graph-building thread
    void onSetPins() override;
    void subProcess(int sampleFrames); // audio thread
    const GaussianSmootherDsp& smoother() const { return smoother_; }

private:
    FloatInPin smoothing_{1.45f};
    AudioInPin input_;
    AudioOutPin gainOut_;
    GaussianSmootherDsp smoother_;
};

// Running sum of its input, kept until the graph is rebuilt.
class Integrator : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"KV Integrator";
    static gmpi::IMpUnknown* create();
    Integrator();
    void onSetPins() override;
    void subProcess(int sampleFrames); // audio thread

private:
    AudioInPin in_;
    AudioOutPin out_;
    float sum_ = 0.0f;
};

// A per-sample conversion of "In" that depends on the sample rate, which open reads once;
// "Out" streams when "In" streams.
template <void (*Convert)(float sampleRate, const float* in, float* out, int n)>
class SampleRateConversion : public MpBase2 {
public:
    SampleRateConversion() {
        addPin(in_);
        addPin(out_);
    }
    // Graph-building thread.
    int32_t open() override {
        sampleRate_ = getSampleRate();
        return MpBase2::open();
    }
    void onSetPins() override {
        out_.setStreaming(in_.isStreaming());
        setSubProcess(&SampleRateConversion::subProcess);
    }
    // Audio thread.
    void subProcess(int sampleFrames) {
        const int32_t p = getBlockPosition();
        Convert(sampleRate_, in_.getBuffer() + p, out_.getBuffer() + p, sampleFrames);
    }

private:
    AudioInPin in_;
    AudioOutPin out_;
    float sampleRate_ = 0.0f;
};

// A time in volts (1 volt = 10 ms) to the one-pole factor (in volts) that falls to -60 dB in
// that time.
class Ms2Factor : public SampleRateConversion<&LevelMath::msToFactor> {
public:
    static constexpr const char16_t* typeId = u"KV ms2factor";
    static gmpi::IMpUnknown* create();
};

// The inverse of Ms2Factor.
class Factor2Ms : public SampleRateConversion<&LevelMath::factorToMs> {
public:
    static constexpr const char16_t* typeId = u"KV factor2ms";
    static gmpi::IMpUnknown* create();
};
