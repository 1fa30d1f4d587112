/*
 * Runs an envelope as a series of segments whose curve is computed by the segment machine.
 * Planning a segment records where the span begins, refreshes the stream flags and picks the outer
 * routine, which then calls render for each stretch of samples. Gate edges pass through applyGate.
 * The machine reports back through outputStateCall when its output starts or stops moving, which
 * sets the output's stream state and arms the countdown to sleep.
 */
#include "engine/ugens/ug_envelope.h"

#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

using ugens::isStreaming;

void registerEnvelopeUnitGenerators() {
    registerLegacyModule(u"ADSR", 402, 144, nullptr, &ugens::createUnit<ug_adsr>, 256);
}

// ---- ug_envelope_base ----------------------------------------------------------------------

ug_envelope_base::ug_envelope_base() {
    machine.currentSegment = 7;
    machine.segmentCount = 8;
    machine.onOutputState = &ug_envelope_base::outputStateCall;
    machine.owner = this;
}

void ug_envelope_base::nextSegment() {
    machine.slope = 0.0f;
    // For the ADSR the walk is 0, 1, 2: it stays at 1 while the gate is high and does not go past
    // 2. In both cases the present segment is planned again with slope 0.
    if (machine.currentSegment < machine.finalSegment &&
        !(machine.currentSegment == machine.sustainSegment && machine.gate)) {
        ++machine.currentSegment;
        machine.slope = 1.0f;
    }
    startSegment();
}

int ug_envelope_base::open() {
    ug_base::open();
    machine.slope = 0.0f;
    machine.currentSegment = machine.finalSegment;
    gatePlug_ = findPlugByName(u"Gate") ? findPlugByName(u"Gate")->index : -1;
    outPlug_ = findPlugByName(u"Signal Out") ? findPlugByName(u"Signal Out")->index : -1;
    overallPlug_ = findPlugByName(u"Overall Level") ? findPlugByName(u"Overall Level")->index : -1;
    machine.sampleRate = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    machine.overall = &overall_;
    machine.out = &out_;
    armSleepCountdown();
    startSegment(); // idle at level 0
    return 0;
}

void ug_envelope_base::resume() {
    ug_base::resume();
    machine.gate = false;
    released = true; // a voice that comes back starts idle: its next rise must count
    machine.slope = 0.0f;
    machine.level = 0.0f;
    machine.currentSegment = machine.finalSegment;
    postDeferredCall(sampleClock, &ug_envelope_base::applyGateCall);
}

void ug_envelope_base::applyGateCall(EventProcessor* target, const DspEvent*) {
    auto* e = static_cast<ug_envelope_base*>(target);
    const int32_t i = e->getBlockPosition();
    e->applyGate(e->gate_[i] > 0.0f, i);
    e->startSegment(); // also puts back the outer routine of a unit that slept
}

// machine.gate records the level, released whether the envelope awaits a rise; an edge is handed
// on only when it pairs with the one before. True means that the machine was told of it.
bool ug_envelope_base::applyGate(bool high, int32_t i) {
    if (high == machine.gate)
        return false;
    machine.gate = high;
    if (high && released) {
        released = false;
        machine.rise(i);
        return true;
    }
    if (!high && !released) {
        released = true;
        machine.fall(i);
        return true;
    }
    return false;
}

void ug_envelope_base::outputStateCall(void* owner, int32_t index, bool streaming) {
    auto* e = static_cast<ug_envelope_base*>(owner);
    if (e->outPlug_ < 0)
        return;
    // index counts in the buffer, while sampleClock belongs to the first sample of the span: with
    // spanStart_ 32 and index 40 the change is stamped 8 samples after sampleClock.
    const int64_t time = e->sampleClock + (index - e->spanStart_);
    e->plugs[static_cast<size_t>(e->outPlug_)]->setStreaming(time, streaming ? ST_RUN : ST_ONE_OFF);
    if (!streaming) {
        e->armSleepCountdown();
        e->holdIndex_ = index;
    }
}

// ---- ug_envelope ----------------------------------------------------------------------------

void ug_envelope::refreshStreamFlags() {
    for (int k = 0; k < envelope::kMaxSegments; ++k) {
        auto& s = machine.segments[k];
        s.rateStreams = ratePlug_[k] >= 0 && isStreaming(plugs[static_cast<size_t>(ratePlug_[k])]);
        s.levelStreams = levelPlug_[k] >= 0 && isStreaming(plugs[static_cast<size_t>(levelPlug_[k])]);
    }
    machine.overallStreams = overallPlug_ >= 0 && isStreaming(plugs[static_cast<size_t>(overallPlug_)]);
}

void ug_envelope::chooseOuter() {
    if (gatePlug_ >= 0 && isStreaming(plugs[static_cast<size_t>(gatePlug_)]))
        setSubProcess(&ug_envelope::processGateScanner);
    else
        setSubProcess(&ug_envelope::processPlain);
}

void ug_envelope::startSegment() {
    spanStart_ = getBlockPosition();
    holdIndex_ = spanStart_;
    refreshStreamFlags();
    chooseOuter();
    machine.startSegment(spanStart_);
}

void ug_envelope::onPlugStateChange(int64_t, UPlug* plug, int state) {
    spanStart_ = getBlockPosition();
    holdIndex_ = spanStart_;
    refreshStreamFlags();
    if (plug->index == gatePlug_) {
        const bool wasScanning = isSubProcess(static_cast<SubProcessPtr>(&ug_envelope::processGateScanner));
        if (state == ST_RUN) {
            chooseOuter();
            return;
        }
        chooseOuter();
        // While the gate streamed, render may have reached kNothing without switching to the idle
        // routine. If no edge is handed on, the machine is planned again, so that a constant
        // output can be held and counted down under processPlain.
        if (!applyGate(plug->getCurrentSample() > 0.0f, spanStart_) && wasScanning)
            machine.startSegment(spanStart_);
        return;
    }
    const int seg = machine.currentSegment;
    const bool ofCurrent = seg >= 0 && seg < envelope::kMaxSegments &&
                           (plug->index == ratePlug_[seg] || plug->index == levelPlug_[seg]);
    // A change to another segment's rate or level needs no new plan until that segment starts, and
    // an idle envelope needs none at all.
    if ((plug->index == overallPlug_ || ofCurrent) && !machine.isIdle()) {
        chooseOuter();
        machine.startSegment(spanStart_);
    }
}

void ug_envelope::render(int start, int count) {
    machine.render(start, count);
    if (machine.routine != envelope::SegmentMachine::Routine::kHoldConstant)
        return;
    // The constant stays for one whole block (so the buffer holds it), then nothing is written.
    const int from = holdIndex_ > start ? holdIndex_ : start;
    // In a span of 64 from index 0 whose hold began at 40, 24 samples come off the countdown.
    // holdIndex_ then moves to the end, so a further call in the same span counts nothing twice.
    sleepCount -= start + count - from;
    holdIndex_ = start + count;
    if (sleepCount < 1) {
        machine.routine = envelope::SegmentMachine::Routine::kNothing;
        // A streaming gate keeps the scanner running, as a sleeping unit would miss the next rise.
        if (!(gatePlug_ >= 0 && isStreaming(plugs[static_cast<size_t>(gatePlug_)])))
            setSubProcess(&ug_base::sleepIfIdle);
    }
}

void ug_envelope::processPlain(int start, int count) {
    spanStart_ = start;
    holdIndex_ = start;
    render(start, count);
}

void ug_envelope::processGateScanner(int start, int count) {
    // spanStart_ stays here while the loop splits the span, because sampleClock does not advance
    // between the runs either.
    spanStart_ = start;
    holdIndex_ = start;
    const int end = start + count;
    int runStart = start;
    for (int i = start; i < end; ++i) {
        const bool high = gate_[i] > 0.0f;
        // Edges at 10 and 20 in a span of 64 give the runs 0 to 9, 10 to 19 and 20 to 63, so each
        // takes effect on its own sample. The old state must be rendered up to the edge before
        // applyGate changes it.
        if (high != machine.gate) {
            render(runStart, i - runStart);
            holdIndex_ = i;
            applyGate(high, i);
            runStart = i;
        }
    }
    render(runStart, end - runStart);
}

// ---- ug_adsr ------------------------------------------------------------------------------

ug_adsr::ug_adsr() {
    // Segment 1 serves as both decay and hold: nextSegment does not leave it while the gate is
    // high.
    machine.sustainSegment = 1;
    machine.finalSegment = 2;
    machine.segmentCount = 3;
    machine.segments[0].constant = 1.0f;
    machine.segments[2].constant = 0.0f;
}

void ug_adsr::listPins(ug_pin_list& pins) {
    // The pins must stay in the order of the Plug enum, whose values open stores as plug indexes.
    listPin(pins, nullptr, u"Gate", DR_IN, DT_AUDIO, u"1", u"", 0,
            u"Triggers the Attack phase when greater then 0 V ", &gate_);
    listPin(pins, nullptr, u"Attack", DR_IN, DT_AUDIO, u"0", u"", 0,
            u"Controls the rate of the attack, 0 V is quickest, 10 V slowest", &attack_);
    listPin(pins, nullptr, u"Decay", DR_IN, DT_AUDIO, u"5", u"", 0, u"The Decay rate", &decay_);
    listPin(pins, nullptr, u"Sustain", DR_IN, DT_AUDIO, u"7", u"", 0,
            u"The 'hold' level, while the gate is high (key is down)", &sustain_);
    listPin(pins, nullptr, u"Release", DR_IN, DT_AUDIO, u"4", u"", 0, u"The Release rate", &release_);
    listPin(pins, nullptr, u"Overall Level", DR_IN, DT_AUDIO, u"10", u"", 0,
            u"Controls the overall output level.  Handy for adding Velocity sensitivity", &overall_);
    listPin(pins, nullptr, u"Signal Out", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
}

int ug_adsr::open() {
    // The tables are filled before the base open, which ends by planning a segment and reads them
    // there.
    ratePlug_[0] = kAttack;
    ratePlug_[1] = kDecay;
    levelPlug_[1] = kSustain;
    ratePlug_[2] = kRelease;
    machine.segments[0].rate = &attack_;
    machine.segments[1].rate = &decay_;
    machine.segments[1].level = &sustain_;
    machine.segments[2].rate = &release_;
    return ug_envelope_base::open();
}
