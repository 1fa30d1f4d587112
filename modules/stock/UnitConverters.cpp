/*
 * Converts between physical units and voltages in two ways. The audio module picks a conversion in
 * onSetPins, which then runs for every sample as a template argument; audio values here are a
 * tenth of the volts, dB or kHz they stand for, hence the factors of 10. The control module calls
 * convertUnit once per pin event, in whole units. The fast versions do arithmetic on float bit
 * patterns, so their inputs are limited first.
 */
#include "modules/stock/UnitConverters.h"

#include "sdk/ValueConversions.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace unit_detail {

namespace {
// Limits written so that a NaN takes the lower bound (a comparison with NaN is false).
float atLeast(float x, float lo) {
    return x > lo ? x : lo;
}
float limited(float x, float lo, float hi) {
    return x > lo ? (x < hi ? x : hi) : lo;
}
// The float of a bit pattern given as a real number: its integer part, saturating at the
// patterns of 0 and of the largest finite float (NaN gives 0), so no input makes a NaN.
float floatOfBits(float bits) {
    return std::bit_cast<float>(std::clamp(truncateToInt(bits), 0, 0x7F7FFFFF));
}
} // namespace

float pow2Bits(float p) {
    // At p = -126 the sum is 7907904, still a positive pattern. The offset lies slightly below 127
    // x 2^23, so p = 0 gives about 0.971; this puts the error on both sides of the true power.
    return floatOfBits(atLeast(p, -126.0f) * 8388608.0f + 1064872512.0f);
}

float logBits(float v) {
    return static_cast<float>(std::bit_cast<uint32_t>(v));
}

float kHzToOctave(float x) {
    // A sample of 0.044 (0.44 kHz) gives 0.5, that is 5 V; doubling it adds 0.1. The floor keeps
    // the logarithm finite for zero and negative input.
    return (std::log(atLeast(x, 1e-8f)) + 6.5893016f) * 0.14426951f;
}

float dbToVcaDb(float x) {
    const float a = limited(10.0f * x, -100.0f, 300.0f);
    if (a > -35.0f)
        return a * 0.025714288f + 1.0f;
    return atLeast(pow2Bits(a * 0.16446723f) * 49.393f * 0.1f, 0.0f);
}

float dbToVcaExp(float x) {
    const float a = limited(10.0f * x, -100.0f, 300.0f) * 0.16536522f;
    // As the power falls towards 0, v stops near 0.05, so logBits gets a positive number.
    const float v = 1.0f - (1.0f - pow2Bits(a)) * 0.95021296f;
    return atLeast(logBits(v) * 2.7543194e-8f - 28.32999f, 0.0f);
}

float voltsToKHz(float x) {
    const float p = limited(10.0f * x, -20.0f, 20.0f) - 5.0f;
    // The fraction of p, moved up by 1 for negative p: -0.5 gives 0.5. A negative whole number
    // gives 1 instead of 0, which the curve below maps to nearly the same value.
    const float z = p - std::trunc(p) + (p < 0.0f ? 1.0f : 0.0f);
    return floatOfBits((p + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z) * 8388608.0f) * 0.044f;
}

float vcaDbVoltsToDb(float x) {
    const float c = atLeast(x, 0.0f);
    return c > 0.1f ? (c - 1.0f) * 3.8888888f : c * 35.0f - 7.0f;
}

float vcaExpVoltsToDb(float x) {
    const float a = (atLeast(x, 0.0f) - 1.0f) * 4.328085f;
    const float v = 1.0f - (1.0f - pow2Bits(a)) * 1.0523957f;
    // Near 0 V, v almost vanishes, so the result is held at -6, meaning -60 dB.
    return v >= 0.01f ? logBits(v) * 7.177115e-8f - 76.42712f : -6.0f;
}

bool convertUnit(int32_t mode, float x, float& y) {
    switch (mode) {
    case 0:
        // 440 Hz gives 5 and 880 Hz gives 6.
        y = x >= 1e-6f ? std::log(x * 0.0022727272f) * 1.442695f + 5.0f : 0.0f;
        return true;
    case 1:
        y = x > -35.0f ? x * 0.25714287f + 10.0f : std::exp(x * 0.114f) * 49.393f;
        return true;
    case 2:
        // 0 dB gives 10; far below that the logarithm's argument settles near 0.0498, whose
        // logarithm is -3, so the result approaches 0.
        y = std::log(1.0f - (1.0f - std::pow(10.0f, x * 0.05f)) * 0.95021296f) * 3.3333335f + 10.0f;
        return true;
    case 3:
        y = x >= 1e-6f ? std::log10(x * 0.001f) * 2.5f + 7.5f : 0.0f;
        return true;
    case 4:
        y = x > 1.0f ? std::log(x * 0.001f) * 1.442695f + 8.666666f : 0.0f;
        return true;
    case 100:
        y = 440.0f * std::exp2(std::clamp(x, -20.0f, 20.0f) - 5.0f);
        return true;
    case 101: {
        const float c = std::max(x, 0.0f);
        // Both branches meet at -35 for an input of 1.
        y = c > 1.0f ? (c - 10.0f) * 3.8888888f : c * 35.0f - 70.0f;
        return true;
    }
    case 102: {
        const float e = 1.0f - (1.0f - std::exp(x * 0.3f - 3.0f)) * 1.0523957f;
        y = e > 1e-30f ? 20.0f * std::log10(e) : -60.0f;
        return true;
    }
    case 103:
        y = 1000.0f * std::pow(10.0f, x * 0.4f - 3.0f);
        return true;
    case 104:
        y = x > 0.0f ? static_cast<float>(1000.0 * std::exp2(static_cast<double>(x) - 8.666666)) : 0.0f;
        return true;
    default:
        return false;
    }
}

} // namespace unit_detail

// ---- UnitConverterVolts -------------------------------------------------------------------

UnitConverterVolts::UnitConverterVolts() {
    addPin(in_);
    addPin(out_);
    addPin(mode_);
}

void UnitConverterVolts::onSetPins() {
    using namespace unit_detail;
    const int32_t mode = mode_.getValue();
    // Must list the same modes as the switch below, or a converting mode would be reported as
    // static.
    const bool known = mode == 0 || mode == 1 || mode == 2 || mode == 100 || mode == 101 || mode == 102;
    out_.setStreaming(known && in_.isStreaming());
    switch (mode) {
    case 0:
        setSubProcess(&UnitConverterVolts::subProcessMode<kHzToOctave>);
        break;
    case 1:
        setSubProcess(&UnitConverterVolts::subProcessMode<dbToVcaDb>);
        break;
    case 2:
        setSubProcess(&UnitConverterVolts::subProcessMode<dbToVcaExp>);
        break;
    case 100:
        setSubProcess(&UnitConverterVolts::subProcessMode<voltsToKHz>);
        break;
    case 101:
        setSubProcess(&UnitConverterVolts::subProcessMode<vcaDbVoltsToDb>);
        break;
    case 102:
        setSubProcess(&UnitConverterVolts::subProcessMode<vcaExpVoltsToDb>);
        break;
    default:
        // No conversion: static zeros rather than whatever the buffer held.
        setSubProcess(&UnitConverterVolts::subProcessZeros);
        break;
    }
}

template <float (*Convert)(float)> void UnitConverterVolts::subProcessMode(int sampleFrames) {
    const float* in = in_.getBuffer() + getBlockPosition();
    float* out = out_.getBuffer() + getBlockPosition();
    int i = 0;
    // Ten frames run as two groups of four, then two singles.
    for (; i + 4 <= sampleFrames; i += 4) {
        out[i] = Convert(in[i]);
        out[i + 1] = Convert(in[i + 1]);
        out[i + 2] = Convert(in[i + 2]);
        out[i + 3] = Convert(in[i + 3]);
    }
    for (; i < sampleFrames; ++i)
        out[i] = Convert(in[i]);
}

void UnitConverterVolts::subProcessZeros(int sampleFrames) {
    std::fill_n(out_.getBuffer() + getBlockPosition(), std::max(sampleFrames, 0), 0.0f);
}

// ---- UnitConverter ------------------------------------------------------------------------

UnitConverter::UnitConverter() {
    addPinWithId(0, in_);
    addPinWithId(1, out_);
    addPinWithId(2, mode_);
}

void UnitConverter::onSetPins() {
    float y = 0.0f;
    // Returning early keeps the last value on the output.
    if (!unit_detail::convertUnit(mode_.getValue(), in_.getValue(), y) || std::isnan(y))
        return;
    out_.setValue(y);
}
