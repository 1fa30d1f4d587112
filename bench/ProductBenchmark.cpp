// Cost of the whole product patch per stereo frame, rendered through the engine runtime as the
// plug-in runs it (the embedded patch, prepared offline, host parameters set by handle, host
// blocks of 512 processed in place at 48 kHz inside the processor's denormal guard), in three
// settings: "TPL" off, "TPL" on, and "AI" on with "TPL" off. The settings start from the factory
// preset "Fifty Fifty" (mix 50, 5 dB of drive, ceiling -0.3 dB), so the clipper and the limiter
// both work on the music-like demo signal. libebur128 measuring M, S, I and LRA of the same signal
// (readings asked at the meter's rates) is the reference measured in the same run; the summary at
// the end prints each setting's cost and its ratio to the reference.
#include "bench/RuntimeBenchSupport.h"
#include "plugin/bridge/ModuleRegistrations.h"
#include "plugin/controller/ParameterHandles.h"
#include "plugin/presets/FactoryPresets.h"
#include "tools/TestSignals.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr int sampleRate = 48000;
constexpr int blockFrames = 512;
// Ten seconds of programme per pass: every bar of the demo's bass line, and the meters' gating.
constexpr int framesPerPass = 10 * sampleRate;
// One second of programme before timing, so that glides and switches have settled.
constexpr int warmUpFrames = sampleRate;
// The target for the whole patch with true-peak limiting on, on one core.
constexpr double targetNs = 90.0;

struct Programme {
    std::vector<float> left, right, interleaved;
    Programme() {
        Signal s = makeDemoSignal(sampleRate, static_cast<double>(framesPerPass) / sampleRate);
        left = std::move(s[0]);
        right = std::move(s[1]);
        interleaved.resize(2 * left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
};

const Programme& programme() {
    static const Programme p;
    return p;
}

using benchruntime::Clock;

// ---- The product under the runtime --------------------------------------------------------------

const ProductParameter* parameterOf(int32_t handle) {
    for (const ProductParameter& p : productParameters)
        if (p.handle == handle)
            return &p;
    return nullptr;
}

// A plain value as the host's normalised value: ranges for floats, the item index for lists,
// 0 or 1 for switches.
float normalisedOf(int32_t handle, double plain) {
    const ProductParameter* p = parameterOf(handle);
    if (!p)
        return 0.0f;
    if (p->valueType == DT_BOOL)
        return plain != 0.0 ? 1.0f : 0.0f;
    if (*p->metaData) {
        const int items = static_cast<int>(std::count(p->metaData, p->metaData + std::strlen(p->metaData), ',')) + 1;
        return items > 1 ? static_cast<float>(plain / (items - 1)) : 0.0f;
    }
    return static_cast<float>((plain - p->rangeMinimum) / (p->rangeMaximum - p->rangeMinimum));
}

const FactoryPresetDefinition& presetNamed(const char* name) {
    for (const auto& p : factoryPresetDefinitions)
        if (std::strcmp(p.name, name) == 0)
            return p;
    return factoryPresetDefinitions[0];
}

struct Setting {
    const char* name;
    bool truePeak;
    bool ai;
};

class Product {
public:
    explicit Product(const Setting& setting) {
        registerAllModules();
        host_.start(sampleRate, blockFrames);
        const FactoryPresetDefinition& preset = presetNamed("Fifty Fifty");
        SynthRuntime& runtime = host_.runtime();
        for (const ProductParameter& p : productParameters)
            if (!p.isPrivate && p.handle != bypassHandle)
                runtime.setHostParameter(0, p.handle, normalisedOf(p.handle, factoryPresetValue(preset, p.handle)), 0);
        runtime.setHostParameter(0, truePeakHandle, normalisedOf(truePeakHandle, setting.truePeak ? 1 : 0), 0);
        runtime.setHostParameter(0, aiHandle, normalisedOf(aiHandle, setting.ai ? 1 : 0), 0);
        const Programme& p = programme();
        for (int at = 0; at < warmUpFrames; at += blockFrames)
            block(p, at % framesPerPass, std::min(blockFrames, warmUpFrames - at));
    }

    // One host block of the programme from frame `at`.
    Clock::duration block(const Programme& p, int at, int n) {
        return host_.block(p.left.data() + at, p.right.data() + at, n);
    }

    bool running() const { return host_.runtime().getState() == KvShellDsp::kRunning; }
    int latency() { return host_.runtime().getLatency(); }

private:
    benchruntime::RuntimeHost host_;
};

const Setting settings[] = {
    {"TPL off", false, false},
    {"TPL on", true, false},
    {"AI on, TPL off", false, true},
};

struct Summary {
    double patchNs[3] = {0, 0, 0};
    double ebur128Ns = 0;
    ~Summary() {
        if (ebur128Ns <= 0)
            return;
        std::printf("\nlibebur128 (M, S, I, LRA, read at the meter's rates): %.3f ns per stereo frame\n", ebur128Ns);
        for (int i = 0; i < 3; ++i)
            if (patchNs[i] > 0)
                std::printf("whole patch, %-15s %8.3f ns per stereo frame, %.2f x libebur128\n", settings[i].name,
                            patchNs[i], patchNs[i] / ebur128Ns);
        if (patchNs[1] > 0)
            std::printf("target: TPL on at most %.0f ns per stereo frame on one core (%s: %.3f ns)\n", targetNs,
                        patchNs[1] <= targetNs ? "met" : "not met", patchNs[1]);
    }
};
Summary summary;

void reportPerFrame(benchmark::State& state, Clock::duration spent, double& keep) {
    const double frames = static_cast<double>(state.iterations()) * framesPerPass;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    const double ns = std::chrono::duration<double, std::nano>(spent).count() / frames;
    state.counters["ns_per_frame"] = ns;
    keep = ns;
}

void BM_ProductPatch(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(settings[which].name);
    const Programme& p = programme();
    Product product(settings[which]);
    if (!product.running()) {
        state.SkipWithError("the product patch did not start");
        return;
    }
    Clock::duration spent{};
    for (auto _ : state)
        for (int i = 0; i < framesPerPass; i += blockFrames)
            spent += product.block(p, i, std::min(blockFrames, framesPerPass - i));
    reportPerFrame(state, spent, summary.patchNs[which]);
    state.counters["latency"] = product.latency();
}

// libebur128 on the same programme, a fresh meter per pass (so that the cost of its readings,
// which grows with the measured length, is that of a ten-second programme): momentary and
// short-term every 50 ms, integrated and range every 100 ms, as the product's meter reports them.
void BM_Ebur128(benchmark::State& state) {
    const Programme& p = programme();
    const int readEvery = sampleRate / 20;
    Clock::duration spent{};
    for (auto _ : state) {
        ebur128_state* st =
            ebur128_init(2, sampleRate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
        const auto start = Clock::now();
        int untilRead = readEvery;
        int reads = 0;
        for (int i = 0; i < framesPerPass;) {
            const int n = std::min({blockFrames, framesPerPass - i, untilRead});
            ebur128_add_frames_float(st, p.interleaved.data() + 2 * i, static_cast<size_t>(n));
            i += n;
            untilRead -= n;
            if (untilRead > 0)
                continue;
            untilRead = readEvery;
            double m = 0, s = 0;
            ebur128_loudness_momentary(st, &m);
            ebur128_loudness_shortterm(st, &s);
            benchmark::DoNotOptimize(m);
            benchmark::DoNotOptimize(s);
            if (++reads % 2 == 0) {
                double integrated = 0, range = 0;
                ebur128_loudness_global(st, &integrated);
                ebur128_loudness_range(st, &range);
                benchmark::DoNotOptimize(integrated);
                benchmark::DoNotOptimize(range);
            }
        }
        spent += Clock::now() - start;
        ebur128_destroy(&st);
    }
    reportPerFrame(state, spent, summary.ebur128Ns);
}
} // namespace

BENCHMARK(BM_Ebur128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductPatch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
