/*
 * Computes gain curves and one-pole filter coefficients as lookup tables that units share. A table
 * is requested by name and key through the unit, filled from a per-index entry function, and
 * handed back as a raw pointer to its data. Gain curves depend on the index alone, while the
 * filter table also depends on the sample rate, which therefore goes into its key. The entry
 * functions hold all the maths and can be called without a table.
 */
#include "engine/ugens/GainCurves.h"

#include "engine/master/SharedLookupTables.h"
#include "engine/units/ug_base.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace ugens {

namespace {
constexpr double kTruncExpScale = 1.0523957;     // 1 / (1 - e^-3)
constexpr double kDbSlope = 1.9444444;           // 35 / 18
constexpr double kDbFadeFrequency = 15.707964;   // 5 pi
constexpr double kPanLawStep = 0.001953125;      // 1 / 512
constexpr double kSinLawStep = 0.0030679615757712823; // pi / 1024
constexpr double kTwoPi = 6.283185307179586;

// Units asking for the same name and key share one table, so anything in argument that changes the
// entries must also show in the key. The returned pointer belongs to the table, and the caller
// must not free it.
const float* filledTable(ug_base& unit, const char16_t* name, int32_t key, int32_t size,
                         float (*entry)(int32_t, float), float argument) {
    LookupTable* table = unit.createSharedLookup(name, key, size, true, true);
    if (!table || table->getSize() < size || !table->data())
        throw std::bad_alloc(); // no usable table: the build fails instead of reading nothing
    fillLookupOnce(table, [&](LookupTable& t) {
        for (int32_t i = 0; i < size; ++i)
            t.setValue(i, entry(i, argument));
    });
    return table->data();
}
} // namespace

// The name is what keeps the curves apart, since sharedGainCurve gives them all the same key.
const char16_t* gainCurveName(GainCurve curve) {
    switch (curve) {
    case GainCurve::kUvcaTruncExp:
        return u"UVCA Trunc Exp Curve";
    case GainCurve::kDb:
        return u"db Curve";
    case GainCurve::kDbOld:
        return u"db Curve - old";
    case GainCurve::kEqualPower:
        return u"Equal Power Curve";
    case GainCurve::kSinEqualPower:
        return u"Sin Equal Power Curve";
    }
    return u"";
}

int32_t gainCurveSize(GainCurve curve) {
    return curve == GainCurve::kEqualPower || curve == GainCurve::kSinEqualPower ? kPanLawSize : kVoltCurveSize;
}

float gainCurveEntry(GainCurve curve, int32_t i) {
    const double n = i;
    switch (curve) {
    case GainCurve::kUvcaTruncExp:
        // Index 400 gives exp(0) = 1 and so a gain of 1; index 200 gives about 0.182. Index 0 is
        // forced to 0 because the rounded scale would leave a tiny residue.
        return i == 0 ? 0.0f : static_cast<float>(1.0 - (1.0 - std::exp(0.0075 * n - 3.0)) * kTruncExpScale);
    case GainCurve::kDb: {
        if (i == 0)
            return 0.0f;
        const double x = 0.0025 * n;
        double g = std::pow(10.0, (x - 1.0) * kDbSlope);
        // Below x = 0.1 a quarter sine fades the curve to silence. It reaches 1 at x = 0.1 (index
        // 40, gain 10^-1.75, about 0.018), so the two parts meet without a step.
        if (x < 0.1)
            g *= std::sin(kDbFadeFrequency * x);
        return static_cast<float>(g);
    }
    case GainCurve::kDbOld: {
        if (i == 0)
            return 0.0f;
        const double d = 0.125 * n - 50.0;
        // Below -40 the slope triples. Both branches give -40 at index 80, so the curve stays
        // continuous; index 40 gives d = -45 and e = -55.
        const double e = d >= -40.0 ? d : 3.0 * d + 80.0;
        return static_cast<float>(std::pow(10.0, 0.1 * e));
    }
    case GainCurve::kEqualPower:
        // Entries n and 512 - n have squares that add up to 1, here and in the sine form below; at
        // index 256 both give about 0.707.
        return static_cast<float>(std::sqrt(n * kPanLawStep));
    case GainCurve::kSinEqualPower:
        return static_cast<float>(std::sin(n * kSinLawStep));
    }
    return 0.0f;
}

double onePoleCoefficient(double hz, double sampleRate) {
    // NaN is replaced first because std::clamp would let it through. The sample rate must be
    // positive, or the bounds and the division below lose their meaning. Results run from 1 at 0
    // Hz down to about 0.045 at the upper limit.
    const double f = std::clamp(hz == hz ? hz : 0.0, 0.0, 0.495 * sampleRate);
    return std::exp(-kTwoPi * f / sampleRate);
}

float onePoleEntry(int32_t i, float sampleRate) {
    // The step is 10/512 of an octave: index 0 is 13.75 Hz, 256 is 440 Hz and 512 is 14080 Hz. At
    // low sample rates the top entries meet the limit in onePoleCoefficient and become equal.
    const double hz = 440.0 * std::pow(2.0, 0.01953125 * i - 5.0);
    return static_cast<float>(onePoleCoefficient(hz, sampleRate));
}

const float* sharedGainCurve(ug_base& unit, GainCurve curve) {
    // Indexed by the enum's numeric value, so the order must follow GainCurve and a new curve
    // needs an entry here, or the lookup reads past the end.
    static float (*const entries[])(int32_t, float) = {
        [](int32_t i, float) { return gainCurveEntry(GainCurve::kUvcaTruncExp, i); },
        [](int32_t i, float) { return gainCurveEntry(GainCurve::kDb, i); },
        [](int32_t i, float) { return gainCurveEntry(GainCurve::kDbOld, i); },
        [](int32_t i, float) { return gainCurveEntry(GainCurve::kEqualPower, i); },
        [](int32_t i, float) { return gainCurveEntry(GainCurve::kSinEqualPower, i); },
    };
    return filledTable(unit, gainCurveName(curve), -1, gainCurveSize(curve), entries[static_cast<int>(curve)], 0.0f);
}

const float* sharedOnePoleTable(ug_base& unit) {
    const float fs = unit.getSampleRate();
    // The key is the rate cut to a whole number, so units at 44100 and 48000 get separate tables,
    // while the entries use the full value.
    return filledTable(unit, u"1 pole l", static_cast<int32_t>(fs), kOnePoleTableSize, &onePoleEntry, fs);
}

} // namespace ugens
