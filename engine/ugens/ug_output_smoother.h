// Moves one audio output towards a target value (jump, linear or cubic) and tells the
// receivers when it has arrived. Embedded in the unit generators that turn control values
// into audio. Audio thread, except bind (called from the owner's open).
#pragma once
#include <cstdint>

class UPlug;
class ug_base;

class ug_output_smoother {
public:
    enum Mode : int32_t { kJump = 0, kLinear = 1, kCubic = 2 };

    // Binds the output plug (its buffer is read at each render) and the hold count-down.
    void bind(UPlug* plug, int holdSamples);
    // Starts a transition to value over length samples from time; answers false when
    // nothing changes (same target, already settled, or a value that is not finite, which
    // is ignored so the output keeps its last value).
    bool setTarget(int64_t time, float value, int length);
    // Writes count samples from first into the buffer; true while the transition goes on.
    bool render(int first, int count);
    // The owner's routine body: renders, then holds the settled value for one block.
    // Answers false once the hold has run out and the owner may sleep.
    bool process(int first, int count);
    // Restarts a running hold (after the owner was resumed).
    void restartHold(int holdSamples);

    float currentValue = 0.0f;
    UPlug* plug = nullptr;
    int32_t transitionLength = 4;
    int32_t mode = kLinear;
    int32_t holdCountdown = 0;
    int32_t holdLength = 0;
    bool settled = true;
    float firstDifference = 0.0f;
    float secondDifference = 0.0f;
    float thirdDifference = 0.0f;
    float runningValue = 0.0f;
    int32_t remaining = 0;
    float target = 0.0f;

private:
    void finish(float* buffer, int index, int end);
};
