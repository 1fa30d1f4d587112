// "KV LatencyAdjust": the delay line that latency compensation puts in front of an audio
// input whose signal arrives earlier than the input's latest path. A module on the SDK base,
// hosted like every SDK module; the compensation hands it its delay (ILatencyAdjustTarget).
//
// Threads: created, given its delay and opened on the graph-build thread (the delay line is
// allocated in open); processing runs on the audio thread without allocating.
#pragma once
#include "engine/graph/LatencyCompensation.h"
#include "sdk/MpBase.h"

#include <cstdint>
#include <string_view>
#include <vector>

class LatencyAdjust : public MpBase2, public ILatencyAdjustTarget {
public:
    LatencyAdjust();

    // Build thread.
    void setAdjustDelay(int32_t samples) override { delay_ = samples > 0 ? samples : 0; }
    int32_t getAdjustDelay() const { return delay_; }
    // A voice clone (delay 0) takes the delay of the first module of its clone chain, then
    // the line is sized and cleared.
    int32_t open() override;

    // Audio thread.
    void onGraphStart() override;
    void onSetPins() override;
    void subProcessDelay(int sampleFrames);

private:
    AudioInPin in_;
    AudioOutPin out_;
    std::vector<float> line_;
    int32_t position_ = 0;
    int32_t delay_ = 0;
};

// The module XML describing "KV LatencyAdjust" (its audio input and output); the engine's
// helper descriptions file the same text.
std::string_view latencyAdjustDescription();

// Registers "KV LatencyAdjust" (its description and factory) and lets the compensation reach
// the module inside its host unit. Not for the audio thread; later calls do nothing.
void registerLatencyAdjustModule();
