/*
 * Converts between float values and audio signals, where a sample of 1.0 stands for 10 volts. One
 * direction turns each new float into a target that a smoother ramps the output to, then sleeps
 * until the next value. The other runs a measuring routine chosen by the response setting over
 * each span; the routine leaves its result in a shared level, and a deferred report call reads it,
 * scales it and sends it on. Each report queues the next one, until the input has stopped
 * streaming and a last report has gone out.
 */
#include "engine/ugens/ug_volts_converters.h"

#include "engine/master/IKvAudioMaster.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <cmath>

// ---- FloatToVolts ------------------------------------------------------------------------

const StaticPinDescription ug_float_to_volts::pinTable[3] = {
    {u"Smoothing", DR_IN, DT_ENUM, u"2", u"None,Fast (4 samp),Smooth (30ms)", 0, nullptr},
    {u"Float In", DR_IN, DT_FLOAT, nullptr, nullptr, 0, nullptr},
    {u"Volts Out", DR_OUT, DT_AUDIO, nullptr, nullptr, 0, nullptr},
};

ug_float_to_volts::ug_float_to_volts() {
    smoother.mode = ug_output_smoother::kLinear;
    smoother.transitionLength = 4;
}

void ug_float_to_volts::listPins(ug_pin_list& pins) {
    listPin(pins, &smoothing, u"Smoothing", DR_IN, DT_ENUM, u"2", u"None,Fast (4 samp),Smooth (30ms)", 0, u"",
            nullptr);
    listPin(pins, &floatIn, u"Float In", DR_IN, DT_FLOAT, u"", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"Volts Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
}

void ug_float_to_volts::bindPinValue(int pinIndex, UPlug* plug) {
    switch (pinIndex) {
    case 0:
        plug->valuePtr = &smoothing;
        break;
    case 1:
        plug->valuePtr = &floatIn;
        break;
    case 2:
        plug->bufferVariable = &out_;
        break;
    default:
        break;
    }
}

int ug_float_to_volts::open() {
    ug_base::open();
    if (plugs.size() > 2)
        smoother.bind(plugs[2], getBlockSize());
    // The output starts at zero with no ramp, so the unit can go idle straight away until a float
    // arrives.
    smoother.setTarget(0, 0.0f, 0);
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

void ug_float_to_volts::resume() {
    ug_base::resume();
    smoother.restartHold(getBlockSize());
}

// Scales volts to samples, so 5 V becomes a target of 0.5. A value at time 0 has ramp length 0 and
// is not faded in. Later values take 4 samples, or rate / 32 samples in the smooth mode: 44100 /
// 32 gives 1378, about 31 ms. The smoothing routine is installed only if the smoother says it has
// work to do.
void ug_float_to_volts::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->index != 1)
        return; // a change of Smoothing waits for the next value
    if (!std::isfinite(floatIn))
        return; // a NaN target would stream NaN for ever: the output keeps its value
    int length = 0;
    if (time != 0) {
        if (smoothing == 1)
            length = 4;
        else if (smoothing == 2)
            length = static_cast<int>(getSampleRate()) / 32;
    }
    if (smoother.setTarget(time, floatIn * 0.1f, length))
        setSubProcess(&ug_float_to_volts::processSmoothing);
}

void ug_float_to_volts::processSmoothing(int start, int count) {
    // Once the ramp is done the unit idles; the next float installs this routine again.
    if (!smoother.process(start, count))
        setSubProcess(&ug_base::sleepIfIdle);
}

// ---- VoltsToFloat ------------------------------------------------------------------------

const StaticPinDescription ug_volts_to_float::pinTable[4] = {
    {u"Volts In", DR_IN, DT_AUDIO, nullptr, u"None,Fast (4 samp),Smooth (30ms)", PF_LINEAR_INPUT, nullptr},
    {u"Response", DR_IN, DT_ENUM, u"4",
     u"dB VU,dB PPM,dB Peak,dB HeadRoom, Volts DC (Fast), Volts DC Average, Volts RMS, Clip Detect", 0,
     nullptr},
    {u"Update Rate", DR_IN, DT_ENUM, u"10", u"1 Hz=1,5 Hz=5,10 Hz=10,20 Hz=20,40 Hz=40,60 Hz=60", 0, nullptr},
    {u"Float Out", DR_OUT, DT_FLOAT, nullptr, nullptr, 0, nullptr},
};

ug_volts_to_float::ug_volts_to_float() {
    flags |= UGF_NO_VOICE_MUTE | UGF_AGGREGATION_POINT;
}

ug_volts_to_float2::ug_volts_to_float2() {
    // The base constructor has already set this flag, so it has to be cleared here; the voice mute
    // flag stays.
    flags &= ~UGF_AGGREGATION_POINT;
}

void ug_volts_to_float::listPins(ug_pin_list& pins) {
    static const char16_t* const helps[4] = {u"", u"", u"", u""};
    // Entries follow the order of pinTable. The first is null because the audio input binds a
    // buffer pointer, not a value.
    void* values[4] = {nullptr, &response, &updateRate, &outputValue};
    for (int i = 0; i < 4; ++i) {
        const StaticPinDescription& p = pinTable[i];
        listPin(pins, values[i], p.name, p.direction, p.datatype, p.defaultValue, p.metadata,
                static_cast<uint32_t>(p.flags), helps[i], i == 0 ? static_cast<void*>(&in_) : nullptr);
    }
}

void ug_volts_to_float::bindPinValue(int pinIndex, UPlug* plug) {
    switch (pinIndex) {
    case 0:
        plug->bufferVariable = &in_;
        break;
    case 1:
        plug->valuePtr = &response;
        break;
    case 2:
        plug->valuePtr = &updateRate;
        break;
    case 3:
        plug->valuePtr = &outputValue;
        break;
    default:
        break;
    }
}

// Coefficients are exp(-1 / (time constant x rate)): 100 ms both ways for VU, DC average and RMS,
// 17 ms up and 650 ms down for PPM, instant rise and 30 ms fall otherwise. It also picks the
// measuring routine, but that takes effect only when a caller passes it to setSubProcess.
void ug_volts_to_float::computeCoefficients() {
    const float s = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    switch (response) {
    case kDbVu:
    case kVoltsDcAverage:
    case kVoltsRms:
        attack = release = std::exp(-10.0f / s);
        break;
    case kDbPpm:
        attack = std::exp(-58.823524f / s);
        release = std::exp(-1.5384616f / s);
        break;
    default:
        attack = 0.0f;
        release = std::exp(-33.333336f / s);
        break;
    }
    meanSquareCoefficient = static_cast<float>(std::exp(-628.3185307179587 / s));
    switch (response) {
    case kDbPeak:
    case kDbHeadroom:
        measuringRoutine = &ug_volts_to_float::measurePeak;
        break;
    case kVoltsDcAverage:
        measuringRoutine = &ug_volts_to_float::measureDcAverage;
        break;
    case kClipDetect:
        measuringRoutine = &ug_volts_to_float::measureClip;
        break;
    case kDbVu:
    case kDbPpm:
    case kVoltsRms:
        measuringRoutine = &ug_volts_to_float::measureRms;
        break;
    default:
        measuringRoutine = &ug_volts_to_float::measureNothing;
        break;
    }
}

void ug_volts_to_float::computePeriod() {
    const float s = getSampleRate();
    // Samples between reports: at 44100 Hz and 10 per second, 44100 / 10.03 gives 4396. The small
    // addend also avoids a division by zero for a rate of 0, and the lower limit of 1 keeps report
    // times moving forward.
    updatePeriod = std::max(1, static_cast<int32_t>(s / (updateRate + 0.03f)));
}

namespace {
void reportCall(EventProcessor* target, const DspEvent* event) {
    static_cast<ug_volts_to_float*>(target)->report(event->timeStamp);
}
} // namespace

void ug_volts_to_float::scheduleReport(int64_t time) {
    reportScheduled = true;
    postDeferredCall(time, &reportCall);
}

int ug_volts_to_float::open() {
    ug_base::open();
    computeCoefficients();
    computePeriod();
    setSubProcess(measuringRoutine);
    // No level measured lies near this value, so the first report counts as a change and is sent.
    lastReported = -1000.0f;
    scheduleReport(0);
    return 0;
}

void ug_volts_to_float::measurePeak(int start, int count) {
    const float* in = in_ + start;
    for (int i = 0; i < count; ++i) {
        const float r = std::fabs(in[i]);
        // The coefficient is the share of the old distance that is kept. With attack 0 a louder
        // sample is taken at once; at 44100 Hz a level of 0.8 over an input of 0.2 falls to about
        // 0.7995 in one sample.
        level = r + (level - r) * (level >= r ? release : attack);
    }
}

// Keeps the sign of the input, so positive and negative halves cancel and only the offset remains.
void ug_volts_to_float::measureDcAverage(int start, int count) {
    const float* in = in_ + start;
    for (int i = 0; i < count; ++i)
        level = (level - in[i]) * release + in[i];
}

// Latches a sample at or beyond 10 V either way. The level stays at 1 until a report has sent it,
// so even a single clipped sample is seen.
void ug_volts_to_float::measureClip(int start, int count) {
    const float* in = in_ + start;
    for (int i = 0; i < count; ++i)
        if (in[i] >= 1.0f || in[i] <= -1.0f)
            level = 1.0f;
}

void ug_volts_to_float::measureRms(int start, int count) {
    const float* in = in_ + start;
    for (int i = 0; i < count; ++i) {
        const float x2 = in[i] * in[i];
        // Squares are averaged first with a time constant of about 1.6 ms; the root then goes
        // through the slower attack and release.
        meanSquare = (meanSquare - x2) * meanSquareCoefficient + x2;
        const float r = std::sqrt(meanSquare);
        level = r + (level - r) * (level >= r ? release : attack);
    }
}

void ug_volts_to_float::report(int64_t time) {
    float a = level;
    // The value to send was copied above, so a runaway level is cleared in both places and counts
    // as silence in this report.
    if (level >= 1000000.0f) {
        level = 0.0f;
        a = 0.0f;
    }
    if (!(meanSquare < 1000000.0f))
        meanSquare = 0.0f;
    // A non-finite input poisons the running level: start it again from silence.
    if (!std::isfinite(level))
        level = 0.0f;
    // The fast DC response has no running level; it reads the input at the moment of the report.
    if (response == kVoltsDcFast && !plugs.empty())
        a = plugs[0]->getCurrentSample();
    // A NaN result is never sent: the output keeps its last value.
    if (!std::isnan(a) && std::fabs(lastReported - a) >= 1e-8f) {
        lastReported = a;
        if (response >= kVoltsDcFast && response <= kClipDetect) {
            outputValue = a * 10.0f;
        } else {
            // Guards the logarithm against zero. A level of 0.5 gives -6.02 dB, shown as -3.02 for
            // VU and PPM and as 6.02 of headroom.
            const bool silent = a < 1e-8f;
            const float db = silent ? -160.0f : 20.0f * std::log10(a);
            switch (response) {
            case kDbVu:
            case kDbPpm:
                outputValue = db + 3.0f;
                break;
            case kDbHeadroom:
                outputValue = silent ? 160.0f : -db;
                break;
            default:
                outputValue = db;
                break;
            }
        }
        if (plugs.size() > 3)
            plugs[3]->transmitCurrentValue(time);
    }
    // Each report covers only the clipping since the one before.
    if (response == kClipDetect)
        level = 0.0f;
    // The flag is set at the end of an earlier report, so one more full period is measured after
    // the input stops before the unit sleeps.
    if (finished) {
        reportScheduled = false;
        setSubProcess(&ug_base::sleepIfIdle);
    } else {
        setSubProcess(measuringRoutine);
        scheduleReport(time + updatePeriod);
    }
    if (!plugs.empty() && plugs[0]->streamState != ST_RUN)
        finished = true;
}

void ug_volts_to_float::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    switch (plug->index) {
    case 1:
        computeCoefficients();
        // A sleeping meter is not woken by a change of response; the new routine is used when the
        // input next changes.
        if (!finished || reportScheduled)
            setSubProcess(measuringRoutine);
        break;
    case 2:
        computePeriod();
        break;
    case 0:
        // A steady input needs no metering, so its value is sent at once instead of at the next
        // report.
        if (response == kVoltsDcFast && state == ST_ONE_OFF) {
            const float volts = plug->getCurrentSample() * 10.0f;
            if (!std::isnan(volts)) {
                outputValue = volts;
                if (plugs.size() > 3)
                    plugs[3]->transmitCurrentValue(time);
            }
            break;
        }
        setSubProcess(measuringRoutine);
        // A report still queued carries on the chain; adding another would leave two chains
        // running side by side.
        if (!reportScheduled)
            scheduleReport(time + updatePeriod);
        finished = false;
        break;
    default:
        break;
    }
}
