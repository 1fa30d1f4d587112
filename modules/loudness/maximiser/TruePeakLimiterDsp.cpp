#include "modules/loudness/maximiser/TruePeakLimiterDsp.h"

#include "modules/loudness/LevelMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int scratchSize = 256;
constexpr double kaiserBeta = 6.0;

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

// The largest of points[1..4] refined by the parabola through it and its neighbours (points[0]
// and points[5] are the neighbouring intervals' points). A vertex beyond the neighbours belongs to
// another interval, whose own points find it.
float refinedPeak(const float (&v)[6]) {
    int best = 1;
    for (int i = 2; i <= 4; ++i)
        if (v[i] > v[best])
            best = i;
    const float a = v[best - 1], b = v[best], c = v[best + 1];
    const float curvature = a - 2.0f * b + c;
    if (!(curvature < 0.0f))
        return b;
    const float offset = std::clamp(0.5f * (a - c) / curvature, -1.0f, 1.0f);
    return LevelMath::smaller(b - 0.25f * (a - c) * offset, 1.25f * b);
}

} // namespace

void TruePeakLimiterDsp::prepare(double sampleRate) {
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    useAvx2_ = hasAvx2();
    lookahead_ = std::max(static_cast<int>(std::lround(lookaheadMs * 0.001 * sampleRate_)), 1);
    // Hold one sample longer than the look-ahead: a level stands for the interval up to the next
    // sample, so the gain must still hold when that sample passes.
    gain_.prepare(lookahead_, lookahead_ + 2);
    gain_.configure(lookahead_, lookahead_ + 2);
    release_.prepare(sampleRate_);
    release_.setFixedRelease(static_cast<float>(releaseMs));
    fadeStep_ = static_cast<float>(1.0 / std::max(1.0, switchMs * 0.001 * sampleRate_));

    // Windowed-sinc low-pass at 4x the rate, centred on input sample 24 (tap 96 of 193).
    const int length = oversampling * (tapsPerPhase - 1) + 1;
    const double centre = (length - 1) / 2.0;
    const double i0Beta = besselI0(kaiserBeta);
    const double fc = cutoff / oversampling; // cycles per interpolated sample
    for (int p = 0; p < oversampling; ++p) {
        std::array<double, tapsPerPhase> h{};
        double sum = 0.0;
        for (int k = 0; k < tapsPerPhase; ++k) {
            const int j = oversampling * k + p;
            if (j >= length)
                continue;
            const double a = 2.0 * fc * (j - centre);
            const double sinc = a == 0.0 ? 1.0 : std::sin(M_PI * a) / (M_PI * a);
            const double r = (j - centre) / centre;
            h[static_cast<std::size_t>(k)] = sinc * besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
            sum += h[static_cast<std::size_t>(k)];
        }
        // Each phase passes DC at unity, so the four points of a steady level agree.
        for (int k = 0; k < tapsPerPhase; ++k) {
            const float tap = static_cast<float>(h[static_cast<std::size_t>(k)] / sum);
            taps_[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] = tap;
        }
    }

    for (Channel& c : channels_) {
        c.line.assign(static_cast<std::size_t>(history + scratchSize), 0.0f);
        c.phases.assign(static_cast<std::size_t>(oversampling * scratchSize), 0.0f);
    }
    delayL_.assign(static_cast<std::size_t>(lookahead_), 0.0f);
    delayR_.assign(static_cast<std::size_t>(lookahead_), 0.0f);
    level_.assign(scratchSize, 0.0f);
    gainScratch_.assign(scratchSize, 1.0f);
    pendingL_.assign(scratchSize, 0.0f);
    pendingR_.assign(scratchSize, 0.0f);
    reset();
}

void TruePeakLimiterDsp::reset() {
    for (Channel& c : channels_) {
        std::fill(c.line.begin(), c.line.end(), 0.0f);
        c.points = {};
        c.pointBefore = c.filteredBefore = 0.0f;
    }
    fade_ = truePeak_ ? 1.0f : 0.0f;
    std::fill(delayL_.begin(), delayL_.end(), 0.0f);
    std::fill(delayR_.begin(), delayR_.end(), 0.0f);
    delayPos_ = 0;
    gain_.reset();
    release_.reset();
}

void TruePeakLimiterDsp::setCeilingDb(float db) {
    if (std::isfinite(db))
        ceiling_ = static_cast<float>(std::pow(10.0, std::clamp(db, -60.0f, 6.0f) / 20.0));
}

namespace {

// Eight floats handled as one value: one AVX register, or two SSE registers where AVX is absent.
using Oct = float __attribute__((vector_size(32)));

// The interpolator's four phases of inputs x[i] for i from `from` up to the last whole group of
// 8 * width samples before count; returns where it stopped. Each lane sums its taps in the same
// order as the scalar loop (multiply, then add: no fused multiply-add), so every clone and the
// scalar tail give the same bits.
template <int width>
__attribute__((always_inline)) inline int interpolateGroups(const float* x, float* out, const std::array<std::array<float, 49>, 4>& taps,
                             int from, int count) {
    constexpr int step = 8 * width;
    int i = from;
    for (; i + step <= count; i += step) {
        Oct a[4][width] = {};
        for (int k = 0; k < 49; ++k) {
            Oct xs[width];
            for (int w = 0; w < width; ++w)
                std::memcpy(&xs[w], x + i + 8 * w - k, sizeof(Oct));
            for (int p = 0; p < 4; ++p) {
                const float h = taps[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)];
                for (int w = 0; w < width; ++w)
                    a[p][w] = a[p][w] + xs[w] * h;
            }
        }
        for (int p = 0; p < 4; ++p)
            for (int w = 0; w < width; ++w)
                std::memcpy(out + p * scratchSize + i + 8 * w, &a[p][w], sizeof(Oct));
    }
    return i;
}

__attribute__((target("avx2"))) int interpolateAvx2(const float* x, float* out,
                                                   const std::array<std::array<float, 49>, 4>& taps, int count) {
    return interpolateGroups<1>(x, out, taps, interpolateGroups<2>(x, out, taps, 0, count), count);
}

int interpolatePlain(const float* x, float* out, const std::array<std::array<float, 49>, 4>& taps, int count) {
    return interpolateGroups<1>(x, out, taps, 0, count);
}

} // namespace

void TruePeakLimiterDsp::interpolate(Channel& c, int count) const {
    static_assert(tapsPerPhase == 49 && oversampling == 4);
    const float* x = c.line.data() + history; // x[i - k]: the chunk's input i, k samples back
    float* out = c.phases.data();
    int i = useAvx2_ ? interpolateAvx2(x, out, taps_, count) : interpolatePlain(x, out, taps_, count);
    for (; i < count; ++i)
        for (int p = 0; p < oversampling; ++p) {
            const float* h = taps_[static_cast<std::size_t>(p)].data();
            float acc = 0.0f;
            for (int k = 0; k < tapsPerPhase; ++k)
                acc += h[k] * x[i - k];
            out[p * scratchSize + i] = acc;
        }
}

float TruePeakLimiterDsp::truePeakStep(Channel& c, int i, float* filtered) {
    float q[oversampling];
    for (int p = 0; p < oversampling; ++p)
        q[p] = c.phases[static_cast<std::size_t>(p * scratchSize + i)];
    const float v[6] = {c.pointBefore, c.points[0], c.points[1], c.points[2], c.points[3], std::fabs(q[0])};
    const float level = refinedPeak(v);
    *filtered = c.filteredBefore;
    c.pointBefore = c.points[oversampling - 1];
    for (int p = 0; p < oversampling; ++p)
        c.points[static_cast<std::size_t>(p)] = std::fabs(q[p]);
    c.filteredBefore = q[0];
    return level;
}

void TruePeakLimiterDsp::process(const float* inL, const float* inR, float* outL, float* outR, float* gainOut,
                                 int n) {
    const float tpThreshold = static_cast<float>(ceiling_ * std::pow(10.0, -truePeakMarginDb / 20.0));
    Channel& cl = channels_[0];
    Channel& cr = channels_[1];
    for (int start = 0; start < n; start += scratchSize) {
        const int count = std::min(scratchSize, n - start);
        std::copy_n(inL + start, count, cl.line.data() + history);
        std::copy_n(inR + start, count, cr.line.data() + history);
        // With true peaks off and faded out the fade stays at 0 for the chunk: no interpolation.
        if (truePeak_ || fade_ > 0.0f) {
            interpolate(cl, count);
            interpolate(cr, count);
        }
        for (int i = 0; i < count; ++i) {
            const float rawL = cl.line[static_cast<std::size_t>(history + i - filterDelay)];
            const float rawR = cr.line[static_cast<std::size_t>(history + i - filterDelay)];
            const float target = truePeak_ ? 1.0f : 0.0f;
            if (fade_ != target)
                fade_ = truePeak_ ? std::fmin(fade_ + fadeStep_, 1.0f) : std::fmax(fade_ - fadeStep_, 0.0f);
            float sigL = rawL, sigR = rawR;
            float level = LevelMath::larger(std::fabs(rawL), std::fabs(rawR));
            if (fade_ > 0.0f) {
                float fl, fr;
                const float tp = LevelMath::larger(truePeakStep(cl, i, &fl), truePeakStep(cr, i, &fr));
                if (fade_ >= 1.0f) {
                    sigL = fl;
                    sigR = fr;
                    level = tp;
                } else {
                    sigL = (1.0f - fade_) * rawL + fade_ * fl;
                    sigR = (1.0f - fade_) * rawR + fade_ * fr;
                    level = LevelMath::larger(level, tp);
                }
                // Below the ceiling the margin is what the true-peak estimate needs.
                level *= ceiling_ / tpThreshold;
            }
            pendingL_[static_cast<std::size_t>(i)] = sigL;
            pendingR_[static_cast<std::size_t>(i)] = sigR;
            level_[static_cast<std::size_t>(i)] = level;
        }
        for (Channel* c : {&cl, &cr})
            std::copy(c->line.begin() + count, c->line.begin() + count + history, c->line.begin());
        float* gain = gainScratch_.data();
        gain_.process(level_.data(), ceiling_, gain, count);
        release_.processFixed(gain, gain, count);
        for (int i = 0; i < count; ++i) {
            const int k = start + i;
            const std::size_t d = static_cast<std::size_t>(delayPos_);
            const float l = delayL_[d], r = delayR_[d];
            delayL_[d] = pendingL_[static_cast<std::size_t>(i)];
            delayR_[d] = pendingR_[static_cast<std::size_t>(i)];
            if (++delayPos_ == lookahead_)
                delayPos_ = 0;
            if (ceilingActive_) {
                const float g = gain[i];
                outL[k] = std::clamp(g == 1.0f ? l : g * l, -ceiling_, ceiling_);
                outR[k] = std::clamp(g == 1.0f ? r : g * r, -ceiling_, ceiling_);
                if (gainOut)
                    gainOut[k] = g;
            } else {
                outL[k] = l;
                outR[k] = r;
                if (gainOut)
                    gainOut[k] = 1.0f;
            }
        }
    }
}
