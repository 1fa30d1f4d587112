// Cost of oversampling per outer stereo frame: a stereo pass-through container run by the
// engine at factors 2, 4 and 8 with the elliptic filter (setting 7) and an FIR (setting 11),
// against the same container without oversampling measured in the same run (the reference).
// The summary at the end prints each cost above the reference and its ratio to it.
#include "bench/BenchTiming.h"
#include "engine/graph/PatchLoader.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/ugens/BuiltInUnitGenerators.h"
#include "sdk/InterThreadQue.h"
#include "sdk/ModuleFactory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {
constexpr float sampleRate = 44100.0f;
constexpr int hostBlock = 512;

// Minimal shell for the engine: most callbacks do nothing or answer a fixed value, so little time
// is spent on the host's side. The queue and the latency map are real objects because the engine
// receives a pointer or a reference to them; both live as long as the shell.
class BenchShell : public IKvShellDsp {
public:
    BenchShell() : queue_(1 << 16) {}
    gmpi::hosting::IWriteableQue* getOutputQueue() override { return &queue_; }
    void pumpControllerQueue() override {}
    void serviceQueueClients(int32_t) override {}
    void addQueueClient(gmpi::hosting::QueClient*) override {}
    void setHasPatchAutomators() override {}
    std::u16string resolveFileName(const std::u16string& name, const std::u16string&) override { return name; }
    std::u16string getDefaultFolder() override { return {}; }
    void getVendorName(std::u16string& vendor, std::u16string& second) override {
        vendor = u"Bench";
        second = u"";
    }
    void requestRestart() override {}
    void hostCall(int32_t, int32_t, int32_t) override {}
    void requestRebuild() override {}
    LatencyMap& getLatencyMap() override { return latency_; }
    PinTextMap* getPinTextMap() override { return nullptr; }
    bool acceptSpecialIoModule(ISpecialIoModule*) override { return true; }
    void onParameterChanged(int32_t, int32_t, const void*, int32_t, int32_t) override {}
    void enableIgnoreProgramChange() override {}
    bool isAuthoringMode() override { return false; }
    void clearLatencyMap() override { latency_.clear(); }

private:
    gmpi::hosting::interThreadQue queue_;
    LatencyMap latency_;
};

// The benchmark library may call a benchmark function several times while it settles the iteration
// count, and each call reaches runEngine. The once flag keeps the registration to a single pass
// for the process.
void registerModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        ModuleFactory& registry = ModuleFactory::instance();
        addBuiltInUnitGenerators(registry);
        registry.ensureModulesRegistered();
        registerGraphLoadingUnits();
    });
}

// Builds one patch parameter addressed to module 2, the inner container. For example,
// parameter(900, 23, 4) gives Handle 900, HostControl 23 and the patch value 4 as text.
std::string parameter(int handle, int hostControl, int value) {
    return "<Parameter DataType=\"24\" Handle=\"" + std::to_string(handle) + "\" HostControl=\"" +
           std::to_string(hostControl) + "\" Module=\"2\"><patch-list><s>" + std::to_string(value) +
           "</s></patch-list></Parameter>";
}

// A stereo container (handle 2) passing both channels through; factor 1 means no oversampling.
std::string patch(int factor, int setting) {
    // Host control 23 carries the factor and 24 the filter setting. With factor 1 the list stays
    // empty, so the setting has no effect on the patch.
    const std::string parameters = factor > 1 ? parameter(900, 23, factor) + parameter(901, 24, setting) : "";
    // Each channel crosses one adder. The first goes from container pin 3 to IO pin 0, adder 4, IO
    // pin 2 and container pin 5; the second takes pins 4, 1, adder 5, 3 and 6. The Ids, the TiedTo
    // values and the Module number in parameter() must stay in step.
    return R"(<?xml version="1.0"?><Document><DSP><Container Id="1"><Modules>)"
           R"(<Module Type="Container" Id="2" ExpandInline="0"><PatchManager MidiChannel="-1"><Parameters>)" +
           parameters + R"(</Parameters></PatchManager><Plugs>
        <Plug Direction="0" Datatype="5"/><Plug Direction="0" Datatype="5"/>
        <Plug Direction="1" Datatype="5"/><Plug Direction="1" Datatype="5"/></Plugs>
      <Modules><Module Type="IO Mod" Id="3"><Plugs>
        <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="3"/>
        <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
        <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="5"/>
        <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="6"/></Plugs></Module>
        <Module Type="Float Adder2" Id="4"/><Module Type="Float Adder2" Id="5"/></Modules>
      <Lines><Line From="3" FromPin="0" To="4" ToPin="1"/><Line From="4" FromPin="0" To="3" ToPin="2"/>
        <Line From="3" FromPin="1" To="5" ToPin="1"/><Line From="5" FromPin="0" To="3" ToPin="3"/></Lines>
      </Module></Modules></Container></DSP></Document>)";
}

// Collects one cost per name and prints from its destructor, when the global is destroyed at
// program exit after the benchmarks have run. A repeated run overwrites its entry, so the last
// measurement counts.
struct Summary {
    std::map<std::string, double> nsPerFrame;
    ~Summary() {
        const auto reference = nsPerFrame.find("reference");
        // Without a positive reference, as when a filter leaves BM_Reference out, nothing is
        // printed; this also protects the division below.
        if (reference == nsPerFrame.end() || reference->second <= 0.0)
            return;
        std::printf("\noversampler cost per outer stereo frame at 44100 Hz (reference: the same container "
                    "without oversampling, %.2f ns per frame)\n",
                    reference->second);
        for (const auto& [name, ns] : nsPerFrame) {
            if (name == "reference")
                continue;
            // With a reference of 10 ns, a cost of 25 ns prints as 15 ns above it and 2.5 x.
            std::printf("  %-14s %8.2f ns per frame, %8.2f ns above the reference, %6.2f x the reference\n",
                        name.c_str(), ns, ns - reference->second, ns / reference->second);
        }
    }
};
Summary summary;

void runEngine(benchmark::State& state, int factor, int setting, const std::string& name) {
    registerModules();
    BenchShell shell;
    // The master holds the shell's address, so the shell is declared first and destroyed last.
    KvAudioMaster master(sampleRate, &shell, 1);
    master.setBlockSize(calcDspBlockSize(hostBlock));
    if (!master.buildGraphFromText(patch(factor, setting))) {
        // A failed build leaves before open() and writes no summary entry.
        state.SkipWithError("patch not built");
        return;
    }
    master.open();
    std::vector<float> inL(hostBlock), inR(hostBlock), outL(hostBlock), outR(hostBlock);
    for (int i = 0; i < hostBlock; ++i) {
        // Different sines at half amplitude, about 351 Hz and 218 Hz at this rate. The same 512
        // frames are fed on every call, and the outputs have their own buffers so the input is
        // never overwritten.
        inL[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(0.05 * i));
        inR[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::cos(0.031 * i));
    }
    const float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    // Runs 20 blocks, 10240 frames or about 0.23 s, before timing so that start-up work stays out
    // of the result.
    for (int i = 0; i < 20; ++i)
        master.processBlock(hostBlock, ins, outs, 2, 2);
    const benchtiming::LoopTime t = benchtiming::timeLoop(state, [&] {
        master.processBlock(hostBlock, ins, outs, 2, 2);
        benchmark::DoNotOptimize(outL.data());
    });
    // Host frames, not oversampled ones: 100 iterations are 51200 frames at any factor, which
    // keeps the costs comparable.
    const int64_t frames = t.iterations * hostBlock;
    const double ns = t.ns;
    state.SetItemsProcessed(frames);
    state.counters["ns_per_frame"] = frames > 0 ? ns / static_cast<double>(frames) : 0.0;
    if (frames > 0)
        summary.nsPerFrame[name] = ns / static_cast<double>(frames);
    master.close();
}

void BM_Reference(benchmark::State& state) {
    // The name must match the key that Summary looks up.
    runEngine(state, 1, 7, "reference");
}
void BM_Oversampled(benchmark::State& state) {
    const int factor = static_cast<int>(state.range(0));
    const int setting = static_cast<int>(state.range(1));
    // The label is also the summary key. It fits settings 7 and 11 only: another setting would
    // reuse one of these names and overwrite its entry.
    runEngine(state, factor, setting,
              std::string(setting > 10 ? "FIR 11" : "IIR 7") + " x" + std::to_string(factor));
}
} // namespace

BENCHMARK(BM_Reference);
// Three factors times two settings give six runs.
BENCHMARK(BM_Oversampled)->ArgsProduct({{2, 4, 8}, {7, 11}});
