// Latency compensation: after a graph is built, every input that receives signals of
// different latency gets a delay unit in front of each earlier driver, so that all paths
// line up at the latest one. Audio paths get "KV LatencyAdjust" (a delay line), every other
// data type "KV LatencyAdjust-eventbased2" (which re-stamps events later). The walk itself is
// ug_base::compensateLatency; ug_base::getCumulativeLatency answers the latency at a unit
// without inserting anything (the host report takes it at "VST Output").
//
// Threads: the walk and the insertions run on the graph-build thread; the event-based
// adjuster processes on the audio thread without allocating.
#pragma once
#include "engine/units/ug_base.h"

#include <cstdint>

// An audio adjuster receives the delay it must apply through this view (the unit itself,
// or the module an SDK host unit runs).
class ILatencyAdjustTarget {
public:
    virtual ~ILatencyAdjustTarget() = default;
    virtual void setAdjustDelay(int32_t samples) = 0;
};

// How the compensation reaches the delay of an audio adjuster that is not itself an
// ILatencyAdjustTarget (an SDK module host installs the form that reaches its module).
// Answers whether the delay was delivered.
using LatencyAdjustDelayHook = bool (*)(ug_base* adjuster, int32_t samples);
void setLatencyAdjustDelayHook(LatencyAdjustDelayHook hook);
// Build thread: hands the delay to an audio adjuster by either path.
bool deliverAdjustDelay(ug_base* adjuster, int32_t samples);

// "KV LatencyAdjust-eventbased2": plug 0 input, plug 1 output, both of the data type of the
// path it delays; its delay is its own latency.
class LatencyAdjustEventBased2 : public ug_base {
public:
    LatencyAdjustEventBased2() = default;
    ug_base* clone(CloneMap&) override { return new LatencyAdjustEventBased2(); }
    ug_base* createClone(CloneMap& cloneMap) override;
    // Build thread: the two plugs of one data type.
    void setDataType(int dataType);
    int open() override;
    // Audio thread: forwards every pending event to the output's receivers, pin values and
    // MIDI re-stamped later by the delay (events at time 0 keep 0).
    void doProcess(int bufferOffset, int sampleFrames) override;

    int32_t dataType = -1;

private:
    void forward(DspEvent* event);
};
