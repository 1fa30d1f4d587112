/*
 * Smooths an audio signal with one feedback state and picks the cheapest routine for what is
 * moving. Each plug state change recomputes or keeps the coefficient and selects a routine by
 * whether the pitch, the signal or neither streams. With both still, control runs from settling to
 * settled to sleep, and the next plug change starts it again. All routines carry the filter
 * through the same state member, so switching between them causes no jump.
 */
#include "engine/ugens/ug_filter_1pole.h"

#include "engine/ugens/GainCurves.h"
#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using ugens::isStreaming;

namespace {
std::mutex& onePoleTableMutex() {
    static std::mutex m;
    return m;
}
constexpr int32_t kCheckInterval = 50;
} // namespace

void ug_filter_1pole::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Signal", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"", &signal_);
    listPin(pins, nullptr, u"Pitch", DR_IN, DT_AUDIO, u"5", u"", 0,
            u"Controls the Filter's 'Cutoff'. 1 Volt per Octave or 1 Volt / kHz switchable", &pitch_);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
    listPin(pins, &freqScale, u"Freq Scale", DR_IN, DT_ENUM, u"0", u"1 Volt/Octave, 1 Volt/kHz ",
            PF_MINIMISED | PF_NONLINEAR_AUDIO_INPUT, u"Switches between 1 Volt per Octave or 1 Volt per kHz response.",
            nullptr);
}

int ug_filter_1pole::open() {
    // Held until open returns, so instances fetching the shared table do so one at a time.
    std::lock_guard<std::mutex> lock(onePoleTableMutex());
    table_ = ugens::sharedOnePoleTable(*this);
    ug_base::open();
    postDeferredCall(sampleClock, &ug_filter_1pole::startSettledCall);
    sampleRate_ = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    checkCounter = handle & 63; // filters check on different calls
    state = 0.0f;
    // Needs table_ and the sample rate set above. Without a pitch plug, 0.5 stands in, which is
    // 440 Hz at 1 volt per octave.
    coefficient = coefficientFor(plugs.size() > 1 ? plugs[1]->getCurrentSample() : 0.5f);
    setSubProcess(&ug_filter_1pole::processSettling);
    return 0;
}

void ug_filter_1pole::startSettledCall(EventProcessor* target, const DspEvent*) {
    auto* filter = static_cast<ug_filter_1pole*>(target);
    // A filter starts settled on its input.
    if (!isStreaming(filter->plugs[0]))
        filter->state = filter->plugs[0]->getCurrentSample();
}

// Pitch samples are volts divided by ten. At 1 volt per octave 0.5 gives 440 * 2^0 = 440 Hz, per
// kHz it gives 5000 Hz. Only octave pitches from 0 to 1 lie inside the table; the rest are
// computed, so 1.1 asks for 28160 Hz and meets the frequency limit.
float ug_filter_1pole::coefficientFor(float pitch) const {
    const float x = pitch == pitch ? pitch : 0.0f;
    if (x >= 0.0f && x <= 1.0f && freqScale != kVoltPerKhz)
        return ugens::lookupCurve(table_, ugens::kOnePoleTableSize, ugens::kOnePoleTableScale * x);
    const double hz = freqScale == kVoltPerKhz ? 10000.0 * x : 440.0 * std::pow(2.0, 10.0 * x - 5.0);
    // The frequency is held to 0 .. 0.495 fs, so a negative one cannot make the filter grow.
    return static_cast<float>(ugens::onePoleCoefficient(hz, sampleRate_));
}

void ug_filter_1pole::onPlugStateChange(int64_t time, UPlug* plug, int) {
    // Also runs when the pitch stops streaming: the varying routine never stores its per-sample
    // coefficient, so the fixed routines would otherwise use an old one.
    if (plug->index == 1 || plug->index == 3)
        coefficient = coefficientFor(plugs[1]->getCurrentSample());
    if (plug->index == 0)
        plugs[2]->setStreaming(time, ST_RUN); // the output keeps moving after the input stopped
    settled = false;
    // Pitch is tested first because only this routine reads it per sample; it reads the signal per
    // sample too, so it serves a still input as well.
    if (isStreaming(plugs[1]))
        setSubProcess(&ug_filter_1pole::processVaryingPitch);
    else if (isStreaming(plugs[0]))
        setSubProcess(&ug_filter_1pole::processFixedPitch);
    else
        setSubProcess(&ug_filter_1pole::processSettling);
}

void ug_filter_1pole::checkState() {
    // After a check the counter restarts at 50 and must fall below 0, so checks come 51 calls
    // apart.
    if (--checkCounter < 0) {
        if (!std::isfinite(state))
            state = 0.0f;
        checkCounter = kCheckInterval;
    }
}

void ug_filter_1pole::processVaryingPitch(int start, int count) {
    checkState();
    float y = state;
    for (int i = start; i < start + count; ++i) {
        const float a = coefficientFor(pitch_[i]);
        const float s = signal_[i];
        y = (y - s) * a + s;
        out_[i] = outputOf(s, y);
    }
    state = y;
}

void ug_filter_1pole::processFixedPitch(int start, int count) {
    checkState();
    const float a = coefficient;
    float y = state;
    for (int i = start; i < start + count; ++i) {
        const float s = signal_[i];
        y = (y - s) * a + s;
        out_[i] = outputOf(s, y);
    }
    state = y;
}

void ug_filter_1pole::processSettling(int start, int count) {
    checkState();
    const float a = coefficient;
    // The input is still, so its first sample stands for the whole run.
    const float s = signal_[start];
    float y = state;
    for (int i = start; i < start + count; ++i) {
        y = (y - s) * a + s;
        out_[i] = outputOf(s, y);
    }
    state = y;
    // Rounding can stop y short of s: near 100, neighbouring floats are about 7.6e-6 apart, so the
    // 1e-6 test alone might never pass.
    const bool stuck = lowPass_ ? (y - s) * a + s == y : (y - s) * a == 0.0f;
    if (stuck || std::fabs(s - y) < 1e-6f) {
        state = s; // exactly on the input
        settled = true;
        armSleepCountdown();
        setSubProcess(&ug_filter_1pole::processSettled);
    }
}

void ug_filter_1pole::processSettled(int start, int count) {
    // The state equals the input here, so the high-pass difference is exactly 0.
    std::fill(out_ + start, out_ + start + count, lowPass_ ? state : 0.0f);
    sleepCount -= count;
    if (sleepCount < 1) {
        plugs[2]->setStreaming(sampleClock + count, ST_STATIC);
        setSubProcess(&ug_base::sleepIfIdle);
    }
}
