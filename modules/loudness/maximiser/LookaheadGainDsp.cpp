#include "modules/loudness/maximiser/LookaheadGainDsp.h"

#include <algorithm>
#include <cmath>

void LookaheadGainDsp::prepare(int maxLookahead, int maxHold) {
    maxLookahead = std::max(maxLookahead, 0);
    maxHold = std::max(maxHold, maxLookahead + 1);
    dequeTime_.assign(static_cast<std::size_t>(maxHold) + 1, 0);
    dequeValue_.assign(static_cast<std::size_t>(maxHold) + 1, 0);
    // Lengths A and B share the look-ahead plus 2; each is at most that.
    ringA_.assign(static_cast<std::size_t>(maxLookahead) + 2, 0);
    ringB_.assign(static_cast<std::size_t>(maxLookahead) + 2, 0);
    configure(maxLookahead, maxHold);
}

void LookaheadGainDsp::configure(int lookahead, int hold) {
    const int capacityAB = static_cast<int>(ringA_.size());
    lookahead = std::clamp(lookahead, 0, std::max(capacityAB - 2, 0));
    // Two sums of similar length give a smooth, nearly Gaussian attack.
    lengthA_ = std::max((lookahead + 2) / 2, 1);
    lengthB_ = std::max(lookahead + 2 - lengthA_, 1);
    outputScale_ = 1.0 / (fixedScale * lengthA_ * lengthB_);
    hold_ = std::clamp(hold, lookahead + 1, std::max(static_cast<int>(dequeTime_.size()) - 1, 1));
    reset();
}

void LookaheadGainDsp::reset() {
    std::fill(ringA_.begin(), ringA_.end(), 0);
    std::fill(ringB_.begin(), ringB_.end(), 0);
    posA_ = posB_ = 0;
    sumA_ = sumB_ = 0;
    dequeHead_ = dequeSize_ = 0;
    time_ = 0;
}

void LookaheadGainDsp::process(const float* peak, float threshold, float* gainOut, int n) {
    const int capacity = static_cast<int>(dequeTime_.size());
    if (capacity == 0) { // not prepared: no reduction
        std::fill(gainOut, gainOut + n, 1.0f);
        return;
    }
    const double thresh = threshold > 0.0f && std::isfinite(threshold) ? threshold : 1.0;
    for (int i = 0; i < n; ++i) {
        // The reduction this peak needs, in fixed point (0 below the threshold).
        const float p = std::isfinite(peak[i]) ? std::fabs(peak[i]) : 1e30f;
        std::int32_t need = 0;
        if (p > thresh)
            // lround for a value in [0, 2^30): adding a half is exact there, so truncation rounds
            // halves away from zero as lround does, without its library call.
            need = static_cast<std::int32_t>((1.0 - thresh / p) * fixedScale + 0.5);

        // Sliding maximum: drop smaller values from the back, expired ones from the front.
        // Ring positions wrap by one subtraction (head < capacity, size <= capacity): no division.
        auto wrap = [capacity](int k) { return k >= capacity ? k - capacity : k; };
        while (dequeSize_ > 0) {
            const int back = wrap(dequeHead_ + dequeSize_ - 1);
            if (dequeValue_[back] > need)
                break;
            --dequeSize_;
        }
        const int slot = wrap(dequeHead_ + dequeSize_);
        dequeTime_[slot] = time_;
        dequeValue_[slot] = need;
        ++dequeSize_;
        while (dequeTime_[dequeHead_] <= time_ - hold_) {
            dequeHead_ = wrap(dequeHead_ + 1);
            --dequeSize_;
        }
        const std::int32_t held = dequeValue_[dequeHead_];
        ++time_;

        // Two moving sums in cascade.
        sumA_ += held - ringA_[posA_];
        ringA_[posA_] = held;
        if (++posA_ == lengthA_)
            posA_ = 0;
        sumB_ += sumA_ - ringB_[posB_];
        ringB_[posB_] = sumA_;
        if (++posB_ == lengthB_)
            posB_ = 0;

        gainOut[i] = sumB_ == 0 ? 1.0f : static_cast<float>(1.0 - static_cast<double>(sumB_) * outputScale_);
    }
}
