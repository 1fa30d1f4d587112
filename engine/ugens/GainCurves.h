// The shared gain and coefficient curves of the VCA, the pan and cross-fade laws and the
// one-pole filters: their formulas and the one shared copy of each table per process
// (per sample rate for the filter table), filled once under the fill lock and published
// with release/acquire ordering (SharedLookupTables.h). Tables are obtained on the
// graph-build thread (in a unit's open); reading them is lock-free on the audio thread.
#pragma once
#include <cstdint>

class ug_base;

namespace ugens {

enum class GainCurve {
    kUvcaTruncExp, // "UVCA Trunc Exp Curve"
    kDb,           // "db Curve"
    kDbOld,        // "db Curve - old"
    kEqualPower,   // "Equal Power Curve" (square root)
    kSinEqualPower // "Sin Equal Power Curve"
};

// The volt curves cover 0 to 30 V (a sample times 400); the pan laws 0..1 (times 512).
constexpr int32_t kVoltCurveSize = 1202;
constexpr float kVoltCurveScale = 400.0f;
constexpr int32_t kPanLawSize = 514;
constexpr float kPanLawScale = 512.0f;
constexpr int32_t kOnePoleTableSize = 514;
constexpr float kOnePoleTableScale = 512.0f;

const char16_t* gainCurveName(GainCurve curve);
int32_t gainCurveSize(GainCurve curve);
// Entry i of a curve, computed in double precision.
float gainCurveEntry(GainCurve curve, int32_t i);
// Entry i of "1 pole l": the one-pole coefficient of 440 * 2^(i/51.2 - 5) Hz.
float onePoleEntry(int32_t i, float sampleRate);
// exp(-2 pi f / fs) with f held to 0 .. 0.495 fs (NaN counts as 0 Hz).
double onePoleCoefficient(double hz, double sampleRate);

// Build thread: the filled shared table of a curve (process-wide). Throws std::bad_alloc
// when the table cannot be had, which fails the graph build.
const float* sharedGainCurve(ug_base& unit, GainCurve curve);
// Build thread: the filled shared "1 pole l" table of the unit's sample rate.
const float* sharedOnePoleTable(ug_base& unit);

} // namespace ugens
