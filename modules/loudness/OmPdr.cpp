/*
 * Connects the gain smoother to the host's pins and buffers. open prepares it for the sample rate;
 * onSetPins then sets the release mode together with the matching routine, so that each routine
 * runs on a smoother set up for it.
 */
#include "modules/loudness/OmPdr.h"

gmpi::IMpUnknown* OM_PDR::create() {
    return static_cast<gmpi::IMpPlugin2*>(new OM_PDR);
}

OM_PDR::OM_PDR() {
    addPin(autoRelease_);
    addPin(attack_);
    addPin(release_);
    addPin(gainIn_);
    addPin(gainOut_);
}

int32_t OM_PDR::open() {
    smoother_.prepare(getSampleRate());
    return MpBase2::open();
}

void OM_PDR::onSetPins() {
    if (autoRelease_.getValue()) {
        smoother_.setAutoRelease();
        setSubProcess(&OM_PDR::subProcessAuto);
    } else {
        smoother_.setFixedRelease(release_.getValue());
        setSubProcess(&OM_PDR::subProcessFixed);
    }
}

void OM_PDR::subProcessAuto(int sampleFrames) {
    // The offset into the block where this call's samples begin, for input and output alike.
    const int32_t position = getBlockPosition();
    smoother_.processAuto(gainIn_.getBuffer() + position, gainOut_.getBuffer() + position, sampleFrames);
}

void OM_PDR::subProcessFixed(int sampleFrames) {
    const int32_t position = getBlockPosition();
    smoother_.processFixed(gainIn_.getBuffer() + position, gainOut_.getBuffer() + position, sampleFrames);
}
