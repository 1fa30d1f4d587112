// Cost per sample of the band-limited "Oscillator" for each waveform at 48 kHz (5 V, static
// pitch, and the saw with a streaming pitch sweep), against
// a graph whose unit under test is a "Multiply" of a streaming signal (the reference: the
// engine's per-unit overhead and a trivial per-sample loop), measured in the same run. The
// summary at the end prints each cost and its ratio to the reference.
#include "bench/BenchTiming.h"
#include "engine/ugens/ug_oscillator.h"
#include "tests/engine/EngineTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {
constexpr int hostBlock = 512;

struct Summary {
    std::map<std::string, double> nsPerSample;
    ~Summary() {
        const auto reference = nsPerSample.find("reference");
        if (reference == nsPerSample.end() || reference->second <= 0.0)
            return;
        std::printf("\noscillator cost per sample at 48000 Hz (reference: a Multiply of a streaming signal, "
                    "%.2f ns per sample)\n",
                    reference->second);
        for (const auto& [name, ns] : nsPerSample)
            if (name != "reference")
                std::printf("  %-22s %8.2f ns per sample, %6.2f x the reference\n", name.c_str(), ns,
                            ns / reference->second);
    }
};
Summary summary;

// A source streaming a slow pitch sweep around 5 V.
class Sweep : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new Sweep(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out_);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&Sweep::run);
        plugs[0]->setStreaming(sampleClock, ST_RUN);
        return 0;
    }
    void run(int start, int count) {
        for (int i = start; i < start + count; ++i) {
            phase_ += 0.00001f;
            if (phase_ > 1.0f)
                phase_ -= 1.0f;
            out_[i] = 0.3f + 0.4f * phase_;
        }
    }

private:
    float* out_ = nullptr;
    float phase_ = 0.0f;
};

void run(benchmark::State& state, const char16_t* id, const char16_t* waveform, bool sweep, const std::string& name) {
    enginetest::TestGraph g(48000.0f, 64);
    ug_base* unit = g.addById(id);
    if (!unit) {
        state.SkipWithError("unit not registered");
        return;
    }
    if (waveform)
        unit->plugs[ug_oscillator2::kWaveform]->setDefault(waveform);
    if (sweep) {
        auto* source = g.add<Sweep>();
        g.connect(source->plugs[0], unit->plugs[0]);
    }
    auto* sink = g.add<enginetest::RecorderUnit>();
    const size_t out = std::u16string(id) == u"Oscillator" ? ug_oscillator2::kAudioOut : 2;
    g.connect(unit->plugs[out], sink->plugs[enginetest::RecorderUnit::kAudioIn]);
    g.finish();
    const benchtiming::LoopTime t = benchtiming::timeMasterBlocks(state, *g.master, hostBlock);
    const int64_t samples = t.iterations * hostBlock;
    const double ns = t.ns;
    state.SetItemsProcessed(samples);
    if (samples > 0) {
        state.counters["ns_per_sample"] = ns / static_cast<double>(samples);
        summary.nsPerSample[name] = ns / static_cast<double>(samples);
    }
}

void BM_Reference(benchmark::State& state) {
    run(state, u"Multiply", nullptr, true, "reference");
}
void BM_Waveform(benchmark::State& state) {
    static const char16_t* texts[] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6"};
    static const char* names[] = {"sine", "saw", "ramp", "triangle", "pulse", "white noise", "pink noise"};
    const auto w = static_cast<size_t>(state.range(0));
    run(state, u"Oscillator", texts[w], false, names[w]);
}
void BM_SawSweptPitch(benchmark::State& state) {
    run(state, u"Oscillator", u"1", true, "saw, streaming pitch");
}
} // namespace

BENCHMARK(BM_Reference);
BENCHMARK(BM_Waveform)->DenseRange(0, 6);
BENCHMARK(BM_SawSweptPitch);
