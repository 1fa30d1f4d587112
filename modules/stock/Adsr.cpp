/*
 * Connects the module's pins to the segment machine that computes the envelope. The machine holds
 * pointers to buffer slots kept here, so refreshBuffers fills those slots before the machine plans
 * or renders. onSetPins picks the routine and plans segments when static inputs change; with a
 * streaming gate or trigger, the scanner finds the edges sample by sample. Both paths turn gate
 * and trigger into rises and falls through applyInputs. The derived class assigns pins to segments
 * in its constructor, and open relies on that.
 */
#include "modules/stock/Adsr.h"

Envelope::Envelope(int32_t firstCommonId) {
    addPinWithId(0, trigger_);
    addPinWithId(1, gate_);
    addPinWithId(firstCommonId, overall_);
    addPinWithId(firstCommonId + 1, out_);
    addPinWithId(firstCommonId + 2, voiceReset_);
    machine.onOutputState = &Envelope::outputStateCall;
    machine.owner = this;
    for (int k = 0; k < envelope::kMaxSegments; ++k) {
        // The machine gets the address of the slot, not of a buffer, so later refreshes reach it
        // without setting it up again.
        machine.segments[k].rate = &rateBuffers_[k];
        machine.segments[k].level = nullptr;
    }
    machine.overall = &overallBuffer_;
    machine.out = &outBuffer_;
}

int32_t Envelope::open() {
    machine.currentSegment = machine.finalSegment;
    // Decided here and not in the base constructor, which runs before the derived class has filled
    // segmentPins_. A segment without a level pin keeps a null level and has its constant instead.
    for (int k = 0; k < envelope::kMaxSegments; ++k)
        machine.segments[k].level = segmentPins_[k].level ? &levelBuffers_[k] : nullptr;
    const float fs = getSampleRate();
    machine.sampleRate = fs > 0.0f ? fs : 44100.0f;
    count_ = getBlockSize();
    return MpBase::open();
}

int32_t Envelope::process(int32_t count, const gmpi::MpEvent* events) {
    // Must precede the base call: safeIndex clamps against count_ while that call delivers events.
    count_ = count;
    return MpBase::process(count, events);
}

int32_t Envelope::safeIndex(int32_t i) const {
    // An event stamped at the end of the block is delivered at position count: read the last
    // sample instead of one past the buffer.
    const int32_t last = count_ > 0 ? count_ - 1 : 0;
    return i < 0 ? 0 : (i > last ? last : i);
}

void Envelope::refreshBuffers() {
    for (int k = 0; k < envelope::kMaxSegments; ++k) {
        auto& s = machine.segments[k];
        const SegmentPins& p = segmentPins_[k];
        // A segment without a rate pin still gets a readable buffer, that of the overall level.
        rateBuffers_[k] = p.rate ? p.rate->getBuffer() : overall_.getBuffer();
        levelBuffers_[k] = p.level ? p.level->getBuffer() : nullptr;
        s.rateStreams = p.rate && p.rate->isStreaming();
        s.levelStreams = p.level && p.level->isStreaming();
    }
    overallBuffer_ = overall_.getBuffer();
    outBuffer_ = out_.getBuffer();
    machine.overallStreams = overall_.isStreaming();
}

void Envelope::outputStateCall(void* owner, int32_t index, bool streaming) {
    static_cast<Envelope*>(owner)->out_.setStreaming(streaming, index);
}

void Envelope::chooseRoutine() {
    if (gate_.isStreaming() || trigger_.isStreaming())
        setSubProcess(&Envelope::subProcessScanner);
    else
        setSubProcess(&Envelope::subProcessPlain);
}

void Envelope::startSegment() {
    refreshBuffers();
    machine.startSegment(safeIndex(getBlockPosition()));
}

void Envelope::nextSegment() {
    refreshBuffers();
    machine.nextSegment(safeIndex(getBlockPosition()));
}

bool Envelope::applyInputs(bool gateHigh, bool triggerHigh, int32_t i) {
    if (triggerHigh != triggerState) {
        triggerState = triggerHigh;
        // Clearing the machine's gate makes the comparison below differ, so rise runs although the
        // gate never fell. A trigger with the gate low is only remembered, and a falling trigger
        // changes nothing but triggerState.
        if (triggerHigh && gateHigh)
            machine.gate = false; // the gate is seen rising again: retrigger
    }
    if (gateHigh == machine.gate)
        return false;
    machine.gate = gateHigh;
    if (gateHigh)
        machine.rise(i);
    else
        machine.fall(i);
    return true;
}

void Envelope::onSetPins() {
    refreshBuffers();
    chooseRoutine();
    const int32_t i = safeIndex(getBlockPosition());
    if (!planned_) { // the first values: idle at level 0 until the gate says otherwise
        planned_ = true;
        machine.startSegment(i);
    }
    if (voiceReset_.isUpdated() && voiceReset_.getValue() == 1.0f) {
        machine.currentSegment = machine.finalSegment;
        machine.level = 0.0f;
        machine.slope = 0.0f;
        // With the gate forgotten, a gate that arrives high in the same call counts as a new rise,
        // and the attack starts from level 0.
        machine.gate = false;
        machine.startSegment(i);
    }
    if (gate_.isUpdated() || trigger_.isUpdated()) {
        if (!gate_.isStreaming() && !trigger_.isStreaming())
            applyInputs(gate_.getValue(i) > 0.0f, trigger_.getValue(i) > 0.0f, i);
        return; // a streaming gate or trigger is scanned by the routine
    }
    if (machine.isIdle())
        return;
    const int seg = machine.currentSegment;
    const SegmentPins* p = seg >= 0 && seg < envelope::kMaxSegments ? &segmentPins_[seg] : nullptr;
    // Only the running segment is planned again. A change to another segment's pins has no effect
    // here.
    if (overall_.isUpdated() || (p && p->rate && p->rate->isUpdated()) || (p && p->level && p->level->isUpdated()))
        machine.startSegment(i);
}

void Envelope::subProcessPlain(int bufferOffset, int sampleFrames) {
    refreshBuffers();
    machine.render(bufferOffset, sampleFrames);
}

void Envelope::subProcessScanner(int bufferOffset, int sampleFrames) {
    refreshBuffers();
    const float* g = gate_.getBuffer();
    const float* t = trigger_.getBuffer();
    const int end = bufferOffset + sampleFrames;
    int runStart = bufferOffset;
    for (int i = bufferOffset; i < end; ++i) {
        const bool gateHigh = g[i] > 0.0f;
        const bool triggerHigh = t[i] > 0.0f;
        // The same two tests as in applyInputs. The samples before an edge are rendered under the
        // old plan first: with 64 samples from 0 and a gate rising at 10, render covers 0 to 9,
        // the rise is applied at 10, and the last render covers the other 54.
        if (gateHigh != machine.gate || triggerHigh != triggerState) {
            machine.render(runStart, i - runStart);
            applyInputs(gateHigh, triggerHigh, i);
            runStart = i;
        }
    }
    machine.render(runStart, end - runStart);
}

// ---- Korvane ADSR ---------------------------------------------------------------------------

Adsr::Adsr() : Envelope(6) {
    addPinWithId(2, attack_);
    addPinWithId(3, decay_);
    addPinWithId(4, sustain_);
    addPinWithId(5, release_);
    // Attack, decay and release are segments 0, 1 and 2. Only the decay reads its target from a
    // pin; the envelope holds there while the gate stays high, so a moving sustain input is
    // followed.
    segmentPins_[0].rate = &attack_;
    segmentPins_[1].rate = &decay_;
    segmentPins_[1].level = &sustain_;
    segmentPins_[2].rate = &release_;
    machine.segments[0].constant = 1.0f;
    machine.segments[2].constant = 0.0f;
    machine.sustainSegment = 1;
    machine.finalSegment = 2;
    machine.segmentCount = 3;
}

int32_t Adsr::open() {
    machine.currentSegment = machine.finalSegment;
    return Envelope::open();
}
