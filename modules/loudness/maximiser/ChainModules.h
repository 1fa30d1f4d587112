// The maximiser's other stages as modules of the patch: "VX Drive Contour" (DriveContourDsp),
// "VX AI Control" (AiControlDsp), "VX Unity" (UnityGainDsp), "VX Dither" (DitherDsp) and
// "VX Bypass" (BypassDsp). None of them delays the signal; the reference of "VX Unity" and the
// dry signal of "VX Bypass" come from the patch input, which the engine delays by the limiter
// stages' latency. None sleeps: their filters, measures and ramps carry state. open runs on the
// graph-building thread, the rest on the audio thread.
#pragma once

#include "modules/loudness/maximiser/AiControlDsp.h"
#include "modules/loudness/maximiser/BypassDsp.h"
#include "modules/loudness/maximiser/DitherDsp.h"
#include "modules/loudness/maximiser/DriveContourDsp.h"
#include "modules/loudness/maximiser/UnityGainDsp.h"
#include "modules/loudness/maximiser/StageModule.h"

class VxDriveContour : public StageModule<VxDriveContour> {
public:
    static constexpr const char16_t* typeId = u"VX Drive Contour";
    static const char* const moduleXml;
    VxDriveContour();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    AudioInPin inL_, inR_;
    FloatInPin drive_, contour_;
    AudioOutPin clipL_, clipR_, bassL_, bassR_;
    DriveContourDsp dsp_;
};

// Sends the stages' effective release, mix, hardness and contour, and the release mode, as
// float and bool values whenever they change (at most once per block).
class VxAiControl : public StageModule<VxAiControl> {
public:
    static constexpr const char16_t* typeId = u"VX AI Control";
    static const char* const moduleXml;
    VxAiControl();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    void sendControls(int32_t position);

    AudioInPin inL_, inR_;
    BoolInPin enabled_;
    FloatInPin release_{20.0f}, mix_{50.0f}, hardness_{50.0f}, contour_;
    FloatOutPin releaseOut_;
    BoolOutPin autoReleaseOut_;
    FloatOutPin mixOut_, hardnessOut_, contourOut_;
    AiControlDsp dsp_;
    AiControlDsp::Controls sent_{};
    bool sentOnce_ = false;
};

class VxUnity : public StageModule<VxUnity> {
public:
    static constexpr const char16_t* typeId = u"VX Unity";
    static const char* const moduleXml;
    VxUnity();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    AudioInPin refL_, refR_, inL_, inR_;
    BoolInPin enabled_;
    AudioOutPin outL_, outR_;
    UnityGainDsp dsp_;
};

class VxDither : public StageModule<VxDither> {
public:
    static constexpr const char16_t* typeId = u"VX Dither";
    static const char* const moduleXml;
    VxDither();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    AudioInPin inL_, inR_;
    BoolInPin enabled_;
    FloatInPin ceiling_;
    BoolInPin ceilingActive_{true};
    AudioOutPin outL_, outR_;
    DitherDsp dsp_;
};

class VxBypass : public StageModule<VxBypass> {
public:
    static constexpr const char16_t* typeId = u"VX Bypass";
    static const char* const moduleXml;
    VxBypass();
    int32_t open() override;
    void onSetPins() override;
    void subProcess(int sampleFrames);

private:
    AudioInPin wetL_, wetR_, dryL_, dryR_;
    BoolInPin bypass_;
    AudioOutPin outL_, outR_;
    BypassDsp dsp_;
};
