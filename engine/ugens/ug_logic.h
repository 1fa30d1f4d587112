// Logic on control voltages: the many-input gates ("AND Gate", "NAND Gate", "NOR Gate",
// "OR Gate", "XOR Gate"), the "NOT Gate" and the step counters ("Step Counter",
// "Step Counter2"). Inputs are read as logic levels with hysteresis (high above 1/3, low
// below 1/6, unchanged between); outputs are 0.5 (5 V) or 0. Built on the graph-build thread;
// processed on the audio thread, where nothing here allocates.
#pragma once
#include "engine/ugens/ug_level.h"
#include "engine/ugens/ug_output_smoother.h"
#include "engine/units/ug_base.h"

#include <cstdint>
#include <vector>

namespace ugens {
inline constexpr float kLogicHighThreshold = 0.33333334f;
inline constexpr float kLogicLowThreshold = 0.16666667f;
inline constexpr float kLogicHighOut = 0.5f;

// The new logic bit for sample x given the old one (hysteresis between the thresholds).
// NaN keeps the bit.
inline bool logicBit(bool bit, float x) {
    if (bit)
        return !(x < kLogicLowThreshold);
    return x > kLogicHighThreshold;
}
} // namespace ugens

// Base of the five gates: any number of inputs (one plug each), one output.
class ug_logic_gate : public ug_base {
public:
    ug_logic_gate() = default;
    void listPins(ug_pin_list& pins) override;
    // Build thread: sizes the input arrays; the first evaluation is posted for the start.
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // An input's buffer moved: the cached input pointers follow.
    void onBufferChanged() override { gatherInputs(); }
    void setPlugBuffer(UPlug* source, UPlug* plug) override;

    // The gate function over the current input bits (setCount of inputCount set).
    virtual bool evaluate() const = 0;

    // Audio thread.
    void processScanning(int start, int count);
    void evaluateAt(int64_t time);

    int inputCount = 0;
    int setCount = 0;
    std::vector<uint8_t> bits;
    std::vector<uint8_t> states;
    std::vector<const float*> inputs;
    uint8_t largestState = ST_STATIC;
    float outputValue = -99.0f; // no evaluation gives it: the first one always announces

private:
    void gatherInputs();
    static void evaluateCall(EventProcessor* target, const DspEvent* event);
    float* out_ = nullptr;
};

class ug_logic_AND : public ug_logic_gate {
public:
    ug_base* clone(CloneMap&) override { return new ug_logic_AND(); }
    bool evaluate() const override { return setCount == inputCount; }
};
class ug_logic_NAND : public ug_logic_gate {
public:
    ug_base* clone(CloneMap&) override { return new ug_logic_NAND(); }
    bool evaluate() const override { return setCount < inputCount; }
};
class ug_logic_NOR : public ug_logic_gate {
public:
    ug_base* clone(CloneMap&) override { return new ug_logic_NOR(); }
    bool evaluate() const override { return setCount == 0; }
};
class ug_logic_OR : public ug_logic_gate {
public:
    ug_base* clone(CloneMap&) override { return new ug_logic_OR(); }
    bool evaluate() const override { return setCount > 0; }
};
class ug_logic_XOR : public ug_logic_gate {
public:
    ug_base* clone(CloneMap&) override { return new ug_logic_XOR(); }
    bool evaluate() const override { return (setCount & 1) != 0; }
};

// "NOT Gate": 5 V while the input is low (also unconnected), 0 V while it is high.
class ug_logic_not : public ug_generic_1_1 {
public:
    ug_base* clone(CloneMap&) override { return new ug_logic_not(); }
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // Writes the output for count samples, flipping at every crossing (no announcement).
    void processSamples(const float* in, float* out, int count) override;

    // Audio thread.
    void processNot(int start, int count);

    bool inputBit = false;
    float outputValue = ugens::kLogicHighOut;
    uint8_t inputState = ST_STATIC;

private:
    // Writes the output from index i on until the input crosses; the crossing's index, or end.
    int writeUntilCrossing(const float* in, float* out, int i, int end) const;
    void flip(int64_t time);
    static void announceCall(EventProcessor* target, const DspEvent* event);
};

// Base of the step counters: logic inputs, outputs through jump smoothers.
class ug_logic_complex : public ug_base {
public:
    int open() override;
    void resume() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;
    // An input's buffer moved: the cached input pointers follow.
    void onBufferChanged() override { gatherInputs(); }
    void setPlugBuffer(UPlug* source, UPlug* plug) override;

    // The counter's reaction to its inputs at one sample.
    virtual void evaluate(int64_t time, const float* samples) = 0;

    // Audio thread.
    void processEdges(int start, int count);
    void processOutputs(int start, int count);

    int inputCount = 0;
    int outputCount = 0;
    std::vector<uint8_t> bits;
    std::vector<const float*> inputs;
    std::vector<ug_output_smoother> smoothers;
    bool anyStreaming = false;

protected:
    // Renders the outputs; false once every output has settled and held for a block.
    bool renderOutputs(int start, int count);
    void gatherInputs();
};

// "Step Counter": one output per step; a clock edge moves the high output to the next step.
class ug_logic_counter : public ug_logic_complex {
public:
    enum Plug { kClock, kReset, kFirstOut };

    ug_base* clone(CloneMap&) override { return new ug_logic_counter(); }
    void listPins(ug_pin_list& pins) override;
    int open() override;
    void evaluate(int64_t time, const float* samples) override;

    int stepCount = 0;
    int step = 0;
    bool resetBit = false;
    bool clockBit = false;

protected:
    // Whether a clock edge at this time counts.
    virtual bool countsAt(int64_t time) const { return true; }
};

// "Step Counter2": a clock edge at time 0 does not count.
class ug_logic_counter2 : public ug_logic_counter {
public:
    ug_base* clone(CloneMap&) override { return new ug_logic_counter2(); }

protected:
    bool countsAt(int64_t time) const override { return time > 0; }
};

// Registers the gates, the counters and the sequencer modules.
void registerLogicUnitGenerators();
