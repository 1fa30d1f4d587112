// Stereo loudness measurement after ITU-R BS.1770 and EBU R128: K-weighting, momentary
// (400 ms) and short-term (3 s) loudness with their maxima, the gated integrated loudness and
// the two ends of the loudness range, all in LUFS. Knows nothing of modules or hosts: prepare
// it off the audio thread, then reset and process on the audio thread.
#pragma once

#include "modules/loudness/SecondOrderIIRFilter.h"

#include <array>
#include <cstdint>
#include <vector>

class LoudnessMeterDsp {
public:
    // The readings, in the order of the meter module's outputs.
    enum Reading {
        momentary,
        shortTerm,
        integrated,
        momentaryMax,
        shortTermMax,
        lraMin,
        lraMax,
        numReadings
    };

    // What every reading shows for silence and after a reset.
    static constexpr float floorLufs = -300.0f;
    // The histograms hold blocks in tenths of LU from -100 to +20 LUFS; louder blocks are
    // counted in the top bin. Blocks at or below the absolute gate (-70 LUFS) are never kept.
    static constexpr int lowestKey = -1000;
    static constexpr int highestKey = 200;
    static constexpr int numBins = highestKey - lowestKey + 1;

    LoudnessMeterDsp();

    // Allocates and designs for sampleRate, then resets. Not for the audio thread.
    void prepare(double sampleRate);

    // Starts the measurement over: rings, means, gating and readings (all -300). Leaves the
    // filter states, the ring position and the samples of the current sub-block as they are.
    // Until the windows have filled again, momentary and short-term include the empty slots,
    // but only whole 400 ms and 3 s windows enter the integrated loudness and the range.
    // Audio thread; allocates nothing.
    void reset();

    // Measures numSamples stereo samples. Audio thread; allocates nothing. Non-finite samples
    // do not reach the readings: a filter whose state turns non-finite is cleared and the
    // stretch that carried it counts as silence.
    void process(const float* left, const float* right, int numSamples);

    float reading(Reading r) const { return readings_[r]; }
    const std::array<float, numReadings>& readings() const { return readings_; }

    int subBlocksPerSecond() const { return subBlocksPerSecond_; }
    int subBlockLength() const { return subBlockLength_; }
    int ringLength() const { return ringLength_; }
    int hopLength() const { return hopLength_; }
    int momentaryLength() const { return momentaryLength_; }
    // The maxima follow windows that move in steps of a fifth (20 sub-blocks per second) or a
    // tenth (10 per second) of a sub-block, about 10 ms, so that a burst between two 50 ms
    // sub-block ends still reads its full loudness.
    int maximaStepsPerSubBlock() const { return stepsPerSubBlock_; }
    const SecondOrderIIRFilter& stage1() const { return stage1_; }
    const SecondOrderIIRFilter& stage2() const { return stage2_; }

    // Bin key (tenths of LU, rounded half away from zero) of a block of mean power p, clamped
    // to the histogram's range (no power at all gives the lowest key).
    static int histogramKey(double p);

private:
    struct Gating {
        std::int64_t count = 0;
        double powerSum = 0.0;
        double relativeGate = -70.0;
        std::vector<std::int32_t> bins; // numBins counts, index = key - lowestKey
        int highestUsed = -1;           // index of the highest bin with a count, -1 when empty
        void clear();
        // Counts a block when it lies above the absolute gate; offsetLu is how far below the
        // mean of the counted blocks the relative gate sits. Returns false when dropped.
        bool add(double p, double offsetLu);
        std::int64_t countFrom(int firstIndex) const;
        // Whether the relative gate lets at least the highest bin through.
        bool gateBelowHighestBin() const;
    };

    void completeSubBlock();
    void completeMaximaStep();
    // Where the current maxima step ends, in samples of the current sub-block.
    int maximaStepEnd() const;
    void updateIntegrated(double p);
    void updateRange(double p);
    static float toLufs(double power);
    int gateIndex(double gate) const;

    SecondOrderIIRFilter stage1_;
    SecondOrderIIRFilter stage2_;

    int subBlocksPerSecond_ = 20;
    int subBlockLength_ = 2400;
    int ringLength_ = 60;
    int hopLength_ = 2;
    int momentaryLength_ = 8;

    std::vector<loudness_detail::Stereo> ring_; // sums of squared K-weighted samples per sub-block
    int ringPosition_ = 0;
    int samplesInSubBlock_ = 0;
    int hopCounter_ = 1;
    int subBlocksSinceReset_ = 0; // up to the ring length

    // The same sums in steps of the maxima hop: stepsPerSubBlock_ steps per sub-block, a ring
    // as long as the 3 s window. Any stepsPerSubBlock_ x n consecutive steps hold exactly n
    // sub-blocks' worth of samples.
    std::vector<loudness_detail::Stereo> steps_;
    int stepsPerSubBlock_ = 5;
    int stepPosition_ = 0;
    int stepInSubBlock_ = 0;

    Gating integratedGating_;
    Gating rangeGating_;
    std::vector<double> binPower_; // mean power of each bin's loudness

    std::array<float, numReadings> readings_{};
};
