// A latency that changes with a background rebuild of the engine reaches the host: the audio
// thread, where the new engine starts, only hands the value over, and the host is told on the
// message thread (the controller's timer). The audio thread takes no lock and allocates
// nothing meanwhile: the framework's notification takes a lock and hosts post a message.
#include "engine/runtime/SynthRuntime.h"
#include "plugin/juce/TavrixProcessor.h"
#include "tests/engine/SynthRuntimeTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"
#include "tests/deliverables/support/ProcessorTestEnvironment.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// Every pthread mutex lock of the program passes here (the framework's critical sections and
// std::mutex included); the ones made on a thread that counts are counted.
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

using namespace runtimetest;

// Stands in for the plug-in format's wrapper, which learns of latency changes as a listener.
class LatencyWatch final : public juce::AudioProcessorListener {
public:
    void audioProcessorChanged(juce::AudioProcessor* processor, const ChangeDetails& details) override {
        if (!details.latencyChanged)
            return;
        if (!juce::MessageManager::existsAndIsCurrentThread())
            offMessageThread.fetch_add(1);
        latest.store(processor->getLatencySamples());
        changes.fetch_add(1);
    }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}

    std::atomic<int> changes{0};
    std::atomic<int> offMessageThread{0};
    std::atomic<int> latest{-1};
};

TEST(ProcessorLatencyThread, ALatencyChangedByABackgroundRebuildReachesTheHostFromTheMessageThread) {
    constexpr double kRate = 8000.0; // a short fade before the rebuild
    constexpr int kBlock = 64;
    PassThroughBuilder passThrough;
    passThrough.latencyStep = 8; // build n reports 8 x (n % 4) samples: 8 first, then 16

    auto owned = std::make_unique<SynthRuntime>();
    SynthRuntime* runtime = owned.get();
    runtime->setMasterBuilder(passThrough.builder());
    TavrixProcessor processor(std::move(owned));
    LatencyWatch watch;
    processor.addListener(&watch);
    processor.setRateAndBufferSizeDetails(kRate, kBlock);
    processor.prepareToPlay(kRate, kBlock);
    EXPECT_EQ(processor.getLatencySamples(), 8) << "prepare reports at once";
    EXPECT_EQ(watch.changes.load(), 1);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<std::int64_t> allocations{0};
    std::atomic<long> locks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        buffer.clear();
        processor.processBlock(buffer, midi); // whatever is lazy settles outside the count
        countedLocks.store(0);
        tavrix::test::resetCountedAllocations();
        bool restartAsked = false;
        while (!stop.load()) {
            countingLocks = true;
            tavrix::test::countedCall([&] {
                if (!restartAsked) {
                    // A structural change: the engine fades out and rebuilds in the background.
                    runtime->setHostParameter(0, kPolyphonyHandle, polyphonyNormalised(4), 0);
                    restartAsked = true;
                }
                processor.processBlock(buffer, midi);
            });
            countingLocks = false;
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        allocations.store(tavrix::test::countedAllocations());
        locks.store(countedLocks.load());
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (processor.getLatencySamples() != 16 && std::chrono::steady_clock::now() < deadline) {
        // The controller's 33 ms framework timer, ticked here on the message thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        processor.getController().timerCallback();
    }
    // The new engine has run for a while: the hand-over is over.
    const long seen = blocks.load();
    while (blocks.load() < seen + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    audio.join();

    EXPECT_EQ(passThrough.started.load(), 2) << "one background rebuild";
    EXPECT_EQ(runtime->getState(), KvShellDsp::kRunning);
    EXPECT_EQ(processor.getLatencySamples(), 16);
    EXPECT_EQ(watch.latest.load(), 16);
    EXPECT_EQ(watch.changes.load(), 2);
    EXPECT_EQ(watch.offMessageThread.load(), 0) << "the host hears of the latency on the message thread only";
    EXPECT_EQ(locks.load(), 0) << "locks taken on the audio thread";
    EXPECT_EQ(allocations.load(), 0) << "heap use on the audio thread";
    processor.removeListener(&watch);
}

} // namespace
