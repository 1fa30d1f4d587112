// Butterworth designs: low-pass, high-pass, band-pass, band-stop and the three shelves, of
// order 1 to MaxOrder. The analog prototype has its poles on the unit circle at
// exp(j pi (2k + N - 1) / 2N); a shelf of gain G (amplitude) moves the poles to radius
// G^(-1/2N) and places zeros at the same angles on radius G^(1/2N), so that
// |H|^2 = (W^2N + G) / (W^2N + 1/G). The prototype is moved to its band by the usual
// transforms (s -> s/W, W/s, (s^2 + w0^2)/(B s), B s/(s^2 + w0^2)) with the edges prewarped,
// and mapped to the z-plane by the bilinear transform. Band edges are centre -+ width/2.
//
// Gain lies on stage 0: 1 at DC (low-pass, band-stop, high shelf, band shelf), at Nyquist
// (high-pass, low shelf) or at the geometric centre of the prewarped edges (band-pass).
// Stages: one biquad per conjugate pole pair, a first-order stage for the real pole of an odd
// low/high/shelf order; the band designs have one biquad per prototype pole.
//
// Frequencies are fractions of the sample rate after division by setup's sampleRate. The
// designs own their room for MaxOrder (reserved at construction), so setup allocates nothing
// and may run on the audio thread; orders are clamped to 1..MaxOrder, frequencies to
// (0, 0.5) and gains to +-60 dB (non-finite values take safe defaults).
#pragma once
#include "engine/dsp/Cascade.h"

#include <algorithm>

namespace Dsp::Butterworth {

inline constexpr int maxSupportedOrder = 12;
inline constexpr double maxShelfGainDb = 60.0;

enum class Kind { LowPass, HighPass, BandPass, BandStop, LowShelf, HighShelf, BandShelf };

constexpr bool isBandKind(Kind kind) {
    return kind == Kind::BandPass || kind == Kind::BandStop || kind == Kind::BandShelf;
}

// The stage count of a design of this kind and order.
constexpr int stageCount(Kind kind, int order) {
    return isBandKind(kind) ? order : (order + 1) / 2;
}

// Safe argument forms shared by the designs (the exact values pass unchanged in range).
double clampFrequency(double normalised); // NaN -> 1e-5, into [1e-10, 0.49999]
int clampOrder(int order, int maxOrder);  // into [1, maxOrder]
double clampGainDb(double gainDb);        // non-finite -> 0, into [-60, 60]

// One design of a kind; setup designs it. Build the object off the audio thread.
class Design : public Cascade {
public:
    Design(Kind kind, int maxOrder);
    Kind getKind() const { return kind_; }
    int getOrder() const { return order_; }
    int getMaxOrder() const { return maxOrder_; }

protected:
    // centre/width are used by the band kinds, gainDb by the shelves; frequencies are
    // fractions of the sample rate.
    void design(int order, double frequency, double width, double gainDb);

private:
    Kind kind_;
    int maxOrder_;
    int order_ = 0;
};

template <int MaxOrder> class LowPass : public Design {
public:
    static constexpr int maxOrder = MaxOrder;
    static constexpr int maxStages = (MaxOrder + 1) / 2;
    LowPass() : Design(Kind::LowPass, MaxOrder) {}
    void setup(int order, double sampleRate, double cutoffFrequency) {
        design(order, cutoffFrequency / sampleRate, 0.0, 0.0);
    }
};

template <int MaxOrder> class HighPass : public Design {
public:
    static constexpr int maxOrder = MaxOrder;
    static constexpr int maxStages = (MaxOrder + 1) / 2;
    HighPass() : Design(Kind::HighPass, MaxOrder) {}
    void setup(int order, double sampleRate, double cutoffFrequency) {
        design(order, cutoffFrequency / sampleRate, 0.0, 0.0);
    }
};

template <int MaxOrder> class BandPass : public Design {
public:
    static constexpr int maxOrder = MaxOrder;
    static constexpr int maxStages = MaxOrder;
    BandPass() : Design(Kind::BandPass, MaxOrder) {}
    void setup(int order, double sampleRate, double centreFrequency, double widthFrequency) {
        design(order, centreFrequency / sampleRate, widthFrequency / sampleRate, 0.0);
    }
};

template <int MaxOrder> class BandStop : public Design {
public:
    static constexpr int maxOrder = MaxOrder;
    static constexpr int maxStages = MaxOrder;
    BandStop() : Design(Kind::BandStop, MaxOrder) {}
    void setup(int order, double sampleRate, double centreFrequency, double widthFrequency) {
        design(order, centreFrequency / sampleRate, widthFrequency / sampleRate, 0.0);
    }
};

template <int MaxOrder> class LowShelf : public Design {
public:
    static constexpr int maxOrder = MaxOrder;
    static constexpr int maxStages = (MaxOrder + 1) / 2;
    LowShelf() : Design(Kind::LowShelf, MaxOrder) {}
    void setup(int order, double sampleRate, double cutoffFrequency, double gainDb) {
        design(order, cutoffFrequency / sampleRate, 0.0, gainDb);
    }
};

template <int MaxOrder> class HighShelf : public Design {
public:
    static constexpr int maxOrder = MaxOrder;
    static constexpr int maxStages = (MaxOrder + 1) / 2;
    HighShelf() : Design(Kind::HighShelf, MaxOrder) {}
    void setup(int order, double sampleRate, double cutoffFrequency, double gainDb) {
        design(order, cutoffFrequency / sampleRate, 0.0, gainDb);
    }
};

template <int MaxOrder> class BandShelf : public Design {
public:
    static constexpr int maxOrder = MaxOrder;
    static constexpr int maxStages = MaxOrder;
    BandShelf() : Design(Kind::BandShelf, MaxOrder) {}
    void setup(int order, double sampleRate, double centreFrequency, double widthFrequency, double gainDb) {
        design(order, centreFrequency / sampleRate, widthFrequency / sampleRate, gainDb);
    }
};

} // namespace Dsp::Butterworth
