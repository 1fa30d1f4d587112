// Small pieces every built-in unit shares: the guarded curve lookup of the shared tables,
// float clamps that keep non-finite control values away from integer indices and
// conversions, the sleep count-down of static routines, and the stream state over a set
// of inputs. All of it is allocation-free and safe on the audio thread.
#pragma once
#include "engine/units/ug_base.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <new>

namespace ugens {

// x clamped to lo..hi in float; NaN gives nanValue (the caller's neutral end). Infinities
// land on the ends. Use it before any float-to-integer conversion of a control value.
inline float clampFinite(float x, float lo, float hi, float nanValue) {
    if (x != x)
        return nanValue;
    return x < lo ? lo : (x > hi ? hi : x);
}

// An index 0..maxIndex from a float position, clamped in float first: NaN and negatives
// give 0, positions past the end (or +infinity) give maxIndex, others truncate.
inline int32_t guardedIndex(float x, int32_t maxIndex) {
    if (!(x > 0.0f))
        return 0;
    if (!(x < static_cast<float>(maxIndex)))
        return maxIndex;
    return static_cast<int32_t>(x);
}

// The same for sample counts held in 64 bits.
inline int64_t guardedIndex64(double x, int64_t maxIndex) {
    if (!(x > 0.0))
        return 0;
    if (!(x < static_cast<double>(maxIndex)))
        return maxIndex;
    return static_cast<int64_t>(x);
}

// Linear interpolation in a curve table of size entries (size >= 3) at position x. A
// position with its sign bit set (-0.0 included) or NaN reads entry 0, the neutral end of
// every curve here (no gain, lowest cut-off); a position at or past size - 2 (or
// +infinity) reads entry size - 2. Entry size - 1 is only read as the right neighbour.
inline float lookupCurve(const float* table, int32_t size, float x) {
    if (!(x >= 0.0f) || std::signbit(x))
        return table[0];
    if (!(x < static_cast<float>(size - 2)))
        return table[size - 2];
    const int32_t i = static_cast<int32_t>(x);
    return table[i] + (x - static_cast<float>(i)) * (table[i + 1] - table[i]);
}

// The largest stream state among the given plugs.
inline int maxStreamState(std::initializer_list<const UPlug*> inputs) {
    int m = ST_STATIC;
    for (const UPlug* p : inputs)
        m = p->streamState > m ? p->streamState : m;
    return m;
}

inline bool isStreaming(const UPlug* p) {
    return p->streamState == ST_RUN;
}

// The tail of every static routine: the span counts against the sleep count-down and,
// once it is spent, the unit goes to sleep at the next span.
inline void countDownToSleep(ug_base& unit, int count) {
    unit.sleepCount -= count;
    if (unit.sleepCount < 1)
        unit.setSubProcess(&ug_base::sleepIfIdle);
}

} // namespace ugens

namespace ugens {
// The create function of a registration: a new unit, or null when memory is short.
template <typename T> ug_base* createUnit() {
    return new (std::nothrow) T();
}
} // namespace ugens
