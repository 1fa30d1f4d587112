/*
 * Turns the state of two audio inputs and a curve choice into one of five sample loops, so that
 * the audio thread does only the work the present inputs need. onPlugStateChange is the hub: it
 * refreshes the cached gain, compares stream states and installs a routine. open() has to fetch
 * the curve tables first, since a later curve change only moves a pointer among them. When the
 * result is constant, the unit announces it, fills its block with the value and counts down to
 * sleep.
 */
#include "engine/ugens/ug_vca.h"

#include "engine/ugens/GainCurves.h"
#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/ug_filter_1pole.h"
#include "engine/ugens/ug_pan.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using ugens::countDownToSleep;
using ugens::isStreaming;

void registerGainPanFilterUnitGenerators() {
    registerLegacyModule(u"VCA", 413, 303, nullptr, &ugens::createUnit<ug_vca>, 256);
    registerLegacyModule(u"Pan", 437, 303, nullptr, &ugens::createUnit<ug_pan>, 256);
    registerLegacyModule(u"X-Mix", 442, 303, nullptr, &ugens::createUnit<ug_cross_fade>, 256);
    registerLegacyModule(u"1 Pole LP", 458, 301, nullptr, &ugens::createUnit<ug_filter_1pole>, 256);
    registerLegacyModule(u"1 Pole HP", 501, 301, nullptr, &ugens::createUnit<ug_filter_1pole_hp>, 256);
}

namespace {
constexpr float kStreamingMarker = 8.888889e8f; // a value no static output takes

// One lock shared by all instances. The local static is built on first use, even when several
// threads arrive together.
std::mutex& vcaTableMutex() {
    static std::mutex m;
    return m;
}
} // namespace

void ug_vca::listPins(ug_pin_list& pins) {
    // The order of these calls fixes the plug indexes: onPlugStateChange and mustBePolyphonic
    // address Signal as 0, Volume as 1, Output as 2 and the curve as 3.
    listPin(pins, nullptr, u"Signal", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"Audio Input Signal", &signal_);
    listPin(pins, nullptr, u"Volume", DR_IN, DT_AUDIO, u"8", u"", 0, u"", &volume_);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
    // The numbers in the list must agree with ResponseCurve, because the chosen value lands in
    // responseCurve unchanged and is switched on there.
    listPin(pins, &responseCurve, u"Response Curve", DR_IN, DT_ENUM, u"1",
            u"Exponential=1,Linear,Decibel,Decibel (old)=0", 0,
            u"In db mode: 10V to 2V gives 0 to -40db, 2V to 0v gives -40db to -70db (silence)", nullptr);
}

int ug_vca::open() {
    {
        // Throws std::system_error when the lock cannot be taken: the build then fails.
        std::lock_guard<std::mutex> lock(vcaTableMutex());
        curves_[0] = ugens::sharedGainCurve(*this, ugens::GainCurve::kUvcaTruncExp);
        curves_[1] = ugens::sharedGainCurve(*this, ugens::GainCurve::kDb);
        curves_[2] = ugens::sharedGainCurve(*this, ugens::GainCurve::kDbOld);
    }
    ug_base::open();
    // Needed before selectCurve(), which leaves curve_ as it is for Linear; without this line it
    // would stay null in that case.
    curve_ = curves_[0];
    selectCurve();
    setSubProcess(&ug_vca::processStatic);
    return 0;
}

bool ug_vca::mustBePolyphonic() {
    return plugs.size() > 1 && (plugs[0]->flags & UPF_POLYPHONIC) && (plugs[1]->flags & UPF_POLYPHONIC);
}

void ug_vca::selectCurve() {
    switch (responseCurve) {
    case kLinear:
        break; // reads no table
    case kDecibel:
        curve_ = curves_[1];
        break;
    case kDecibelOld:
        curve_ = curves_[2];
        break;
    default: // Exponential, and values the list does not name
        curve_ = curves_[0];
        break;
    }
}

float ug_vca::staticGain(float volume, int curve) {
    if (!(volume > 0.0f))
        return 0.0f; // NaN included
    double v = volume;
    // Keeps the exponents below bounded; Linear has no such cap, so a volume of 5 gives a gain of
    // 5.
    if (curve != kLinear)
        v = std::min(v, 3.0);
    double g;
    switch (curve) {
    case kDecibelOld: {
        // Volume 1.0 gives p = 0, a gain of 1. Below 0.2 the slope triples, and the two lines meet
        // there: p = -4, and 3 * -4 + 8 = -4.
        double p = 5.0 * (v - 1.0);
        if (p < -4.0)
            p = 3.0 * p + 8.0;
        g = std::pow(10.0, p);
        break;
    }
    case kLinear:
        g = v;
        break;
    case kDecibel:
        // The sine taper joins without a step: at 0.1 its argument is about pi/2 and the factor 1,
        // at 0.05 the factor is about 0.707.
        g = std::pow(10.0, 1.9444444 * (v - 1.0));
        if (v < 0.1)
            g *= std::sin(15.707964 * v);
        break;
    default:
        // Volume 1.0 gives exactly 1; near 0 the result is 1 - 0.950213 * 1.0523957, about 0, so
        // the scale factor makes the curve reach silence.
        g = 1.0 - (1.0 - std::exp(3.0 * (v - 1.0))) * 1.0523957;
        break;
    }
    if (v < 0.001)
        g *= v * 1000.0; // a linear fade to 0 over the last 10 mV
    return static_cast<float>(g);
}

void ug_vca::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    UPlug* signal = plugs[0];
    UPlug* volume = plugs[1];
    UPlug* output = plugs[2];
    if (plug->index == 3) {
        selectCurve();
        gain = staticGain(volume->getCurrentSample(), responseCurve);
    } else if (plug->index == 1 && state != ST_RUN) {
        gain = staticGain(volume->getCurrentSample(), responseCurve);
    }
    const bool signalLive = isStreaming(signal) || signal->getCurrentSample() != 0.0f;
    // A constant zero signal makes the product zero whatever the volume does, so even a streaming
    // volume then takes the static path.
    const int m = signalLive ? ugens::maxStreamState({signal, volume}) : int{ST_ONE_OFF};
    const bool volumeOff = !isStreaming(volume) && !(volume->getCurrentSample() > 0.0f);

    if (!volumeOff && m == ST_RUN) {
        if (isStreaming(volume))
            setSubProcess(responseCurve == kLinear ? &ug_vca::processLinearVolume : &ug_vca::processCurveVolume);
        else if (gain != 1.0f)
            setSubProcess(&ug_vca::processStaticGain);
        else
            setSubProcess(&ug_vca::processCopy);
        output->setStreaming(time, ST_RUN);
        lastStaticOutput_ = kStreamingMarker;
        return;
    }

    setSubProcess(&ug_vca::processStatic);
    // Announce whenever the constant differs from the one announced last (a NaN always does).
    const float value = volumeOff || !signalLive ? 0.0f : signal->getCurrentSample() * gain;
    if (isStreaming(output) || !(value == lastStaticOutput_)) {
        armSleepCountdown();
        output->setStreaming(time, ST_ONE_OFF);
    }
    lastStaticOutput_ = value;
}

void ug_vca::processStatic(int start, int count) {
    // No gain is silence, whatever the signal (an infinite one included).
    const float value = gain == 0.0f ? 0.0f : signal_[start] * gain;
    // The signal is constant on this path, so its first sample stands for the whole span.
    std::fill(out_ + start, out_ + start + count, value);
    countDownToSleep(*this, count);
}

void ug_vca::processStaticGain(int start, int count) {
    const float g = gain;
    for (int i = start; i < start + count; ++i)
        out_[i] = signal_[i] * g;
}

void ug_vca::processCopy(int start, int count) {
    std::copy(signal_ + start, signal_ + start + count, out_ + start);
}

void ug_vca::processLinearVolume(int start, int count) {
    for (int i = start; i < start + count; ++i) {
        const float v = volume_[i];
        out_[i] = (v > 0.0f ? v : 0.0f) * signal_[i]; // NaN volume: silence
    }
}

void ug_vca::processCurveVolume(int start, int count) {
    const float* table = curve_;
    for (int i = start; i < start + count; ++i)
        out_[i] = ugens::lookupCurve(table, ugens::kVoltCurveSize, volume_[i] * ugens::kVoltCurveScale) * signal_[i];
}
