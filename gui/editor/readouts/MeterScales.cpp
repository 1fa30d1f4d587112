#include "gui/editor/readouts/MeterScales.h"

#include <algorithm>
#include <cmath>

namespace tavrix::editor {

float levelScaleStep(float dB) {
    if (std::isnan(dB))
        return 6.0f;
    const float x = std::clamp(dB, -192.0f, 0.0f);
    float s;
    if (x > -6.0f)
        s = -x / 6.0f;
    else if (-x / 6.0f <= 16.0f)
        s = std::log2(-x / 6.0f) + 1.0f;
    else
        s = 5.0f + (-x - 96.0f) / 44.0f;
    return std::clamp(s, 0.0f, 6.0f);
}

float loudnessScaleStep(float lufs) {
    if (std::isnan(lufs))
        return 6.0f;
    return std::clamp(-lufs / 6.0f, 0.0f, 6.0f);
}

float levelMeterY(float dB, float boxTop, float boxHeight) {
    return boxTop + levelScaleStep(dB) * boxHeight / 6.0f;
}

float loudnessMeterY(float lufs, float boxTop, float boxHeight) {
    return boxTop + loudnessScaleStep(lufs) * boxHeight / 6.0f;
}

} // namespace tavrix::editor
