// Counter and sequencer modules on the module SDK: "KV Integer Counter2" (an int output that
// counts gate rises up to a number of steps), "KV StepSequencer2" and "KV StepSequencer3"
// (an audio output that copies one of any number of audio inputs, moving to the next on each
// gate rise). Pins are made on the graph-build thread (the step inputs in open, once the
// host knows how many the patch gave); everything else runs on the audio thread and
// allocates nothing.
#pragma once
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>
#include <vector>

class IntegerCounter : public MpBase2 {
public:
    static const char* const moduleXml;

    IntegerCounter();
    // Audio thread.
    void onSetPins() override;

private:
    BoolInPin gate_;
    BoolInPin reset_;
    IntInPin steps_;
    IntOutPin out_;
};

class StepSequencer : public MpBase2 {
public:
    // Graph-building thread: one audio input per pin the patch gave beyond the fixed ones.
    int32_t open() override;
    // Audio thread.
    void onSetPins() override;
    void subProcess(int sampleFrames);

    int inputCount() const { return static_cast<int>(inputs_.size()); }
    int currentStep() const { return step_; }
    int rangeEnd() const { return end_; }

protected:
    // fixedPins: the pins the module's XML lists before the step inputs.
    explicit StepSequencer(int fixedPins) : fixedPins_(fixedPins) {}
    // The active range after a change of "Steps" (the sequencer without it: all inputs).
    virtual void updateRange() {}

    BoolInPin gate_;
    BoolInPin reset_;
    AudioOutPin out_;
    std::vector<AudioInPin> inputs_;
    int step_ = 0;
    int end_ = 0;

private:
    int fixedPins_;
};

class StepSequencer2 : public StepSequencer {
public:
    static const char* const moduleXml;
    StepSequencer2();
};

class StepSequencer3 : public StepSequencer {
public:
    static const char* const moduleXml;
    StepSequencer3();

protected:
    void updateRange() override;

private:
    IntInPin steps_;
};

// Registers the three modules.
void registerSequencerModules();
