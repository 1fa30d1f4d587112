/*
 * Feeds stereo audio blocks to the loudness meter and sends its readings at intervals counted in
 * samples; open sets the rate and the interval, and onSetPins installs the routine that does the
 * metering.
 */
#include "modules/loudness/Ebu128LoudnessMeter.h"

gmpi::IMpUnknown* Ebu128LoudnessMeter::create() {
    return static_cast<gmpi::IMpPlugin2*>(new Ebu128LoudnessMeter);
}

Ebu128LoudnessMeter::Ebu128LoudnessMeter() {
    addPin(left_);
    addPin(right_);
    addPin(response_);
    addPin(reset_);
    // Momentary, Short Term, Integrated, Momentary Max, Short Term Max, LRA Min, LRA Max.
    for (FloatOutPin& out : outputs_)
        addPin(out);
}

int32_t Ebu128LoudnessMeter::open() {
    const float rate = getSampleRate();
    meter_.prepare(rate);
    // 48000 Hz gives 2400 samples; a rate below 1 gives 0.
    sendInterval_ = rate >= 1.0f ? static_cast<int>(rate) / 20 : 0;
    return MpBase2::open();
}

void Ebu128LoudnessMeter::onSetPins() {
    if (reset_.isUpdated() && reset_.getValue())
        meter_.reset();
    setSubProcess(&Ebu128LoudnessMeter::subProcess);
    allowSleep(false);
}

void Ebu128LoudnessMeter::subProcess(int sampleFrames) {
    if (sendCountdown_ < 0) {
        // Adding instead of assigning keeps the overshoot, so the average interval holds for
        // blocks shorter than it: a count of -112 restarts at 2288, not 2400.
        sendCountdown_ += sendInterval_;
        // Sent before this block is measured, so the values cover audio up to the previous one.
        for (int i = 0; i < LoudnessMeterDsp::numReadings; ++i)
            outputs_[i].setValue(meter_.reading(static_cast<LoudnessMeterDsp::Reading>(i)), 0);
    }
    sendCountdown_ -= sampleFrames;

    const int32_t position = getBlockPosition();
    meter_.process(left_.getBuffer() + position, right_.getBuffer() + position, sampleFrames);
}
