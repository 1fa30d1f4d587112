/*
 * Runs two-input formulas on audio buffers, choosing the cheapest routine for the inputs' present
 * state. onPlugStateChange reduces both input states to one, and selectRoutine turns it into a
 * routine and an announcement on the output plug. Without a streaming result, one sample is
 * computed, kept in staticOutput_ and repeated until the countdown ends. The multiplier and
 * quantiser step in before that selection to handle inputs that make the result constant or a
 * plain copy.
 */
#include "engine/ugens/ug_math.h"

#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>

using ugens::countDownToSleep;
using ugens::isStreaming;
using ugens::maxStreamState;

void registerArithmeticUnitGenerators() {
    registerLegacyModule(u"Divide", 507, 312, nullptr, &ugens::createUnit<ug_math_div>, 256);
    registerLegacyModule(u"Multiply", 506, 312, nullptr, &ugens::createUnit<ug_math_mult>, 256);
    registerLegacyModule(u"Subtract", 508, 312, nullptr, &ugens::createUnit<ug_math_sub>, 256);
    // Two module names share one class, so a change to ug_multiplier alters both.
    registerLegacyModule(u"Ring Modulator", 461, 317, nullptr, &ugens::createUnit<ug_multiplier>, 256);
    registerLegacyModule(u"Level Adj", 411, 303, nullptr, &ugens::createUnit<ug_multiplier>, 256);
    registerLegacyModule(u"Quantiser", 503, 303, nullptr, &ugens::createUnit<ug_quantiser>, 256);
}

// ---- Common base ---------------------------------------------------------------------------

void ug_math_base::listPins(ug_pin_list& pins) {
    // The pin order is fixed: the rest of the class uses plugs[0] and plugs[1] as inputs and
    // plugs[2] as the output.
    listPin(pins, nullptr, u"Input 1", DR_IN, DT_AUDIO, u"8", u"", firstInputFlags(), firstInputHelp(), &in1_);
    listPin(pins, nullptr, u"Input 2", DR_IN, DT_AUDIO, u"8", u"", 0, u"", &in2_);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
}

int ug_math_base::open() {
    ug_base::open();
    setSubProcess(&ug_math_base::processStaticFirst);
    return 0;
}

bool ug_math_base::mustBePolyphonic() {
    return plugs.size() > 1 && (plugs[0]->flags & UPF_POLYPHONIC) && (plugs[1]->flags & UPF_POLYPHONIC);
}

void ug_math_base::onPlugStateChange(int64_t time, UPlug*, int) {
    int m = maxStreamState({plugs[0], plugs[1]});
    // A static 0 factor makes the product constant even while the other input streams, so the
    // state is lowered from ST_RUN and the unit can sleep.
    if (zeroDominance_) {
        for (const UPlug* in : {plugs[0], plugs[1]})
            if (!isStreaming(in) && in->getCurrentSample() == 0.0f)
                m = ST_ONE_OFF;
    }
    selectRoutine(time, m);
}

// m may be lower than the inputs' own states, since callers lower it when the result is known to
// be constant. If m is ST_RUN, at least one input must stream, because the last branch takes input
// 2 as streaming without a test.
void ug_math_base::selectRoutine(int64_t time, int m) {
    if (m == ST_RUN) {
        const bool first = isStreaming(plugs[0]);
        const bool second = isStreaming(plugs[1]);
        if (first && !second)
            setSubProcess(&ug_math_base::processFirstStreaming);
        else if (first)
            setSubProcess(&ug_math_base::processBothStreaming);
        else
            setSubProcess(&ug_math_base::processSecondStreaming);
    } else {
        setSubProcess(&ug_math_base::processStaticFirst);
        armSleepCountdown();
    }
    plugs[2]->setStreaming(time, m);
}

void ug_math_base::processStaticFirst(int start, int count) {
    // A span of one sample runs the subclass's formula on both inputs at start, so static results
    // need no routine of their own. count must be at least 1.
    processFirstStreaming(start, 1);
    staticOutput_ = out_[start];
    std::fill(out_ + start + 1, out_ + start + count, staticOutput_);
    // Later spans only repeat the stored value. A new state change selects processStaticFirst
    // again, which is what refreshes it.
    setSubProcess(&ug_math_base::processStaticHold);
    countDownToSleep(*this, count);
}

void ug_math_base::processStaticHold(int start, int count) {
    std::fill(out_ + start, out_ + start + count, staticOutput_);
    countDownToSleep(*this, count);
}

// ---- Ring Modulator / Level Adj --------------------------------------------------------------

void ug_multiplier::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Input 1", DR_IN, DT_AUDIO, u"8", u"", PF_LINEAR_INPUT,
            u"The 2 inputs are Multiplied. Then 'normalised' eg 5V multiplied by 2 V = 1V, (5 * 2 ) / 10 ", &in1_);
    listPin(pins, nullptr, u"Input 2", DR_IN, DT_AUDIO, u"8", u"", PF_LINEAR_INPUT, u"", &in2_);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
}

void ug_multiplier::onPlugStateChange(int64_t time, UPlug*, int) {
    int m = maxStreamState({plugs[0], plugs[1]});
    const bool first = isStreaming(plugs[0]);
    const bool second = isStreaming(plugs[1]);
    SubProcessPtr copy = nullptr;
    // The shortcuts apply only when exactly one input streams. A static 0 gives a constant 0; a
    // static 1.0 leaves the other input unchanged, so a copy replaces the multiplication. For
    // other values, 0.5 times 0.2 gives 0.1, which is 5 V and 2 V giving 1 V.
    if (first != second) {
        const float other = (first ? plugs[1] : plugs[0])->getCurrentSample();
        if (other == 0.0f)
            m = ST_ONE_OFF;
        else if (other == 1.0f)
            copy = first ? static_cast<SubProcessPtr>(&ug_multiplier::processCopyFirst)
                         : static_cast<SubProcessPtr>(&ug_multiplier::processCopySecond);
    }
    if (copy) {
        subProcess = copy;
        // The copy follows a streaming input, so the output is announced as streaming and no sleep
        // countdown is started.
        plugs[2]->setStreaming(time, ST_RUN);
        return;
    }
    selectRoutine(time, m);
}

void ug_multiplier::processCopyFirst(int start, int count) {
    std::copy(in1_ + start, in1_ + start + count, out_ + start);
}

void ug_multiplier::processCopySecond(int start, int count) {
    std::copy(in2_ + start, in2_ + start + count, out_ + start);
}

// ---- Quantiser -------------------------------------------------------------------------------

void ug_quantiser::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Signal In", DR_IN, DT_AUDIO, u"0", u"", 0, u"", &in1_);
    listPin(pins, nullptr, u"Step Size", DR_IN, DT_AUDIO, u"1", u"", 0, u"Quantisation step size in Volts", &in2_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
}

float ug_quantiser::formula(float x, float step) {
    // With x = 0.26 and a step of 0.1, (0.26 + 0.05) / 0.1 is 3.1, which floors to 3 and gives
    // 0.3. For x = -0.26 the quotient is -2.1, which floors to -3 and gives -0.3. The lower limit
    // on s keeps the division away from zero and negative steps.
    const float s = step > 1e-9f ? step : 1e-9f; // NaN: the smallest step
    // floor() equals the integer rounding inside the int32 range and leaves the (already
    // whole) quotients outside it unchanged, without converting to an integer.
    return std::floor((x + s * 0.5f) / s) * s;
}

void ug_quantiser::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    // A static step that is zero, negative or NaN means no quantising while the signal streams.
    // The negated comparison is what lets NaN in.
    if (isStreaming(plugs[0]) && !isStreaming(plugs[1]) && !(plugs[1]->getCurrentSample() > 0.0f)) {
        setSubProcess(&ug_quantiser::processCopy);
        plugs[2]->setStreaming(time, ST_RUN);
        return;
    }
    // A signal of 0 gives floor(0.5) * s, which is 0 for any finite step, so the output is
    // constant even if the step streams. A step of 0 has no such effect, which is why
    // zeroDominance_ stays false here.
    if (!isStreaming(plugs[0]) && plugs[0]->getCurrentSample() == 0.0f) {
        selectRoutine(time, ST_ONE_OFF);
        return;
    }
    ug_math_base::onPlugStateChange(time, plug, state);
}

void ug_quantiser::processCopy(int start, int count) {
    std::copy(in1_ + start, in1_ + start + count, out_ + start);
}
