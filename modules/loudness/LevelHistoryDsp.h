// Level history for the editor's scrolling graph: four streams (input signal, compressor
// gain, clipper gain, output signal) condensed to one value per 10 ms point (peaks of the
// signals, troughs of the gains), packed into a frame of floats every few points:
//   [0] frame sequence number, [1] number of inputs N, [2 + k N + i] point k of input i.
// Plain DSP: prepare off the audio thread, then process on the audio thread.
#pragma once

#include <cstdint>
#include <vector>

class LevelHistoryDsp {
public:
    static constexpr int numInputs = 4;
    // What a gain input reports for a point in which it saw nothing below it.
    static constexpr float gainCeiling = 1.1f;

    // Decimation D = int(fs + 50) / 100 and points per frame P = int(fs) / (D x 20), both at
    // least 1 (so a rate below 50 Hz cannot divide by zero); reserves the frame and starts the
    // first one (sequence 0). Not for the audio thread.
    void prepare(double sampleRate);

    // Starts over: empty accumulators, sequence 0, a new first frame. Audio thread.
    void reset();

    // Condenses n samples of the four inputs; whenever a frame is complete, calls
    // onFrame(sampleIndex, const float* frame, int floatCount) with the index (0..n-1) of the
    // sample that closed it, then starts the next frame. A point closes every D + 1 samples.
    // Audio thread; allocates nothing. NaN samples are ignored.
    template <class OnFrame> void process(const float* const* in, int n, OnFrame&& onFrame);

    int decimation() const { return decimation_; }
    int pointsPerFrame() const { return pointsPerFrame_; }
    int frameFloats() const { return pointsPerFrame_ * numInputs + 2; }
    float accumulator(int input) const { return acc_[input]; }

private:
    void accumulate(const float* const* in, int start, int count);
    void closePoint();
    void startFrame();

    int decimation_ = 480;
    int pointsPerFrame_ = 5;
    int countdown_ = 480;
    std::int64_t sequence_ = 0;
    float acc_[numInputs] = {0.0f, gainCeiling, gainCeiling, 0.0f};
    std::vector<float> frame_; // frameFloats() entries, filled up to used_
    int used_ = 0;
};

template <class OnFrame> void LevelHistoryDsp::process(const float* const* in, int n, OnFrame&& onFrame) {
    int s = 0;
    while (s < n) {
        // The samples up to and including the one at which the count-down passes 0.
        const int run = n - s < countdown_ + 1 ? n - s : countdown_ + 1;
        accumulate(in, s, run);
        countdown_ -= run;
        s += run;
        if (countdown_ >= 0)
            continue;
        closePoint();
        if (used_ >= frameFloats()) {
            onFrame(s - 1, static_cast<const float*>(frame_.data()), used_);
            startFrame();
        }
    }
}
