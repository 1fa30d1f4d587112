/*
 * Turns pin values into arguments the filter designs can take, and uses them in the band-shelf
 * modules and the octave converters. The helpers bound the values and divide frequencies and
 * widths by the sample rate, which is why setup is given a rate of 1.0. The shelves pass these
 * results on when a design is requested; the converters recompute their outputs at each pin event.
 */
#include "modules/stock/ButterworthFilters.h"

#include <algorithm>
#include <cmath>

namespace butterworth {

double normalisedFrequency(float hz, float fs) {
    const float f = hz > 1e-4f ? hz : 1e-4f; // also for NaN
    // The cap stays just under 0.5, the Nyquist limit as a fraction of the sample rate.
    return std::min(static_cast<double>(f) / static_cast<double>(fs), 0.499);
}

double normalisedFrequency2(float hz, float fs) {
    const double x = static_cast<double>(hz) / static_cast<double>(fs);
    if (x > 0.499)
        return 0.499;
    if (!(x >= 1e-5)) // below the range, or not a number
        return 1e-5;
    return x;
}

double normalisedWidth(float hz, float fs) {
    const float w = hz > 0.01f ? hz : 0.01f; // also for NaN
    return std::min(static_cast<double>(w) / static_cast<double>(fs), 0.499);
}

double gainDb(float db) {
    return Dsp::Butterworth::clampGainDb(static_cast<double>(db));
}

int order(int32_t order) {
    return std::clamp(order, 1, maxOrder);
}

namespace {
float limitedFrequency(float hz, float fs) {
    const float f = hz > 0.001f ? hz : 0.001f;
    return std::min(f, 0.499f * fs);
}
float limitedOctaves(float octaves) {
    return octaves > 0.001f ? std::min(octaves, 100.0f) : 0.001f;
}
} // namespace

float passbandWidth(float hz, float octaves, float fs) {
    const float d = std::exp2(limitedOctaves(octaves));
    const float f = limitedFrequency(hz, fs);
    // With a lower edge of 2f / (d + 1) and an upper edge d times that, the mean is f: 1000 Hz and
    // one octave give edges 666.7 and 1333.3, so width 666.7.
    return f * (d - 1.0f) * 2.0f / (d + 1.0f);
}

Passband passband2(float hz, float octaves, float fs) {
    const float f = limitedFrequency(hz, fs);
    const float k = std::exp2(limitedOctaves(octaves) * 0.5f);
    // Half the octaves go to each side: 1000 Hz and 2 octaves give k = 2, edges 500 and 2000,
    // width 1500 and centre 1250. Limiting one edge changes both results.
    const float low = std::max(f / k, 0.001f);
    const float high = std::min(f * k, 0.499f * fs);
    return {high - low, (high + low) * 0.5f};
}

} // namespace butterworth

ButterworthBandShelf::ButterworthBandShelf() {
    // The order of these calls sets the pin numbers, so it must match the module's layout.
    addPin(signalIn_);
    addPin(frequency_);
    addPin(bandwidth_);
    addPin(gain_);
    addPin(order_);
    addPin(signalOut_);
}

void ButterworthBandShelf::redesign() {
    const float fs = getSampleRate();
    filter_.setup(butterworth::order(order_), 1.0, butterworth::normalisedFrequency(frequency_, fs),
                  butterworth::normalisedWidth(bandwidth_, fs), butterworth::gainDb(gain_));
}

ButterworthBandShelf2::ButterworthBandShelf2() {
    addPin(signalIn_);
    addPin(frequency_);
    addPin(bandwidth_);
    addPin(gain_);
    addPin(order_);
    addPin(signalOut_);
}

void ButterworthBandShelf2::designFilter(butterworth::Design<Dsp::Butterworth::BandShelf>& filter) {
    const float fs = getSampleRate();
    filter.setup(butterworth::order(order_), 1.0, butterworth::normalisedFrequency2(frequency_, fs),
                 butterworth::normalisedWidth(bandwidth_, fs), butterworth::gainDb(gain_));
}

bool ButterworthBandShelf2::controlsUpdated() const {
    // Bandwidth and gain must be added to the base test, or a change to either alone would not
    // count as a control change.
    return DspFilterBase2::controlsUpdated() || bandwidth_.isUpdated() || gain_.isUpdated();
}

OctavesToHzPassband::OctavesToHzPassband() {
    addPin(frequency_);
    addPin(octaves_);
    addPin(bandwidth_);
}

void OctavesToHzPassband::onSetPins() {
    bandwidth_.setValue(butterworth::passbandWidth(frequency_, octaves_, getSampleRate()), getBlockPosition());
}

OctavesToHzPassband2::OctavesToHzPassband2() {
    addPin(frequency_);
    addPin(octaves_);
    addPin(centre_);
    addPin(bandwidth_);
}

void OctavesToHzPassband2::onSetPins() {
    const butterworth::Passband band = butterworth::passband2(frequency_, octaves_, getSampleRate());
    bandwidth_.setValue(band.bandwidth, getBlockPosition());
    centre_.setValue(band.centre, getBlockPosition());
}
