// "KV PeakMeterHold": holds the highest level of "In" over the last "Time (s)" seconds in
// 10 ms slots (MeterHoldDsp; the time is capped at MeterHoldDsp::maxTimeSeconds) and sends
// ten times that maximum on "Peak Out" whenever it changes. Once "In" has been static for a
// whole hold time it lets itself sleep. open runs on the graph-building thread, the rest on
// the audio thread.
#pragma once

#include "modules/loudness/MeterHoldDsp.h"
#include "sdk/MpBase.h"

class PeakMeterHold : public MpBase2 {
public:
    static constexpr const char16_t* typeId = u"KV PeakMeterHold";
    // Creates the module; answers its IMpPlugin2 view with one reference.
    static gmpi::IMpUnknown* create();

    PeakMeterHold();

    // Slot length from the host's sample rate, ring for the longest time. Graph-building thread.
    int32_t open() override;
    // Resizes the ring on a new time, installs the hold routine, keeps the module awake and
    // restarts the sleep count-down. Audio thread.
    void onSetPins() override;

    // Audio thread.
    void subProcess(int sampleFrames);

    const MeterHoldDsp& hold() const { return hold_; }

private:
    FloatInPin time_{2.0f};
    AudioInPin in_;
    FloatOutPin peakOut_;

    MeterHoldDsp hold_;
    int slotCountdown_ = 0;
};
