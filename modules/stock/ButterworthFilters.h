// The Butterworth filter modules: low-pass, high-pass, band-pass, band-reject and low, high and
// band shelves of order 1 to 12, in a first generation that re-designs its one instance at
// every pin event ("KV Butterworth LP" ...) and a second that crossfades between two instances
// on every control change ("KV Butterworth LP2" ...), and the two converters from a centre
// frequency and a width in octaves to a pass-band width in Hz. Frequencies are in Hz, gains in
// dB; the designs receive them divided by the host's sample rate.
//
// Safe forms: the order is clamped to 1..12; a frequency that is not a number designs at the
// lowest frequency (1e-4 Hz, or 1e-5 of the rate in the second generation); a width that is not
// a number counts as 0.01 Hz; a gain that is not finite counts as 0 dB and gains are limited to
// +-60 dB; octaves that are not a number count as 0.001 and are limited to 100.
//
// Threads: construction on the graph-build thread; designs, pin events and processing on the
// audio thread, without allocating.
#pragma once

#include "engine/dsp/Butterworth.h"
#include "engine/dsp/SimpleFilter.h"
#include "modules/stock/FilterBase.h"

namespace butterworth {

inline constexpr int maxOrder = 12;

template <template <int> class X> using Design = Dsp::SimpleFilter<X<maxOrder>, 1, Dsp::DirectFormII>;

// The design arguments from pin values (fs the host's rate).
double normalisedFrequency(float hz, float fs);  // first generation
double normalisedFrequency2(float hz, float fs); // second generation
double normalisedWidth(float hz, float fs);
double gainDb(float db);
int order(int32_t order);

// The converters' results (see OctavesToHzPassband and OctavesToHzPassband2).
float passbandWidth(float hz, float octaves, float fs);
struct Passband {
    float bandwidth;
    float centre;
};
Passband passband2(float hz, float octaves, float fs);

} // namespace butterworth

// ---- Design operations by kind ------------------------------------------------------------

template <template <int> class X> class ButterworthBase : public DspFilterBase<butterworth::Design<X>> {
public:
    void redesign() override {
        const float fs = this->getSampleRate();
        this->filter_.setup(butterworth::order(this->order_), 1.0,
                            butterworth::normalisedFrequency(this->frequency_, fs));
    }
};

template <template <int> class X> class ButterworthBandBase : public DspFilterBase<butterworth::Design<X>> {
public:
    void redesign() override {
        const float fs = this->getSampleRate();
        this->filter_.setup(butterworth::order(this->order_), 1.0,
                            butterworth::normalisedFrequency(this->frequency_, fs),
                            butterworth::normalisedWidth(bandwidth_, fs));
    }

protected:
    FloatInPin bandwidth_;
};

template <template <int> class X> class ButterworthShelf : public DspFilterBase<butterworth::Design<X>> {
public:
    void redesign() override {
        const float fs = this->getSampleRate();
        this->filter_.setup(butterworth::order(this->order_), 1.0,
                            butterworth::normalisedFrequency(this->frequency_, fs), butterworth::gainDb(gain_));
    }

protected:
    FloatInPin gain_;
};

template <template <int> class X> class ButterworthBase2 : public DspFilterBase2<butterworth::Design<X>> {
public:
    void designFilter(butterworth::Design<X>& filter) override {
        const float fs = this->getSampleRate();
        filter.setup(butterworth::order(this->order_), 1.0, butterworth::normalisedFrequency2(this->frequency_, fs));
    }
};

template <template <int> class X> class ButterworthBandBase2 : public DspFilterBase2<butterworth::Design<X>> {
public:
    void designFilter(butterworth::Design<X>& filter) override {
        const float fs = this->getSampleRate();
        filter.setup(butterworth::order(this->order_), 1.0, butterworth::normalisedFrequency2(this->frequency_, fs),
                     butterworth::normalisedWidth(bandwidth_, fs));
    }
    bool controlsUpdated() const override {
        return DspFilterBase2<butterworth::Design<X>>::controlsUpdated() || bandwidth_.isUpdated();
    }

protected:
    FloatInPin bandwidth_;
};

template <template <int> class X> class ButterworthShelf2 : public DspFilterBase2<butterworth::Design<X>> {
public:
    void designFilter(butterworth::Design<X>& filter) override {
        const float fs = this->getSampleRate();
        filter.setup(butterworth::order(this->order_), 1.0, butterworth::normalisedFrequency2(this->frequency_, fs),
                     butterworth::gainDb(gain_));
    }
    bool controlsUpdated() const override {
        return DspFilterBase2<butterworth::Design<X>>::controlsUpdated() || gain_.isUpdated();
    }

protected:
    FloatInPin gain_;
};

// ---- The modules (pins in layout order) ---------------------------------------------------

// Layout A: Signal In, Frequency, Order, Signal Out.
template <class Base> class ButterworthLayoutA : public Base {
public:
    ButterworthLayoutA() {
        this->addPin(this->signalIn_);
        this->addPin(this->frequency_);
        this->addPin(this->order_);
        this->addPin(this->signalOut_);
    }
};
// Layout B: Signal In, Frequency (centre), Bandwidth (Hz), Order, Signal Out.
template <class Base> class ButterworthLayoutB : public Base {
public:
    ButterworthLayoutB() {
        this->addPin(this->signalIn_);
        this->addPin(this->frequency_);
        this->addPin(this->bandwidth_);
        this->addPin(this->order_);
        this->addPin(this->signalOut_);
    }
};
// Layout C: Signal In, Frequency, Gain (dB), Order, Signal Out.
template <class Base> class ButterworthLayoutC : public Base {
public:
    ButterworthLayoutC() {
        this->addPin(this->signalIn_);
        this->addPin(this->frequency_);
        this->addPin(this->gain_);
        this->addPin(this->order_);
        this->addPin(this->signalOut_);
    }
};

class ButterworthLp : public ButterworthLayoutA<ButterworthBase<Dsp::Butterworth::LowPass>> {};
class ButterworthHp : public ButterworthLayoutA<ButterworthBase<Dsp::Butterworth::HighPass>> {};
class ButterworthBp : public ButterworthLayoutB<ButterworthBandBase<Dsp::Butterworth::BandPass>> {};
class ButterworthBr : public ButterworthLayoutB<ButterworthBandBase<Dsp::Butterworth::BandStop>> {};
class ButterworthLowShelf : public ButterworthLayoutC<ButterworthShelf<Dsp::Butterworth::LowShelf>> {};
class ButterworthHighShelf : public ButterworthLayoutC<ButterworthShelf<Dsp::Butterworth::HighShelf>> {};
class ButterworthLp2 : public ButterworthLayoutA<ButterworthBase2<Dsp::Butterworth::LowPass>> {};
class ButterworthHp2 : public ButterworthLayoutA<ButterworthBase2<Dsp::Butterworth::HighPass>> {};
class ButterworthBp2 : public ButterworthLayoutB<ButterworthBandBase2<Dsp::Butterworth::BandPass>> {};
class ButterworthBr2 : public ButterworthLayoutB<ButterworthBandBase2<Dsp::Butterworth::BandStop>> {};
class ButterworthLowShelf2 : public ButterworthLayoutC<ButterworthShelf2<Dsp::Butterworth::LowShelf>> {};
class ButterworthHighShelf2 : public ButterworthLayoutC<ButterworthShelf2<Dsp::Butterworth::HighShelf>> {};

// Layout D: Signal In, Frequency (centre), Bandwidth (Hz), Gain (dB), Order, Signal Out.
class ButterworthBandShelf : public DspFilterBase<butterworth::Design<Dsp::Butterworth::BandShelf>> {
public:
    ButterworthBandShelf();
    void redesign() override;

private:
    FloatInPin bandwidth_;
    FloatInPin gain_;
};

class ButterworthBandShelf2 : public DspFilterBase2<butterworth::Design<Dsp::Butterworth::BandShelf>> {
public:
    ButterworthBandShelf2();
    void designFilter(butterworth::Design<Dsp::Butterworth::BandShelf>& filter) override;
    bool controlsUpdated() const override;

private:
    FloatInPin bandwidth_;
    FloatInPin gain_;
};

// "KV Octaves to Hz (Passband)": Frequency, Octaves in; Bandwidth out: the distance between two
// band edges whose ratio is 2^octaves and whose arithmetic mean is the frequency.
class OctavesToHzPassband : public MpBase2 {
public:
    OctavesToHzPassband();
    void onSetPins() override;

private:
    FloatInPin frequency_;
    FloatInPin octaves_;
    FloatOutPin bandwidth_;
};

// "KV Octaves to Hz (Passband)2": Frequency, Octaves in; Centre, Bandwidth out: the band placed
// geometrically around the frequency, limited to 0.001 Hz .. 0.499 fs.
class OctavesToHzPassband2 : public MpBase2 {
public:
    OctavesToHzPassband2();
    void onSetPins() override;

private:
    FloatInPin frequency_;
    FloatInPin octaves_;
    FloatOutPin centre_;
    FloatOutPin bandwidth_;
};
