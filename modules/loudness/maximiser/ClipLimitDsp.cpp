#include "modules/loudness/maximiser/ClipLimitDsp.h"

#include "modules/loudness/LevelMath.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int scratchSize = 256;
constexpr double parameterSeconds = 0.01;
} // namespace

void ClipLimitDsp::prepare(double sampleRate) {
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    lookahead_ = std::max(static_cast<int>(std::lround(lookaheadMs * 0.001 * sampleRate_)), 1);
    const int hold = std::max(static_cast<int>(std::lround(holdMs * 0.001 * sampleRate_)), lookahead_ + 1);
    gain_.prepare(lookahead_, hold);
    gain_.configure(lookahead_, hold);
    release_.prepare(sampleRate_);
    for (DelayLine* d : {&delayClipL_, &delayClipR_, &delayBassL_, &delayBassR_}) {
        d->prepare(lookahead_);
        d->setDelay(lookahead_);
    }
    for (maximiser::SmoothedValue* v : {&ceiling_, &mix_, &hardness_})
        v->setTime(parameterSeconds, sampleRate_);
    peak_.assign(scratchSize, 0.0f);
    gainScratch_.assign(scratchSize, 1.0f);
    if (!ceiling_.started)
        ceiling_.setDefault(1.0f);
    if (!mix_.started)
        mix_.setDefault(0.5f);
    if (!hardness_.started)
        hardness_.setDefault(0.5f);
    if (releaseMs_ < 0.0f)
        setRelease(20.0f, false);
}

void ClipLimitDsp::reset() {
    gain_.reset();
    release_.reset();
    for (DelayLine* d : {&delayClipL_, &delayClipR_, &delayBassL_, &delayBassR_})
        d->reset();
}

void ClipLimitDsp::setCeilingDb(float db) {
    if (std::isfinite(db))
        ceiling_.setTarget(static_cast<float>(std::pow(10.0, std::clamp(db, -60.0f, 6.0f) / 20.0)));
}

void ClipLimitDsp::setMix(float percent) {
    if (std::isfinite(percent))
        mix_.setTarget(std::clamp(percent, 0.0f, 100.0f) * 0.01f);
}

void ClipLimitDsp::setHardness(float percent) {
    if (std::isfinite(percent))
        hardness_.setTarget(std::clamp(percent, 0.0f, 100.0f) * 0.01f);
}

void ClipLimitDsp::setRelease(float ms, bool automatic) {
    if (!std::isfinite(ms))
        return;
    if (automatic) {
        if (!autoRelease_)
            release_.setAutoRelease();
    } else if (autoRelease_ || ms != releaseMs_) {
        release_.setFixedRelease(ms);
    }
    autoRelease_ = automatic;
    releaseMs_ = ms;
}

void ClipLimitDsp::process(const Buffers& b, int n) {
    for (int start = 0; start < n; start += scratchSize) {
        const int count = std::min(scratchSize, n - start);
        float* peak = peak_.data();
        float* gain = gainScratch_.data();
        // The gain computer sees the whole driven signal (clip feed plus bass).
        for (int i = 0; i < count; ++i) {
            const int k = start + i;
            float l = b.clipL[k], r = b.clipR[k];
            if (b.bassL) {
                l += b.bassL[k];
                r += b.bassR[k];
            }
            peak[i] = LevelMath::larger(std::fabs(l), std::fabs(r));
        }
        // While the ceiling glides, the gain computer follows it sample by sample (levels relative
        // to the ceiling of their sample, against 1), as the clipper below does: a moved ceiling
        // changes the gain as smoothly as it moves itself. Settled, the levels go in as they are.
        float threshold = ceiling_.target;
        if (!ceiling_.settled()) {
            maximiser::SmoothedValue glide = ceiling_;
            for (int i = 0; i < count; ++i)
                peak[i] /= glide.next();
            threshold = 1.0f;
        }
        gain_.process(peak, threshold, gain, count);
        if (autoRelease_)
            release_.processAuto(gain, gain, count);
        else
            release_.processFixed(gain, gain, count);

        for (int i = 0; i < count; ++i) {
            const int k = start + i;
            const float ceiling = ceiling_.next();
            const float m = mix_.next();
            const float h = hardness_.next();
            // The knee narrows with the clipper's share (k0^(1 - m)): its part fades out towards
            // all-limit instead of vanishing at once at m = 1. Worked out only when mix or
            // hardness move.
            if (m != kneeMix_ || h != kneeHardness_) {
                kneeMix_ = m;
                kneeHardness_ = h;
                kneeStart_ = maximiser::gainPower(maximiser::kneeStart(h), 1.0f - m);
            }
            const float k0 = kneeStart_;
            const float cl = delayClipL_.push(b.clipL[k]);
            const float cr = delayClipR_.push(b.clipR[k]);
            const float bl = b.bassL ? delayBassL_.push(b.bassL[k]) : 0.0f;
            const float br = b.bassR ? delayBassR_.push(b.bassR[k]) : 0.0f;
            const float g = gain[i];
            const float gm = maximiser::gainPower(g, m);
            float yl, yr, clipGain = 1.0f;
            if (m >= 1.0f) {
                yl = g * cl;
                yr = g * cr;
            } else {
                // Below the knee the clipper is the identity: skip the division, stay exact.
                const float vl = gm * cl, vr = gm * cr;
                const float knee = k0 * ceiling;
                yl = std::fabs(vl) <= knee ? vl : ceiling * maximiser::softClip(vl / ceiling, k0);
                yr = std::fabs(vr) <= knee ? vr : ceiling * maximiser::softClip(vr / ceiling, k0);
                const float louder = LevelMath::larger(std::fabs(vl), std::fabs(vr));
                if (louder > knee)
                    clipGain = LevelMath::larger(std::fabs(yl), std::fabs(yr)) / louder;
            }
            // The bass, kept out of the clipper, takes the whole reduction. Adding a zero bass
            // would turn -0 into +0: leave the sample alone then.
            b.outL[k] = bl == 0.0f ? yl : yl + g * bl;
            b.outR[k] = br == 0.0f ? yr : yr + g * br;
            if (b.limiterGain)
                b.limiterGain[k] = gm;
            if (b.clipperGain)
                b.clipperGain[k] = clipGain;
        }
    }
}
