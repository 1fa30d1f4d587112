/*
 * Wraps small level routines as plug-in modules that share one pattern. The constructor registers
 * the pins, onSetPins passes on changed control values and installs subProcess, and subProcess
 * hands the block's buffers to LevelMath or to a DSP member. Modules whose DSP depends on the
 * sample rate prepare it in open, before the first onSetPins can set a time. The two conversion
 * modules add only their create functions here, as the rest comes from their shared template.
 */
#include "modules/loudness/SmallLevelModules.h"

// ---- Peak ---------------------------------------------------------------------------------

gmpi::IMpUnknown* Peak::create() {
    return static_cast<gmpi::IMpPlugin2*>(new Peak);
}

Peak::Peak() {
    addPin(left_);
    addPin(right_);
    addPin(peak_);
}

void Peak::onSetPins() {
    // The output varies as soon as one side does, so one streaming input is enough.
    peak_.setStreaming(left_.isStreaming() || right_.isStreaming());
    setSubProcess(&Peak::subProcess);
}

void Peak::subProcess(int sampleFrames) {
    // Processing can start partway into the host's buffers, so each pointer is moved by the same
    // block position.
    const int32_t p = getBlockPosition();
    LevelMath::peak(left_.getBuffer() + p, right_.getBuffer() + p, peak_.getBuffer() + p, sampleFrames);
}

// ---- HardKnee -----------------------------------------------------------------------------

gmpi::IMpUnknown* HardKnee::create() {
    return static_cast<gmpi::IMpPlugin2*>(new HardKnee);
}

HardKnee::HardKnee() {
    addPin(threshold_);
    addPin(input_);
    addPin(gainOut_);
}

void HardKnee::onSetPins() {
    gainOut_.setStreaming(input_.isStreaming());
    setSubProcess(&HardKnee::subProcess);
}

void HardKnee::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    // The threshold is read afresh on each call, so onSetPins has nothing to store for it.
    LevelMath::hardKnee(threshold_.getValue(), input_.getBuffer() + p, gainOut_.getBuffer() + p,
                        sampleFrames);
}

// ---- PeakHold -----------------------------------------------------------------------------

gmpi::IMpUnknown* PeakHold::create() {
    return static_cast<gmpi::IMpPlugin2*>(new PeakHold);
}

PeakHold::PeakHold() {
    addPin(time_);
    addPin(gainIn_);
    addPin(gainOut_);
}

int32_t PeakHold::open() {
    hold_.prepare(getSampleRate());
    return MpBase2::open();
}

void PeakHold::onSetPins() {
    // setTime refills the ring with 1.0, so calling it without a new time would drop the held
    // minimum each time another pin changed.
    if (time_.isUpdated())
        hold_.setTime(time_.getValue());
    // The output can still rise after the input has gone static, once an old dip leaves the
    // window, so no streaming state is copied from the input here.
    setSubProcess(&PeakHold::subProcess);
}

void PeakHold::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    hold_.process(gainIn_.getBuffer() + p, gainOut_.getBuffer() + p, sampleFrames);
}

// ---- SmootherGausian ----------------------------------------------------------------------

gmpi::IMpUnknown* SmootherGausian::create() {
    return static_cast<gmpi::IMpPlugin2*>(new SmootherGausian);
}

SmootherGausian::SmootherGausian() {
    addPin(smoothing_);
    addPin(input_);
    addPin(gainOut_);
}

int32_t SmootherGausian::open() {
    smoother_.prepare(getSampleRate());
    return MpBase2::open();
}

void SmootherGausian::onSetPins() {
    // The smoother is set up again only for a new time, not for a change on the audio input.
    if (smoothing_.isUpdated())
        smoother_.setSmoothingTime(smoothing_.getValue());
    setSubProcess(&SmootherGausian::subProcess);
}

void SmootherGausian::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    smoother_.process(input_.getBuffer() + p, gainOut_.getBuffer() + p, sampleFrames);
}

// ---- Integrator ---------------------------------------------------------------------------

gmpi::IMpUnknown* Integrator::create() {
    return static_cast<gmpi::IMpPlugin2*>(new Integrator);
}

Integrator::Integrator() {
    addPin(in_);
    addPin(out_);
}

void Integrator::onSetPins() {
    setSubProcess(&Integrator::subProcess);
}

void Integrator::subProcess(int sampleFrames) {
    const int32_t p = getBlockPosition();
    // The returned sum is the start value of the next call, which keeps the integral continuous
    // across blocks.
    sum_ = LevelMath::integrate(sum_, in_.getBuffer() + p, out_.getBuffer() + p, sampleFrames);
}

// ---- Ms2Factor and Factor2Ms --------------------------------------------------------------

gmpi::IMpUnknown* Ms2Factor::create() {
    return static_cast<gmpi::IMpPlugin2*>(new Ms2Factor);
}

gmpi::IMpUnknown* Factor2Ms::create() {
    return static_cast<gmpi::IMpPlugin2*>(new Factor2Ms);
}
