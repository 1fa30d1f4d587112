// Where the product's meters draw a level, so that each bar lines up with the scale printed
// beside it on the background. Both scales span the meter's bar box in six equal steps: the
// level scale reads 0, 6, 12, 24, 48, 96 and ~ (one step per octave of level below -6 dB,
// linear above it, silence at the bottom); the loudness scale reads 0 to 36 LU in steps of 6.
// Pure functions; any thread.
#pragma once

namespace tavrix::editor {

// The step of the level scale (0 at 0 dB and above, 6 at the bottom) for a level in dB:
// -x / 6 above -6 dB, log2(-x / 6) + 1 down to -96 dB, then one step per 44 dB; a NaN is
// silence.
float levelScaleStep(float dB);
// The step of the loudness scale: -x / 6, 0 at 0 LUFS and above, 6 from -36 LUFS down.
float loudnessScaleStep(float lufs);

// y positions in the meter's component pixels for a bar box of that top and height
// (AiVuMeter::Scale).
float levelMeterY(float dB, float boxTop, float boxHeight);
float loudnessMeterY(float lufs, float boxTop, float boxHeight);

} // namespace tavrix::editor
