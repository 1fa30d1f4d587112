#include "modules/stock/BpmTempo.h"

#include <algorithm>

BpmTempo::BpmTempo() {
    addPin(hostBpm_);
    addPin(hostTransport_);
    addPin(tempoOut_);
    addPin(transportRun_);
    addPin(clearTails_);
    addPin(processorResumed_);
}

void BpmTempo::onSetPins() {
    // Each new value is a new constant from this time stamp.
    if (hostTransport_.isUpdated())
        transportRun_.setStreaming(false);
    if (hostBpm_.isUpdated())
        tempoOut_.setStreaming(false);
    if (clearTails_.isUpdated()) {
        processorResumed_.setValue(true);
        ensureSleepCountdown(); // the flag is lowered by the next render
    }
    setSubProcess(&BpmTempo::subProcess);
}

void BpmTempo::subProcess(int bufferOffset, int sampleFrames) {
    const int n = std::max(sampleFrames, 0);
    std::fill_n(tempoOut_.getBuffer() + bufferOffset, n, hostBpm_.getValue() * 0.1f);
    std::fill_n(transportRun_.getBuffer() + bufferOffset, n, hostTransport_.getValue() ? 1.0f : 0.0f);
    if (processorResumed_.getValue())
        processorResumed_.setValue(false, bufferOffset + 1);
}
