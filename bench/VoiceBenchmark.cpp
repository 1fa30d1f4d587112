// A 16-voice synthetic patch at 48 kHz: "Midi to CV" driving a saw "Oscillator" per voice,
// joined by a "Voice Combiner". Measures the cost per sounding voice per frame (16 voices held,
// minus the same patch built with one voice and one note held, over the 15 voices more) and the cost of a note-on that steals a voice (all
// voices busy), against one saw "Oscillator" in a patch without voices (the reference),
// measured in the same run. Heap allocations made during the measured audio-thread work are
// counted and reported (they must be 0).
#include "bench/BenchTiming.h"
#include "engine/ugens/ug_oscillator.h"
#include "tests/engine/containers/VoiceTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {
constexpr int hostBlock = 512;

struct Summary {
    std::map<std::string, double> ns;
    std::map<std::string, int64_t> allocations;
    ~Summary() {
        const auto reference = ns.find("reference");
        if (reference == ns.end() || reference->second <= 0.0)
            return;
        std::printf("\nvoices at 48000 Hz (reference: one saw Oscillator without voices, %.2f ns per frame)\n",
                    reference->second);
        for (const auto& [name, value] : ns)
            if (name != "reference")
                std::printf("  %-36s %10.2f ns, %8.2f x the reference, %lld audio-thread allocations\n",
                            name.c_str(), value, value / reference->second,
                            static_cast<long long>(allocations[name]));
    }
};
Summary summary;

std::string synthPatch(int polyphony, int reserve) {
    using voicetest::hostControlParameter;
    std::string patch = enginetest::stereoPatch(
        hostControlParameter(100, 21, 24, std::to_string(polyphony)) +
            hostControlParameter(101, 22, 24, std::to_string(reserve)) + hostControlParameter(102, 14, 24, "0"),
        enginetest::module("Midi to CV", 10) + enginetest::module("Oscillator", 13) +
            enginetest::module("Voice Combiner", 11),
        enginetest::line(10, ug_midi_to_cv::kPitch, 13, 0) + enginetest::line(13, ug_oscillator2::kAudioOut, 11, 1) +
            enginetest::line(11, 0, 3, 2) + enginetest::line(11, 0, 3, 3));
    const std::string marker = R"(Id="2" ExpandInline="0")";
    patch.replace(patch.find(marker), marker.size(), R"(Id="2" ExpandInline="0" Polyphonic="1")");
    return patch;
}

struct Synth {
    voicetest::VoiceEngine e{48000.0f, 64};
    std::vector<float> left = std::vector<float>(hostBlock), right = std::vector<float>(hostBlock);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    bool ok = false;
    Synth(int polyphony, int reserve) {
        ok = e.build(synthPatch(polyphony, reserve));
        if (ok)
            e.open();
    }
    void block() { e.master->processBlock(hostBlock, ins, outs, 2, 2); }
    void note(uint8_t status, int key) {
        const uint8_t m[3] = {status, static_cast<uint8_t>(key), 100};
        e.voices()->routeMidi(nullptr, e.master->getSampleClock(), m, 3);
    }
};

// ns per frame of processing with `notes` voices held.
void runHeld(benchmark::State& state, int voices, const std::string& name) {
    const int notes = voices;
    Synth s(voices, 0);
    if (!s.ok) {
        state.SkipWithError("patch did not build");
        return;
    }
    for (int k = 0; k < notes; ++k)
        s.note(0x90, 48 + k);
    for (int i = 0; i < 200; ++i)
        s.block();
    tavrix::test::resetCountedAllocations();
    const benchtiming::LoopTime t = benchtiming::timeLoop(state, [&] {
        tavrix::test::countedCall([&] { s.block(); });
        benchmark::DoNotOptimize(s.left.data());
    });
    const int64_t frames = t.iterations * hostBlock;
    const double ns = t.ns;
    state.counters["ns_per_frame"] = ns / static_cast<double>(std::max<int64_t>(frames, 1));
    state.counters["allocations"] = static_cast<double>(tavrix::test::countedAllocations());
    summary.ns[name] = ns / static_cast<double>(std::max<int64_t>(frames, 1));
    summary.allocations[name] = tavrix::test::countedAllocations();
}

void BM_Reference(benchmark::State& state) {
    enginetest::TestGraph g(48000.0f, 64);
    ug_base* osc = g.addById(u"Oscillator");
    auto* sink = g.add<enginetest::RecorderUnit>();
    g.connect(osc->plugs[ug_oscillator2::kAudioOut], sink->plugs[enginetest::RecorderUnit::kAudioIn]);
    g.finish();
    const benchtiming::LoopTime t = benchtiming::timeMasterBlocks(state, *g.master, hostBlock);
    const int64_t frames = t.iterations * hostBlock;
    const double ns = t.ns;
    summary.ns["reference"] = ns / static_cast<double>(std::max<int64_t>(frames, 1));
}

void BM_OneVoice(benchmark::State& state) {
    runHeld(state, 1, "1-voice patch, 1 note held (per frame)");
}
void BM_SixteenVoices(benchmark::State& state) {
    runHeld(state, 16, "16-voice patch, 16 notes held (per frame)");
    const auto one = summary.ns.find("1-voice patch, 1 note held (per frame)");
    const auto full = summary.ns.find("16-voice patch, 16 notes held (per frame)");
    if (one != summary.ns.end() && full != summary.ns.end())
        summary.ns["per voice per frame"] = (full->second - one->second) / 15.0;
}

// A note-on with every voice busy: the best voice is stolen (Active -1) and the note waits.
void BM_NoteOnWithStealing(benchmark::State& state) {
    Synth s(16, 0);
    if (!s.ok) {
        state.SkipWithError("patch did not build");
        return;
    }
    for (int k = 0; k < 16; ++k)
        s.note(0x90, 40 + k);
    for (int i = 0; i < 20; ++i)
        s.block();
    int key = 60;
    int64_t notes = 0;
    double ns = 0.0;
    tavrix::test::resetCountedAllocations();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tavrix::test::countedCall([&] { s.note(0x90, key); });
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        ++notes;
        state.PauseTiming();
        // The stolen voice fades and is suspended, the waiting note starts on it; then the
        // oldest note is let go so that every voice is busy again.
        tavrix::test::countedCall([&] {
            for (int i = 0; i < 4; ++i)
                s.block();
        });
        key = key >= 100 ? 60 : key + 1;
        state.ResumeTiming();
    }
    summary.ns["note-on with stealing (per note)"] = ns / static_cast<double>(std::max<int64_t>(notes, 1));
    summary.allocations["note-on with stealing (per note)"] = tavrix::test::countedAllocations();
    state.counters["allocations"] = static_cast<double>(tavrix::test::countedAllocations());
}
} // namespace

BENCHMARK(BM_Reference);
BENCHMARK(BM_OneVoice);
BENCHMARK(BM_SixteenVoices);
BENCHMARK(BM_NoteOnWithStealing);
