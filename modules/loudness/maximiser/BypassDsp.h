// Bypass: a crossfade between the processed signal and the dry input.
//
// The caller supplies the dry input already delayed by the plug-in's latency, aligned with the
// processed signal (the maximiser delays its input once, for this stage and for level matching);
// this stage adds no latency. On a change of state the output moves over rampMs with an
// equal-gain (linear) crossfade, right for two signals that are mostly the same,
//     out = (1 - t) x processed + t x dry,   t from 0 (active) to 1 (bypassed),
// and a change back during a ramp turns it around where it stands, so that no step is larger than
// the signals' own steps plus |processed - dry| / ramp samples. Once a ramp has ended the output
// is the chosen signal itself, bit for bit (-0 included). Non-finite samples become 0.
//
// Plain DSP: prepare off the audio thread; set and process on the audio thread.
#pragma once

class BypassDsp {
public:
    static constexpr double rampMs = 10.0;

    // Sizes the ramp for the sample rate; ends any ramp at the current state. Allocates nothing.
    void prepare(double sampleRate);
    // Ends any ramp: the output is at once the signal of the current state. Audio thread.
    void reset();

    // Audio thread.
    void setBypassed(bool bypassed) { bypassed_ = bypassed; }
    bool bypassed() const { return bypassed_; }
    // True while a crossfade runs.
    bool ramping() const { return position_ != (bypassed_ ? rampLength_ : 0); }
    int rampLength() const { return rampLength_; }

    // Audio thread; allocates nothing. Outputs may alias either input.
    void process(const float* processedL, const float* processedR, const float* dryL, const float* dryR,
                 float* outL, float* outR, int n);

private:
    int rampLength_ = 480;
    int position_ = 0; // 0 = processed, rampLength_ = dry
    bool bypassed_ = false;
};
