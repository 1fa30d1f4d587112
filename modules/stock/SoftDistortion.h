// "Brelwin BW_SoftDist 1.2J": soft saturation out = tanh(10 x signal x drive) x level, read
// from a 1025-point curve over signal x drive in -1 .. +1 with linear interpolation.
//
// Threads: construction and open (the curve fill) on the graph-build thread; onSetPins and
// the routine on the audio thread, without allocation.
#pragma once
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <array>
#include <cstdint>

namespace softdist {
inline constexpr int32_t curvePoints = 1025; // inputs -1 .. +1 in steps of 1/512

// Entry i of the curve: tanh(10 x (-1 + i / 512)).
float curveEntry(int32_t i);
// Audio thread: one sample, y = curve at signal x drive, x level. The table position is
// bounded before it becomes an integer (beyond the ends only its fraction matters; NaN reads
// the centre, 0).
float shape(const float* curve, float signal, float drive, float level);
} // namespace softdist

// Pins: 0 signal, 1 drive, 2 output level (audio inputs), 3 audio output.
class SoftDistortion : public MpBase {
public:
    SoftDistortion();
    int32_t open() override;
    // Audio thread: the output streams while any input streams (static otherwise).
    void onSetPins() override;
    // Audio thread.
    void subProcess(int bufferOffset, int sampleFrames);

    const float* curve() const { return curve_.data(); }

private:
    AudioInPin signal_;
    AudioInPin drive_;
    AudioInPin level_;
    AudioOutPin out_;
    std::array<float, softdist::curvePoints> curve_{};
};
