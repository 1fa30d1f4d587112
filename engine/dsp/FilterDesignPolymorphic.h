// A design seen through virtual operations, so code that only applies coefficients does not
// depend on the design's type: the stage count and each stage's coefficients. a(stage, k) is
// a0, a1 x a0, a2 x a0 for k = 0, 1, 2 and b(stage, k) is b0 x a0, b1 x a0, b2 x a0 (a0 is 1 in
// every design here). Set up off the audio thread.
#pragma once
#include "engine/dsp/Cascade.h"

namespace Dsp {

class FilterDesignPolymorphicBase {
public:
    virtual ~FilterDesignPolymorphicBase() = default;
    virtual int getNumStages() const = 0;
    virtual double getA(int stage, int k) const = 0;
    virtual double getB(int stage, int k) const = 0;
};

template <class Design> class FilterDesignPolymorphic : public FilterDesignPolymorphicBase {
public:
    Design& design() { return design_; }
    const Design& design() const { return design_; }

    int getNumStages() const override { return design_.getNumStages(); }
    double getA(int stage, int k) const override {
        const BiquadCoefficients& c = design_.getStage(stage);
        return k == 0 ? c.a0 : (k == 1 ? c.a1 * c.a0 : c.a2 * c.a0);
    }
    double getB(int stage, int k) const override {
        const BiquadCoefficients& c = design_.getStage(stage);
        return (k == 0 ? c.b0 : (k == 1 ? c.b1 : c.b2)) * c.a0;
    }

private:
    Design design_;
};

} // namespace Dsp
