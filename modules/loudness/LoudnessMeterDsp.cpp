/*
 * Squares K-weighted samples and adds them to two rings of sums, then turns windows of those sums
 * into loudness. process fills one slot of the sub-block ring and one of the finer step ring
 * together; completeMaximaStep raises the two maxima whenever a step fills, and completeSubBlock
 * sets the momentary and short-term readings whenever a sub-block fills. Every 100 ms the latter
 * also hands whole windows to two histograms, from which the integrated loudness and the range
 * ends are worked out again. prepare has to run first, because process returns at once while the
 * ring is empty.
 */
#include "modules/loudness/LoudnessMeterDsp.h"

#include <algorithm>
#include <cmath>

using loudness_detail::Stereo;

namespace {
// K-weighting at 48 kHz: the high-frequency shelf, then the high-pass.
constexpr double shelfB0 = 1.53512485958697, shelfB1 = -2.69169618940638, shelfB2 = 1.19839281085285;
constexpr double shelfA1 = -1.69065929318241, shelfA2 = 0.73248077421585;
constexpr double highPassA1 = -1.99004745483398, highPassA2 = 0.99007225036621;

// 10 log10(p) above which a block lies above the absolute gate of -70 LUFS.
constexpr double absoluteGatePower = -69.309;
// How far below the mean of the counted blocks each relative gate sits (LU + 0.691).
constexpr double integratedGateOffset = 10.691;
constexpr double rangeGateOffset = 20.691;

bool isFinite(Stereo v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]);
}
} // namespace

LoudnessMeterDsp::LoudnessMeterDsp()
    : stage1_(shelfB0, shelfB1, shelfB2, shelfA1, shelfA2), stage2_(1.0, -2.0, 1.0, highPassA1, highPassA2) {
    readings_.fill(floorLufs);
}

void LoudnessMeterDsp::prepare(double sampleRate) {
    // A rate the host should never give still yields a usable, finite configuration.
    if (!(sampleRate >= 1.0))
        sampleRate = 1.0;
    // Keeps the cast to int below in range, even for an infinite rate.
    sampleRate = std::min(sampleRate, 1.0e7);

    stage1_.redesign(sampleRate);
    stage2_.redesign(sampleRate);
    stage1_.reset();
    stage2_.reset();

    const int wholeRate = static_cast<int>(sampleRate);
    // 48000 Hz gives 20 sub-blocks of 2400 samples per second, a ring of 60, a hop of 2 and a
    // momentary window of 8. 11025 Hz is not divisible by 20 and gives 10 sub-blocks of 1102
    // samples, a ring of 30, a hop of 1 and a window of 4.
    subBlocksPerSecond_ = wholeRate % 20 == 0 ? 20 : 10;
    subBlockLength_ = std::max(1, static_cast<int>(sampleRate / subBlocksPerSecond_));
    ringLength_ = 3 * subBlocksPerSecond_;
    hopLength_ = subBlocksPerSecond_ / 10;
    momentaryLength_ = subBlocksPerSecond_ * 2 / 5;

    ring_.assign(static_cast<std::size_t>(ringLength_), Stereo{0.0, 0.0});
    ringPosition_ = 0;
    samplesInSubBlock_ = 0;
    hopCounter_ = 1;

    // 10 ms steps for the maxima; never more steps than a sub-block has samples.
    stepsPerSubBlock_ = std::min(subBlocksPerSecond_ == 20 ? 5 : 10, subBlockLength_);
    steps_.assign(static_cast<std::size_t>(stepsPerSubBlock_ * ringLength_), Stereo{0.0, 0.0});
    stepPosition_ = 0;
    stepInSubBlock_ = 0;

    integratedGating_.bins.assign(numBins, 0);
    rangeGating_.bins.assign(numBins, 0);
    binPower_.resize(numBins);
    // The inverse of toLufs for a key in tenths: key -230 is -23 LUFS, so its power is 10^(-2.3 +
    // 0.0691), about 0.00588.
    for (int i = 0; i < numBins; ++i)
        binPower_[static_cast<std::size_t>(i)] = std::pow(10.0, (i + lowestKey) * 0.01 + 0.0691);

    reset();
}

void LoudnessMeterDsp::Gating::clear() {
    count = 0;
    powerSum = 0.0;
    relativeGate = -70.0;
    std::fill(bins.begin(), bins.end(), 0);
    // Marks the histogram as empty, which keeps the loops up to highestUsed from running.
    highestUsed = -1;
}

void LoudnessMeterDsp::reset() {
    std::fill(ring_.begin(), ring_.end(), Stereo{0.0, 0.0});
    std::fill(steps_.begin(), steps_.end(), Stereo{0.0, 0.0});
    integratedGating_.clear();
    rangeGating_.clear();
    subBlocksSinceReset_ = 0;
    readings_.fill(floorLufs);
}

int LoudnessMeterDsp::histogramKey(double p) {
    if (!(p > 0.0))
        return lowestKey;
    const double x = 100.0 * std::log10(p);
    // 6.91 is the 0.691 offset in tenths; adding or taking off 0.5 before the truncating cast does
    // the rounding. A power of 0.01 gives x = -200, then -207.41, then key -207. Clamping while
    // still a double keeps the cast in range.
    double key = x > 6.91 ? x - 6.41 : x - 7.41;
    key = std::clamp(key, static_cast<double>(lowestKey), static_cast<double>(highestKey));
    return static_cast<int>(key);
}

void LoudnessMeterDsp::process(const float* left, const float* right, int numSamples) {
    if (ring_.empty())
        return;
    const SecondOrderIIRFilter::Coefficients c1 = stage1_.active();
    const SecondOrderIIRFilter::Coefficients c2 = stage2_.active();
    int done = 0;
    while (done < numSamples) {
        const int stepEnd = maximaStepEnd();
        // A chunk stops at the step's end or the input's end, whichever comes first. The last step
        // ends exactly at subBlockLength_, so no chunk crosses a sub-block and the inner loop
        // needs no boundary test.
        const int chunk = std::min(numSamples - done, stepEnd - samplesInSubBlock_);
        Stereo& slot = ring_[static_cast<std::size_t>(ringPosition_)];
        Stereo& step = steps_[static_cast<std::size_t>(stepPosition_)];
        // Works on copies, so that a chunk which turns non-finite can be dropped without spoiling
        // what the slots already hold.
        Stereo sum = slot;
        Stereo stepSum = step;
        Stereo s1 = stage1_.state1(), s2 = stage1_.state2();
        Stereo h1 = stage2_.state1(), h2 = stage2_.state2();
        const float* l = left + done;
        const float* r = right + done;
        for (int i = 0; i < chunk; ++i) {
            const Stereo y = SecondOrderIIRFilter::tick(
                c2, SecondOrderIIRFilter::tick(c1, Stereo{l[i], r[i]}, s1, s2), h1, h2);
            const Stereo squared = y * y;
            sum += squared;
            stepSum += squared;
        }
        stage1_.state1() = s1;
        stage1_.state2() = s2;
        stage2_.state1() = h1;
        stage2_.state2() = h2;
        // Testing sum covers stepSum too: squares are never negative, and the step's samples are
        // among the slot's. A dropped chunk still advances the sample count below, which is what
        // makes it count as silence.
        if (isFinite(sum)) {
            slot = sum;
            step = stepSum;
        } else {
            stage1_.clearIfNotFinite();
            stage2_.clearIfNotFinite();
        }
        done += chunk;
        samplesInSubBlock_ += chunk;
        // The step must close before the sub-block: completeSubBlock sets samplesInSubBlock_ to 0,
        // after which this test would fail and the sub-block's last step would stay open.
        if (samplesInSubBlock_ >= stepEnd)
            completeMaximaStep();
        if (samplesInSubBlock_ >= subBlockLength_)
            completeSubBlock();
    }
}

// Computes each end from the whole length, so rounding does not add up: 1102 samples in 10 steps
// end at 110, 220, 330, 440, 551 and so on up to 1102. The product is taken in 64 bits so that it
// cannot overflow.
int LoudnessMeterDsp::maximaStepEnd() const {
    return static_cast<int>(static_cast<std::int64_t>(stepInSubBlock_ + 1) * subBlockLength_ /
                            stepsPerSubBlock_);
}

// Adds up the ring afresh for each step instead of keeping running totals, so no rounding error
// builds up over a long measurement.
void LoudnessMeterDsp::completeMaximaStep() {
    const int count = static_cast<int>(steps_.size());
    Stereo all = {0.0, 0.0};
    for (const Stereo& s : steps_)
        all += s;
    Stereo recent = {0.0, 0.0};
    // Walks back from the step just filled, wrapping at the start of the ring; with 5 steps per
    // sub-block and a window of 8 it takes 40 steps.
    for (int k = 0, pos = stepPosition_; k < stepsPerSubBlock_ * momentaryLength_; ++k) {
        recent += steps_[static_cast<std::size_t>(pos)];
        pos = pos == 0 ? count - 1 : pos - 1;
    }
    const Stereo meanShort = all / (static_cast<double>(ringLength_) * subBlockLength_);
    const Stereo meanMomentary = recent / (static_cast<double>(momentaryLength_) * subBlockLength_);
    readings_[shortTermMax] = std::max(readings_[shortTermMax], toLufs(meanShort[0] + meanShort[1]));
    readings_[momentaryMax] = std::max(readings_[momentaryMax], toLufs(meanMomentary[0] + meanMomentary[1]));

    stepPosition_ = stepPosition_ + 1 == count ? 0 : stepPosition_ + 1;
    // The oldest step becomes the one being filled and must start at zero, because process adds to
    // what it finds there.
    steps_[static_cast<std::size_t>(stepPosition_)] = Stereo{0.0, 0.0};
    stepInSubBlock_ = stepInSubBlock_ + 1 == stepsPerSubBlock_ ? 0 : stepInSubBlock_ + 1;
}

float LoudnessMeterDsp::toLufs(double power) {
    // Written as a negated comparison so that NaN ends at the floor along with zero.
    if (!(power > 0.0))
        return floorLufs;
    const double lufs = 10.0 * std::log10(power) - 0.691;
    return lufs < floorLufs ? floorLufs : static_cast<float>(lufs);
}

void LoudnessMeterDsp::completeSubBlock() {
    Stereo all = {0.0, 0.0};
    for (const Stereo& s : ring_)
        all += s;
    Stereo recent = {0.0, 0.0};
    for (int k = 0, pos = ringPosition_; k < momentaryLength_; ++k) {
        recent += ring_[static_cast<std::size_t>(pos)];
        pos = pos == 0 ? ringLength_ - 1 : pos - 1;
    }
    // Both channels weigh 1: the power is the sum of the channels' mean squares.
    const Stereo meanShort = all / (static_cast<double>(ringLength_) * subBlockLength_);
    const Stereo meanMomentary = recent / (static_cast<double>(momentaryLength_) * subBlockLength_);
    const double shortPower = meanShort[0] + meanShort[1];
    const double momentaryPower = meanMomentary[0] + meanMomentary[1];
    readings_[shortTerm] = toLufs(shortPower);
    readings_[momentary] = toLufs(momentaryPower);
    // The same windows were summed from finer steps in completeMaximaStep and may differ in the
    // last bits; comparing again here keeps a maximum from falling below the reading shown.
    readings_[shortTermMax] = std::max(readings_[shortTermMax], readings_[shortTerm]);
    readings_[momentaryMax] = std::max(readings_[momentaryMax], readings_[momentary]);

    // Gating blocks are whole windows: the partly empty windows of the first 400 ms (3 s)
    // after a reset are shown but neither gated nor ranged.
    subBlocksSinceReset_ = std::min(subBlocksSinceReset_ + 1, ringLength_);
    // Gating blocks come every 100 ms: each second sub-block at 20 per second, each one at 10. The
    // counter also runs while the windows are still filling.
    if (hopCounter_ == hopLength_) {
        hopCounter_ = 1;
        if (subBlocksSinceReset_ >= momentaryLength_)
            updateIntegrated(momentaryPower);
        if (subBlocksSinceReset_ >= ringLength_)
            updateRange(shortPower);
    } else {
        ++hopCounter_;
    }

    ringPosition_ = ringPosition_ + 1 == ringLength_ ? 0 : ringPosition_ + 1;
    ring_[static_cast<std::size_t>(ringPosition_)] = Stereo{0.0, 0.0};
    samplesInSubBlock_ = 0;
}

// Zero power has a logarithm of minus infinity and fails the comparison, so silence is dropped
// here. The relative gate uses the exact powers of all blocks kept so far, not their rounded bins.
bool LoudnessMeterDsp::Gating::add(double p, double offsetLu) {
    if (!std::isfinite(p) || !(10.0 * std::log10(p) > absoluteGatePower))
        return false;
    ++count;
    powerSum += p;
    relativeGate = 10.0 * std::log10(powerSum / static_cast<double>(count)) - offsetLu;
    const int index = histogramKey(p) - lowestKey;
    ++bins[static_cast<std::size_t>(index)];
    highestUsed = std::max(highestUsed, index);
    return true;
}

bool LoudnessMeterDsp::Gating::gateBelowHighestBin() const {
    // The top bin also holds every louder block, so a gate above its key still finds it.
    return highestUsed >= 0 && (relativeGate < (highestUsed + lowestKey) * 0.1 || highestUsed == numBins - 1);
}

std::int64_t LoudnessMeterDsp::Gating::countFrom(int firstIndex) const {
    std::int64_t total = 0;
    for (int i = firstIndex; i <= highestUsed; ++i)
        total += bins[static_cast<std::size_t>(i)];
    return total;
}

int LoudnessMeterDsp::gateIndex(double gate) const {
    // The first bin whose key is at or above the gate in tenths, truncated toward zero.
    const double tenths =
        std::clamp(10.0 * gate, static_cast<double>(lowestKey), static_cast<double>(highestKey));
    // A gate of -33.47 LUFS becomes -334.7, then key -334 and index 666.
    return static_cast<int>(tenths) - lowestKey;
}

void LoudnessMeterDsp::updateIntegrated(double p) {
    Gating& g = integratedGating_;
    // A dropped block, or a gate above the highest bin, leaves the previous reading standing.
    if (!g.add(p, integratedGateOffset) || !g.gateBelowHighestBin())
        return;
    double counted = 0.0;
    double power = 0.0;
    // Sums the bins again for each block, because the gate moves with the mean and earlier blocks
    // may fall below it or rise above it.
    for (int i = gateIndex(g.relativeGate); i <= g.highestUsed; ++i) {
        const double c = g.bins[static_cast<std::size_t>(i)];
        counted += c;
        power += c * binPower_[static_cast<std::size_t>(i)];
    }
    readings_[integrated] = counted < 1.0 ? floorLufs : toLufs(power / counted);
}

void LoudnessMeterDsp::updateRange(double p) {
    Gating& g = rangeGating_;
    if (!g.add(p, rangeGateOffset) || !g.gateBelowHighestBin())
        return;
    const int first = gateIndex(g.relativeGate);
    const double total = static_cast<double>(g.countFrom(first));
    // The low end is the bin where the count from the gate upwards reaches 10 % of the gated
    // blocks, the high end where the count from the top downwards reaches 5 %. With 200 blocks
    // these are the 20th from below and the 10th from above.
    int low = first;
    for (std::int64_t running = 0; low <= g.highestUsed; ++low) {
        running += g.bins[static_cast<std::size_t>(low)];
        if (running >= 0.1 * total)
            break;
    }
    int high = g.highestUsed;
    for (std::int64_t running = 0; high >= first; --high) {
        running += g.bins[static_cast<std::size_t>(high)];
        if (running >= 0.05 * total)
            break;
    }
    // If first lay above highestUsed, neither loop would run; the limits then keep both indices on
    // valid bins.
    readings_[lraMin] = static_cast<float>((std::min(low, g.highestUsed) + lowestKey) * 0.1);
    readings_[lraMax] = static_cast<float>((std::max(high, first) + lowestKey) * 0.1);
}
