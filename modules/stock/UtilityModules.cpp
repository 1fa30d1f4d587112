/*
 * Implements small signal and text modules on one pattern: constructors add the pins in index
 * order, and onSetPins reacts to pin changes. The audio modules also install a subProcess routine
 * there, which handles one span of samples starting at getBlockPosition(). Streaming flags set on
 * the output tell downstream whether its signal is changing or static.
 */
#include "modules/stock/UtilityModules.h"

#include "sdk/ValueConversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Slider -------------------------------------------------------------------------------

Slider::Slider() {
    addPin(s0_);
    addPin(out_);
}

int32_t Slider::open() {
    out_.setSmoothingMode(SmartAudioPin::Adaptive);
    return MpBase2::open();
}

void Slider::onSetPins() {
    if (!std::isfinite(s0_.getValue()))
        return; // like a patch memory, it passes no NaN or infinity to the patch
    out_.setValueSmoothed(s0_.getValue() * 0.1f);
    setSubProcess(&Slider::subProcess);
}

void Slider::subProcess(int sampleFrames) {
    out_.subProcess(getBlockPosition(), sampleFrames);
}

// ---- Inverter -----------------------------------------------------------------------------

Inverter::Inverter() {
    addPin(in_);
    addPin(out_);
}

void Inverter::onSetPins() {
    out_.setStreaming(in_.isStreaming());
    setSubProcess(&Inverter::subProcess);
}

void Inverter::subProcess(int sampleFrames) {
    const float* in = in_.getBuffer() + getBlockPosition();
    float* out = out_.getBuffer() + getBlockPosition();
    for (int i = 0; i < sampleFrames; ++i)
        out[i] = -in[i];
}

// ---- SilenceGate --------------------------------------------------------------------------

SilenceGate::SilenceGate() {
    addPin(in_);
    addPin(out_);
}

void SilenceGate::onSetPins() {
    // A static input makes the output static from this time stamp; subProcess then leaves the flag
    // alone and changes it only while the input streams.
    if (!in_.isStreaming())
        out_.setStreaming(false);
    setSubProcess(&SilenceGate::subProcess);
}

void SilenceGate::subProcess(int sampleFrames) {
    const float* in = in_.getBuffer() + getBlockPosition();
    float* out = out_.getBuffer() + getBlockPosition();
    // One sample above the threshold passes the whole span unchanged, quiet samples included. The
    // comparison is false for NaN, so a span of nothing but NaN comes out as zeros.
    const bool signal = std::any_of(in, in + sampleFrames, [](float x) { return std::fabs(x) > threshold; });
    if (signal != out_.isStreaming() && in_.isStreaming())
        out_.setStreaming(signal); // at the start of the span
    if (signal)
        std::copy_n(in, sampleFrames, out);
    else
        std::fill_n(out, sampleFrames, 0.0f);
}

// ---- Lookahead ----------------------------------------------------------------------------

Lookahead::Lookahead() {
    addPin(time_);
    addPin(in_);
    addPin(out_);
}

int32_t Lookahead::latencySamples(float sampleRate, float milliseconds) {
    // Adding 0.5 before truncation rounds positive values to the nearest sample: 10 ms at 44100 Hz
    // gives 441.5, hence 441.
    const float samples = sampleRate * milliseconds * 0.001f + 0.5f;
    // Holding this at 0 or more keeps the bounds of std::clamp in order, which it requires. At
    // 44100 Hz a time of 2000 ms is cut from 88200 to 44100 samples.
    const int32_t oneSecond = std::max(truncateToInt(sampleRate), 0);
    return std::clamp(truncateToInt(samples), 0, oneSecond);
}

void Lookahead::onSetPins() {
    // Latency is reported only when the time pin changes, not on each change of the audio input's
    // state.
    if (time_.isUpdated()) {
        if (auto* host = getGmpiHost())
            host->setLatency(latencySamples(getSampleRate(), time_.getValue()));
    }
    out_.setStreaming(in_.isStreaming());
    setSubProcess(&Lookahead::subProcess);
}

void Lookahead::subProcess(int sampleFrames) {
    const float* in = in_.getBuffer() + getBlockPosition();
    float* out = out_.getBuffer() + getBlockPosition();
    // memmove allows the two buffers to overlap, and the max stops a negative count from turning
    // into a huge size_t.
    std::memmove(out, in, static_cast<size_t>(std::max(sampleFrames, 0)) * sizeof(float));
}

// ---- UserSettingText (audio side) ---------------------------------------------------------

UserSettingText::UserSettingText() {
    addPin(in_);
    addPin(out_);
}

void UserSettingText::onSetPins() {
    if (in_.isUpdated())
        out_.setValue(in_.getValue());
}

// ---- Development aids ---------------------------------------------------------------------

CancellationFolder::CancellationFolder() {
    addPin(out_);
}

void CancellationFolder::onGraphStart() {
    MpBase2::onGraphStart();
    out_ = folder;
}

IdeLogger::IdeLogger() {
    addPin(in_);
}
