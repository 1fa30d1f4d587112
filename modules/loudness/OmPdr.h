// "OM PDR": the peak-detect-release gain smoother module. A reduction of "Gain In" reaches
// "Gain Out" at once; a return towards 1 is released with a fixed time ("Release (ms)") or,
// with "Auto Release" on, with a release worked out per sample (PdrSmootherDsp). open runs on
// the graph-building thread, the rest on the audio thread.
#pragma once

#include "modules/loudness/PdrSmootherDsp.h"
#include "sdk/MpBase.h"

class OM_PDR : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"OM PDR";
    // Creates the module; answers its IMpPlugin2 view with one reference.
    static gmpi::IMpUnknown* create();

    OM_PDR();

    // Builds the release curve and table for the host's sample rate. Graph-building thread.
    int32_t open() override;
    // Chooses the release mode and its routine. Audio thread.
    void onSetPins() override;

    // Audio thread.
    void subProcessAuto(int sampleFrames);
    void subProcessFixed(int sampleFrames);

    const PdrSmootherDsp& smoother() const { return smoother_; }

private:
    BoolInPin autoRelease_{true};
    FloatInPin attack_; // not used
    FloatInPin release_{0.4f};
    AudioInPin gainIn_;
    AudioOutPin gainOut_;

    PdrSmootherDsp smoother_;
};
