// Cost of the loudness meter module and the gain-smoother chain per stereo frame, with
// libebur128 (momentary, short-term, integrated and loudness range with its histogram)
// measured in the same run as the reference. The summary at the end prints the ratio.
#include "modules/loudness/Ebu128LoudnessMeter.h"
#include "modules/loudness/GaussianSmootherDsp.h"
#include "modules/loudness/LevelMath.h"
#include "modules/loudness/LoudnessMeterDsp.h"
#include "modules/loudness/PdrSmootherDsp.h"
#include "modules/loudness/PeakHoldDsp.h"
#include "sdk/MpBase.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {
// Runs the same ten seconds of stereo noise through the loudness module, its bare meter,
// libebur128 with and without readings, and the gain-smoother chain. Every benchmark fetches the
// shared programme and prepares its processor first, then takes the start time, loops over the
// programme in blocks and calls reportPerFrame, which stores nanoseconds per frame in one field of
// the static summary. At program exit the summary prints the comparisons whose figures are
// present.
constexpr int sampleRate = 48000;
constexpr int blockFrames = 512;
// Ten seconds of programme per pass, so every gating and range step is part of the cost.
constexpr int framesPerPass = 10 * sampleRate;

// Holds the same samples twice, as separate channels for the module, the meter and the chain, and
// interleaved for libebur128, so no benchmark pays for a conversion.
struct Programme {
    std::vector<float> left, right, interleaved;
    Programme() {
        left.resize(framesPerPass);
        right.resize(framesPerPass);
        interleaved.resize(2 * framesPerPass);
        // A fixed seed makes the noise the same in every run of the program. The unsigned
        // arithmetic wraps by definition, and reading the result as signed and dividing by 2^31
        // gives values from -1 to 1.
        std::uint32_t seed = 12345u;
        auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(static_cast<std::int32_t>(seed)) * (1.0f / 2147483648.0f);
        };
        for (int i = 0; i < framesPerPass; ++i) {
            // Noise whose level changes every half second, so the histograms spread.
            const float level = 0.05f + 0.2f * static_cast<float>((i / (sampleRate / 2)) % 5);
            // The level steps through 0.05, 0.25, 0.45, 0.65 and 0.85, then starts again after 2.5
            // seconds; frame 60000 has index 60000 / 24000 = 2 and so 0.45. Each channel draws its
            // own noise value, so left and right differ.
            left[i] = level * noise();
            right[i] = level * noise();
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
};

const Programme& programme() {
    // Built on the first call. The benchmarks call this before they read the clock; otherwise the
    // first to run would be charged for generating the noise.
    static const Programme p;
    return p;
}

struct Summary {
    // A field stays zero until its benchmark has run, and the destructor tests for that before it
    // divides. With 2 ns for the module and 40 ns for libebur128 it prints 0.0500 and 1/20.0.
    double moduleNs = 0, meterNs = 0, ebur128Ns = 0, ebur128FramesNs = 0, chainNs = 0;
    ~Summary() {
        if (moduleNs > 0 && ebur128Ns > 0)
            std::printf(
                "\nloudness module %.3f ns per stereo frame (its measurement alone %.3f ns), libebur128 "
                "%.3f ns: the module costs %.4f of libebur128 (1/%.1f; target at most 1/10)\n",
                moduleNs, meterNs, ebur128Ns, moduleNs / ebur128Ns, ebur128Ns / moduleNs);
        if (moduleNs > 0 && ebur128FramesNs > 0)
            std::printf(
                "(libebur128 taking the frames without being asked for readings: %.3f ns, 1/%.1f of it)\n",
                ebur128FramesNs, ebur128FramesNs / moduleNs);
        if (chainNs > 0)
            std::printf("gain-smoother chain (peak, hard knee, gain hold, PDR, Gaussian) %.3f ns per stereo "
                        "frame\n",
                        chainNs);
    }
};
Summary summary;

using Clock = std::chrono::steady_clock;

// Reports the cost per frame of the timed loop and keeps it for the summary.
void reportPerFrame(benchmark::State& state, Clock::time_point start, double& keep) {
    // Valid only after the loop, when the iteration count is final: 10 iterations make 4800000
    // frames. Call this before any clean-up, because the clock is read in here and whatever comes
    // earlier counts as measured time.
    const double frames = static_cast<double>(state.iterations()) * framesPerPass;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / frames;
    state.counters["ns_per_frame"] = ns;
    keep = ns;
}

void BM_LoudnessMeter(benchmark::State& state) {
    const Programme& p = programme();
    LoudnessMeterDsp meter;
    meter.prepare(sampleRate);
    const auto start = Clock::now();
    for (auto _ : state) {
        // 480000 frames are 937 blocks of 512 and a last one of 256, which is why the length is
        // limited with min.
        for (int i = 0; i < framesPerPass; i += blockFrames)
            meter.process(p.left.data() + i, p.right.data() + i, std::min(blockFrames, framesPerPass - i));
        // The readings are fetched once per pass, not once per block.
        benchmark::DoNotOptimize(meter.readings());
    }
    reportPerFrame(state, start, summary.meterNs);
}

// Just enough host for one module: sample rate, block size, and sends that go nowhere.
class BenchHost : public gmpi::IMpHost {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        *out = nullptr;
        if (!gmpi::sameGuid(iid, gmpi::MP_IID_HOST))
            return gmpi::MP_NOSUPPORT;
        *out = static_cast<gmpi::IMpHost*>(this);
        return gmpi::MP_OK;
    }
    // The host lives on the benchmark's stack, so reference counting is a constant and release
    // must never delete it.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    // The comma operator counts the send and then returns MP_OK. The getters below use the same
    // form: the assignment happens first, and the value after the comma is returned.
    int32_t setPin(int32_t, int32_t, int32_t, const void*) override { return ++sends, gmpi::MP_OK; }
    int32_t setPinStreaming(int32_t, int32_t, int32_t) override { return gmpi::MP_OK; }
    int32_t sleep() override { return gmpi::MP_OK; }
    int32_t sendMessageToGui(int32_t, int32_t, const void*) override { return gmpi::MP_OK; }
    int32_t getBlockSize(int32_t* v) override { return *v = blockFrames, gmpi::MP_OK; }
    int32_t getSampleRate(float* v) override { return *v = static_cast<float>(sampleRate), gmpi::MP_OK; }
    int32_t getHandle(int32_t* v) override { return *v = 0, gmpi::MP_OK; }
    // Calls answered with MP_FAIL leave their output arguments untouched.
    int32_t getHostId(int32_t, char16_t*) override { return gmpi::MP_FAIL; }
    int32_t getHostVersion(int32_t* v) override { return *v = 0, gmpi::MP_OK; }
    int32_t getRegisteredName(int32_t, char16_t*) override { return gmpi::MP_FAIL; }
    int32_t createPinIterator(gmpi::IMpPinIterator**) override { return gmpi::MP_FAIL; }
    int32_t isCloned(int32_t* v) override { return *v = 0, gmpi::MP_OK; }
    int32_t createCloneIterator(gmpi::IMpCloneIterator**) override { return gmpi::MP_FAIL; }
    int32_t allocateSharedMemory(const char16_t*, void**, float, int32_t, int32_t*) override {
        return gmpi::MP_FAIL;
    }
    int32_t resolveFilename(const char16_t*, int32_t, char16_t*) override { return gmpi::MP_FAIL; }
    int32_t openProtectedFile(const char16_t*, gmpi::IProtectedFile**) override { return gmpi::MP_FAIL; }
    std::int64_t sends = 0;
};

void BM_LoudnessModule(benchmark::State& state) {
    const Programme& p = programme();
    BenchHost host;
    auto* module = static_cast<gmpi::IMpPlugin2*>(Ebu128LoudnessMeter::create());
    // The host is set before open, so that the module can already query it while opening.
    module->setHost(&host);
    module->open();
    // Graph start with the inputs' first states, as the engine sends them: both audio
    // inputs streaming, "Reset" false.
    gmpi::MpEvent events[4] = {};
    events[0].eventType = gmpi::EVENT_GRAPH_START;
    events[1].eventType = gmpi::EVENT_PIN_STREAMING_START;
    events[1].parm1 = 0;
    events[2].eventType = gmpi::EVENT_PIN_STREAMING_START;
    events[2].parm1 = 1;
    events[3].eventType = gmpi::EVENT_PIN_SET;
    events[3].parm1 = 3;
    // The fields not set here are zero from the initialiser, which supplies the "false" value.
    events[3].parm2 = 4;
    // Chains the four events in order. The last one keeps its null next pointer, which ends the
    // list.
    for (int i = 0; i < 3; ++i)
        events[i].next = &events[i + 1];
    std::vector<float> left(blockFrames), right(blockFrames);
    module->setBuffer(0, left.data());
    module->setBuffer(1, right.data());
    // One silent block delivers the start events before the clock starts, so the start-up work is
    // not measured. Later blocks pass no events.
    module->process(blockFrames, events);
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < framesPerPass; i += blockFrames) {
            // The host's audio pins point into the programme, block by block.
            module->setBuffer(0, const_cast<float*>(p.left.data()) + i);
            // The const_cast is there for setBuffer's parameter type only. The module has to treat
            // these inputs as read-only, since the programme is a const object that the other
            // benchmarks share.
            module->setBuffer(1, const_cast<float*>(p.right.data()) + i);
            module->process(std::min(blockFrames, framesPerPass - i), nullptr);
        }
    }
    reportPerFrame(state, begin, summary.moduleNs);
    benchmark::DoNotOptimize(host.sends);
    // Released while the host still exists, and after the time has been taken.
    module->release();
}

// The gain computer of the product's patch, per stereo frame: the peak of both channels, the
// hard-knee gain, the gain hold, the peak-detect-release smoother and the Gaussian smoother.
void BM_SmootherChain(benchmark::State& state) {
    const Programme& p = programme();
    PeakHoldDsp hold;
    PdrSmootherDsp pdr;
    GaussianSmootherDsp gauss;
    hold.prepare(sampleRate);
    pdr.prepare(sampleRate);
    gauss.prepare(sampleRate);
    hold.setTime(1.45f);
    // Goes with processAuto in the loop below.
    pdr.setAutoRelease();
    gauss.setSmoothingTime(1.45f);
    std::vector<float> a(blockFrames), b(blockFrames);
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < framesPerPass; i += blockFrames) {
            const int n = std::min(blockFrames, framesPerPass - i);
            // The two buffers alternate so that no stage writes over its own input: peak to a,
            // knee to b, hold to a, PDR to b, Gaussian to a. The final result is therefore in a,
            // which is what DoNotOptimize receives.
            LevelMath::peak(p.left.data() + i, p.right.data() + i, a.data(), n);
            LevelMath::hardKnee(0.3f, a.data(), b.data(), n);
            hold.process(b.data(), a.data(), n);
            pdr.processAuto(a.data(), b.data(), n);
            gauss.process(b.data(), a.data(), n);
            benchmark::DoNotOptimize(a.data());
        }
    }
    reportPerFrame(state, begin, summary.chainNs);
}

void BM_Ebur128(benchmark::State& state) {
    const Programme& p = programme();
    ebur128_state* st = ebur128_init(2, sampleRate,
                                     EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                         EBUR128_MODE_HISTOGRAM);
    // The readings are asked at the meter's own rates: momentary and short-term every 50 ms,
    // integrated and range every 100 ms.
    const int readEvery = sampleRate / 20;
    const auto start = Clock::now();
    for (auto _ : state) {
        int untilRead = readEvery;
        int reads = 0;
        for (int i = 0; i < framesPerPass;) {
            // Blocks are cut short at each reading point. With readEvery = 2400 the sizes go 512,
            // 512, 512, 512, 352, then the reading follows and the pattern repeats.
            const int n = std::min({blockFrames, framesPerPass - i, untilRead});
            ebur128_add_frames_float(st, p.interleaved.data() + 2 * i, static_cast<size_t>(n));
            i += n;
            untilRead -= n;
            if (untilRead > 0)
                continue;
            // A pass of 480000 frames holds exactly 200 of these points, so the last falls on its
            // final frame and resetting the counters for the next pass does not shift the rhythm.
            untilRead = readEvery;
            double m = 0, s = 0;
            ebur128_loudness_momentary(st, &m);
            ebur128_loudness_shortterm(st, &s);
            benchmark::DoNotOptimize(m);
            benchmark::DoNotOptimize(s);
            // Every second reading point, so 100 times per pass.
            if (++reads % 2 == 0) {
                double integrated = 0, range = 0;
                ebur128_loudness_global(st, &integrated);
                ebur128_loudness_range(st, &range);
                benchmark::DoNotOptimize(integrated);
                benchmark::DoNotOptimize(range);
            }
        }
    }
    reportPerFrame(state, start, summary.ebur128Ns);
    ebur128_destroy(&st);
}
// For information: libebur128's cost for the frames alone, no readings asked.
void BM_Ebur128FramesOnly(benchmark::State& state) {
    const Programme& p = programme();
    // The modes are the same as in BM_Ebur128, so the gap between the two figures comes from the
    // readings and the shorter blocks around them.
    ebur128_state* st = ebur128_init(2, sampleRate,
                                     EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                                         EBUR128_MODE_HISTOGRAM);
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < framesPerPass; i += blockFrames)
            ebur128_add_frames_float(st, p.interleaved.data() + 2 * i,
                                     static_cast<size_t>(std::min(blockFrames, framesPerPass - i)));
    }
    reportPerFrame(state, start, summary.ebur128FramesNs);
    ebur128_destroy(&st);
}
} // namespace

// The summary needs the module's figure for both libebur128 comparisons, so a filter that leaves
// this benchmark out drops those lines; the chain's line stands alone.
BENCHMARK(BM_LoudnessModule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoudnessMeter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ebur128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ebur128FramesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmootherChain)->Unit(benchmark::kMillisecond);
