// The two resampling units at the boundary of an oversampled graph. Both live inside the
// inner graph (inner master, inner rate) and keep, per plug, the outer plug of the oversampler
// that the plug stands for. ug_oversampler_in turns every outer input into an inner output:
// audio by 16-tap interpolation, events re-stamped by its latency. ug_oversampler_out turns
// every inner output into an outer output: audio through the elliptic low-pass or an FIR and
// decimation, events moved back to outer time.
//
// Threads: plugs are added on the graph-build thread; open (tables, filter design, rings)
// runs there too; processing and events on the audio thread without allocating.
#pragma once
#include "engine/units/ug_base.h"

#include <cstdint>
#include <vector>

class ug_oversampler;

class ug_oversampler_io : public ug_base {
public:
    // Per plug: how far an input that went static has got.
    enum PlugState : int32_t { kStreaming = 0, kSettling = 1, kHolding = 2, kStatic = 3 };

    ug_oversampler_io();
    // Build thread: a new own plug of the opposite direction to outer (the oversampler's plug),
    // of the same data type, paired with it. Answers the new plug.
    UPlug* addCounterpart(UPlug* outer);

    ug_oversampler* oversampler = nullptr;
    int32_t factor = 1;
    int32_t phase = 0;          // inner samples since the last outer sample boundary
    int32_t outerPosition = 0;  // index into the outer buffers for the current span
    std::vector<UPlug*> outerPlugs; // parallel to plugs
    std::vector<int32_t> countdowns;
    std::vector<int32_t> states;

protected:
    // Audio thread: a zero value of its type from every non-audio plug of the given list.
    void transmitZeros(const std::vector<UPlug*>& from, int64_t time);
};

class ug_oversampler_in : public ug_oversampler_io {
public:
    ug_base* clone(CloneMap&) override { return new ug_oversampler_in(); }
    // Build thread: the interpolation tables (shared by name) and the rings; throws
    // KvException when a table cannot be had.
    int open() override;
    void handleEvent(DspEvent* event) override;
    // Audio thread: one inner span of every audio plug.
    void processInterpolate(int bufferOffset, int sampleFrames);

    int32_t holdLength = 0;

    struct Ring {
        std::vector<float> data;
        int32_t write = 20;
        int32_t read = 0;
        const float* rows = nullptr;
    };
    std::vector<Ring> rings; // parallel to plugs

private:
    void interpolate(Ring& ring, const float* outer, int count, float* out, int sampleFrames);
    const float* sincRows_ = nullptr;
    const float* gaussRows_ = nullptr;
};

class ug_oversampler_out : public ug_oversampler_io {
public:
    static constexpr int kMaxStages = 5;

    ug_base* clone(CloneMap&) override { return new ug_oversampler_out(); }
    // Build thread: the output latency for the filter setting and factor.
    void setupLatency(int filterSetting, int factor);
    // Build thread, under the process-wide design mutex: the elliptic design or the FIR taps
    // (shared by name), and the rings; throws KvException when a table cannot be had.
    int open() override;
    void handleEvent(DspEvent* event) override;
    // Audio thread: one inner span.
    void processIir(int bufferOffset, int sampleFrames);
    void processFir(int bufferOffset, int sampleFrames);

    struct Iir {
        int32_t stages = 0;
        float w1[kMaxStages] = {}, w2[kMaxStages] = {};
        float a0[kMaxStages] = {}, a1[kMaxStages] = {}, a2[kMaxStages] = {};
        float b0[kMaxStages] = {}, b1[kMaxStages] = {}, b2[kMaxStages] = {};
        // Audio thread: one sample through every stage (direct form II).
        float process(float x) {
            for (int s = 0; s < stages; ++s) {
                const float w = x - a1[s] * w1[s] - a2[s] * w2[s];
                const float y = b0[s] * w + b1[s] * w1[s] + b2[s] * w2[s];
                w2[s] = w1[s];
                w1[s] = w;
                x = y;
            }
            return x;
        }
    };
    struct FirRing {
        std::vector<float> data;
        int32_t write = 0;
        int32_t read = 4;
        const float* taps = nullptr;
    };

    int32_t filterSetting = 7;
    bool fir = false;
    int32_t firLength = 0;
    int32_t initialPhase = 0;
    int32_t extraHoldLatency = 0;
    std::vector<Iir> iirs;        // parallel to plugs
    std::vector<FirRing> firRings; // parallel to plugs

private:
    void restartFirRing(FirRing& ring, float value);
    const float* sincTaps_ = nullptr;
    const float* gaussTaps_ = nullptr;
};
