// "KV Loudness": the stereo EBU R128 loudness meter module. It measures both channels with
// LoudnessMeterDsp and sends momentary, short-term and integrated loudness, both maxima and
// the two ends of the loudness range (LUFS) about twenty times a second. A true "Reset"
// starts the measurement over. Never sleeps. open runs on the graph-building thread, the rest
// on the audio thread.
#pragma once

#include "modules/loudness/LoudnessMeterDsp.h"
#include "sdk/MpBase.h"

class Ebu128LoudnessMeter : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"KV Loudness";
    // Creates the module; answers its IMpPlugin2 view with one reference.
    static gmpi::IMpUnknown* create();

    Ebu128LoudnessMeter();

    // Designs the meter for the host's sample rate and resets it. Graph-building thread.
    int32_t open() override;
    // A true "Reset" resets; installs the metering routine and forbids sleeping. Audio thread.
    void onSetPins() override;

    // Sends changed readings (at most once per call, about every 50 ms), then measures.
    // Audio thread.
    void subProcess(int sampleFrames);

    const LoudnessMeterDsp& meter() const { return meter_; }
    int sendInterval() const { return sendInterval_; }

private:
    AudioInPin left_;
    AudioInPin right_;
    IntInPin response_; // not used
    BoolInPin reset_;
    FloatOutPin outputs_[LoudnessMeterDsp::numReadings];

    LoudnessMeterDsp meter_;
    int sendCountdown_ = 0;
    int sendInterval_ = 2400;
};
