// "KV Voice Host Control Fanout": one output plug per voice host control (pitch, gate,
// velocity, ...) of a container. The voice machinery sends each voice's values through these
// outputs; until then each output holds its start value (Voice/Pitch: 5, key 69). It also
// carries the container's pending-note allocation (event 20).
//
// Wired on the graph-build thread; opened and driven on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <vector>

class ug_voice_host_control_fanout : public ug_base {
public:
    enum Pin { kMidiIn = 0, kMidiOut = 1, kFirstOutput = 2 };

    ug_voice_host_control_fanout() = default;
    ug_base* clone(CloneMap&) override { return new ug_voice_host_control_fanout(); }
    void listPins(ug_pin_list& pins) override;

    // ---- Build thread -------------------------------------------------------------------
    // The output of the host control drives destination (a new output for a new id, filed
    // with hostContainer's voice plug lists).
    void connectHostControl(ug_container* hostContainer, int32_t hostControl, UPlug* destination);
    ug_base* createClone(CloneMap& cloneMap) override;
    // The first feedback trace found downstream of a per-voice output, or null.
    FeedbackTrace* findFeedback();
    // Inside an oversampler the input latency is that of its input filter; elsewhere 0.
    int compensateLatency() override;
    int getCumulativeLatency() override;

    // ---- Audio thread -------------------------------------------------------------------
    // Sends the start value of every output that waits for one, at once.
    int open() override;
    void handleEvent(DspEvent* event) override;

    const std::vector<int32_t>& hostControls() const { return hostControls_; }
    // The output of a host control, or null.
    UPlug* findOutput(int32_t hostControl) const;

private:
    std::vector<int32_t> hostControls_; // the host control of each output from plug 2 on
};
