// Envelope unit generators: "ADSR" on the unit-generator base. ug_envelope_base holds the
// segment machine (EnvelopeSegments.h, legacy rate law: a full step takes
// 2^(10 v - 6.666667) s); ug_envelope plans segments from its plugs' stream states and scans a
// streaming gate; ug_adsr lists the pins and fills three segments (attack to 10 V, decay to
// "Sustain", release to 0). With every input static after the release the output becomes
// static 0 and the unit sleeps one block later. Opened on the graph-build thread; event
// handling and routines on the audio thread, without allocation.
#pragma once
#include "engine/ugens/EnvelopeSegments.h"
#include "engine/ugens/ug_control.h"

class ug_envelope_base : public ug_control {
public:
    ug_envelope_base();
    // Plans the current segment from the present input states (at the block position).
    virtual void startSegment() = 0;
    // Moves to the following segment and plans it.
    virtual void nextSegment();
    int open() override;
    // A voice coming back: idle at level 0, then the present gate applied as an edge.
    void resume() override;

    envelope::SegmentMachine machine{envelope::Law::kLegacy};
    bool released = true;

protected:
    static void outputStateCall(void* owner, int32_t index, bool streaming);
    static void applyGateCall(EventProcessor* target, const DspEvent* event);
    // A gate value at buffer index i (edges while released / held are ignored).
    bool applyGate(bool high, int32_t i);

    int gatePlug_ = -1;
    int outPlug_ = -1;
    int overallPlug_ = -1;
    const float* gate_ = nullptr;
    const float* overall_ = nullptr;
    float* out_ = nullptr;
    int32_t spanStart_ = 0; // buffer index of the running span's first sample
    int32_t holdIndex_ = 0; // where the constant hold began in the running span
};

class ug_envelope : public ug_envelope_base {
public:
    void startSegment() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread: the outer routines that feed the segment machine.
    void processPlain(int start, int count);
    void processGateScanner(int start, int count);

protected:
    // Plug index of each segment's rate and level input (-1: none), set by the derived class.
    int ratePlug_[envelope::kMaxSegments] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int levelPlug_[envelope::kMaxSegments] = {-1, -1, -1, -1, -1, -1, -1, -1};
    void refreshStreamFlags();
    void chooseOuter();
    void render(int start, int count);
};

class ug_adsr : public ug_envelope {
public:
    enum Plug { kGate, kAttack, kDecay, kSustain, kRelease, kOverall, kSignalOut };
    ug_adsr();
    ug_base* clone(CloneMap&) override { return new ug_adsr(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;

private:
    const float* attack_ = nullptr;
    const float* decay_ = nullptr;
    const float* sustain_ = nullptr;
    const float* release_ = nullptr;
};

// Registers "ADSR".
void registerEnvelopeUnitGenerators();
