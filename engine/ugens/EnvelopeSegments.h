// The segment machine shared by the envelope unit generator ("ADSR") and the SDK envelope
// ("Korvane ADSR"): a level that moves from target to target at a rate set per segment,
// holds at a sustain segment while the gate is high and is released when it falls; the
// output is the level times an overall level. Framework-free: the owner points it at its
// block buffers and tells it which inputs stream; the machine plans a segment from the
// inputs at one sample and renders spans, moving on to the next segment inside a span.
//
// The two versions differ in their rate law (legacy: a full step takes 2^(10 v - 6.666667) s,
// SDK: 10^(4 v - 3) s), in how a static segment's sample count is rounded, and in whether a
// hold follows a streaming overall level. Rates are held to a range whose increments stay
// finite and above float's smallest normal number (legacy -100..+100 V, SDK -30..+80 V; NaN
// counts as 0 V), sample counts to 2^30, and targets to finite values (NaN is 0), so nothing
// non-finite ever becomes a count. Audio thread only once the owner is open; allocates nothing.
#pragma once
#include <cmath>
#include <cstdint>

namespace envelope {

enum class Law : uint8_t { kLegacy, kSdk };

inline constexpr int kMaxSegments = 8;
inline constexpr float kMaxTarget = 1000.0f;       // 10 kV
inline constexpr double kMaxSegmentSamples = 1073741824.0; // 2^30

// The increment per sample of a full step (0 to 1.0) at rate voltage v (1.0 = 10 V).
inline float clampRate(float v, float lo, float hi) {
    return v != v ? 0.0f : (v < lo ? lo : (v > hi ? hi : v));
}
inline float rateIncrement(Law law, float v, float sampleRate) {
    if (law == Law::kLegacy)
        return 1.0f / (sampleRate * std::exp2(10.0f * clampRate(v, -10.0f, 10.0f) - 6.666667f));
    return 1.0f / (sampleRate * std::pow(10.0f, 4.0f * clampRate(v, -3.0f, 8.0f) - 3.0f));
}

inline float finiteTarget(float t) {
    return t != t ? 0.0f : (t < -kMaxTarget ? -kMaxTarget : (t > kMaxTarget ? kMaxTarget : t));
}

class SegmentMachine {
public:
    struct Segment {
        const float* const* rate = nullptr;  // the rate input's buffer slot (the owner's member)
        const float* const* level = nullptr; // the level input's buffer slot; null: constant
        float constant = 0.0f;
        bool rateStreams = false;
        bool levelStreams = false;
    };

    enum class Routine : uint8_t {
        kNothing,
        kHoldConstant,
        kHoldFollowLevel,
        kHoldOverall,
        kMoveToMovingTarget,
        kMoveStreamingRate,
        kMoveStatic,
        kMoveStaticStreamingOverall,
    };

    explicit SegmentMachine(Law law) : law_(law) {}

    // ---- Set-up (build thread) ----
    Segment segments[kMaxSegments];
    int16_t sustainSegment = 7;
    int16_t finalSegment = 7;
    int16_t currentSegment = 7;
    int16_t segmentCount = 8;
    const float* const* overall = nullptr;
    bool overallStreams = false;
    float* const* out = nullptr;
    float sampleRate = 44100.0f;

    // ---- State ----
    int32_t samplesRemaining = 0;
    float slope = 0.0f; // 0: holding
    float level = 0.0f;
    float outputIncrement = 0.0f;
    float outputValue = 0.0f;
    float heldOverall = 0.0f;
    float target = 0.0f;
    bool gate = false;
    Routine routine = Routine::kNothing;
    // Told at once whenever a plan makes the output streaming or constant (at that sample).
    void (*onOutputState)(void* owner, int32_t index, bool streaming) = nullptr;
    void* owner = nullptr;

    bool isIdle() const { return currentSegment >= finalSegment && slope == 0.0f; }

    // Audio thread: the gate edges (the level is never reset by a new note).
    void rise(int32_t i) {
        currentSegment = -1;
        nextSegment(i);
    }
    void fall(int32_t i) {
        if (currentSegment != sustainSegment || !(sustainSegment < finalSegment))
            currentSegment = static_cast<int16_t>(finalSegment - 1);
        nextSegment(i);
    }

    void nextSegment(int32_t i) {
        slope = 0.0f;
        if (currentSegment < finalSegment) {
            if (!(currentSegment == sustainSegment && gate)) {
                ++currentSegment;
                slope = 1.0f; // moving
            }
        }
        startSegment(i);
    }

    // Plans the current segment from the inputs at sample i.
    void startSegment(int32_t i) {
        const Segment* s = currentSegment >= 0 && currentSegment < kMaxSegments ? &segments[currentSegment] : nullptr;
        const bool levelStreams = s && s->level && s->levelStreams && currentSegment != finalSegment;
        if (currentSegment >= finalSegment || !s)
            target = 0.0f;
        else if (s->level)
            target = finiteTarget((*s->level)[i]);
        else
            target = s->constant;
        heldOverall = (*overall)[i];

        if (slope == 0.0f) {
            if (levelStreams) {
                routine = Routine::kHoldFollowLevel;
                announce(i, true);
            } else if (overallStreams && currentSegment == sustainSegment &&
                       (law_ == Law::kLegacy || target != 0.0f)) {
                level = target;
                routine = Routine::kHoldOverall;
                announce(i, true);
            } else {
                level = target;
                outputValue = level * heldOverall;
                routine = Routine::kHoldConstant;
                announce(i, false);
            }
            return;
        }

        announce(i, true);
        const float rateNow = (*s->rate)[i];
        if (levelStreams) {
            routine = Routine::kMoveToMovingTarget;
            return;
        }
        if (s->rateStreams) {
            direction_ = target >= level ? 1.0f : -1.0f;
            routine = Routine::kMoveStreamingRate;
            return;
        }
        const float increment = rateIncrement(law_, rateNow, sampleRate);
        slope = target >= level ? increment : -increment;
        const float q = (target - level) / slope;
        double n = std::isfinite(q) ? std::trunc(static_cast<double>(q)) : 0.0;
        if (law_ == Law::kSdk) {
            if (target == level) {
                level = target;
                nextSegment(i); // ends at once, writing nothing
                return;
            }
            n += 1.0;
        }
        n = n < 1.0 ? 1.0 : (n > kMaxSegmentSamples ? kMaxSegmentSamples : n);
        samplesRemaining = static_cast<int32_t>(n);
        if (overallStreams) {
            routine = Routine::kMoveStaticStreamingOverall;
        } else {
            outputValue = level * heldOverall;
            outputIncrement = heldOverall * slope;
            routine = Routine::kMoveStatic;
        }
    }

    // Renders count samples from start, moving through segments as they end.
    void render(int32_t start, int32_t count) {
        const int32_t end = start + count;
        lastIndex_ = end - 1;
        int32_t i = start;
        int guard = 0;
        while (i < end) {
            const int32_t n = renderSegment(i, end - i);
            // A segment that ended without writing (an SDK step of no height) consumed nothing;
            // the chain of such segments is at most the segment count long.
            if (n == 0 && ++guard > 2 * kMaxSegments)
                break;
            i += n;
        }
    }

private:
    void announce(int32_t i, bool streaming) {
        if (onOutputState)
            onOutputState(owner, i, streaming);
    }

    float ov(int32_t i) const { return overallStreams ? (*overall)[i] : heldOverall; }

    int32_t endSegment(int32_t i) {
        level = target;
        const int32_t next = i + 1 <= lastIndex_ ? i + 1 : lastIndex_;
        nextSegment(next);
        return 0;
    }

    int32_t renderSegment(int32_t start, int32_t count) {
        float* o = *out;
        switch (routine) {
        case Routine::kNothing:
            return count;
        case Routine::kHoldConstant:
            for (int32_t i = start; i < start + count; ++i)
                o[i] = outputValue;
            return count;
        case Routine::kHoldFollowLevel: {
            const float* lv = *segments[currentSegment].level;
            for (int32_t i = start; i < start + count; ++i) {
                level = finiteTarget(lv[i]);
                o[i] = level * ov(i);
            }
            return count;
        }
        case Routine::kHoldOverall: {
            const float* g = *overall;
            for (int32_t i = start; i < start + count; ++i)
                o[i] = level * g[i];
            return count;
        }
        case Routine::kMoveToMovingTarget: {
            const Segment& s = segments[currentSegment];
            const float* lv = *s.level;
            const float* rate = *s.rate;
            const float staticIncrement = rateIncrement(law_, rate[start], sampleRate);
            for (int32_t i = start; i < start + count; ++i) {
                const float t = finiteTarget(lv[i]);
                const float inc = s.rateStreams ? rateIncrement(law_, rate[i], sampleRate) : staticIncrement;
                bool reached;
                if (level < t) {
                    level += inc;
                    reached = level >= t;
                } else {
                    level -= inc;
                    reached = level <= t;
                }
                if (reached) {
                    target = t;
                    o[i] = t * ov(i);
                    endSegment(i);
                    return i - start + 1;
                }
                o[i] = level * ov(i);
            }
            return count;
        }
        case Routine::kMoveStreamingRate: {
            const float* rate = *segments[currentSegment].rate;
            for (int32_t i = start; i < start + count; ++i) {
                level += direction_ * rateIncrement(law_, rate[i], sampleRate);
                if (direction_ > 0.0f ? level >= target : level <= target) {
                    o[i] = target * ov(i);
                    endSegment(i);
                    return i - start + 1;
                }
                o[i] = level * ov(i);
            }
            return count;
        }
        case Routine::kMoveStatic:
        case Routine::kMoveStaticStreamingOverall: {
            const bool streamingOverall = routine == Routine::kMoveStaticStreamingOverall;
            const int32_t n = samplesRemaining < count ? samplesRemaining : count;
            float v = outputValue;
            float lv = level;
            for (int32_t i = start; i < start + n; ++i) {
                lv += slope;
                if (streamingOverall) {
                    o[i] = lv * (*overall)[i];
                } else {
                    v += outputIncrement;
                    o[i] = v;
                }
            }
            outputValue = v;
            level = lv;
            samplesRemaining -= n;
            if (samplesRemaining <= 0) {
                const int32_t last = start + n - 1;
                o[last] = target * ov(last);
                endSegment(last);
            }
            return n;
        }
        }
        return count;
    }

    Law law_;
    float direction_ = 1.0f;
    int32_t lastIndex_ = 0;
};

} // namespace envelope
