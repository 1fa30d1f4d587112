// Cost of the real FFT at n = 1024 and 4096 (forward, and forward plus inverse), beside a
// straightforward reference measured in the same run: a textbook iterative radix-2 complex
// FFT of the same n samples (imaginary parts zero) with its twiddles from std::polar. The
// summary prints each cost and its ratio to the reference of the same size.
#include "bench/BenchTiming.h"
#include "sdk/RealFft.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Times three transforms over the same test signal and relates each to the plain complex FFT of
// equal length. Each benchmark hands its body to timed, which stores the mean time under the pair
// of size and name. The static summary looks up the reference by that pair when it is destroyed at
// program exit, so the name there must match the one in BM_Reference exactly, and a size whose
// reference did not run prints no lines.
struct Summary {
    std::map<std::pair<int, std::string>, double> nsPerTransform;
    ~Summary() {
        std::printf("\nFFT cost per transform (reference: textbook radix-2 complex FFT of the same size)\n");
        for (const auto& [key, ns] : nsPerTransform) {
            const auto ref = nsPerTransform.find({key.first, "reference radix-2 complex"});
            if (ref == nsPerTransform.end() || ref->second <= 0.0)
                continue;
            std::printf("  n %5d  %-28s %10.1f ns, %6.2f x the reference\n", key.first, key.second.c_str(),
                        ns, ns / ref->second);
        }
    }
};
Summary summary;

template <class Body> void timed(benchmark::State& state, int n, const std::string& name, Body body) {
    const benchtiming::LoopTime t = benchtiming::timeLoop(state, body);
    // Google Benchmark may call a benchmark several times while it settles on an iteration count;
    // each call overwrites the entry, so the last one counts.
    if (t.iterations > 0)
        summary.nsPerTransform[{n, name}] = t.ns / static_cast<double>(t.iterations);
    state.SetItemsProcessed(t.iterations * n);
}

std::vector<float> signal(int n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = 0.5f * std::sin(0.031f * static_cast<float>(i)) + 0.1f * std::cos(0.7f * i);
    return x;
}

// The reference: bit reversal, then per stage a twiddle from std::polar per butterfly group.
void referenceFft(std::vector<std::complex<float>>& a) {
    // Puts the samples in bit-reversed order, which needs n to be a power of two. The inner loop
    // adds one to j from the top bit down: for n = 8, j runs 0, 4, 2, 6, 1, 5, 3, 7. Swapping only
    // when i < j exchanges 1 with 4 and 3 with 6 once; without the test a second swap would undo
    // the first.
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Stages double in length from 2 to n, so 1024 samples take 10 stages of 512 butterflies.
    for (size_t len = 2; len <= n; len <<= 1) {
        const float step = 6.2831853071795864769f / static_cast<float>(len);
        for (size_t k = 0; k < len / 2; ++k) {
            const std::complex<float> w = std::polar(1.0f, step * static_cast<float>(k));
            for (size_t i = k; i < n; i += len) {
                // Both inputs are read into copies first, because the two results overwrite them
                // in place.
                const std::complex<float> u = a[i], v = a[i + len / 2] * w;
                a[i] = u + v;
                a[i + len / 2] = u - v;
            }
        }
    }
}

void BM_Reference(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto x = signal(n);
    std::vector<std::complex<float>> a(static_cast<size_t>(n));
    timed(state, n, "reference radix-2 complex", [&] {
        // The transform works in place, so the input is refilled every iteration, and that copy is
        // part of the measured time.
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = {x[i], 0.0f};
        referenceFft(a);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    });
}

void BM_RealFftForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto x = signal(n);
    std::vector<float> d(x.size());
    timed(state, n, "realFft forward", [&] {
        std::copy(x.begin(), x.end(), d.begin());
        realFftOneBased(d.data(), d.size(), 1);
        benchmark::DoNotOptimize(d.data());
        benchmark::ClobberMemory();
    });
}

void BM_RealFftRoundTrip(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto d = signal(n);
    // The buffer is not refilled between iterations, so each round trip starts from the last one's
    // result. The factor 2 / n, 1/512 for 1024 samples, keeps the values from growing from one
    // iteration to the next; its loop is timed too.
    const float scale = 2.0f / static_cast<float>(n);
    timed(state, n, "realFft forward + inverse", [&] {
        realFftOneBased(d.data(), d.size(), 1);
        realFftOneBased(d.data(), d.size(), -1);
        for (float& v : d)
            v *= scale;
        benchmark::DoNotOptimize(d.data());
        benchmark::ClobberMemory();
    });
}

} // namespace

BENCHMARK(BM_Reference)->Arg(1024)->Arg(4096);
BENCHMARK(BM_RealFftForward)->Arg(1024)->Arg(4096);
BENCHMARK(BM_RealFftRoundTrip)->Arg(1024)->Arg(4096);
