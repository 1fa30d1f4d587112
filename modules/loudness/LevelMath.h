// The per-sample arithmetic of the small level modules (peak, hard knee, integrator, and the
// conversions between times and one-pole factors), over buffers. Audio thread; allocates
// nothing. Peak and hard knee run four samples per loop step.
#pragma once

#include <cmath>

struct LevelMath {
    // std::fmax and std::fmin inline (here they are library calls, and loops of them do not
    // vectorise): the larger or smaller value, the other one when one is NaN. They differ from
    // the library only in which zero comes of +0 and -0, and which NaN of two NaNs, so that for
    // magnitudes and gains the results are the same bit for bit.
    static float larger(float a, float b) { return a != a ? b : (b > a ? b : a); }
    static float smaller(float a, float b) { return a != a ? b : (b < a ? b : a); }

    // out = max(|left|, |right|).
    static void peak(const float* left, const float* right, float* out, int n) {
        for (int i = 0; i < n; ++i)
            out[i] = larger(std::fabs(left[i]), std::fabs(right[i]));
    }

    // The gain that brings a level down to the threshold: threshold / level above it, else 1.
    // The level is a peak value (not negative); no magnitude is taken.
    static float kneeGain(float threshold, float level) {
        return threshold < level ? threshold / level : 1.0f;
    }
    static void hardKnee(float threshold, const float* in, float* out, int n) {
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            out[i] = kneeGain(threshold, in[i]);
            out[i + 1] = kneeGain(threshold, in[i + 1]);
            out[i + 2] = kneeGain(threshold, in[i + 2]);
            out[i + 3] = kneeGain(threshold, in[i + 3]);
        }
        for (; i < n; ++i)
            out[i] = kneeGain(threshold, in[i]);
    }

    // Running sum in single precision; returns the sum after the last sample.
    static float integrate(float sum, const float* in, float* out, int n) {
        for (int i = 0; i < n; ++i) {
            sum += in[i];
            out[i] = sum;
        }
        return sum;
    }

    // A time in volts (1 volt = 10 ms) to the one-pole factor that falls to -60 dB in that
    // time, in volts (factor / 10). 0 gives 0.
    static float msToFactor(float volts, float sampleRate) {
        return static_cast<float>(
            0.1 * std::exp(-6.907755278982137 / (static_cast<double>(volts) * 0.01 * sampleRate)));
    }
    // The inverse: a factor in volts to its time in volts. A factor of 1 (0.1 volts) gives
    // minus infinity.
    static float factorToMs(float volts, float sampleRate) {
        return static_cast<float>(-690.7755278982137 /
                                  (static_cast<double>(std::log(10.0f * volts)) * sampleRate));
    }
    static void msToFactor(float sampleRate, const float* in, float* out, int n) {
        for (int i = 0; i < n; ++i)
            out[i] = msToFactor(in[i], sampleRate);
    }
    static void factorToMs(float sampleRate, const float* in, float* out, int n) {
        for (int i = 0; i < n; ++i)
            out[i] = factorToMs(in[i], sampleRate);
    }
};
