// Cost per sample of the stock filters' processing: each Butterworth kind at orders 4 and 12 as
// the filter modules run it (a direct-form-II cascade in double over one block), the
// state-variable stage as its modules run it (one stage, two stages, pitch modulated through
// the table), and the cost of one Butterworth design at order 12 (the first generation pays it
// at every pin event, on the audio thread). The reference, measured in the same run, is one
// second-order direct-form-II section; the summary prints each cost and its ratio to it.
#include "bench/BenchTiming.h"
#include "engine/dsp/Butterworth.h"
#include "engine/dsp/SimpleFilter.h"
#include "modules/stock/StateVariableFilters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {
using namespace Dsp::Butterworth;
// Measures filters over blocks of 512 samples and filter designs one at a time, and prints them
// all against a single second-order section. The filter benchmarks go through runFilter or their
// own sample loop and the designs through runDesign; all of them end in timed, which divides the
// loop time by the samples handled and stores it by name in the static summary. The summary prints
// at program exit, and prints nothing if the reference benchmark was filtered out.
constexpr int block = 512;

// ns per sample of every benchmark's last run, printed against the reference at exit.
struct Summary {
    // Keyed by the printed name, so the lines come out in character order: "order 12" stands
    // before "order 4", and the capitalised filter names before the designs and the reference.
    std::map<std::string, double> nsPerSample;
    ~Summary() {
        // This key has to equal the name given in BM_Reference_OneBiquad, or the whole summary
        // disappears.
        const auto reference = nsPerSample.find("reference: one biquad");
        if (reference == nsPerSample.end() || reference->second <= 0.0)
            return;
        std::printf("\nfilter cost per sample at 48 kHz, blocks of %d (reference: one second-order "
                    "direct-form-II section, %.3f ns per sample)\n",
                    block, reference->second);
        // The rfind call with position 0 is a prefix test: names that begin with "design" are
        // labelled per design. Their ratio therefore says how many samples of the reference
        // section one design is worth: a 900 ns design against 3 ns per sample prints 300 x.
        for (const auto& [name, ns] : nsPerSample)
            std::printf("  %-38s %9.3f ns per %s, %7.2f x the reference\n", name.c_str(), ns,
                        name.rfind("design", 0) == 0 ? "design" : "sample", ns / reference->second);
        std::printf("  (the second-generation Butterworth modules filter twice during a 0.1 s crossfade)\n");
    }
};
Summary summary;

template <class Body> void timed(benchmark::State& state, const std::string& name, int samplesPerIteration, Body body) {
    const benchtiming::LoopTime t = benchtiming::timeLoop(state, body);
    // Skips the division when the loop ran no iteration, which leaves any earlier entry as it was.
    if (t.iterations > 0)
        summary.nsPerSample[name] = t.ns / static_cast<double>(t.iterations * samplesPerIteration);
    state.SetItemsProcessed(t.iterations * samplesPerIteration);
}

std::vector<float> input() {
    std::vector<float> x(block);
    for (int i = 0; i < block; ++i)
        x[static_cast<size_t>(i)] = 0.5f * std::sin(0.031f * static_cast<float>(i));
    return x;
}

// Setup runs once before the timing starts, so the cost of designing the filter stays out of the
// per-sample figure. The channel array holds one pointer because the filter types used here are
// built for one channel.
template <class Filter, class Setup> void runFilter(benchmark::State& state, const std::string& name, Setup setup) {
    Filter filter;
    setup(filter);
    std::vector<float> x = input();
    float* channels[] = {x.data()};
    timed(state, name, block, [&] {
        filter.process(block, channels);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    });
}

void BM_Reference_OneBiquad(benchmark::State& state) {
    runFilter<Dsp::SimpleFilter<LowPass<2>, 1>>(state, "reference: one biquad", [](auto& f) { f.setup(2, 48000.0, 1000.0); });
}

template <int Order> void BM_ButterworthLowPass(benchmark::State& s) {
    // The template argument stays at 12 for both orders, and only the order passed to setup
    // changes. Orders 4 and 12 thus run the same filter type, as do the other six kinds below.
    runFilter<Dsp::SimpleFilter<LowPass<12>, 1>>(s, "Butterworth LP order " + std::to_string(Order), [](auto& f) { f.setup(Order, 48000.0, 1000.0); });
}
template <int Order> void BM_ButterworthHighPass(benchmark::State& s) {
    runFilter<Dsp::SimpleFilter<HighPass<12>, 1>>(s, "Butterworth HP order " + std::to_string(Order), [](auto& f) { f.setup(Order, 48000.0, 1000.0); });
}
template <int Order> void BM_ButterworthBandPass(benchmark::State& s) {
    runFilter<Dsp::SimpleFilter<BandPass<12>, 1>>(s, "Butterworth BP order " + std::to_string(Order), [](auto& f) { f.setup(Order, 48000.0, 1000.0, 300.0); });
}
template <int Order> void BM_ButterworthBandStop(benchmark::State& s) {
    runFilter<Dsp::SimpleFilter<BandStop<12>, 1>>(s, "Butterworth BR order " + std::to_string(Order), [](auto& f) { f.setup(Order, 48000.0, 1000.0, 300.0); });
}
template <int Order> void BM_ButterworthLowShelf(benchmark::State& s) {
    runFilter<Dsp::SimpleFilter<LowShelf<12>, 1>>(s, "Butterworth LS order " + std::to_string(Order), [](auto& f) { f.setup(Order, 48000.0, 1000.0, 6.0); });
}
template <int Order> void BM_ButterworthHighShelf(benchmark::State& s) {
    runFilter<Dsp::SimpleFilter<HighShelf<12>, 1>>(s, "Butterworth HS order " + std::to_string(Order), [](auto& f) { f.setup(Order, 48000.0, 1000.0, 6.0); });
}
template <int Order> void BM_ButterworthBandShelf(benchmark::State& s) {
    runFilter<Dsp::SimpleFilter<BandShelf<12>, 1>>(s, "Butterworth BS order " + std::to_string(Order),
                                                   [](auto& f) { f.setup(Order, 48000.0, 1000.0, 300.0, 6.0); });
}

// Filled once, on the first call, and shared by the four state-variable benchmarks. They call it
// before their timed loop, so the filling is not measured.
std::vector<float>& pitchTable() {
    static std::vector<float> t = [] {
        std::vector<float> v(svf::tableEntries);
        svf::fillTable(v.data(), 48000.0f);
        return v;
    }();
    return t;
}

// Both template arguments are tested with if constexpr, so a variant without modulation or without
// a second stage carries no branch for it in the sample loop.
template <int Stages, bool PitchModulated> void BM_StateVariable(benchmark::State& state) {
    std::vector<float> x = input();
    std::vector<float> pitch(block);
    // Over one block the sine's argument goes from 0 to about 1.02, so the pitch rises from 0.5 to
    // about 0.585. Every iteration replays this same ramp.
    for (int i = 0; i < block; ++i)
        pitch[static_cast<size_t>(i)] = 0.5f + 0.1f * std::sin(0.002f * static_cast<float>(i));
    // The lookups take a pointer moved on by tableOffset, not the start of the vector.
    const float* table = pitchTable().data() + svf::tableOffset;
    // Without modulation these two values serve the entire run. With it, both are computed again
    // for every sample, the damping too although its argument is constant, so that cost is in the
    // figure.
    float g = svf::lookup(table, 0.5f), r = svf::damping(0.3f);
    // Each stage has its own pair of state variables, kept outside the body so that they carry
    // over from one block to the next. Sharing a pair would mix the two stages' histories.
    float s1 = 0, s2 = 0, s1b = 0, s2b = 0;
    const std::string name = std::string("SV filter, ") + (Stages == 2 ? "two stages" : "one stage") +
                             (PitchModulated ? ", pitch streams" : "");
    timed(state, name, block, [&] {
        for (int i = 0; i < block; ++i) {
            if constexpr (PitchModulated) {
                g = svf::lookup(table, pitch[static_cast<size_t>(i)]);
                r = svf::damping(0.3f);
            }
            float y = svf::stage(x[static_cast<size_t>(i)], g, r, s1, s2).lp;
            if constexpr (Stages == 2)
                y = svf::stage(y, g, r, s1b, s2b).lp;
            x[static_cast<size_t>(i)] = y;
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    });
}

// One design per iteration, reported per design (as "samples" of 1).
template <class D, class Setup> void runDesign(benchmark::State& state, const std::string& name, Setup setup) {
    D design;
    double f = 1000.0;
    timed(state, name, 1, [&] {
        setup(design, f);
        // The frequency climbs by 1 % per design, so successive designs differ. It starts at 1000
        // Hz, first passes 20000 at about 20186, is used once there, still below half of 48000,
        // and then returns to 1000: 303 designs per sweep.
        f = f > 20000.0 ? 1000.0 : f * 1.01;
        benchmark::DoNotOptimize(design.getStage(0).b0);
    });
}
void BM_DesignLowPass12(benchmark::State& s) {
    // The name has to begin with "design" for the summary to label the figure correctly.
    runDesign<LowPass<12>>(s, "design LP order 12", [](auto& d, double f) { d.setup(12, 48000.0, f); });
}
void BM_DesignBandShelf12(benchmark::State& s) {
    runDesign<BandShelf<12>>(s, "design BS order 12",
                             [](auto& d, double f) { d.setup(12, 48000.0, f, 300.0, 6.0); });
}

// The order of registration does not matter to the summary, which looks at the results only at
// exit.
BENCHMARK(BM_Reference_OneBiquad);
BENCHMARK(BM_ButterworthLowPass<4>);
BENCHMARK(BM_ButterworthLowPass<12>);
BENCHMARK(BM_ButterworthHighPass<4>);
BENCHMARK(BM_ButterworthHighPass<12>);
BENCHMARK(BM_ButterworthBandPass<4>);
BENCHMARK(BM_ButterworthBandPass<12>);
BENCHMARK(BM_ButterworthBandStop<4>);
BENCHMARK(BM_ButterworthBandStop<12>);
BENCHMARK(BM_ButterworthLowShelf<4>);
BENCHMARK(BM_ButterworthLowShelf<12>);
BENCHMARK(BM_ButterworthHighShelf<4>);
BENCHMARK(BM_ButterworthHighShelf<12>);
BENCHMARK(BM_ButterworthBandShelf<4>);
BENCHMARK(BM_ButterworthBandShelf<12>);
BENCHMARK(BM_StateVariable<1, false>);
BENCHMARK(BM_StateVariable<2, false>);
BENCHMARK(BM_StateVariable<1, true>);
BENCHMARK(BM_StateVariable<2, true>);
BENCHMARK(BM_DesignLowPass12);
BENCHMARK(BM_DesignBandShelf12);
} // namespace
