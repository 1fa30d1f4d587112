// Wall-clock timing of a benchmark's loop, shared by the benchmarks that print their own
// summary of costs against a reference measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace benchtiming {

struct LoopTime {
    int64_t iterations = 0;
    double ns = 0.0; // the whole loop's
};

// Runs body once per iteration of the state's loop and answers the loop's time and count.
template <class Body> LoopTime timeLoop(benchmark::State& state, Body body) {
    LoopTime t;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        body();
        ++t.iterations;
    }
    t.ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return t;
}

// Host blocks of the master, stereo in place over one buffer pair: 20 blocks to settle, then
// one timed block per iteration. Master is the engine's audio master (or anything with its
// processBlock).
template <class Master> LoopTime timeMasterBlocks(benchmark::State& state, Master& master, int hostBlock) {
    std::vector<float> left(static_cast<size_t>(hostBlock)), right(static_cast<size_t>(hostBlock));
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    for (int i = 0; i < 20; ++i)
        master.processBlock(hostBlock, ins, outs, 2, 2);
    return timeLoop(state, [&] {
        master.processBlock(hostBlock, ins, outs, 2, 2);
        benchmark::DoNotOptimize(left.data());
    });
}

} // namespace benchtiming
