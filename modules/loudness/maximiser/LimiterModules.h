// The maximiser's limiter stages as modules of the patch: "VX Clip Limit" (ClipLimitDsp) and
// "VX True Peak Limiter" (TruePeakLimiterDsp). Each reports its look-ahead to the engine as
// latency when it opens, so that the engine delays every parallel path (the dry signal of the
// bypass, the meters' inputs) by the same amount. Neither sleeps: their delays and gain
// envelopes carry signal after the inputs fall still. open runs on the graph-building thread,
// the rest on the audio thread.
#pragma once

#include "modules/loudness/maximiser/ClipLimitDsp.h"
#include "modules/loudness/maximiser/TruePeakLimiterDsp.h"
#include "modules/loudness/maximiser/StageModule.h"

class VxClipLimit : public StageModule<VxClipLimit> {
public:
    static constexpr const char16_t* typeId = u"VX Clip Limit";
    static const char* const moduleXml;

    VxClipLimit();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);
    const ClipLimitDsp& dsp() const { return dsp_; }

private:
    AudioInPin clipL_, clipR_, bassL_, bassR_;
    FloatInPin ceiling_, mix_, hardness_, release_;
    BoolInPin autoRelease_;
    AudioOutPin outL_, outR_, limiterGain_, clipperGain_;
    ClipLimitDsp dsp_;
};

class VxTruePeakLimiter : public StageModule<VxTruePeakLimiter> {
public:
    static constexpr const char16_t* typeId = u"VX True Peak Limiter";
    static const char* const moduleXml;

    VxTruePeakLimiter();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);
    const TruePeakLimiterDsp& dsp() const { return dsp_; }

private:
    AudioInPin inL_, inR_;
    FloatInPin ceiling_;
    BoolInPin truePeak_, ceilingActive_{true};
    AudioOutPin outL_, outR_, gain_;
    TruePeakLimiterDsp dsp_;
};
