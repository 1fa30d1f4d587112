// "Float Adder2": the summing point the engine inserts wherever several audio sources meet
// one input. Plug 0 is the sum of every input plug after it. Built on the graph-build
// thread; processed on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <vector>

class ug_adder2 : public ug_base {
public:
    ug_adder2() = default;
    ug_base* clone(CloneMap&) override { return new ug_adder2(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void setPlugBuffer(UPlug* source, UPlug* plug) override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Build thread: connects another source, adding an input plug when the last one is taken.
    void addInput(UPlug* source);

    // Audio thread routines.
    void processConstant(int start, int count);
    void processCopyAndAdd(int start, int count);
    void processSumAndAdd(int start, int count);

    float staticSum() const { return staticSum_; }
    int streamingCount() const { return streamingCount_; }

protected:
    // Sums the static inputs and lists the buffers of the streaming ones.
    void gatherInputs();

    float staticSum_ = 123456.789f; // differs from any first evaluation
    std::vector<const float*> streaming_;
    int streamingCount_ = 0;
    int inputCount_ = 0;
    float* out_ = nullptr;
};
