/*
 * Feeds the input to a slot-based maximum hold and sends the held value whenever the hold reports
 * one, then counts down towards sleep.
 */
#include "modules/loudness/PeakMeterHold.h"

gmpi::IMpUnknown* PeakMeterHold::create() {
    return static_cast<gmpi::IMpPlugin2*>(new PeakMeterHold);
}

PeakMeterHold::PeakMeterHold() {
    addPin(time_);
    addPin(in_);
    addPin(peakOut_);
}

int32_t PeakMeterHold::open() {
    hold_.prepare(getSampleRate());
    return MpBase2::open();
}

void PeakMeterHold::onSetPins() {
    if (time_.isUpdated())
        hold_.setTime(time_.getValue());
    setSubProcess(&PeakMeterHold::subProcess);
    allowSleep(false);
    // Read after setTime, so that the count fits the new time. With 3 slots, the fifth reporting
    // call is the first that may allow sleep.
    slotCountdown_ = hold_.slots();
}

void PeakMeterHold::subProcess(int sampleFrames) {
    if (sampleFrames <= 0)
        return;
    if (!hold_.process(in_.getBuffer() + getBlockPosition(), sampleFrames))
        return;
    peakOut_.setValue(hold_.heldValue(), 0);
    if (slotCountdown_-- < 0 && !in_.isStreaming())
        allowSleep(true);
}
