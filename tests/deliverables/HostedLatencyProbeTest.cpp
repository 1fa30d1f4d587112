// A latency changed by a background rebuild of the engine reaches the host through each
// plug-in format: a test plug-in built from the product's shared code (the product's
// processor over the runtime tests' pass-through patch, rebuilt whenever the host moves a
// parameter, each build with another latency) is loaded as VST3 and as VST2. While its audio
// thread plays the host's, the blocks allocate nothing and take no lock beyond the one the
// framework's wrapper takes in every block.
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"
#include "tools/HeadlessHost.h"
#include "tests/deliverables/support/HostedTestEnvironment.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Every pthread mutex lock of the process passes here (the loaded plug-in's included); the
// ones made on a thread that counts are counted.
namespace {
thread_local bool countingLocks = false;
std::atomic<long> countedLocks{0};
} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (countingLocks)
        countedLocks.fetch_add(1, std::memory_order_relaxed);
    return next(mutex);
}

namespace {

struct Probe {
    const char* name;
    const char* path;
};

void PrintTo(const Probe& probe, std::ostream* out) {
    *out << probe.name;
}

const Probe probes[] = {{"VST3", TAVRIX_LATENCY_PROBE_VST3}, {"VST2", TAVRIX_LATENCY_PROBE_VST2}};

class HostedLatencyProbe : public ::testing::TestWithParam<Probe> {};

INSTANTIATE_TEST_SUITE_P(Formats, HostedLatencyProbe, ::testing::ValuesIn(probes),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the message loop until the host sees the latency or the time is up.
bool hostSeesLatency(HeadlessHost& host, int samples, std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (host.latencySamples() != samples && std::chrono::steady_clock::now() < deadline)
        HostSession::runMessageLoop(10);
    return host.latencySamples() == samples;
}

TEST_P(HostedLatencyProbe, ALatencyChangedByABackgroundRebuildReachesTheHost) {
    constexpr double kRate = 8000.0; // a short fade before the rebuild
    constexpr int kBlock = 64;
    std::string error;
    auto host = HeadlessHost::load(GetParam().path, error, kRate, kBlock);
    ASSERT_NE(host, nullptr) << error;
    host->prepare(kRate, kBlock);
    HostSession::runMessageLoop(50);
    ASSERT_EQ(host->latencySamples(), 0) << "the first engine has no latency";

    constexpr std::size_t kMaxBlocks = 200000;
    std::vector<long> locksPerBlock(kMaxBlocks, 0);
    std::atomic<std::size_t> blocks{0};
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> allocations{0};
    std::thread audio([&] {
        std::vector<float> samples(2 * kBlock, 0.0f);
        float* channels[2] = {samples.data(), samples.data() + kBlock};
        host->processBlock(channels, 2, kBlock); // whatever is lazy settles outside the count
        tavrix::test::resetCountedAllocations();
        std::size_t n = 0;
        while (!stop.load() && n < kMaxBlocks) {
            countedLocks.store(0);
            countingLocks = true;
            tavrix::test::countedCall([&] { host->processBlock(channels, 2, kBlock); });
            countingLocks = false;
            locksPerBlock[n] = countedLocks.load();
            blocks.store(++n);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        allocations.store(tavrix::test::countedAllocations());
    });

    // A host parameter moves: the engine fades out, rebuilds in the background and starts again
    // with 16 samples of latency.
    while (blocks.load() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host->setParameter(0, 0.2f);
    const bool seen = hostSeesLatency(*host, 16, std::chrono::seconds(20));
    const std::size_t at = blocks.load();
    while (blocks.load() < at + 20 && blocks.load() < kMaxBlocks)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    audio.join();

    EXPECT_TRUE(seen) << "the host's latency is " << host->latencySamples();
    EXPECT_EQ(allocations.load(), 0) << "heap use on the audio thread";
    std::map<long, int> histogram;
    for (std::size_t i = 0; i < blocks.load(); ++i)
        ++histogram[locksPerBlock[i]];
    std::string counts;
    for (const auto& [locks, n] : histogram)
        counts += std::to_string(locks) + " locks: " + std::to_string(n) + " blocks; ";
    EXPECT_EQ(histogram.size(), 1u) << "every block takes the same locks (the wrapper's own): " << counts;
}

} // namespace
