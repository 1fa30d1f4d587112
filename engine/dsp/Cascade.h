// Cascades of second-order sections: the coefficients of each stage, their frequency
// response, and the poles and zeros a design placed. Stages use a0 = 1 in the convention
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2); a first-order stage has
// a2 = b2 = 0. Filled by a design off the audio thread; reading is free on any thread.
#pragma once
#include <complex>
#include <span>
#include <vector>

namespace Dsp {

// The bilinear transform of an analog point already scaled by the prewarp tan(pi fc / fs):
// z = (1 + s) / (1 - s) (the point at infinity maps to z = -1).
std::complex<double> bilinear(std::complex<double> s);

struct BiquadCoefficients {
    double a0 = 1.0, a1 = 0.0, a2 = 0.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;

    // The stage's response at a frequency given as a fraction of the sample rate.
    std::complex<double> response(double normalisedFrequency) const;

    // A stage from z-plane roots (b0 = a0 = 1): two poles and two zeros, each pair either
    // conjugate or both real, so that the coefficients are real.
    static BiquadCoefficients fromRoots(std::complex<double> pole1, std::complex<double> pole2,
                                        std::complex<double> zero1, std::complex<double> zero2);
    // A first-order stage from a real pole and a real zero.
    static BiquadCoefficients firstOrder(double pole, double zero);
};

// One pole with its matching zero (a conjugate pair stands for both; a real pole with a real
// zero makes a first-order stage).
struct PoleZeroPair {
    std::complex<double> pole;
    std::complex<double> zero;
    bool isReal = false;
};

class Cascade {
public:
    int getNumStages() const { return static_cast<int>(stages_.size()); }
    const BiquadCoefficients& getStage(int index) const { return stages_[static_cast<size_t>(index)]; }
    // The z-plane poles and zeros, one entry per stage (upper half plane for pairs).
    const std::vector<PoleZeroPair>& getPoleZeros() const { return pairs_; }

    // Product of the stages' responses at a fraction of the sample rate.
    std::complex<double> response(double normalisedFrequency) const;

    // Design side: replaces the cascade by stages made from z-plane pole/zero pairs (b0 = a0 =
    // 1), then scales stage 0 so that |H| at the given frequency equals gain.
    void setPoleZeros(const std::vector<PoleZeroPair>& pairs, double normalisedFrequency, double gain);

    // Design side, for designs that run on the audio thread: room for this many stages, so
    // that setStages within it allocates nothing. Build thread.
    void reserveStages(int count);
    // Replaces the cascade by the given stages (the pole/zero list is left empty), then scales
    // stage 0 so that |H| at the given frequency equals gain. Allocates nothing within the
    // reserved room.
    void setStages(std::span<const BiquadCoefficients> stages, double normalisedFrequency, double gain);

private:
    void normalise(double normalisedFrequency, double gain);

    std::vector<BiquadCoefficients> stages_;
    std::vector<PoleZeroPair> pairs_;
};

} // namespace Dsp
