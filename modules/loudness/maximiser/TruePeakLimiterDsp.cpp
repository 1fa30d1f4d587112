#include "modules/loudness/maximiser/TruePeakLimiterDsp.h"

#include "modules/loudness/LevelMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int scratchSize = 256;
constexpr double kaiserBeta = 6.0;

// Eight floats handled as one value: one AVX register, or two SSE registers where AVX is absent.
using Oct = float __attribute__((vector_size(32)));
using OctMask = int __attribute__((vector_size(32)));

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


// refinedPeak for eight intervals side by side, operation for operation the same (so the same
// bits): v[0..5] hold the six points of each lane's interval.
__attribute__((always_inline)) inline void refinedPeaks(const Oct (&v)[6], Oct& peak) {
    Oct a = v[0], b = v[1], c = v[2];
    for (int i = 2; i <= 4; ++i) {
        const OctMask better = v[i] > b;
        a = better ? v[i - 1] : a;
        b = better ? v[i] : b;
        c = better ? v[i + 1] : c;
    }
    const Oct curvature = a - 2.0f * b + c;
    Oct offset = 0.5f * (a - c) / curvature;
    offset = offset < -1.0f ? Oct{} - 1.0f : offset;
    offset = 1.0f < offset ? Oct{} + 1.0f : offset;
    const Oct r = b - 0.25f * (a - c) * offset;
    const Oct limit = 1.25f * b;
    const Oct refined = r != r ? limit : (limit < r ? limit : r);
    peak = curvature < 0.0f ? refined : b;
}
} // namespace

void TruePeakLimiterDsp::prepare(double sampleRate) {
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    useAvx2_ = hasAvx2();
    truePeakMargin_ = static_cast<float>(std::pow(10.0, truePeakMarginDb / 20.0));
    lookahead_ = std::max(static_cast<int>(std::lround(lookaheadMs * 0.001 * sampleRate_)), 1);
    // Hold one sample longer than the look-ahead: a level stands for the interval up to the next
    // sample, so the gain must still hold when that sample passes. The gain falls over the
    // look-ahead less the neighbourhood (at least two samples at the lowest rates), and the hold
    // covers the neighbourhood on both sides.
    const int early = std::clamp(lookahead_ - 2, 0, peakNeighbourhood);
    gain_.prepare(lookahead_, lookahead_ + 2 + early);
    gain_.configure(lookahead_ - early, lookahead_ + 2 + early);
    release_.prepare(sampleRate_);
    release_.setFixedRelease(static_cast<float>(releaseMs));
    fadeStep_ = static_cast<float>(1.0 / std::max(1.0, switchMs * 0.001 * sampleRate_));
    ceilingGlide_.setTime(ceilingSeconds, sampleRate_);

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
        c.magnitudes.assign(static_cast<std::size_t>(oversampling * (scratchSize + 2)), 0.0f);
        c.levels.assign(scratchSize, 0.0f);
    }
    delayL_.assign(static_cast<std::size_t>(lookahead_), 0.0f);
    delayR_.assign(static_cast<std::size_t>(lookahead_), 0.0f);
    ceilingDelay_.assign(static_cast<std::size_t>(lookahead_), 1.0f);
    ceilingNow_.assign(scratchSize, 1.0f);
    level_.assign(scratchSize, 0.0f);
    gainScratch_.assign(scratchSize, 1.0f);
    pendingL_.assign(scratchSize, 0.0f);
    pendingR_.assign(scratchSize, 0.0f);
    reset();
}

void TruePeakLimiterDsp::reset() {
    for (Channel& c : channels_) {
        std::fill(c.line.begin(), c.line.end(), 0.0f);
        std::fill(c.magnitudes.begin(), c.magnitudes.end(), 0.0f);
        c.filteredBefore = 0.0f;
    }
    fade_ = truePeak_ ? 1.0f : 0.0f;
    started_ = false;
    std::fill(delayL_.begin(), delayL_.end(), 0.0f);
    std::fill(delayR_.begin(), delayR_.end(), 0.0f);
    delayPos_ = 0;
    ceilingGlide_.current = ceilingGlide_.target;
    ceiling_ = ceilingGlide_.target;
    glideTail_ = 0;
    gain_.reset();
    release_.reset();
}

void TruePeakLimiterDsp::setCeilingDb(float db) {
    if (!std::isfinite(db))
        return;
    ceilingGlide_.setTarget(static_cast<float>(std::pow(10.0, std::clamp(db, -60.0f, 6.0f) / 20.0)));
    if (ceilingGlide_.settled() && glideTail_ == 0)
        ceiling_ = ceilingGlide_.target; // the first value, or no change
}

namespace {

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

namespace {

// The refined levels of the first count intervals from the magnitudes of phases 0 to 3 (each with
// the two inputs before the chunk in front); returns where the groups of eight stopped.
__attribute__((always_inline)) inline int refinedLevelGroups(const float* m0, const float* m1, const float* m2,
                                                           const float* m3, float* out, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        Oct v[6];
        std::memcpy(&v[0], m3 + i, sizeof(Oct));
        std::memcpy(&v[1], m0 + i + 1, sizeof(Oct));
        std::memcpy(&v[2], m1 + i + 1, sizeof(Oct));
        std::memcpy(&v[3], m2 + i + 1, sizeof(Oct));
        std::memcpy(&v[4], m3 + i + 1, sizeof(Oct));
        std::memcpy(&v[5], m0 + i + 2, sizeof(Oct));
        Oct level;
        refinedPeaks(v, level);
        std::memcpy(out + i, &level, sizeof(Oct));
    }
    return i;
}

__attribute__((target("avx2"))) int refinedLevelsAvx2(const float* m0, const float* m1, const float* m2,
                                                     const float* m3, float* out, int count) {
    return refinedLevelGroups(m0, m1, m2, m3, out, count);
}

int refinedLevelsPlain(const float* m0, const float* m1, const float* m2, const float* m3, float* out, int count) {
    return refinedLevelGroups(m0, m1, m2, m3, out, count);
}

} // namespace

void TruePeakLimiterDsp::truePeakLevels(Channel& c, int count) const {
    constexpr int stride = scratchSize + 2;
    float* m = c.magnitudes.data();
    for (int p = 0; p < oversampling; ++p) {
        const float* q = c.phases.data() + p * scratchSize;
        float* mp = m + p * stride + 2;
        for (int i = 0; i < count; ++i)
            mp[i] = std::fabs(q[i]);
    }
    // The interval before input i: the last point of the one before it, its own four points and
    // the first point after it.
    const float* m0 = m;
    const float* m1 = m + stride;
    const float* m2 = m + 2 * stride;
    const float* m3 = m + 3 * stride;
    float* out = c.levels.data();
    int i = useAvx2_ ? refinedLevelsAvx2(m0, m1, m2, m3, out, count) : refinedLevelsPlain(m0, m1, m2, m3, out, count);
    for (; i < count; ++i) {
        const float v[6] = {m3[i], m0[i + 1], m1[i + 1], m2[i + 1], m3[i + 1], m0[i + 2]};
        out[i] = refinedPeak(v);
    }
}

void TruePeakLimiterDsp::keepTruePeakHistory(Channel& c, int used) {
    // The points of the last two inputs whose levels were taken stay for the next chunk's first
    // intervals; when none were taken the older ones stay.
    if (used == 0)
        return;
    constexpr int stride = scratchSize + 2;
    float* m = c.magnitudes.data();
    for (int p = 0; p < oversampling; ++p) {
        m[p * stride] = m[p * stride + used];
        m[p * stride + 1] = m[p * stride + used + 1];
    }
    c.filteredBefore = c.phases[static_cast<std::size_t>(used - 1)];
}

void TruePeakLimiterDsp::process(const float* inL, const float* inR, float* outL, float* outR, float* gainOut,
                                 int n) {
    Channel& cl = channels_[0];
    Channel& cr = channels_[1];
    if (n > 0)
        started_ = true;
    for (int start = 0; start < n; start += scratchSize) {
        const int count = std::min(scratchSize, n - start);
        const bool gliding = !ceilingGlide_.settled() || glideTail_ > 0;
        if (!gliding)
            ceiling_ = ceilingGlide_.target;
        else if (glideTail_ == 0)
            // A glide begins: the samples in the look-ahead were measured against the last ceiling.
            std::fill(ceilingDelay_.begin(), ceilingDelay_.end(), ceiling_);
        std::copy_n(inL + start, count, cl.line.data() + history);
        std::copy_n(inR + start, count, cr.line.data() + history);
        // With true peaks off and faded out the fade stays at 0 for the chunk: no interpolation.
        if (truePeak_ || fade_ > 0.0f) {
            interpolate(cl, count);
            interpolate(cr, count);
            truePeakLevels(cl, count);
            truePeakLevels(cr, count);
        }
        int used = 0; // inputs of the chunk whose true-peak levels were taken
        for (int i = 0; i < count; ++i) {
            const float rawL = cl.line[static_cast<std::size_t>(history + i - filterDelay)];
            const float rawR = cr.line[static_cast<std::size_t>(history + i - filterDelay)];
            const float target = truePeak_ ? 1.0f : 0.0f;
            if (fade_ != target)
                fade_ = truePeak_ ? std::fmin(fade_ + fadeStep_, 1.0f) : std::fmax(fade_ - fadeStep_, 0.0f);
            float sigL = rawL, sigR = rawR;
            float level = LevelMath::larger(std::fabs(rawL), std::fabs(rawR));
            if (fade_ > 0.0f) {
                // The interval before input i ends at its filtered sample.
                const float fl = i == 0 ? cl.filteredBefore : cl.phases[static_cast<std::size_t>(i - 1)];
                const float fr = i == 0 ? cr.filteredBefore : cr.phases[static_cast<std::size_t>(i - 1)];
                const float tp = LevelMath::larger(cl.levels[static_cast<std::size_t>(i)],
                                                   cr.levels[static_cast<std::size_t>(i)]);
                used = i + 1;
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
                level *= truePeakMargin_;
            }
            pendingL_[static_cast<std::size_t>(i)] = sigL;
            pendingR_[static_cast<std::size_t>(i)] = sigR;
            if (gliding) {
                const float c = ceilingGlide_.next();
                if (!ceilingGlide_.settled())
                    glideTail_ = lookahead_;
                else if (glideTail_ > 0)
                    --glideTail_;
                ceilingNow_[static_cast<std::size_t>(i)] = c;
                level /= c;
            }
            level_[static_cast<std::size_t>(i)] = level;
        }
        for (Channel* c : {&cl, &cr}) {
            keepTruePeakHistory(*c, used);
            std::copy(c->line.begin() + count, c->line.begin() + count + history, c->line.begin());
        }
        float* gain = gainScratch_.data();
        gain_.process(level_.data(), gliding ? 1.0f : ceiling_, gain, count);
        release_.processFixed(gain, gain, count);
        for (int i = 0; i < count; ++i) {
            const int k = start + i;
            const std::size_t d = static_cast<std::size_t>(delayPos_);
            const float l = delayL_[d], r = delayR_[d];
            delayL_[d] = pendingL_[static_cast<std::size_t>(i)];
            delayR_[d] = pendingR_[static_cast<std::size_t>(i)];
            float ceiling = ceiling_;
            if (gliding) {
                ceiling = ceilingDelay_[d];
                ceilingDelay_[d] = ceilingNow_[static_cast<std::size_t>(i)];
            }
            if (++delayPos_ == lookahead_)
                delayPos_ = 0;
            if (ceilingActive_) {
                const float g = gain[i];
                outL[k] = std::clamp(g == 1.0f ? l : g * l, -ceiling, ceiling);
                outR[k] = std::clamp(g == 1.0f ? r : g * r, -ceiling, ceiling);
                if (gainOut)
                    gainOut[k] = g;
            } else {
                outL[k] = l;
                outR[k] = r;
                if (gainOut)
                    gainOut[k] = 1.0f;
            }
        }
        if (gliding && ceilingGlide_.settled() && glideTail_ == 0)
            ceiling_ = ceilingGlide_.target; // landed: the next glide starts from here
    }
}
