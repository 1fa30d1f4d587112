// "KV DAW Sample Rate": outputs the host's own sample rate, also from inside an oversampled
// graph (where its own rate is a multiple of it). A module on the SDK base, hosted like every
// SDK module. Registered on the build thread; its graph start runs on the audio thread.
#pragma once
#include "sdk/MpBase.h"

class DawSampleRate : public MpBase2 {
public:
    DawSampleRate();
    // Audio thread: the rate of the outermost audio master, sent when it differs from the
    // last one sent (a new module starts from 0).
    void onGraphStart() override;
    float lastSent() const { return last_; }

private:
    FloatOutPin out_;
    float last_ = 0.0f;
};

// Gives "KV DAW Sample Rate" (described by the engine's helper descriptions) its factory. Not
// for the audio thread; later calls do nothing.
void registerDawSampleRateModule();
