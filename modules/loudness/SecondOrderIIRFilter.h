// A biquad for two channels, designed once for 48 kHz and redesigned for other rates through
// its analog parameters, so that the response stays the same at every sample rate. The
// loudness meter's K-weighting is two of these.
#pragma once

namespace loudness_detail {
// Two doubles handled as one value: both channels of a stereo sample go through the same
// arithmetic at once. GCC and Clang lower this to SSE2 on x86-64 and to NEON on ARM.
using Stereo = double __attribute__((vector_size(16)));
} // namespace loudness_detail

class SecondOrderIIRFilter {
public:
    struct Coefficients {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    // Takes the coefficients of the filter at 48 kHz and derives its analog parameters.
    SecondOrderIIRFilter(double b0, double b1, double b2, double a1, double a2);

    // Designs the active coefficients for sampleRate (the prototype itself at 48 kHz).
    // Does not allocate; called when the sample rate is known.
    void redesign(double sampleRate);

    // Clears both channels' states. Audio thread safe.
    void reset();

    // Filters up to two channels in place, direct form II with double states. Audio thread.
    void process(float* const* channels, int numChannels, int count);

    // Clears the states when either channel's state is no longer finite (after a NaN or an
    // overflow reached the filter), so that the filter recovers. Returns true when it cleared.
    bool clearIfNotFinite();

    const Coefficients& prototype() const { return prototype_; }
    const Coefficients& active() const { return active_; }
    double q() const { return q_; }
    double gainHigh() const { return vH_; }
    double gainBand() const { return vB_; }
    double gainLow() const { return vL_; }
    double angle() const { return angle_; }

    // One stereo sample through the filter with the given states (w1, w2 per channel).
    // Audio thread; used by process and by loops that fuse several filters.
    static inline loudness_detail::Stereo tick(const Coefficients& c, loudness_detail::Stereo x,
                                               loudness_detail::Stereo& w1, loudness_detail::Stereo& w2) {
        // The term with w2 does not depend on the previous sample's result, so it is formed
        // first and the recursive path is one multiply and one subtraction long.
        const loudness_detail::Stereo w = (x - c.a2 * w2) - c.a1 * w1;
        const loudness_detail::Stereo y = c.b0 * w + c.b1 * w1 + c.b2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }

    // The states as stereo values (channel 0 in lane 0), for fused loops.
    loudness_detail::Stereo& state1() { return w1_; }
    loudness_detail::Stereo& state2() { return w2_; }
    loudness_detail::Stereo state1() const { return w1_; }
    loudness_detail::Stereo state2() const { return w2_; }

private:
    Coefficients prototype_;
    Coefficients active_;
    double q_ = 0.0;
    double vH_ = 0.0, vB_ = 0.0, vL_ = 0.0;
    double angle_ = 0.0;
    loudness_detail::Stereo w1_ = {0.0, 0.0};
    loudness_detail::Stereo w2_ = {0.0, 0.0};
};
