// The engine runtime as the plug-in's processor runs it, for the benchmarks of the whole product
// patch: quiet shell services, the processor's message queues, and stereo host blocks processed
// in place inside the processor's denormal guard.
#pragma once

#include "engine/master/EngineTimeInfo.h"
#include "engine/runtime/SynthRuntime.h"
#include "engine/units/DenormalGuard.h"
#include "sdk/InterThreadQue.h"
#include "sdk/ProcessorMessageQues.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace benchruntime {

using Clock = std::chrono::steady_clock;

class Services : public IShellServices {
public:
    void onDspParameterChanged(int32_t, int32_t, RawView, int32_t) override {}
    void enableIgnoreProgramChange() override {}
    void onLatencyChanged(int32_t samples) override { latency = samples; }
    int32_t latency = 0;
};

class Queues : public IProcessorMessageQues {
public:
    gmpi::hosting::interThreadQue* getQueueFromProcessor() override { return &fromProcessor; }
    gmpi::hosting::interThreadQue* getQueueToProcessor() override { return &toProcessor; }
    gmpi::hosting::interThreadQue fromProcessor{1 << 16};
    gmpi::hosting::interThreadQue toProcessor{1 << 16};
};

class RuntimeHost {
public:
    ~RuntimeHost() { runtime_.shutDown(); }

    // The runtime, for its set-up calls (a master builder goes in before start) and its state.
    SynthRuntime& runtime() { return runtime_; }
    const SynthRuntime& runtime() const { return runtime_; }
    // Hands the runtime its queues and prepares it offline for the rate and the largest block.
    void start(int sampleRate, int blockFrames) {
        runtime_.setMessageQueues(&queues_);
        runtime_.prepare(&services_, sampleRate, blockFrames, false);
        buffer_[0].assign(static_cast<size_t>(blockFrames), 0.0f);
        buffer_[1].assign(static_cast<size_t>(blockFrames), 0.0f);
    }

    // One host block of n frames of left and right, processed in place; answers the time spent
    // in the processor's block (the copy in and the controller's reading of the queue are the
    // host's and the message thread's).
    Clock::duration block(const float* left, const float* right, int n) {
        std::copy_n(left, n, buffer_[0].data());
        std::copy_n(right, n, buffer_[1].data());
        float* channels[2] = {buffer_[0].data(), buffer_[1].data()};
        const auto start = Clock::now();
        {
            const DenormalGuard denormals;
            runtime_.setTimeInfo(timeInfo_);
            std::uint64_t silence = 0;
            runtime_.process(n, channels, channels, 2, 2, 0, silence);
        }
        const auto spent = Clock::now() - start;
        benchmark::DoNotOptimize(buffer_[0].data());
        queues_.fromProcessor.pollMessages(nullptr);
        return spent;
    }

private:
    Services services_;
    Queues queues_;
    SynthRuntime runtime_;
    EngineTimeInfo timeInfo_;
    std::vector<float> buffer_[2];
};

} // namespace benchruntime
