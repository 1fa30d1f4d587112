// Unit conversions between physical units (Hz, dB) and the patch's voltage scale. "KV Unit
// Converter (Volts)" works on audio samples with fast single-precision approximations; "KV
// Unit Converter" on control values with the exact library functions. Each has a Mode input
// (an enumeration) choosing the conversion.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <cstdint>

namespace unit_detail {
// The float whose bit pattern is the integer part of p x 2^23 + 1064872512, p at least -126
// (a NaN p counts as -126): about 2^p. The pattern saturates at the largest finite float, so
// no input gives an undefined conversion or a NaN.
float pow2Bits(float p);
// The bit pattern of v read as an unsigned integer, as a float: about (log2(v) + 127) x 2^23.
float logBits(float v);

// The per-sample conversions of "KV Unit Converter (Volts)" (x and y audio samples).
float kHzToOctave(float x);     // mode 0
float dbToVcaDb(float x);       // mode 1
float dbToVcaExp(float x);      // mode 2
float voltsToKHz(float x);      // mode 100
float vcaDbVoltsToDb(float x);  // mode 101
float vcaExpVoltsToDb(float x); // mode 102

// The conversion of "KV Unit Converter" for a mode; false for an unknown mode.
bool convertUnit(int32_t mode, float x, float& y);
} // namespace unit_detail

// "KV Unit Converter (Volts)": pin 0 "A" audio in, pin 1 "B" audio out, pin 2 "Mode". The
// output follows the input's streaming state. An unknown mode writes zeros.
class UnitConverterVolts : public MpBase2 {
public:
    UnitConverterVolts();

    // Audio thread.
    void onSetPins() override;

    // Four samples at a time, then the rest one by one; never past the span.
    template <float (*Convert)(float)> void subProcessMode(int sampleFrames);
    void subProcessZeros(int sampleFrames);

private:
    AudioInPin in_;
    AudioOutPin out_;
    EnumInPin mode_;
};

// "KV Unit Converter": pin 0 float in, pin 1 float out, pin 2 the mode. Sends the result when
// it differs from the output; a NaN result and an unknown mode send nothing.
class UnitConverter : public MpBase {
public:
    UnitConverter();

    // Audio thread.
    void onSetPins() override;

private:
    FloatInPin in_;
    FloatOutPin out_;
    EnumInPin mode_;
};
