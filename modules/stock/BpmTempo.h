// "KV BPM Tempo": the host's tempo and transport state as audio-rate signals, and a flag that
// tells the patch the processor was resumed (the host's clear-tails counter changed).
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

// Pins: 0 "Host BPM" (float, host tempo), 1 "Host Transport" (bool), 2 "Tempo Out" (audio:
// BPM x 0.1, so 120 BPM gives 12.0), 3 "Transport Run" (audio: 1.0 while playing, else 0),
// 4 the clear-tails counter (int), 5 "Processor Resumed" (bool, true for one span).
class BpmTempo : public MpBase {
public:
    BpmTempo();

    // Audio thread.
    void onSetPins() override;
    void subProcess(int bufferOffset, int sampleFrames);

private:
    FloatInPin hostBpm_;
    BoolInPin hostTransport_;
    AudioOutPin tempoOut_;
    AudioOutPin transportRun_;
    IntInPin clearTails_;
    BoolOutPin processorResumed_;
};
