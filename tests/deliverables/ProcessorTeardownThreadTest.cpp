// Destroying the product processor while the engine runtime rebuilds in the background: the
// rebuild still reports into the processor's state manager and reaches the controller's
// queues, so it must finish (and the worker be joined) before any of them is destroyed. Run
// under AddressSanitizer and ThreadSanitizer, a use after free or a race fails the test.
#include "engine/runtime/SynthRuntime.h"
#include "plugin/juce/TavrixProcessor.h"
#include "tests/engine/SynthRuntimeTestSupport.h"
#include "tests/support/TestEnv.h"
#include "tests/deliverables/support/ProcessorTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace runtimetest;

TEST(ProcessorTeardownThread, DestroyingTheProcessorWhileARebuildRunsWaitsForTheRebuild) {
    constexpr double kRate = 8000.0; // a short fade before the rebuild
    constexpr int kBlock = 64;
    PassThroughBuilder passThrough;
    std::atomic<int> reportsAfterGate{0};

    auto owned = std::make_unique<SynthRuntime>();
    SynthRuntime* runtime = owned.get();
    // Each build reports a parameter value back and looks at the controller queue, as the
    // patch parameters of a real build do while their states are restored.
    runtime->setMasterBuilder([&](const MasterBuildRequest& request) {
        auto master = passThrough.build(request);
        const float value = 0.5f;
        request.shell->onParameterChanged(kGainHandle, 0, &value, sizeof value, 0);
        (void)request.shell->getOutputQueue();
        reportsAfterGate.fetch_add(1);
        return master;
    });
    auto processor = std::make_unique<TavrixProcessor>(std::move(owned));
    processor->setRateAndBufferSizeDetails(kRate, kBlock);
    processor->prepareToPlay(kRate, kBlock);
    ASSERT_EQ(passThrough.started.load(), 1);
    ASSERT_EQ(runtime->getState(), KvShellDsp::kRunning);

    // A structural change: the engine fades out and the worker starts a rebuild, which waits.
    passThrough.closeGate();
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    runtime->setHostParameter(0, kPolyphonyHandle, polyphonyNormalised(4), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (passThrough.started.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        buffer.clear();
        processor->processBlock(buffer, midi);
        if (runtime->getState() == KvShellDsp::kSilent)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(passThrough.started.load(), 2) << "the rebuild is waiting inside the builder";
    ASSERT_EQ(reportsAfterGate.load(), 1);

    // The rebuild goes on only once the destruction has begun.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        passThrough.openGate();
    });
    processor.reset();
    opener.join();
    EXPECT_EQ(passThrough.finished.load(), 2);
    EXPECT_EQ(reportsAfterGate.load(), 2) << "the rebuild finished";
    EXPECT_EQ(StereoGainUnit::live().load(), 0) << "both engines are gone with the processor";
}

} // namespace
