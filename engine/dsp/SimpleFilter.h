// A design together with the running state of its stages, for a fixed number of channels:
// the filter that processes samples. The state is double precision in direct form II (two
// values per stage); samples pass through every stage in double before they are stored back.
//
// setup (the design's own) and reset may run on the audio thread when the design allocates
// nothing there (the Butterworth designs); process never allocates.
#pragma once
#include "engine/dsp/Cascade.h"

#include <array>
#include <cmath>

namespace Dsp {

// Direct form II: w = x - a1 w1 - a2 w2, y = b0 w + b1 w1 + b2 w2 (a0 = 1).
struct DirectFormII {
    double v1 = 0.0, v2 = 0.0;

    void reset() { v1 = v2 = 0.0; }
    bool isFinite() const { return std::isfinite(v1) && std::isfinite(v2); }
    double process(double x, const BiquadCoefficients& c) {
        const double w = x - c.a1 * v1 - c.a2 * v2;
        const double y = c.b0 * w + c.b1 * v1 + c.b2 * v2;
        v2 = v1;
        v1 = w;
        return y;
    }
};

template <class DesignClass, int Channels = 1, class StateType = DirectFormII>
class SimpleFilter : public DesignClass {
public:
    static constexpr int channels = Channels;
    static constexpr int maxStages = DesignClass::maxStages;

    // Clears the state of every stage of every channel.
    void reset() {
        for (auto& channel : state_)
            for (StateType& s : channel)
                s.reset();
    }

    // Audio thread: n samples of each channel, in place.
    template <typename Sample> void process(int n, Sample* const* data) {
        const int stages = this->getNumStages();
        for (int c = 0; c < Channels; ++c) {
            Sample* x = data[c];
            auto& state = state_[static_cast<size_t>(c)];
            for (int i = 0; i < n; ++i) {
                double v = static_cast<double>(x[i]);
                for (int s = 0; s < stages; ++s)
                    v = state[static_cast<size_t>(s)].process(v, this->getStage(s));
                x[i] = static_cast<Sample>(v);
            }
        }
    }

    // Whether every stage's state of every channel is finite.
    bool isStateFinite() const {
        for (const auto& channel : state_)
            for (const StateType& s : channel)
                if (!s.isFinite())
                    return false;
        return true;
    }

    const StateType& getState(int channel, int stage) const {
        return state_[static_cast<size_t>(channel)][static_cast<size_t>(stage)];
    }

private:
    std::array<std::array<StateType, maxStages>, Channels> state_{};
};

} // namespace Dsp
