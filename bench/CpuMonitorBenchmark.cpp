// What CPU timing costs: the whole product patch under the engine runtime (host blocks of 512 at
// 48 kHz, the demo programme, the factory settings of "Fifty Fifty"), with the master's CPU
// report laid out and timing off (the reference, measured in the same run) and on. The summary
// prints the cost per host block of both, the overhead per block and per timed unit, and the
// report's largest shares.
#include "bench/RuntimeBenchSupport.h"
#include "engine/master/CpuMonitor.h"
#include "engine/master/KvAudioMaster.h"
#include "plugin/bridge/ModuleRegistrations.h"
#include "sdk/StringUtils.h"
#include "tools/TestSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
// Plays the same five seconds of programme through the running patch with CPU timing off and on,
// and compares the mean time per host block. Both benchmarks go through run, which builds a fresh
// Product, sets the timing switch, adds up the durations its block calls return and stores the
// mean in the static summary. That object prints from its destructor at program exit, and only
// when both means are present, so filtering out either benchmark silences it.
constexpr int sampleRate = 48000;
constexpr int blockFrames = 512;
constexpr int framesPerPass = 5 * sampleRate;
using benchruntime::Clock;

class Product {
public:
    Product() {
        registerAllModules();
        Signal s = makeDemoSignal(sampleRate, static_cast<double>(framesPerPass) / sampleRate);
        left_ = std::move(s[0]);
        right_ = std::move(s[1]);
        // Set before start, so the first build already goes through it. The report is enabled here
        // for both benchmarks, which leaves the timing switch as the only difference between them.
        // Ownership of the master goes to the caller; master_ keeps a bare pointer and stays null
        // if the build fails.
        host_.runtime().setMasterBuilder([this](const MasterBuildRequest& request) {
            auto master = buildMasterFromPatchDocument(request);
            if (master) {
                master->enableCpuReport();
                master_ = master.get();
            }
            return master;
        });
        host_.start(sampleRate, blockFrames);
        // Warm-up outside the measured loop: 20 blocks, the last starting at frame 9728.
        for (int i = 0; i < 20; ++i)
            block(i * blockFrames);
    }

    Clock::duration block(int at) { return host_.block(left_.data() + at, right_.data() + at, blockFrames); }
    KvAudioMaster* master() const { return master_; }
    bool running() const { return master_ && host_.runtime().getState() == KvShellDsp::kRunning; }

private:
    std::vector<float> left_, right_;
    KvAudioMaster* master_ = nullptr;
    benchruntime::RuntimeHost host_; // last: it shuts the runtime down first
};

struct Summary {
    double offNs = 0, onNs = 0;
    int units = 0;
    std::vector<CpuReportLine> top;
    ~Summary() {
        if (offNs <= 0 || onNs <= 0)
            return;
        std::printf("\nCPU timing of the product patch, host blocks of %d at %d Hz (reference: timing off)\n",
                    blockFrames, sampleRate);
        std::printf("  timing off %10.1f ns per host block (the reference)\n", offNs);
        std::printf("  timing on  %10.1f ns per host block, %.3f x the reference\n", onNs, onNs / offNs);
        // The overhead is spread over units times spans, and a block of 512 has 512 / 128 = 4
        // spans. With 50 units, 800 ns of overhead gives 800 / (50 * 4) = 4 ns. Zero units print
        // 0.0 instead of dividing by zero.
        std::printf("  overhead   %10.1f ns per host block, %.1f ns per timed unit and span (%d units, %d spans)\n",
                    onNs - offNs, units > 0 ? (onNs - offNs) / (units * (blockFrames / 128)) : 0.0, units,
                    blockFrames / 128);
        std::printf("  largest shares of the report:\n");
        for (const CpuReportLine& line : top)
            std::printf("    %5.1f %%  [%d] %s\n", 100.0 * line.share, line.handle, wideToUtf8(line.description).c_str());
    }
};
Summary summary;

void run(benchmark::State& state, bool timing) {
    Product product;
    // Checked before master() is dereferenced, since the pointer is null after a failed build.
    if (!product.running()) {
        state.SkipWithError("the product patch did not start");
        return;
    }
    product.master()->setCpuTiming(timing);
    int64_t blocks = 0;
    Clock::duration spent{};
    for (auto _ : state) {
        // Only whole blocks are played: 240000 / 512 gives 468 blocks, and the last 384 frames are
        // left out.
        for (int at = 0; at + blockFrames <= framesPerPass; at += blockFrames) {
            spent += product.block(at);
            ++blocks;
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(spent).count() / static_cast<double>(blocks);
    state.counters["ns_per_block"] = ns;
    state.SetItemsProcessed(blocks * blockFrames);
    if (!timing) {
        summary.offNs = ns;
        return;
    }
    summary.onNs = ns;
    const CpuReportReading reading = product.master()->cpuReport()->read();
    summary.units = static_cast<int>(reading.lines.size());
    std::vector<CpuReportLine> lines = reading.lines;
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.share > b.share; });
    // After the descending sort this keeps the eight largest shares. The min stops resize from
    // padding a shorter report with empty lines.
    lines.resize(std::min<std::size_t>(lines.size(), 8));
    summary.top = lines;
}

void BM_TimingOff_Reference(benchmark::State& state) {
    run(state, false);
}
void BM_TimingOn(benchmark::State& state) {
    run(state, true);
}

} // namespace

BENCHMARK(BM_TimingOff_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimingOn)->Unit(benchmark::kMillisecond);
