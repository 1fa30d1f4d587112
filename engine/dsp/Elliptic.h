// The elliptic (Cauer) low-pass: equiripple in the passband and in the stopband, the
// steepest transition for its order. The analog prototype is designed in closed form
// (passband edge 1 rad/s, ripple epsilon^2 = 10^(ripple/10) - 1, selectivity xi = 5 e^(rolloff-1) + 1,
// modulus k = 1/xi, zeros and poles from Jacobi elliptic functions) and mapped to the z-plane
// by the bilinear transform prewarped to the cutoff. Stages: one biquad per conjugate pole
// pair, the real pole of an odd order as a first-order stage last; each stage has a0 = 1 and
// b = (1, -2 Re z, |z|^2); all of the gain sits on stage 0 so that |H(1)| is 1 for odd orders
// and 10^(-ripple/20) for even ones.
//
// Design off the audio thread (setup allocates); reading the stages is free on any thread.
#pragma once
#include "engine/dsp/Cascade.h"
#include "engine/dsp/JacobiElliptic.h"

#include <algorithm>
#include <vector>

namespace Dsp::Elliptic {

// xi, the ratio of the stopband edge to the passband edge of the analog prototype.
double selectivity(double rolloff);

// The analog prototype (passband edge 1 rad/s).
struct AnalogPrototype {
    // Poles in the left half plane: one per conjugate pair (positive imaginary part), ordered
    // from the passband edge inwards, then the real pole of an odd order.
    std::vector<Complex> poles;
    // The finite zero frequencies on the imaginary axis (one per pair), ordered from the
    // stopband edge outwards.
    std::vector<double> zeroFrequencies;
    double epsilonPass = 0.0;  // passband ripple factor
    double epsilonStop = 0.0;  // stopband ripple factor: attenuation 1 + epsilonStop^2
    double k = 0.0;            // selectivity modulus 1/xi
    double k1 = 0.0;           // discrimination modulus epsilonPass / epsilonStop
};
AnalogPrototype designAnalogPrototype(int order, double rippleDb, double rolloff);

// The smallest attenuation across the stopband in dB.
double stopbandAttenuationDb(int order, double rippleDb, double rolloff);

// The digital stopband edge (fraction of the sample rate) for a cutoff fraction.
double stopbandEdge(double normalisedCutoff, double rolloff);

class LowPassDesign : public Cascade {
public:
    // order >= 1; cutoffFrequency in the units of sampleRate (the -ripple dB passband edge);
    // ripple in dB; rolloff as described above.
    void setup(int order, double sampleRate, double cutoffFrequency, double rippleDb, double rolloff);
    int getOrder() const { return order_; }

private:
    int order_ = 0;
};

// A low-pass design limited to MaxOrder (orders above it are designed at MaxOrder).
template <int MaxOrder> class LowPass : public LowPassDesign {
public:
    static constexpr int maxOrder = MaxOrder;
    static constexpr int maxStages = (MaxOrder + 1) / 2;
    void setup(int order, double sampleRate, double cutoffFrequency, double rippleDb, double rolloff) {
        LowPassDesign::setup(std::clamp(order, 1, MaxOrder), sampleRate, cutoffFrequency, rippleDb, rolloff);
    }
};

} // namespace Dsp::Elliptic
