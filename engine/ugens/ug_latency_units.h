// Units that matter to the engine's latency bookkeeping: "Compensated Delay" (a fixed
// integer delay that the engine also counts as this unit's latency, so parallel paths are
// delayed to match and the host is told), "Lookahead2" (passes audio unchanged but reports a
// latency, so this path runs ahead of every parallel one) and "KV: Cancellation Helper" (no
// pins, no processing). A change of latency while running is reported to the audio master,
// which rebuilds the engine between blocks so that the host hears of it. Built and opened on
// the graph-build thread; processed on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <vector>

class ug_compensated_delay : public ug_base {
public:
    ug_compensated_delay() = default;
    ug_base* clone(CloneMap&) override { return new ug_compensated_delay(); }
    ug_base* createClone(CloneMap& cloneMap) override;
    void listPins(ug_pin_list& pins) override;
    // Build thread.
    int compensateLatency() override;
    int getLatency() override;
    // Build thread: sizes the ring for the longest delay a run-time change may ask for.
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processDelay(int start, int count);
    void processCountingDown(int start, int count);

    // Samples for a latency in ms: rounded in double precision, 0 .. 10 s; NaN gives 0.
    static int latencyInSamples(double ms, float sampleRate);

    int delaySamples() const { return latencySamples_; }
    size_t ringCapacity() const { return ring_.size(); }

    float latencyMs = 0.0f;

private:
    // The samples the build works from: a fixed-value source's value when one drives the
    // pin, else the pin's own value.
    int buildLatency();
    void setDelay(int samples);

    int latencySamples_ = -1;  // L, the delay in use (-1: not yet worked out)
    int reportedLatency_ = -1; // what the engine compensates and the host was told
    std::vector<float> ring_;  // capacity at least L
    int length_ = 0;
    int position_ = 0;

    float* in_ = nullptr;
    float* out_ = nullptr;
};

class ug_lookahead2 : public ug_base {
public:
    ug_lookahead2() = default;
    ug_base* clone(CloneMap&) override { return new ug_lookahead2(); }
    void listPins(ug_pin_list& pins) override;
    // Build thread.
    int compensateLatency() override;
    int open() override;
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override;

    // Audio thread.
    void processCopy(int start, int count);
    void processCopyCountingDown(int start, int count);

    // Samples for a look-ahead in ms (single precision, rounded); NaN gives 0.
    static int lookaheadSamples(float ms, float sampleRate);

    float ms = 1.0f;

private:
    int lastReported_ = 0;
    float* in_ = nullptr;
    float* out_ = nullptr;
};

class ug_cancellation_helper : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ug_cancellation_helper(); }
    // Not even the base open: the unit never joins processing.
    int open() override { return 0; }
};

// Build thread: files the unit's latency in the shell's latency map (without a rebuild
// request), so that a later report from the audio thread only updates an entry.
void reserveLatencyEntry(ug_base& unit, int samples);
// Audio thread: reports a changed latency of the unit (clamped to the engine's maximum);
// nothing when the engine compensates no latency. Only the unit a voice copy comes from
// reports.
void reportLatencyChange(ug_base& unit, int samples);
