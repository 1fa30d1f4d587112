#include "gui/editor/readouts/MeterScales.h"

#include "gui/toolkit/Meters.h"

#include <algorithm>
#include <cmath>

namespace tavrix::editor {

float levelScaleStep(float dB) {
    if (std::isnan(dB))
        return 6.0f;
    // The toolkit meter's own law, so that the bar and the printed scale cannot disagree.
    return std::clamp(toolkit::meterLevelStep(dB), 0.0f, 6.0f);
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
