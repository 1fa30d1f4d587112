/*
 * Runs one runtime under traffic from several threads at once until it has rebuilt 25 times, then
 * checks where it comes to rest. An audio thread renders blocks in a loop and forwards changed
 * parameter values, while other threads queue presets, publish parameter values through atomics
 * and poll the latency. The order of shutdown matters: the producers are joined first, the audio
 * thread keeps rendering so that the runtime can settle on the last queued preset, and the runtime
 * is destroyed before the live counts are compared with zero.
 */
#include "tests/engine/SynthRuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

using namespace runtimetest;

namespace {

using Clock = std::chrono::steady_clock;

TEST(SynthRuntimeThreads, PresetsLatencyAndHostParametersFromOtherThreadsAcrossManyRebuilds) {
    constexpr double kRate = 8000.0; // a 50 ms fade is 400 samples
    constexpr int kBlock = 32;
    constexpr uint32_t kRebuilds = 25;

    PassThroughBuilder builder;
    builder.latencyStep = 4; // every build reports another latency
    RecordingServices services;
    TestQueues queues;
    std::atomic<int> livePresets{0};
    std::atomic<int> presetsFreedOnAudioThread{0};
    // A default-constructed id matches no running thread, so a preset freed before the audio
    // thread has stored its id is not counted against it.
    std::atomic<std::thread::id> audioThread{};

    auto runtime = std::make_unique<SynthRuntime>();
    runtime->setMasterBuilder(builder.builder());
    runtime->setMessageQueues(&queues);
    ASSERT_EQ(runtime->prepare(&services, kRate, kBlock, true), KvShellDsp::kSilent);

    // The processor's lock-free host-parameter path: one value per parameter and a changed flag.
    std::atomic<float> polyphony{polyphonyNormalised(6)};
    std::atomic<float> level{0.0f};
    std::atomic<bool> hostChanged{false};
    std::atomic<bool> stopProducers{false};
    std::atomic<bool> stopAudio{false};
    std::atomic<float> lastOutput{0.0f};
    std::atomic<int64_t> blocksRun{0};

    std::thread audio([&] {
        audioThread = std::this_thread::get_id();
        BlockRunner out(kBlock);
        // -1 lies outside the levels the host thread writes (0 to 0.9), so the first level is
        // forwarded whatever it is.
        float sentPolyphony = -1.0f, sentLevel = -1.0f;
        EngineTimeInfo time{};
        while (!stopAudio.load()) {
            // The flag is cleared before the values are read. A host write that lands in between
            // sets it again and is picked up on the next block; clearing afterwards could drop
            // that write.
            if (hostChanged.exchange(false)) {
                const float p = polyphony.load(std::memory_order_relaxed);
                const float l = level.load(std::memory_order_relaxed);
                if (p != sentPolyphony)
                    runtime->setHostParameter(0, kPolyphonyHandle, sentPolyphony = p, 0);
                if (l != sentLevel)
                    runtime->setHostParameter(0, kLevelHandle, sentLevel = l, 0);
            }
            time.samplePos += kBlock;
            runtime->setTimeInfo(time);
            out.run(*runtime);
            lastOutput.store(out.outL.back());
            blocksRun.fetch_add(1);
            if (runtime->getState() == KvShellDsp::kSilent)
                std::this_thread::yield(); // let the worker build
        }
    });

    std::atomic<float> lastQueuedGain{-1.0f};
    std::thread presets([&] {
        for (int i = 0; !stopProducers.load(); ++i) {
            // Gains run from 1/32 to 16/32. Each is exact in a float, so the later == needs no
            // tolerance, and none is 0, so silence cannot pass for a preset.
            const float gain = static_cast<float>(i % 16 + 1) / 32.0f;
            auto* preset = new DawPreset(*gainPreset(gain));
            livePresets.fetch_add(1);
            // The deleter captures the counters by reference. They are declared before the
            // runtime, so they outlive any preset it still holds, even when an ASSERT returns
            // early.
            runtime->queuePreset(std::shared_ptr<const DawPreset>(preset, [&](const DawPreset* p) {
                if (std::this_thread::get_id() == audioThread.load())
                    presetsFreedOnAudioThread.fetch_add(1);
                delete p;
                livePresets.fetch_sub(1);
            }));
            lastQueuedGain.store(gain);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::thread host([&] {
        for (int i = 0; !stopProducers.load(); ++i) {
            polyphony.store(polyphonyNormalised(i % 2 ? 4 : 8), std::memory_order_relaxed);
            level.store(static_cast<float>(i % 10) / 10.0f, std::memory_order_relaxed);
            hostChanged.store(true, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Needs no lock: the polling thread alone inserts, and the main thread reads the set after
    // joining it.
    std::set<int32_t> latenciesSeen;
    std::thread latency([&] {
        while (!stopProducers.load()) {
            latenciesSeen.insert(runtime->getLatency());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (runtime->rebuildsFinished() < kRebuilds && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopProducers = true;
    presets.join();
    host.join();
    latency.join();
    EXPECT_GE(runtime->rebuildsFinished(), kRebuilds);

    // Once the traffic stops the engine settles, running the last preset queued: none is lost.
    const float expected = lastQueuedGain.load();
    bool settled = false;
    const auto settleBy = Clock::now() + std::chrono::seconds(20);
    // A match may be passing, as gains repeat every 16 presets and a fade may still be running.
    // The state and output must therefore still match 50 blocks later: 1600 samples, four times
    // the 400-sample fade.
    while (!settled && Clock::now() < settleBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t before = blocksRun.load();
        settled = runtime->getState() == KvShellDsp::kRunning && lastOutput.load() == expected;
        while (settled && blocksRun.load() < before + 50)
            std::this_thread::yield();
        settled = settled && runtime->getState() == KvShellDsp::kRunning && lastOutput.load() == expected;
    }
    stopAudio = true;
    audio.join();
    EXPECT_TRUE(settled) << "output " << lastOutput.load() << ", last preset " << expected;

    // The builder's step is 4, so 0, 4, 8 and 12 are accepted, while a reading of 6 or 16 fails.
    for (int32_t seen : latenciesSeen)
        EXPECT_TRUE(seen % 4 == 0 && seen >= 0 && seen <= 12) << seen;
    EXPECT_GT(latenciesSeen.size(), 1u) << "latency changes were read while they happened";
    EXPECT_EQ(runtime->getLatency(), services.latency.load());

    runtime.reset();
    EXPECT_EQ(livePresets.load(), 0) << "every preset is freed";
    EXPECT_EQ(presetsFreedOnAudioThread.load(), 0);
    EXPECT_EQ(StereoGainUnit::live().load(), 0);
}

} // namespace
