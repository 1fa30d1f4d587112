/*
 * Runs six small level tools, each as a set of process routines over the pin buffers. open calls
 * the base open and sets a starting routine; from then on onPlugStateChange picks the routine that
 * suits the inputs and passes a stream state to the output plug. Once the inputs stand still,
 * armSleepCountdown and countDownToSleep let a unit fill its output with the constant before it
 * sleeps. The Peak Follower and the Monostable can still change after their input has stopped, so
 * they also switch routines from inside the processing or from a timed event. Samples are volts
 * divided by ten: 1.0 stands for 10 V.
 */
#include "engine/ugens/ug_level.h"

#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>

using ugens::countDownToSleep;
using ugens::isStreaming;
using ugens::maxStreamState;

void registerLevelUnitGenerators() {
    registerLegacyModule(u"Clipper", 419, 317, nullptr, &ugens::createUnit<ug_clipper>, 256);
    registerLegacyModule(u"Comparator", 498, 303, nullptr, &ugens::createUnit<ug_comparator>, 256);
    registerLegacyModule(u"Rectifier", 451, 303, nullptr, &ugens::createUnit<ug_rectifier>, 256);
    registerLegacyModule(u"Sample and Hold", 465, 144, nullptr, &ugens::createUnit<ug_sample_hold>, 256);
    registerLegacyModule(u"Peak Follower", 441, 303, nullptr, &ugens::createUnit<ug_peak_det>, 256);
    registerLegacyModule(u"Monostable", 489, 325, nullptr, &ugens::createUnit<ug_monostable>, 256);
}

// ---- Clipper -------------------------------------------------------------------------------

void ug_clipper::listPins(ug_pin_list& pins) {
    // The order of the listPin calls fixes the indices used with plugs[]: here 0 to 2 are the
    // inputs and 3 is the output. Moving a pin means changing onPlugStateChange as well.
    listPin(pins, nullptr, u"Signal In", DR_IN, DT_AUDIO, u"0", u"", 0, u"", &in_);
    listPin(pins, nullptr, u"Hi Limit", DR_IN, DT_AUDIO, u"5", u"", 0,
            u"Clips any input signal above this voltage", &hi_);
    listPin(pins, nullptr, u"Lo Limit", DR_IN, DT_AUDIO, u"-2", u"-100, 0, 0, -10", 0,
            u"Clips any input signal below this voltage", &lo_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
}

int ug_clipper::open() {
    ug_base::open();
    setSubProcess(&ug_clipper::processStreaming);
    return 0;
}

namespace {
inline float clip(float x, float hi, float lo) {
    // The upper limit is tested first, so it wins for an x above it even when the limits cross:
    // with hi 0.2 and lo 0.5, an x of 0.3 gives 0.2, but an x of 0.1 gives 0.5.
    return x > hi ? hi : std::max(x, lo);
}
} // namespace

void ug_clipper::onPlugStateChange(int64_t time, UPlug*, int) {
    // The busiest of the three inputs decides: one moving limit is enough to need the per-sample
    // routine, and the output takes over the same state.
    const int m = maxStreamState({plugs[0], plugs[1], plugs[2]});
    if (m > ST_ONE_OFF) {
        setSubProcess(&ug_clipper::processStreaming);
    } else {
        setSubProcess(&ug_clipper::processStatic);
        armSleepCountdown();
    }
    plugs[3]->setStreaming(time, m);
}

void ug_clipper::processStreaming(int start, int count) {
    for (int i = start; i < start + count; ++i)
        out_[i] = clip(in_[i], hi_[i], lo_[i]);
}

void ug_clipper::processStatic(int start, int count) {
    // With all inputs constant, the first sample of the range stands for the rest, so the clip is
    // worked out once per call.
    std::fill(out_ + start, out_ + start + count, clip(in_[start], hi_[start], lo_[start]));
    countDownToSleep(*this, count);
}

// ---- Comparator ----------------------------------------------------------------------------

void ug_comparator::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Input A", DR_IN, DT_AUDIO, u"8", u"", 0,
            u"The 2 inputs are compared.  The output goes either high or low depending", &a_);
    listPin(pins, nullptr, u"Input B", DR_IN, DT_AUDIO, u"8", u"", 0, u"", &b_);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
    // The two level pins are bound to members instead of sample buffers, so the routines read them
    // once per call and not per sample.
    listPin(pins, &hiOutVal, u"Hi Out Val", DR_IN, DT_FLOAT, u"5", u"", 0, u"", nullptr);
    listPin(pins, &loOutVal, u"Lo Out Val", DR_IN, DT_FLOAT, u"-5", u"", 0, u"", nullptr);
}

int ug_comparator::open() {
    ug_base::open();
    // This routine reads both inputs sample by sample, so it is right for whatever they do until
    // the first state change picks a narrower one.
    setSubProcess(&ug_comparator::processBothStreaming);
    return 0;
}

void ug_comparator::onPlugStateChange(int64_t time, UPlug*, int) {
    const bool aStreams = isStreaming(plugs[0]);
    const bool bStreams = isStreaming(plugs[1]);
    if (aStreams || bStreams) {
        // At least one input streams here, so a still B means that A is the moving one.
        if (!bStreams)
            setSubProcess(&ug_comparator::processAStreaming);
        else if (aStreams)
            setSubProcess(&ug_comparator::processBothStreaming);
        else
            setSubProcess(&ug_comparator::processBStreaming);
        plugs[2]->setStreaming(time, ST_RUN);
        return;
    }
    setSubProcess(&ug_comparator::processStatic);
    armSleepCountdown();
    // Also when only a level changed: the receivers must learn the new constant.
    plugs[2]->setStreaming(time, ST_ONE_OFF);
}

void ug_comparator::processAStreaming(int start, int count) {
    const float hi = hiOutVal * 0.1f;
    const float lo = loOutVal * 0.1f;
    // B is constant in this routine, so one read serves the whole range. Equal inputs give the low
    // level, as the test is a strict greater-than.
    const float b = b_[start];
    for (int i = start; i < start + count; ++i)
        out_[i] = a_[i] > b ? hi : lo;
}

void ug_comparator::processBothStreaming(int start, int count) {
    const float hi = hiOutVal * 0.1f;
    const float lo = loOutVal * 0.1f;
    for (int i = start; i < start + count; ++i)
        out_[i] = a_[i] > b_[i] ? hi : lo;
}

void ug_comparator::processBStreaming(int start, int count) {
    const float hi = hiOutVal * 0.1f;
    const float lo = loOutVal * 0.1f;
    const float a = a_[start];
    for (int i = start; i < start + count; ++i)
        out_[i] = a > b_[i] ? hi : lo;
}

void ug_comparator::processStatic(int start, int count) {
    // The same test as the streaming routines, so a NaN input gives the low level in both.
    const float level = a_[start] > b_[start] ? hiOutVal * 0.1f : loOutVal * 0.1f;
    std::fill(out_ + start, out_ + start + count, level);
    countDownToSleep(*this, count);
}

// ---- One in, one out: Rectifier --------------------------------------------------------------

void ug_generic_1_1::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Signal in", DR_IN, DT_AUDIO, u"0", u"", 0, u"", &in_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
}

int ug_generic_1_1::open() {
    ug_base::open();
    setSubProcess(&ug_generic_1_1::processPlain);
    return 0;
}

void ug_generic_1_1::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    // Only the input matters; without this test the output plug's own index would be treated as an
    // input change too.
    if (plug->index != 0)
        return;
    if (state == ST_RUN) {
        setSubProcess(&ug_generic_1_1::processPlain);
    } else {
        setSubProcess(&ug_generic_1_1::processCounting);
        armSleepCountdown();
    }
    plugs[1]->setStreaming(time, state);
}

void ug_generic_1_1::processPlain(int start, int count) {
    // processSamples counts from 0, so the start offset is added to the pointers here and a
    // derived class never sees it.
    processSamples(in_ + start, out_ + start, count);
}

void ug_generic_1_1::processCounting(int start, int count) {
    processSamples(in_ + start, out_ + start, count);
    countDownToSleep(*this, count);
}

void ug_rectifier::processSamples(const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = std::fabs(in[i]);
}

// ---- Sample and Hold -------------------------------------------------------------------------

void ug_sample_hold::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Audio", DR_IN, DT_AUDIO, u"8", u"", PF_LINEAR_INPUT, u"", &audio_);
    listPin(pins, nullptr, u"Hold", DR_IN, DT_AUDIO, u"8", u"", 0, u"Freezes input signal on leading edge", &hold_);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
}

int ug_sample_hold::open() {
    ug_base::open();
    setSubProcess(&ug_sample_hold::processPlain);
    return 0;
}

void ug_sample_hold::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    // The output can change only on an edge of Hold, so it takes its stream state from that pin
    // alone. Audio moving under a steady Hold is not announced.
    if (plug->index == 1)
        plugs[2]->setStreaming(time, state);
    if (isStreaming(plugs[0]) || isStreaming(plugs[1])) {
        setSubProcess(&ug_sample_hold::processPlain);
    } else {
        setSubProcess(&ug_sample_hold::processCounting);
        armSleepCountdown();
    }
}

void ug_sample_hold::processPlain(int start, int count) {
    for (int i = start; i < start + count; ++i) {
        // Written as a negated test so that NaN counts as high; exactly 0 V counts as low.
        const bool high = !(hold_[i] <= 0.0f);
        if (high != holdLevel) {
            holdLevel = high;
            // Both edges update holdLevel, but only the rising one samples. For Hold 0, 1, 1, 0, 1
            // the audio is taken at the second and the fifth sample.
            if (high)
                heldValue = audio_[i];
        }
        out_[i] = heldValue;
    }
}

void ug_sample_hold::processCounting(int start, int count) {
    processPlain(start, count);
    countDownToSleep(*this, count);
}

// ---- Peak Follower ---------------------------------------------------------------------------

void ug_peak_det::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Signal in", DR_IN, DT_AUDIO, u"0", u"", 0, u"Input signal", &in_);
    listPin(pins, nullptr, u"Attack", DR_IN, DT_AUDIO, u"8", u"", 0,
            u"Rate at which current_level rises to track input level", &attackIn_);
    listPin(pins, nullptr, u"Decay", DR_IN, DT_AUDIO, u"7", u"", 0,
            u"Rate at which current_level falls to track input level", &decayIn_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"0", u"", 0, u"current_level Signal", &out_);
}

double ug_peak_det::coefficient(float v, float sampleRate) {
    const double rate = v > 0.0001f ? static_cast<double>(v) : 0.0001;
    // The result is the share of the distance left after one sample. A v of 0.8 (8 V) at 44100 Hz
    // gives exp(-100 / 35280), about 0.99717, which is a time constant of 352.8 samples or 8 ms.
    // The floor on the rate keeps zero and negative voltages from dividing by zero or giving a
    // growing factor.
    return std::exp(-100.0 / (static_cast<double>(sampleRate) * rate));
}

int ug_peak_det::open() {
    ug_base::open();
    setSubProcess(&ug_peak_det::processConverging);
    return 0;
}

void ug_peak_det::onPlugStateChange(int64_t time, UPlug* plug, int) {
    const float fs = getSampleRate();
    // The rates are worked out when their pin changes, so that the fixed-rate routines need no
    // exponential per sample.
    if (plug->index == 1)
        attack = coefficient(plug->getCurrentSample(), fs);
    else if (plug->index == 2)
        decay = coefficient(plug->getCurrentSample(), fs);
    if (isStreaming(plugs[1]) || isStreaming(plugs[2])) {
        setSubProcess(&ug_peak_det::processVaryingRates);
    } else {
        armSleepCountdown();
        if (isStreaming(plugs[0]))
            setSubProcess(&ug_peak_det::processFixedRates);
        else
            setSubProcess(&ug_peak_det::processConverging);
    }
    // The output is announced as running even for a still input, because the level goes on gliding
    // towards it. processSettled later announces the standstill.
    plugs[3]->setStreaming(time, ST_RUN);
}

void ug_peak_det::guardLevel() {
    // Each new level is built from the one before, so a single NaN would otherwise stay for good.
    // The check runs once per call, before the loop.
    if (!std::isfinite(level))
        level = 0.0;
}

namespace {
// Moves y towards the target r and keeps the given share of the distance. From y 0.8 to r 0.2 with
// a decay of 0.5 the result is 0.5. As the factors lie between 0 and 1, y does not overshoot r.
inline double follow(double y, double r, double attack, double decay) {
    return r + (y - r) * (y >= r ? decay : attack);
}
} // namespace

void ug_peak_det::processVaryingRates(int start, int count) {
    guardLevel();
    const float fs = getSampleRate();
    double y = level;
    for (int i = start; i < start + count; ++i) {
        // Stored in the members, so the last rates stay in force if a fixed-rate routine takes
        // over.
        attack = coefficient(attackIn_[i], fs);
        decay = coefficient(decayIn_[i], fs);
        y = follow(y, std::fabs(in_[i]), attack, decay);
        out_[i] = static_cast<float>(y);
    }
    level = y;
}

void ug_peak_det::processFixedRates(int start, int count) {
    guardLevel();
    double y = level;
    for (int i = start; i < start + count; ++i) {
        y = follow(y, std::fabs(in_[i]), attack, decay);
        out_[i] = static_cast<float>(y);
    }
    level = y;
}

void ug_peak_det::processConverging(int start, int count) {
    guardLevel();
    // This routine is chosen only for a still input, so the target is read once.
    const double r = std::fabs(in_[start]);
    double y = level;
    for (int i = start; i < start + count; ++i) {
        y = follow(y, r, attack, decay);
        out_[i] = static_cast<float>(y);
    }
    level = y;
    // The glide only approaches its target, so a distance under 1e-6 counts as arrival. The level
    // then snaps to r, and the countdown starts afresh to have the exact constant written through
    // the buffer before sleep.
    if (std::fabs(y - r) < 1e-6) {
        level = r;
        armSleepCountdown();
        setSubProcess(&ug_peak_det::processSettled);
    }
}

void ug_peak_det::processSettled(int start, int count) {
    std::fill(out_ + start, out_ + start + count, static_cast<float>(level));
    // Counts down by hand instead of through countDownToSleep, because the output must also be
    // announced as static when the count runs out. The time given is the first sample after this
    // range.
    sleepCount -= count;
    if (sleepCount < 1) {
        plugs[3]->setStreaming(sampleClock + count, ST_STATIC);
        setSubProcess(&ug_base::sleepIfIdle);
    }
}

// ---- Monostable ------------------------------------------------------------------------------

namespace {
constexpr float kLogicHigh = 0.33333334f; // 3.33 V
constexpr float kLogicLow = 0.16666667f;  // 1.67 V
// Pulse lengths beyond this many samples (years at any rate) are held at it, so that an
// infinite length never reaches the integer conversion.
constexpr int64_t kLongestPulse = int64_t{1} << 50;
} // namespace

void ug_monostable::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Signal in", DR_IN, DT_AUDIO, u"0", u"", 0, u"", &in_);
    listPin(pins, nullptr, u"Pulse Length (ds)", DR_IN, DT_AUDIO, u"0.1", u"", 0, u"10 Volt = 1 Second", &length_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
}

int ug_monostable::open() {
    ug_base::open();
    setSubProcess(&ug_monostable::processScanning);
    // open runs on the build thread and state changes belong to the audio thread, so the first
    // output level is announced through an event.
    postDeferredCall(sampleClock, &ug_monostable::announceCall);
    return 0;
}

void ug_monostable::announceCall(EventProcessor* target, const DspEvent* event) {
    static_cast<ug_monostable*>(target)->plugs[2]->setStreaming(event->timeStamp, ST_ONE_OFF);
}

void ug_monostable::pulseEndCall(EventProcessor* target, const DspEvent* event) {
    auto* unit = static_cast<ug_monostable*>(target);
    // The routine may have ended this pulse already (and a new one may run).
    if (unit->pulseEnd == event->timeStamp)
        unit->endPulse(event->timeStamp);
}

// Between the two thresholds the state stays as it is. For 0.2, 0.4, 0.25, 0.4, 0.1, 0.4 it
// reports a rise at the second and the last value only. NaN fails both tests and changes nothing.
bool ug_monostable::risesHigh(float x) {
    if (inputHigh) {
        if (x < kLogicLow)
            inputHigh = false;
        return false;
    }
    if (x > kLogicHigh) {
        inputHigh = true;
        return true;
    }
    return false;
}

// A rise during a pulse is used up without effect: risesHigh has already marked the input high, so
// it must fall and rise again to start the next pulse.
void ug_monostable::trigger(int64_t time, float pulseLengthSample) {
    if (outputLevel != 0.0f)
        return; // not retriggerable
    outputLevel = 0.5f;
    armSleepCountdown();
    setSubProcess(&ug_monostable::processScanning);
    plugs[2]->setStreaming(time, ST_ONE_OFF);
    // A length sample of 0.01 (0.1 V) at 44100 Hz gives 441 samples. Zero and negative lengths
    // become one sample.
    const double samples = static_cast<double>(pulseLengthSample) * getSampleRate();
    const double length = samples > 1.0 ? samples : 1.0; // NaN: the shortest pulse
    pulseEnd = time + ugens::guardedIndex64(length, kLongestPulse);
    // Always posted (not only for pulses longer than a block), so a pulse ends on time even
    // when the unit went to sleep during it.
    postDeferredCall(pulseEnd, &ug_monostable::pulseEndCall);
}

void ug_monostable::endPulse(int64_t time) {
    outputLevel = 0.0f;
    pulseEnd = kNoPulse;
    // The unit may be asleep when the end event arrives, so the routine and the countdown are set
    // again to get the low level written out.
    armSleepCountdown();
    setSubProcess(&ug_monostable::processScanning);
    plugs[2]->setStreaming(time, ST_ONE_OFF);
}

void ug_monostable::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (plug->index != 0)
        return; // the pulse length is read at the next trigger
    setSubProcess(&ug_monostable::processScanning);
    armSleepCountdown();
    // A still input has its step handled here, at the time of the change. inputHigh is then
    // already set, so the scan does not trigger a second time. A running input is left to the
    // scan.
    if (state != ST_RUN && risesHigh(plug->getCurrentSample()))
        trigger(time, plugs[1]->getCurrentSample());
}

void ug_monostable::processScanning(int start, int count) {
    // sampleClock belongs to the sample at start, so first + i is the absolute time of sample i.
    const int64_t first = sampleClock - start;
    for (int i = start; i < start + count; ++i) {
        const int64_t t = first + i;
        // The end is checked before the input, so a rise on the very sample where a pulse ends can
        // start a new one. A pulse of 441 samples from time 1000 is high for 1000 to 1440.
        if (t >= pulseEnd)
            endPulse(t);
        if (risesHigh(in_[i]))
            trigger(t, length_[i]);
        out_[i] = outputLevel;
    }
    // The count may run out during a pulse; the posted end event then finishes it.
    if (!isStreaming(plugs[0]))
        countDownToSleep(*this, count);
}
