/*
 * Turns sampled voltages into logic levels and drives outputs from them. A state change on an
 * input picks the processing routine; the routine then looks for threshold crossings sample by
 * sample and passes each crossing's own sample time on. The gates keep one bit per input plus a
 * running count of set bits, which is all that a subclass's evaluate reads. The counters keep the
 * same kind of bits to detect edges, but write through one smoother per output. Once no input
 * streams, a unit goes on writing its settled value for a while before it switches to sleepIfIdle.
 */
#include "engine/ugens/ug_logic.h"

#include "engine/ugens/UnitMechanics.h"
#include "engine/ugens/StepSequencer.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <new>

using ugens::kLogicHighOut;
using ugens::logicBit;

// ---- Gates -------------------------------------------------------------------------------

void ug_logic_gate::listPins(ug_pin_list& pins) {
    // The output is listed first, so input k is plug k + 1 throughout this class. gatherInputs,
    // open and onPlugStateChange all depend on that offset.
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
    listPin(pins, nullptr, u"Input", DR_IN, DT_AUDIO, u"", u"",
            PF_AUTO_DUPLICATE | PF_CONTAINER_SPARE | PF_NONLINEAR_AUDIO_INPUT, u"", nullptr);
}

int ug_logic_gate::open() {
    inputCount = static_cast<int>(plugs.size()) - 1;
    if (inputCount < 0)
        inputCount = 0;
    bits.assign(static_cast<size_t>(inputCount), 0);
    states.assign(static_cast<size_t>(inputCount), ST_ONE_OFF);
    inputs.assign(static_cast<size_t>(inputCount), nullptr);
    setCount = 0;
    largestState = inputCount > 0 ? ST_ONE_OFF : ST_STATIC;
    ug_base::open();
    gatherInputs();
    setSubProcess(&ug_logic_gate::processScanning);
    // The scan evaluates only when a bit changes, and all bits start at 0. A NOR gate whose inputs
    // stay low must still go to 0.5, so one evaluation is queued for the start.
    postDeferredCall(sampleClock, &ug_logic_gate::evaluateCall);
    return 0;
}

void ug_logic_gate::gatherInputs() {
    for (size_t i = 0; i < inputs.size() && i + 1 < plugs.size(); ++i)
        inputs[i] = plugs[i + 1]->getSampleBlock();
}

void ug_logic_gate::setPlugBuffer(UPlug* source, UPlug* plug) {
    ug_base::setPlugBuffer(source, plug);
    // Has to follow the base call: the scan reads through cached pointers, which would otherwise
    // still refer to the previous buffer.
    gatherInputs();
}

void ug_logic_gate::evaluateCall(EventProcessor* target, const DspEvent* event) {
    static_cast<ug_logic_gate*>(target)->evaluateAt(event->timeStamp);
}

void ug_logic_gate::onPlugStateChange(int64_t, UPlug* plug, int state) {
    const int i = plug->index - 1;
    if (i < 0 || i >= inputCount)
        return;
    // A one-off change on another input is over by now and drops to static, while streaming inputs
    // keep ST_RUN. With states {ST_RUN, ST_ONE_OFF, ST_STATIC} and a one-off on the third input,
    // the result is {ST_RUN, ST_STATIC, ST_ONE_OFF}, and largestState stays ST_RUN, which keeps
    // the unit awake.
    for (int k = 0; k < inputCount; ++k)
        if (k != i && states[static_cast<size_t>(k)] == ST_ONE_OFF)
            states[static_cast<size_t>(k)] = ST_STATIC;
    states[static_cast<size_t>(i)] = static_cast<uint8_t>(state);
    largestState = ST_STATIC;
    for (uint8_t s : states)
        largestState = std::max(largestState, s);
    // No bit is updated here; the scan reads the new level from the buffer and evaluates if it
    // crossed a threshold.
    setSubProcess(&ug_logic_gate::processScanning);
}

void ug_logic_gate::evaluateAt(int64_t time) {
    const float value = evaluate() ? kLogicHighOut : 0.0f;
    // Input changes that leave the result alone cause no announcement and do not restart the
    // countdown. In an OR gate, a second input going high moves setCount from 1 to 2 and stops
    // here.
    if (value == outputValue)
        return;
    outputValue = value;
    if (!plugs.empty())
        plugs[0]->setStreaming(time, ST_ONE_OFF);
    armSleepCountdown();
    setSubProcess(&ug_logic_gate::processScanning);
}

void ug_logic_gate::processScanning(int start, int count) {
    // sampleClock is the time of index start, so first + i is the time of index i. With start 32
    // and sampleClock 1032, first is 1000 and a crossing at index 40 is stamped 1040.
    const int64_t first = sampleClock - start;
    const int end = start + count;
    int countFrom = start;
    for (int i = start; i < end; ++i) {
        bool changed = false;
        for (int k = 0; k < inputCount; ++k) {
            const float* in = inputs[static_cast<size_t>(k)];
            uint8_t& bit = bits[static_cast<size_t>(k)];
            // The old bit decides which threshold applies: a sample of 0.2 stays high after 0.4
            // but stays low after 0.1. An input without a buffer keeps its bit.
            const bool next = in ? logicBit(bit != 0, in[i]) : bit != 0;
            if (next != (bit != 0)) {
                bit = next ? 1 : 0;
                // setCount must equal the number of set bits at every evaluation, so it moves only
                // together with a bit.
                setCount += next ? 1 : -1;
                changed = true;
            }
        }
        // Evaluated once per sample, after all inputs are read. If one input of an AND gate rises
        // on the very sample where another falls, no false pulse appears.
        if (changed) {
            const float before = outputValue;
            evaluateAt(first + i);
            // evaluateAt has just restarted the countdown, so only samples from the change on may
            // count against it. For a change at index 40 in a span ending at 64, 24 samples are
            // subtracted.
            if (outputValue != before)
                countFrom = i;
        }
        if (out_)
            out_[i] = outputValue;
    }
    // A streaming input can cross at any sample, so the gate may count down only when none
    // streams.
    if (largestState != ST_RUN) {
        sleepCount -= end - countFrom;
        if (sleepCount < 1)
            setSubProcess(&ug_base::sleepIfIdle);
    }
}

// ---- NOT Gate ----------------------------------------------------------------------------

int ug_logic_not::open() {
    // The initial members already describe a low input with a high output. Since flip announces
    // only on a crossing, an input that stays low would never have its 0.5 announced without this
    // call.
    postDeferredCall(sampleClock, &ug_logic_not::announceCall);
    setSubProcess(&ug_logic_not::processNot);
    ug_base::open();
    return 0;
}

void ug_logic_not::announceCall(EventProcessor* target, const DspEvent* event) {
    auto* unit = static_cast<ug_logic_not*>(target);
    if (unit->plugs.size() > 1)
        unit->plugs[1]->setStreaming(event->timeStamp, ST_ONE_OFF);
}

// Toggles the level and announces it at the crossing's time. Setting the routine again matters
// when the call comes from onPlugStateChange, as the unit may have been set to sleep by then.
void ug_logic_not::flip(int64_t time) {
    inputBit = !inputBit;
    outputValue = inputBit ? 0.0f : kLogicHighOut;
    armSleepCountdown();
    setSubProcess(&ug_logic_not::processNot);
    plugs[1]->setStreaming(time, ST_ONE_OFF);
}

void ug_logic_not::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (plug->index != 0)
        return;
    inputState = static_cast<uint8_t>(state);
    // A streaming input is not sampled here; processNot finds its crossings at their exact
    // positions.
    if (state == ST_RUN) {
        setSubProcess(&ug_logic_not::processNot);
        armSleepCountdown();
        return;
    }
    // A settled input is judged once from its current sample. flip also updates inputBit, so
    // processNot does not see the same crossing again.
    if (logicBit(inputBit, plug->getCurrentSample()) != inputBit)
        flip(time);
}

int ug_logic_not::writeUntilCrossing(const float* in, float* out, int i, int end) const {
    for (; i < end; ++i) {
        // Returns before writing the crossing sample. The caller toggles inputBit and resumes at
        // the same index, which no longer counts as a crossing and gets the new value, so the
        // callers' loops always advance.
        if (logicBit(inputBit, in[i]) != inputBit)
            return i;
        out[i] = outputValue;
    }
    return end;
}

void ug_logic_not::processSamples(const float* in, float* out, int count) {
    int i = 0;
    while ((i = writeUntilCrossing(in, out, i, count)) < count) {
        inputBit = !inputBit;
        outputValue = inputBit ? 0.0f : kLogicHighOut;
    }
}

void ug_logic_not::processNot(int start, int count) {
    const int64_t first = sampleClock - start;
    const int end = start + count;
    int i = start;
    if (!in_ || !out_)
        return;
    while ((i = writeUntilCrossing(in_, out_, i, end)) < end)
        flip(first + i);
    if (inputState != ST_RUN)
        ugens::countDownToSleep(*this, count);
}

// ---- Step counters -----------------------------------------------------------------------

int ug_logic_complex::open() {
    // The fixed inputs come first; every plug after them is an output.
    int in = 0;
    while (in < static_cast<int>(plugs.size()) && plugs[static_cast<size_t>(in)]->direction == DR_IN)
        ++in;
    inputCount = in;
    outputCount = static_cast<int>(plugs.size()) - in;
    bits.assign(static_cast<size_t>(inputCount), 0);
    inputs.assign(static_cast<size_t>(inputCount), nullptr);
    smoothers.assign(static_cast<size_t>(outputCount), ug_output_smoother{});
    ug_base::open();
    gatherInputs();
    for (int k = 0; k < outputCount; ++k) {
        ug_output_smoother& s = smoothers[static_cast<size_t>(k)];
        s.mode = ug_output_smoother::kJump;
        s.bind(plugs[static_cast<size_t>(inputCount + k)], getBlockSize());
        s.setTarget(0, 0.0f, 0);
    }
    setSubProcess(&ug_logic_complex::processOutputs);
    return 0;
}

void ug_logic_complex::gatherInputs() {
    for (size_t i = 0; i < inputs.size() && i < plugs.size(); ++i)
        inputs[i] = plugs[i]->getSampleBlock();
}

void ug_logic_complex::setPlugBuffer(UPlug* source, UPlug* plug) {
    ug_base::setPlugBuffer(source, plug);
    gatherInputs();
}

void ug_logic_complex::resume() {
    ug_base::resume();
    // Each smoother's hold starts again with a full block, so renderOutputs reports busy and the
    // settled values are written again before the unit can go back to sleep.
    for (ug_output_smoother& s : smoothers)
        s.restartHold(getBlockSize());
}

void ug_logic_complex::onPlugStateChange(int64_t time, UPlug* plug, int) {
    if (plug->direction != DR_IN)
        return;
    // Recomputed from all input plugs, because the one that just settled may not be the only one
    // that was streaming.
    anyStreaming = false;
    for (int i = 0; i < inputCount; ++i)
        anyStreaming = anyStreaming || plugs[static_cast<size_t>(i)]->streamState == ST_RUN;
    if (anyStreaming) {
        setSubProcess(&ug_logic_complex::processEdges);
        return;
    }
    setSubProcess(&ug_logic_complex::processOutputs);
    // A fixed stack array avoids allocation on the audio thread. It also limits evaluation to the
    // first 8 inputs; unused entries stay 0.
    float samples[8] = {};
    const int n = std::min(inputCount, 8);
    for (int i = 0; i < n; ++i) {
        samples[i] = plugs[static_cast<size_t>(i)]->getCurrentSample();
        bits[static_cast<size_t>(i)] = logicBit(bits[static_cast<size_t>(i)] != 0, samples[i]) ? 1 : 0;
    }
    // Called even if no bit changed. An evaluate override must therefore detect edges itself, as
    // ug_logic_counter does with clockBit and resetBit.
    evaluate(time, samples);
}

bool ug_logic_complex::renderOutputs(int start, int count) {
    bool busy = false;
    // process stands left of the || so that it runs for every smoother; with busy first, the
    // outputs after a busy one would be skipped.
    for (ug_output_smoother& s : smoothers)
        busy = s.process(start, count) || busy;
    return busy;
}

void ug_logic_complex::processOutputs(int start, int count) {
    if (!renderOutputs(start, count) && !anyStreaming)
        setSubProcess(&ug_base::sleepIfIdle);
}

void ug_logic_complex::processEdges(int start, int count) {
    const int64_t first = sampleClock - start;
    const int end = start + count;
    const int n = std::min(inputCount, 8);
    int from = start;
    for (int i = start; i < end; ++i) {
        bool changed = false;
        float samples[8] = {};
        for (int k = 0; k < n; ++k) {
            const float* in = inputs[static_cast<size_t>(k)];
            samples[k] = in ? in[i] : 0.0f;
            uint8_t& bit = bits[static_cast<size_t>(k)];
            const bool next = logicBit(bit != 0, samples[k]);
            if (next != (bit != 0)) {
                bit = next ? 1 : 0;
                changed = true;
            }
        }
        if (changed) {
            // Outputs are rendered up to the edge before evaluate sets new targets, so the change
            // lands on its own sample. With an edge at index 10 of a span 0 to 64, 0 to 9 are
            // written with the old targets and 10 to 63 with the new.
            renderOutputs(from, i - from);
            from = i;
            evaluate(first + i, samples);
        }
    }
    renderOutputs(from, end - from);
}

void ug_logic_counter::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Clock", DR_IN, DT_AUDIO, u"", u"", PF_NONLINEAR_AUDIO_INPUT, u"", nullptr);
    listPin(pins, nullptr, u"Reset", DR_IN, DT_AUDIO, u"", u"", PF_NONLINEAR_AUDIO_INPUT, u"", nullptr);
    listPin(pins, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE, u"", nullptr);
}

int ug_logic_counter::open() {
    ug_logic_complex::open();
    stepCount = static_cast<int>(plugs.size()) - kFirstOut;
    if (stepCount < 0)
        stepCount = 0;
    step = 0;
    // Step 0 is high from the start, before any clock edge.
    if (stepCount > 0)
        smoothers[0].setTarget(sampleClock, kLogicHighOut, 0);
    return 0;
}

void ug_logic_counter::evaluate(int64_t time, const float* samples) {
    const float reset = samples[kReset];
    const float clock = samples[kClock];
    const int before = step;
    // Reset is handled before the clock, so when both rise on one sample the step goes to 0 and
    // that clock edge is not counted. If reset falls as the clock rises, the edge counts.
    if (resetBit) {
        if (reset < ugens::kLogicLowThreshold)
            resetBit = false;
    } else if (reset > ugens::kLogicHighThreshold) {
        resetBit = true;
        step = 0;
    }
    if (clockBit) {
        if (clock < ugens::kLogicLowThreshold)
            clockBit = false;
    } else if (clock > ugens::kLogicHighThreshold) {
        // The bit is set even when the edge is not counted, so a clock held high through a reset
        // must fall and rise again to advance. With 4 steps, step 3 is followed by 0.
        clockBit = true;
        if (!resetBit && countsAt(time) && stepCount > 0)
            step = step + 1 >= stepCount ? 0 : step + 1;
    }
    if (step != before && stepCount > 0) {
        smoothers[static_cast<size_t>(before)].setTarget(time, 0.0f, 0);
        smoothers[static_cast<size_t>(step)].setTarget(time, kLogicHighOut, 0);
    }
}

// ---- Registration ------------------------------------------------------------------------

void registerLogicUnitGenerators() {
    using ugens::createUnit;
    registerLegacyModule(u"AND Gate", 452, 325, nullptr, &createUnit<ug_logic_AND>, 256);
    registerLegacyModule(u"NAND Gate", 455, 325, nullptr, &createUnit<ug_logic_NAND>, 256);
    registerLegacyModule(u"NOR Gate", 357, 325, nullptr, &createUnit<ug_logic_NOR>, 256);
    registerLegacyModule(u"OR Gate", 453, 325, nullptr, &createUnit<ug_logic_OR>, 256);
    registerLegacyModule(u"XOR Gate", 454, 325, nullptr, &createUnit<ug_logic_XOR>, 256);
    registerLegacyModule(u"NOT Gate", 456, 325, nullptr, &createUnit<ug_logic_not>, 256);
    registerLegacyModule(u"Step Counter", 493, 32829, nullptr, &createUnit<ug_logic_counter>, 256);
    // Both counters share pins, open and evaluate; only countsAt separates their behaviour, so a
    // change to ug_logic_counter reaches both.
    registerLegacyModule(u"Step Counter2", 525, 325, nullptr, &createUnit<ug_logic_counter2>, 256);
    registerSequencerModules();
}
