/*
 * Moves an output from its present value to a target by adding differences, so that a sample costs
 * one addition on a linear ramp and three on a cubic one. setTarget works out the differences and
 * the sample count, render uses them up, and finish lands exactly on the target and announces the
 * arrival. process wraps this for an owner: it renders until the value settles, then repeats it
 * for a hold period before answering that the owner may sleep. bind comes first, since without a
 * plug no transition can end.
 */
#include "engine/ugens/ug_output_smoother.h"

#include "engine/master/IKvAudioMaster.h"
#include "engine/units/UPlug.h"
#include "engine/units/ug_base.h"

#include <algorithm>
#include <cmath>

void ug_output_smoother::bind(UPlug* p, int holdSamples) {
    plug = p;
    holdLength = holdSamples;
    holdCountdown = holdSamples;
    // Differs from the initial currentValue of 0, so a first setTarget to 0 is not dropped as
    // unchanged and zeros do get written.
    target = 1.0f;
}

bool ug_output_smoother::setTarget(int64_t time, float value, int length) {
    // A NaN or infinity (from the host, say) would stream forever: keep the last value.
    if (!std::isfinite(value))
        return false;
    // The same target given in mid-transition is accepted and starts again from the present value
    // over the new length.
    if (value == target && settled)
        return false;
    settled = false;
    if (length < 1 || mode == kJump)
        length = 1;
    const float distance = value - currentValue;
    const float l = static_cast<float>(length);
    if (mode == kCubic && length > 1) {
        // Forward differences of 3t^2 - 2t^3, t being sample / length. From 0 to 1 over 4 samples,
        // the first value is 0.15625 and the differences 0.34375, 0 and -0.1875, which gives
        // 0.15625, 0.5, 0.84375, 1.
        const float l3 = l * l * l;
        thirdDifference = -12.0f * distance / l3;
        runningValue = currentValue + (3.0f * l - 2.0f) * distance / l3;
        firstDifference = (3.0f * l - 2.0f) * distance / l3 + 6.0f * (l - 2.0f) * distance / l3;
        secondDifference = -12.0f * distance / l3 + 6.0f * (l - 2.0f) * distance / l3;
    } else {
        secondDifference = 0.0f;
        thirdDifference = 0.0f;
        firstDifference = distance / l;
        runningValue = currentValue + distance / l;
    }
    target = value;
    remaining = length - 1;
    if (length > 1 && plug)
        plug->setStreaming(time, ST_RUN);
    return true;
}

void ug_output_smoother::finish(float* buffer, int index, int end) {
    runningValue = currentValue = target;
    std::fill(buffer + index, buffer + end, target);
    if (plug && plug->owner && plug->owner->audioMaster)
        plug->setStreaming(plug->owner->audioMaster->getBlockStartClock() + index, ST_ONE_OFF);
}

bool ug_output_smoother::render(int first, int count) {
    float* buffer = plug ? plug->getSampleBlock() : nullptr;
    if (!buffer)
        return true;
    const int end = first + count;
    if (mode == kLinear) {
        for (int i = first; i < end; ++i) {
            buffer[i] = runningValue;
            const bool reached = firstDifference > 0.0f ? target <= runningValue : target >= runningValue;
            // The count ends the ramp on its last sample even when rounding left it short.
            if (reached || remaining <= 0) {
                finish(buffer, i, end);
                return false;
            }
            --remaining;
            runningValue += firstDifference;
        }
        currentValue = runningValue;
        return true;
    }
    for (int i = first; i < end; ++i) {
        buffer[i] = runningValue;
        if (--remaining < 0) {
            finish(buffer, i, end);
            return false;
        }
        runningValue += firstDifference;
        firstDifference += secondDifference;
        secondDifference += thirdDifference;
    }
    currentValue = runningValue;
    return true;
}

bool ug_output_smoother::process(int first, int count) {
    if (!settled) {
        if (!render(first, count)) {
            settled = true;
            holdCountdown = holdLength;
        }
        return true;
    }
    if (float* buffer = plug ? plug->getSampleBlock() : nullptr) {
        // Buffer positions ahead of the point where the value settled still hold ramp samples, so
        // the value is written on until the hold runs out.
        const int n = std::clamp(holdCountdown, 0, count);
        std::fill(buffer + first, buffer + first + n, currentValue);
    }
    holdCountdown -= count;
    return holdCountdown >= 1;
}

void ug_output_smoother::restartHold(int holdSamples) {
    holdLength = holdSamples;
    if (settled && holdCountdown > 0)
        holdCountdown = holdSamples;
}
