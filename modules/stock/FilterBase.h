// The base of the stock filter modules. FilterBase lets a filter whose inputs have all gone
// static run only until its output has settled (32 samples in a row within 1e-6 of their
// call's last sample), then write that value, report its output static and so let the module
// base put it to sleep; it also calls sanitizeState every 51st process call (staggered by the
// module handle) so that a state gone non-finite is repaired.
//
// DspFilterBase<Design> runs one design and re-designs it in place at every pin event;
// DspFilterBase2<Design> designs the idle one of two instances when a control changes, feeds
// it a rising copy of the input for 50 ms, crossfades to it over the next 50 ms and swaps, so
// a settings change never clicks. A control change during a fade stays pending and starts the
// next fade after the swap; other pin events leave the fade running. A design state that turned
// non-finite is cleared by sanitizeState.
//
// Threads: construction and open (which sizes the crossfade buffer) run on the graph-build
// thread; every other operation runs on the audio thread and allocates nothing.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class FilterBase : public MpBase2 {
public:
    static constexpr int32_t settleSamples = 32;
    static constexpr float settleTolerance = 1e-6f;
    static constexpr int32_t recheckInterval = 50; // sanitizeState on every 51st call

    // Build thread: the module handle spreads the instances' checks over different calls.
    int32_t open() override;

    // True when no input of the module that can stream is streaming.
    virtual bool inputsStatic() = 0;
    // Audio thread: selects holdOutput and reports outputPin static.
    virtual void enterSteadyState();
    // The audio output whose samples the steady-state test reads.
    virtual AudioOutPin& outputPin() = 0;
    // Audio thread: repairs a state gone non-finite (default: nothing).
    virtual void sanitizeState() {}

    // Audio thread, at the end of every filter's onSetPins: with static inputs, wraps the
    // chosen routine in steadyStateMonitor and arms the count of 32.
    void armSteadyStateMonitor();
    // Audio thread: runs savedProcess and counts the settled samples; once settled, holds.
    void steadyStateMonitor(int sampleFrames);
    // Audio thread: writes heldValue.
    void holdOutput(int sampleFrames);

    SubProcess_ptr2 getSavedProcess() const { return savedProcess; }
    int32_t getRecheckCountdown() const { return recheckCountdown; }
    int32_t getSettleCountdown() const { return settleCountdown; }
    float getHeldValue() const { return heldValue; }

protected:
    // The first step of every real process routine: sanitizeState every 51st call.
    void recheck() {
        if (--recheckCountdown < 0) {
            sanitizeState();
            recheckCountdown = recheckInterval;
        }
    }

    SubProcess_ptr2 savedProcess = nullptr;
    int32_t recheckCountdown = 0;
    float heldValue = 0.0f;
    int32_t settleCountdown = 0;
};

// One design instance (Design: a Dsp::SimpleFilter of one channel), re-designed at every
// onSetPins. The module classes add their pins in their layout's order.
template <class Design> class DspFilterBase : public FilterBase {
public:
    // Audio thread: designs the instance from the control pins (allocates nothing).
    virtual void redesign() = 0;

    void onSetPins() override {
        redesign();
        signalOut_.setStreaming(true);
        setSubProcess(&DspFilterBase::processFilter);
        armSteadyStateMonitor();
    }
    bool inputsStatic() override { return !signalIn_.isStreaming(); }
    AudioOutPin& outputPin() override { return signalOut_; }
    void sanitizeState() override {
        if (!filter_.isStateFinite())
            filter_.reset();
    }

    // Audio thread.
    void processFilter(int sampleFrames) {
        recheck();
        const int32_t position = getBlockPosition();
        float* out = signalOut_.getBuffer() + position;
        std::copy_n(signalIn_.getBuffer() + position, sampleFrames, out);
        float* channels[] = {out};
        filter_.process(sampleFrames, channels);
    }

    Design& filter() { return filter_; }

protected:
    AudioInPin signalIn_;
    FloatInPin frequency_;
    IntInPin order_;
    AudioOutPin signalOut_;
    Design filter_;
};

// Two design instances with a crossfade between them on every control change.
template <class Design> class DspFilterBase2 : public FilterBase {
public:
    static constexpr float fadeSeconds = 0.05f;

    // Audio thread: designs the given instance from the control pins (allocates nothing).
    virtual void designFilter(Design& filter) = 0;
    // Whether a control input (not the audio input) took a value at this time stamp.
    virtual bool controlsUpdated() const { return frequency_.isUpdated() || order_.isUpdated(); }

    int32_t open() override {
        scratch_.assign(static_cast<size_t>(std::max(getBlockSize(), int32_t{1})), 0.0f);
        const float fs = getSampleRate();
        fadeIncrement = fs > 0.0f ? 1.0f / (fs * fadeSeconds) : 1.0f;
        return FilterBase::open();
    }

    void onSetPins() override {
        if (controlsUpdated())
            settingsChanged = true;
        signalOut_.setStreaming(true);
        if (fading_) {
            // The fade runs on; a new setting waits for the swap.
            setSubProcess(&DspFilterBase2::processCrossfade);
            return;
        }
        setSubProcess(&DspFilterBase2::processActive);
        armSteadyStateMonitor();
    }

    void onGraphStart() override {
        FilterBase::onGraphStart();
        designFilter(filters_[0]);
        designFilter(filters_[1]);
        standbyFilter = &filters_[0];
        activeFilter = &filters_[1];
        setSubProcess(&DspFilterBase2::processActive);
        signalOut_.setStreaming(true);
    }

    bool inputsStatic() override { return !signalIn_.isStreaming(); }
    AudioOutPin& outputPin() override { return signalOut_; }
    void sanitizeState() override {
        for (Design& f : filters_)
            if (!f.isStateFinite())
                f.reset();
    }

    // Audio thread.
    void processActive(int sampleFrames) {
        recheck();
        if (settingsChanged) {
            settingsChanged = false;
            fadePosition = -1.0f;
            designFilter(*standbyFilter);
            standbyFilter->reset();
            fading_ = true;
            setSubProcess(&DspFilterBase2::processCrossfade);
            crossfade(sampleFrames);
            return;
        }
        const int32_t position = getBlockPosition();
        float* out = signalOut_.getBuffer() + position;
        std::copy_n(signalIn_.getBuffer() + position, sampleFrames, out);
        float* channels[] = {out};
        activeFilter->process(sampleFrames, channels);
    }

    // Audio thread.
    void processCrossfade(int sampleFrames) {
        recheck();
        crossfade(sampleFrames);
    }

    Design& active() { return *activeFilter; }
    Design& standby() { return *standbyFilter; }
    float getFadePosition() const { return fadePosition; }
    float getFadeIncrement() const { return fadeIncrement; }
    bool isFading() const { return fading_; }
    bool hasPendingSettings() const { return settingsChanged; }

protected:
    // The crossfade step after the re-check.
    void crossfade(int sampleFrames) {
        if (fadePosition == 1.0f) {
            std::swap(standbyFilter, activeFilter);
            fading_ = false;
            setSubProcess(&DspFilterBase2::processActive);
            armSteadyStateMonitor();
            processActive(sampleFrames);
            return;
        }
        const int32_t position = getBlockPosition();
        const float* in = signalIn_.getBuffer() + position;
        float* out = signalOut_.getBuffer() + position;
        std::copy_n(in, sampleFrames, out);
        float* channels[] = {out};
        activeFilter->process(sampleFrames, channels);

        // Spans never exceed the block, but a longer call is still served in pieces.
        const int32_t room = static_cast<int32_t>(scratch_.size());
        for (int32_t done = 0; done < sampleFrames;) {
            const int32_t n = std::min(room, sampleFrames - done);
            float* s = scratch_.data();
            float p = fadePosition;
            for (int32_t i = 0; i < n; ++i) {
                p = std::min(p + fadeIncrement, 1.0f);
                s[i] = in[done + i] * std::min(p + 1.0f, 1.0f);
            }
            float* scratchChannels[] = {s};
            standbyFilter->process(n, scratchChannels);
            for (int32_t i = 0; i < n; ++i) {
                fadePosition = std::min(fadePosition + fadeIncrement, 1.0f);
                float& o = out[done + i];
                o = o + (s[i] - o) * std::max(fadePosition, 0.0f);
            }
            done += n;
        }
    }

    AudioInPin signalIn_;
    FloatInPin frequency_;
    IntInPin order_;
    AudioOutPin signalOut_;

    Design filters_[2];
    Design* standbyFilter = &filters_[0];
    Design* activeFilter = &filters_[1];
    float fadePosition = -1.0f;
    float fadeIncrement = 0.0f;
    bool settingsChanged = false;
    bool fading_ = false;
    std::vector<float> scratch_;
};
