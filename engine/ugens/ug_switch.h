// Routing: "Switch (1->Many)" sends its input to the output that "Choice" selects (the
// others fall silent after one block of zeros), "Switch (Many->1)" passes the selected input
// to its output (zeros when it has no inputs). Choices beyond the ends select the first or
// last plug. Set up on the graph-build thread; run on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <vector>

class ug_switch : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_switch(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void resume() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processSwitch(int start, int count);

    int outputCount() const { return outputCount_; }
    int selectedOutput() const { return selected_; }

    int16_t choice = 0;

private:
    int outputCount_ = 0;
    int selected_ = -1;
    uint8_t inputState_ = ST_STATIC;
    std::vector<int> silenceCountdown_; // per output
    float* in_ = nullptr;
};

class ug_switch2 : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_switch2(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processSwitch(int start, int count);
    void processZeros(int start, int count);

    int inputCount() const { return inputCount_; }
    int selectedInput() const { return selected_; }

    int16_t choice = 0;

private:
    void select(int64_t time);

    int inputCount_ = 0;
    int selected_ = 0;
    std::vector<uint8_t> inputStates_;
    float* out_ = nullptr;
};

// The plug number a choice selects among n: the choice clamped to 0 .. n - 1.
int switchIndex(int choice, int n);
