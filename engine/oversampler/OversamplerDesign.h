// The numbers of oversampling, as pure functions: which factors and filter settings exist,
// the interpolation rows of the input unit, the FIR taps of the output unit, and the
// latencies both report. Any thread; the table fillers write into caller-owned storage.
#pragma once
#include <cstdint>

namespace oversampling {

// Factors the oversampler runs (1 only where the inner master's rate differs from the
// enclosing one). Anything else is refused when the graph is built.
constexpr int kMinFactor = 1;
constexpr int kMaxFactor = 16;
constexpr bool isSupportedFactor(int factor) {
    return factor >= kMinFactor && factor <= kMaxFactor;
}

// Input unit: 16 taps per interpolation row, F rows; the unit delays by 13 x F inner samples.
constexpr int kInterpolationTaps = 16;
constexpr int inputLatency(int factor) {
    return 13 * factor;
}
// Inner samples an input keeps being held after it went static (F x 21, or F without plugs).
constexpr int inputHoldLength(int factor, bool hasPlugs) {
    return hasPlugs ? 21 * factor : factor;
}

// Output filter settings: 0..10 the elliptic low-pass of order max(3, setting), above 10 an FIR.
constexpr bool isFirSetting(int setting) {
    return setting > 10;
}
constexpr int ellipticOrder(int setting) {
    return setting < 3 ? 3 : (setting > 10 ? 10 : setting);
}
// The elliptic design's cutoff (fraction of the inner rate), ripple and rolloff.
constexpr double ellipticCutoff(int factor) {
    return 0.46 / factor;
}
constexpr double kEllipticRippleDb = 1.0;
constexpr double kEllipticRolloff = -3.0;

// FIR tap count T: max(4, 2^(setting - 7) x F) for settings 11..19; for 20 and above the
// setting itself below factor 4, else twice the setting.
int firTapCount(int setting, int factor);
// The FIR table length L: (T + 2) rounded down to a multiple of 4.
int firTableLength(int setting, int factor);

struct OutputLatency {
    int latency = 0;     // inner samples the output unit adds
    int extraHold = 0;   // FIR: inner samples an output keeps streaming after its input stopped
    int initialPhase = 0; // FIR: ring offset that puts the output on the outer grid
};
OutputLatency outputLatency(int setting, int factor);

// The latency an oversampler reports in outer samples (input, filter, rounded to the grid).
int reportedLatency(int setting, int factor);

// Interpolation rows (F rows of 16 floats). Sinc: row 0 the unit impulse at tap 7, row i
// tap j at x = j - 8 + (F - i) / F: sin(pi x) / (pi x) x cos^2(pi x / 16). Gaussian: every row
// exp(-x^2) x cos^2(pi x / 16) / pi. Rows normalised to a sum of 1; sub-normal results are 0.
void designInterpolationSinc(float* rows, int factor);
void designInterpolationGauss(float* rows, int factor);

// FIR taps (length L): g = (0.5 - 0.005 x min(max(17 - setting, 1), 10)) / F; sinc tap i at
// x = L/2 - i: Hann(x) x 2g sin(2 pi g x) / (2 pi g x), 2g at the centre (all 0 when g < 1e-7);
// Gaussian tap i: exp(-4 pi^2 g^2 x^2) x (1 - cos(2 pi x / L + pi)) / (2 pi), normalised to a
// sum of 1 with sub-normal results 0.
void designFirSinc(float* taps, int length, int setting, int factor);
void designFirGauss(float* taps, int length, int setting, int factor);

} // namespace oversampling
