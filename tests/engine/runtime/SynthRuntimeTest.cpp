/*
 * Drives SynthRuntime as a host does, with prepare, parameter changes and process blocks, and
 * checks its state word, its output and how often an engine was built. A structural change fades a
 * running engine out, requests a rebuild, stays silent while a worker builds, and ends running or
 * failed; the state moves on as blocks are processed, so the tests keep running blocks while they
 * wait. The test builder's gate holds a background build at a known point. Saved patch state, host
 * values and presets must come through each rebuild, without allocations on the audio thread.
 */
#include "sdk/BundleInfo.h"
#include "sdk/StringUtils.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/engine/SynthRuntimeTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

using namespace runtimetest;

namespace {

constexpr double kRate = 48000.0;
constexpr int kHostBlock = 64;

// A runtime wired to a test builder, recording services and queues. The wiring is done in the
// constructor because prepare already uses the builder. The runtime keeps the queues' address and
// a callback holding `this`, so the fixture has to stay where it was made.
struct RuntimeFixture {
    RuntimeFixture() {
        runtime.setMasterBuilder(builder.builder());
        runtime.setMessageQueues(&queues);
        // Counts engines started after a background rebuild. A start inside prepare does not come
        // through here.
        runtime.setStartedCallback([this] { starts.fetch_add(1); });
    }
    // Returns the state from before the call, so a first successful prepare answers kSilent
    // although the engine is then running.
    int32_t prepare(double rate = kRate, int block = kHostBlock, bool realTime = true) {
        return runtime.prepare(&services, rate, block, realTime);
    }
    // With the default input of 1 the output equals the gain, so tests can compare it directly.
    void run(int blocks = 1, float input = 1.0f) {
        for (int i = 0; i < blocks; ++i)
            out.run(runtime, input);
    }
    // Runs blocks until the state word is `state`; false when it is not reached in time.
    bool runUntilState(int32_t state, int maxBlocks = 2000) {
        // The state is read before each block, so no extra block runs once it is reached; the read
        // after the loop covers the last block. Sleeping in the silent state gives the worker
        // time, as 2000 blocks alone could pass before a build ends.
        for (int i = 0; i < maxBlocks; ++i) {
            if (runtime.getState() == state)
                return true;
            run();
            if (runtime.getState() == KvShellDsp::kSilent)
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // the worker builds
        }
        return runtime.getState() == state;
    }
    // A host change of the structural polyphony parameter (the engine restarts).
    void changePolyphony(int voices) {
        // This only asks for the change; the fade and the rebuild happen in the blocks that
        // follow.
        runtime.setHostParameter(0, kPolyphonyHandle, polyphonyNormalised(voices), 0);
    }
    // Fetched anew on each use, because a rebuild replaces the manager along with its engine.
    DspPatchManager* manager() { return builder.last().manager; }

    PassThroughBuilder builder;
    RecordingServices services;
    TestQueues queues;
    std::atomic<int> starts{0};
    SynthRuntime runtime; // after everything it calls
    BlockRunner out{kHostBlock};
};

TEST(SynthRuntime, PrepareBuildsOnceAndRebuildsOnlyWhenTheSettingsNeedIt) {
    // The first prepare uses 48000 Hz and 512 samples in each case and takes only its real-time
    // flag from here. The rate, block and realTime fields belong to the second prepare.
    struct Case {
        const char* name;
        bool firstRealTime;
        double rate;
        int block;
        bool realTime;
        bool rebuilds;
    };
    const Case cases[] = {
        {"same settings", true, 48000.0, 512, true, false},
        {"other sample rate", true, 44100.0, 512, true, true},
        {"same engine block size (256 and 512 both run 128)", true, 48000.0, 256, true, false},
        {"other engine block size (480 runs 96)", true, 48000.0, 480, true, true},
        {"real time to offline", true, 48000.0, 512, false, true},
        {"offline to real time", false, 48000.0, 512, true, false},
        {"offline twice", false, 48000.0, 512, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFixture f;
        EXPECT_EQ(f.runtime.getState(), KvShellDsp::kSilent);
        // Processing before any prepare is allowed and has to write silence.
        f.run();
        EXPECT_TRUE(f.out.all(0.0f)) << "silence before the first prepare";

        EXPECT_EQ(f.prepare(48000.0, 512, c.firstRealTime), KvShellDsp::kSilent);
        EXPECT_EQ(f.runtime.getState(), KvShellDsp::kRunning);
        EXPECT_EQ(f.prepare(c.rate, c.block, c.realTime), KvShellDsp::kRunning);
        EXPECT_EQ(f.runtime.getState(), KvShellDsp::kRunning);
        // The first prepare accounts for one build; a second appears only if the new settings need
        // it.
        EXPECT_EQ(f.builder.started.load(), c.rebuilds ? 2 : 1);

        const auto last = f.builder.last();
        // Without a rebuild the engine keeps the settings of the first prepare.
        EXPECT_EQ(last.sampleRate, static_cast<float>(c.rebuilds ? c.rate : 48000.0));
        EXPECT_EQ(last.dspBlockSize, calcDspBlockSize(c.rebuilds ? c.block : 512));
        // Updated even when the engine is kept: going from offline to real time builds nothing,
        // yet the value becomes 0.
        EXPECT_EQ(intValue(last.manager->findByHandle(kOfflineHandle)), c.realTime ? 0 : 2)
            << "Processor/OfflineRenderMode follows the last prepare";
        f.run(2);
        EXPECT_TRUE(f.out.all(1.0f)) << "the patch passes its input through";
        EXPECT_EQ(f.starts.load(), 0) << "prepare starts the engine itself";
    }
}

TEST(SynthRuntime, StructuralChangeFadesOutRebuildsInTheBackgroundAndComesBackWithTheSameValues) {
    RuntimeFixture f;
    // Each build adds 16 samples of latency, 16 for the first and 32 for the second, so the
    // reported number tells which engine is in use.
    f.builder.latencyStep = 16;
    f.prepare();
    EXPECT_EQ(f.runtime.getLatency(), 16);
    EXPECT_EQ(f.services.latency.load(), 16);
    // A queued preset takes effect while blocks are processed, so blocks must run before the
    // output is checked.
    f.runtime.queuePreset(gainPreset(0.5f));
    f.run(3);
    ASSERT_TRUE(f.out.all(0.5f)) << "the preset set the gain";

    f.builder.closeGate(); // the background build waits until the test lets it go
    f.changePolyphony(8);
    std::vector<float> fade;
    int blocks = 0;
    // The fade needs 2400 / 64 = 37.5, so 38 blocks. The bound of 200 turns a fade that does not
    // end into a failure instead of a hang.
    while (f.runtime.getState() == KvShellDsp::kRunning && blocks++ < 200) {
        f.run();
        fade.insert(fade.end(), f.out.outL.begin(), f.out.outL.end());
    }
    ASSERT_EQ(f.runtime.getState(), KvShellDsp::kRebuildRequested);
    // 50 ms at 48 kHz: the gain falls to 0 over 2400 samples, never rising again.
    ASSERT_GT(fade.size(), 2400u);
    // The blocks were joined into one run, so this also catches a jump at a block boundary.
    for (size_t i = 1; i < fade.size(); ++i)
        ASSERT_LE(fade[i], fade[i - 1]) << "sample " << i;
    EXPECT_LT(fade[fade.size() - 1], 1e-6f);
    // Late in the ramp there is still sound, which rules out an early cut to zero.
    EXPECT_GT(fade[2000], 0.0f);

    // Silence while the worker builds; host values that arrive meanwhile are kept.
    for (int i = 0; i < 20; ++i) {
        // Filled with 9 first, so the zeros found afterwards were written by the runtime and not
        // left from an earlier block.
        std::fill(f.out.outL.begin(), f.out.outL.end(), 9.0f);
        f.run();
        ASSERT_TRUE(f.out.all(0.0f)) << "block " << i;
        // One bit per output channel: 3 marks both left and right as silent.
        EXPECT_EQ(f.out.silence, 3u);
        EXPECT_EQ(f.runtime.getState(), KvShellDsp::kSilent);
    }
    // Twenty silent blocks must not post the same rebuild again.
    EXPECT_EQ(f.runtime.rebuildsStarted(), 1u);
    // Sent while no engine can take it; the check after the rebuild shows that it was kept.
    f.runtime.setHostParameter(0, kLevelHandle, 0.25f, 0);

    // Must come before the wait below, since the build cannot finish while the gate is closed.
    f.builder.openGate();
    ASSERT_TRUE(f.runUntilState(KvShellDsp::kRunning));
    f.run(2);
    EXPECT_TRUE(f.out.all(0.5f)) << "the gain came back from the saved patch state";
    EXPECT_EQ(f.builder.started.load(), 2);
    // The build was handed one saved state, which is where the gain of 0.5 comes from.
    EXPECT_EQ(f.builder.last().savedStates, 1u);
    EXPECT_EQ(intValue(f.manager()->findByHandle(kPolyphonyHandle)), 8);
    EXPECT_EQ(floatValue(f.manager()->findByHandle(kLevelHandle)), 0.25f) << "host values are sent again";
    EXPECT_EQ(f.starts.load(), 1);
    EXPECT_EQ(f.runtime.getLatency(), 32) << "the new engine's latency is reported";
    EXPECT_EQ(f.services.latency.load(), 32);
    // Far more than the 38 blocks of a fade, so a restart set off by the resent values would show
    // in the state or the build count.
    f.run(200);
    EXPECT_EQ(f.runtime.getState(), KvShellDsp::kRunning) << "resending the same values restarts nothing";
    EXPECT_EQ(f.builder.started.load(), 2);
}

TEST(SynthRuntime, OfflineRenderingRebuildsWithinTheBlockWithoutAGap) {
    RuntimeFixture f;
    f.prepare(kRate, kHostBlock, false);
    f.runtime.queuePreset(gainPreset(0.5f));
    f.run(2);
    f.changePolyphony(8);
    // The old engine fades out offline as well; the loop ends once the rebuild is requested.
    for (int i = 0; i < 200 && f.runtime.getState() == KvShellDsp::kRunning; ++i)
        f.run();
    ASSERT_EQ(f.runtime.getState(), KvShellDsp::kRebuildRequested);
    f.run(); // the rebuild and the new engine's first block
    EXPECT_EQ(f.runtime.getState(), KvShellDsp::kRunning);
    // The first block of the new engine already has the restored gain, with no silent block in
    // between.
    EXPECT_TRUE(f.out.all(0.5f));
    EXPECT_EQ(f.builder.started.load(), 2);
    EXPECT_EQ(intValue(f.manager()->findByHandle(kOfflineHandle)), 2);
}

TEST(SynthRuntime, FailedBuildsGiveSilenceUntilAPrepareSucceeds) {
    // Different ways for a build to go wrong. All of them must end in the same state, with no
    // exception leaving the runtime.
    const struct {
        const char* name;
        BuildOutcome outcome;
    } cases[] = {
        {"exception", BuildOutcome::kThrowsException}, {"feedback trace", BuildOutcome::kThrowsFeedbackTrace},
        {"any other throw", BuildOutcome::kThrowsInt}, {"no master", BuildOutcome::kReturnsNull},
        {"never opened", BuildOutcome::kNotOpened},
    };
    const uint8_t noteOn[4] = {0x20, 0x90, 60, 100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // At prepare.
            RuntimeFixture f;
            f.builder.outcome = c.outcome;
            EXPECT_EQ(f.prepare(), KvShellDsp::kSilent);
            EXPECT_EQ(f.runtime.getState(), KvShellDsp::kBuildFailed);
            // Host calls keep coming after a failed build, so each of them has to cope with there
            // being no engine.
            f.runtime.setTimeInfo(EngineTimeInfo{});
            f.runtime.sendMidiFromHost(0, noteOn, 4);
            f.changePolyphony(3);
            f.run(3);
            EXPECT_TRUE(f.out.all(0.0f));
            EXPECT_EQ(f.out.silence, 3u);
            // Counts the gain units in existence; a build that failed halfway has to free the ones
            // it made.
            EXPECT_EQ(StereoGainUnit::live().load(), 0) << "nothing of the failed build is kept";
        }
        {
            // In the background, then a prepare that succeeds keeps the patch state.
            RuntimeFixture f;
            f.prepare();
            f.runtime.queuePreset(gainPreset(0.5f));
            f.run(2);
            // Switched after the good prepare, so the first engine runs and only the background
            // build fails.
            f.builder.outcome = c.outcome;
            f.changePolyphony(8);
            ASSERT_TRUE(f.runUntilState(KvShellDsp::kBuildFailed));
            for (int i = 0; i < 5; ++i) {
                std::fill(f.out.outL.begin(), f.out.outL.end(), 9.0f);
                f.run();
                EXPECT_TRUE(f.out.all(0.0f));
            }
            // The runtime does not try again by itself; it stays failed over these blocks until
            // prepare is called.
            EXPECT_EQ(f.runtime.getState(), KvShellDsp::kBuildFailed);
            EXPECT_EQ(f.starts.load(), 0);

            f.builder.outcome = BuildOutcome::kBuilt;
            // The settings are unchanged, but a failed state makes prepare build again. The gain
            // and the 8 voices checked below show that the patch state outlived the failure.
            EXPECT_EQ(f.prepare(), KvShellDsp::kBuildFailed);
            EXPECT_EQ(f.runtime.getState(), KvShellDsp::kRunning);
            f.run(2);
            EXPECT_TRUE(f.out.all(0.5f));
            EXPECT_EQ(intValue(f.manager()->findByHandle(kPolyphonyHandle)), 8);
        }
        EXPECT_EQ(StereoGainUnit::live().load(), 0);
    }
}

TEST(SynthRuntime, DefaultBuilderFailsCleanlyOnDocumentsWithoutAGraph) {
    const std::string embedded = loadEmbeddedPatchDocument();
    EXPECT_TRUE(embedded.starts_with("<?xml")) << "unscrambled";
    EXPECT_NE(embedded.find("<Document"), std::string::npos);

    // Ranges from text that is not XML to well-formed documents without a usable graph. prepare
    // must return with the failed state instead of throwing.
    for (const char* document : {"", "not xml", "<Document/>", "<Document><DSP/></Document>"}) {
        SCOPED_TRACE(document);
        RecordingServices services;
        SynthRuntime runtime;
        // No builder is set here, so the default one is used. The document has to be set first,
        // because prepare builds from it.
        runtime.setPatchDocument(document);
        runtime.prepare(&services, kRate, kHostBlock, true);
        EXPECT_EQ(runtime.getState(), KvShellDsp::kBuildFailed);
        BlockRunner out(kHostBlock);
        out.run(runtime);
        EXPECT_TRUE(out.all(0.0f));
    }
}

TEST(SynthRuntime, DefaultBuilderLoadsAPatchDocumentAndRebuildsItOnTheWorker) {
    // Done before prepare, since loading the document creates modules from the registered ones.
    enginetest::registerLoadingModules();
    RecordingServices services;
    SynthRuntime runtime; // the default builder: the graph loader
    runtime.setPatchDocument(enginetest::passThroughDocument());
    ASSERT_EQ(runtime.prepare(&services, kRate, kHostBlock, true), KvShellDsp::kSilent);
    ASSERT_EQ(runtime.getState(), KvShellDsp::kRunning);

    std::vector<float> left(kHostBlock), right(kHostBlock);
    // Inputs and outputs share the same buffers, as with a host that processes in place. They must
    // be refilled for each block, and silence has to overwrite the input.
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    uint64_t silence = 0;
    int passedBefore = 0, passedAfter = 0, silentBlocks = 0, noisyBlocks = 0;
    bool newEngineInFirstCall = false;
    // Set from inside the counted scope and checked after it, so that the test's own checks do not
    // add to the count.
    int64_t allocations = -1;
    {
        tavrix::test::ScopedAllocationCount count;
        for (int block = 0; block < 2000 && passedAfter < 20; ++block) {
            std::fill(left.begin(), left.end(), 0.25f);
            std::fill(right.begin(), right.end(), -0.5f);
            if (block == 10)
                runtime.requestRestart(); // what a structural host control does
            // A block is classified by the state it started in, because process can change the
            // state.
            const int32_t before = runtime.getState();
            runtime.process(kHostBlock, ins, outs, 2, 2, 0, silence);
            // Left and right carry different values, so swapped channels would not pass.
            const bool through = std::all_of(left.begin(), left.end(), [](float x) { return x == 0.25f; }) &&
                                 std::all_of(right.begin(), right.end(), [](float x) { return x == -0.5f; });
            const bool zero = std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; }) &&
                              std::all_of(right.begin(), right.end(), [](float x) { return x == 0.0f; });
            // Fade blocks belong to neither group: their state is still running, the block number
            // is 10 or more and no rebuild has finished, so they are not counted.
            const bool between = before == KvShellDsp::kSilent || before == KvShellDsp::kRebuildRequested;
            if (between && runtime.getState() == KvShellDsp::kRunning) {
                // The worker finished while this call ran (the test thread can be held up right
                // after the rebuild was posted): the block is the new engine's first.
                if (silentBlocks == 0)
                    newEngineInFirstCall = true;
            } else if (between)
                (zero ? silentBlocks : noisyBlocks) += 1;
            else if (block < 10)
                passedBefore += through ? 1 : 0;
            else if (runtime.rebuildsFinished() == 1)
                passedAfter += through ? 1 : 0;
            if (runtime.getState() == KvShellDsp::kSilent)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        allocations = count.count();
    }
    EXPECT_EQ(runtime.rebuildsFinished(), 1u);
    EXPECT_EQ(runtime.getState(), KvShellDsp::kRunning);
    EXPECT_EQ(passedBefore, 10);
    EXPECT_EQ(passedAfter, 20) << "the input passes through again after the rebuild";
    // If the build landed during the first call after the request, there was no silent block to
    // count.
    if (!newEngineInFirstCall) {
        EXPECT_GE(silentBlocks, 1);
    }
    EXPECT_EQ(noisyBlocks, 0) << "silence while rebuilding";
    // The worker builds a whole engine in the meantime, yet zero is expected: the limit concerns
    // the thread that calls process.
    EXPECT_EQ(allocations, 0);
}

TEST(SynthRuntime, ARebuildRequestWithoutARestartStopsTheEngineUntilTheNextPrepare) {
    RuntimeFixture f;
    f.prepare();
    f.run();
    // Unlike a structural change, this moves the state at once, with no fade.
    f.runtime.requestRebuild(); // no restart was asked for: the engine stops
    EXPECT_EQ(f.runtime.getState(), KvShellDsp::kRebuildRequested);
    for (int i = 0; i < 3; ++i) {
        f.run();
        EXPECT_TRUE(f.out.all(0.0f));
        EXPECT_EQ(f.runtime.getState(), KvShellDsp::kStopped);
    }
    // The stop posted nothing to the worker, so waiting longer would not bring the engine back.
    EXPECT_EQ(f.runtime.rebuildsStarted(), 0u);
    EXPECT_EQ(f.prepare(), KvShellDsp::kStopped);
    EXPECT_EQ(f.runtime.getState(), KvShellDsp::kRunning);
    // Same settings as before, but a stopped engine is built anew and not resumed.
    EXPECT_EQ(f.builder.started.load(), 2);
    f.run();
    EXPECT_TRUE(f.out.all(1.0f));
}

TEST(SynthRuntime, DestroyingTheRuntimeDuringABuildWaitsForIt) {
    PassThroughBuilder builder;
    RecordingServices services;
    // On the heap so the test can choose when it is destroyed. The builder and services are
    // declared earlier and outlive it.
    auto runtime = std::make_unique<SynthRuntime>();
    runtime->setMasterBuilder(builder.builder());
    runtime->prepare(&services, kRate, kHostBlock, true);
    BlockRunner out(kHostBlock);
    out.run(*runtime);

    // Closed only after prepare, which builds on this thread and would otherwise wait for a gate
    // that nobody opens.
    builder.closeGate();
    runtime->setHostParameter(0, kPolyphonyHandle, polyphonyNormalised(4), 0);
    for (int i = 0; i < 200 && runtime->getState() != KvShellDsp::kSilent; ++i)
        out.run(*runtime);
    ASSERT_EQ(runtime->getState(), KvShellDsp::kSilent);
    // The silent state shows that the engine is gone, not that the worker is building yet. Waiting
    // for the second start makes sure the destructor meets a build in progress.
    while (builder.started.load() < 2)
        std::this_thread::yield(); // the worker has begun the build

    std::atomic<bool> destroyed{false};
    // Destruction blocks while the gate is closed, so it needs its own thread; done here, openGate
    // would not be reached.
    std::thread destroyer([&] {
        runtime.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load()) << "the destructor waits for the build";
    EXPECT_EQ(builder.finished.load(), 1);
    builder.openGate();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // The build ran to its end and was not abandoned.
    EXPECT_EQ(builder.finished.load(), 2);
    EXPECT_EQ(StereoGainUnit::live().load(), 0) << "the new engine was deleted too";
}

TEST(SynthRuntime, PresetsReachOnlyARunningEngineAndAreAllFreed) {
    // Declared outside the block so that it can still be read after the fixture and its presets
    // are gone.
    std::atomic<int> live{0};
    {
        RuntimeFixture f;
        f.runtime.queuePreset(gainPreset(0.5f, &live));
        f.run();
        EXPECT_EQ(live.load(), 1) << "kept until an engine runs";
        // The new preset adds one and the replaced one takes one away, so the count stays at 1.
        f.runtime.queuePreset(gainPreset(0.25f, &live));
        EXPECT_EQ(live.load(), 1) << "a preset not yet taken is replaced and freed";
        // Queuing null does not discard the waiting preset: the 0.25 gain is still applied below.
        f.runtime.queuePreset(nullptr);

        f.prepare();
        f.run(2);
        EXPECT_TRUE(f.out.all(0.25f));
        f.runtime.getLatency();
        EXPECT_EQ(live.load(), 0) << "freed once the engine is done with it";

        // Queued during a rebuild: applied once the new engine runs, after its restored state.
        f.builder.closeGate();
        f.changePolyphony(2);
        ASSERT_TRUE(f.runUntilState(KvShellDsp::kSilent));
        f.runtime.queuePreset(gainPreset(0.75f, &live));
        // The preset has to wait through these blocks, as the closed gate keeps any engine from
        // taking it.
        f.run(5);
        EXPECT_TRUE(f.out.all(0.0f));
        EXPECT_EQ(live.load(), 1);
        f.builder.openGate();
        ASSERT_TRUE(f.runUntilState(KvShellDsp::kRunning));
        f.run(2);
        EXPECT_TRUE(f.out.all(0.75f));

        f.runtime.queuePreset(gainPreset(0.125f, &live)); // still pending at destruction
    }
    // The last preset was not taken by an engine, so the runtime's destruction has to free it.
    EXPECT_EQ(live.load(), 0);
}

TEST(SynthRuntime, TheAudioThreadAllocatesNothingAcrossARebuild) {
    RuntimeFixture f;
    f.builder.latencyStep = 8;
    const auto preset = gainPreset(0.5f); // made outside the counted thread's audio work
    f.prepare();
    f.run(10);

    const uint8_t noteOn[4] = {0x20, 0x90, 60, 100};
    EngineTimeInfo time{};
    int64_t allocations = -1;
    bool rebuilt = false;
    {
        tavrix::test::ScopedAllocationCount count;
        // At least 400 blocks; then keep going until the worker's build has landed (slow under
        // sanitizers and on a loaded machine), with a bound so a hang still fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The clock is looked at only after 400 blocks, and only while the rebuild is unfinished
        // or the engine is not running.
        for (int block = 0; block < 400 || ((f.runtime.rebuildsFinished() < 1 ||
                                             f.runtime.getState() != KvShellDsp::kRunning) &&
                                            std::chrono::steady_clock::now() < deadline);
             ++block) {
            // Queued 20 blocks before the polyphony change, so the gain of 0.5 is part of the
            // state that the rebuild saves.
            if (block == 20) {
                tavrix::test::stopCountingAllocations(); // host-thread work, not audio work
                f.runtime.queuePreset(preset);
                tavrix::test::startCountingAllocations();
            }
            if (block == 40)
                f.changePolyphony(12);
            time.samplePos = block * kHostBlock;
            f.runtime.setTimeInfo(time);
            f.runtime.sendMidiFromHost(0, noteOn, 4);
            // The level changes with each block, from 0.0 to 0.9 and round again, also during the
            // fade and the build. It is no structural parameter, so there must still be exactly
            // one restart.
            f.runtime.setHostParameter(0, kLevelHandle, static_cast<float>(block % 10) / 10.0f, 0);
            f.run();
            if (f.runtime.getState() == KvShellDsp::kSilent)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // These blocks belong to the new engine and are still counted, so work it puts off to its
        // first blocks would show up.
        for (int block = 0; block < 10; ++block)
            f.run();
        rebuilt = f.runtime.rebuildsFinished() == 1 && f.runtime.getState() == KvShellDsp::kRunning;
        allocations = count.count();
    }
    EXPECT_TRUE(rebuilt);
    EXPECT_TRUE(f.out.all(0.5f));
    EXPECT_EQ(f.starts.load(), 1);
    EXPECT_EQ(allocations, 0);
}

TEST(SynthRuntime, ShellServicesForTheEngine) {
    RuntimeFixture f;
    f.prepare();
    // The extension is added only when the last part of the path has none: the dot in "dir.v2" is
    // a folder's and does not count, with either kind of slash. An empty extension adds no dot.
    const struct {
        std::u16string name, extension, expected;
    } files[] = {
        {u"table", u"wav", u"table.wav"},
        {u"table.raw", u"wav", u"table.raw"},
        {u"dir.v2/table", u"wav", u"dir.v2/table.wav"},
        {u"C:\\x\\table", u"wav", u"C:\\x\\table.wav"},
        {u"table", u"", u"table"},
    };
    for (const auto& c : files)
        EXPECT_EQ(f.runtime.resolveFileName(c.name, c.extension), c.expected);
    EXPECT_EQ(f.runtime.getDefaultFolder(), u"");
    std::u16string vendor, second;
    f.runtime.getVendorName(vendor, second);
    EXPECT_EQ(vendor, utf8ToWide(BundleInfo::instance()->vendorName));
    EXPECT_EQ(second, u"Unknown");
    EXPECT_EQ(f.runtime.getPinTextMap(), nullptr);
    EXPECT_FALSE(f.runtime.isAuthoringMode());
    EXPECT_TRUE(f.runtime.acceptSpecialIoModule(nullptr));
    EXPECT_EQ(f.runtime.getOutputQueue(), &f.queues.fromProcessor);

    f.runtime.enableIgnoreProgramChange();
    EXPECT_TRUE(f.services.ignoreProgramChange.load());
    // Compared as a difference, because prepare may already have reported parameters.
    const int reports = f.services.parameterReports.load();
    const float value = 1.0f;
    f.runtime.onParameterChanged(kGainHandle, 0, &value, 4, 0);
    EXPECT_EQ(f.services.parameterReports.load(), reports + 1);

    // Controller messages are read when the queue is pumped (this one names no unit).
    gmpi::hosting::my_msg_que_output_stream stream(&f.queues.toProcessor);
    writeMessageHeader(stream, 999, gmpi::hosting::makeMessageId("none"), 0);
    // The message counts as queued once it is committed, which the next check relies on.
    f.queues.toProcessor.commit();
    EXPECT_FALSE(f.queues.toProcessor.isEmpty());
    f.runtime.hostCall(0, 0, 0); // forwards, then pumps the queue
    EXPECT_TRUE(f.queues.toProcessor.isEmpty());

    f.runtime.getLatencyMap()[5] = 9;
    f.runtime.clearLatencyMap();
    EXPECT_TRUE(f.runtime.getLatencyMap().empty());
    f.runtime.setHasPatchAutomators();
    EXPECT_TRUE(f.runtime.hasPatchAutomators());
    // 48000 / 60 = 800 samples.
    EXPECT_EQ(f.runtime.scheduler().period(), 800) << "a sixtieth of a second at 48 kHz";
}


// The host's invalid transport is reported while the session runs, and a warning raised just
// before a rebuild is printed exactly once.
TEST(SynthRuntime, TransportWarningsArePrintedWhileTheEngineRunsAndOnceAcrossARebuild) {
    RuntimeFixture f;
    f.prepare();
    EngineTimeInfo t;
    // The flags claim that both values are valid, so a tempo of 0 is a fault of the host and not a
    // missing value.
    t.flags = EngineTimeInfo::kTempoValid | EngineTimeInfo::kTimeSignatureValid;
    t.tempo = 0.0;
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    // The same fault in three blocks has to give a single warning.
    for (int i = 0; i < 3; ++i) {
        f.runtime.setTimeInfo(t);
        f.run();
    }
    // Capture begins after the blocks have run, so the text must have been held back until
    // printPendingWarnings was called.
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.runtime.printPendingWarnings(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: DAW Tempo Invalid\n");
    EXPECT_EQ(f.runtime.getState(), KvShellDsp::kRunning) << "printed without closing the engine";

    // The tempo is valid again, so the time signature is the only new fault to report.
    t.tempo = 120.0;
    t.timeSigNumerator = 0; // the time signature turns invalid, then the engine is rebuilt
    f.runtime.setTimeInfo(t);
    f.run();
    testing::internal::CaptureStderr();
    // The changed rate forces a rebuild. Closing the old engine and the call after it could both
    // print the warning, so the captured text covers the two together.
    f.prepare(44100.0); // the old engine closes (printing what it raised)
    f.runtime.printPendingWarnings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: DAW time signature Invalid\n") << "once";
    EXPECT_EQ(f.builder.started.load(), 2);
    EXPECT_EQ(f.runtime.printPendingWarnings(), 0);
}

} // namespace

TEST(SynthRuntime, TheFirstMultiPartTransferAllocatesNothing) {
    // A queue client with a message larger than the engine-to-controller queue: the scheduler
    // copies it whole and sends it in parts.
    class LargeClient : public gmpi::hosting::QueClient {
    public:
        explicit LargeClient(int32_t size) : payload(static_cast<size_t>(size), 0x5a) {}
        int queryMessageLength(int) override { return static_cast<int>(payload.size()); }
        // The length covers the payload alone, so the header comes on top of what
        // queryMessageLength answers.
        void writeMessage(gmpi::hosting::my_output_stream& stream, int length) override {
            gmpi::hosting::writeMessageHeader(stream, 77, gmpi::hosting::makeMessageId("ppc"), length);
            stream.write(payload.data(), static_cast<uint32_t>(payload.size()));
        }
        std::vector<uint8_t> payload;
    };
    // 65536 + 1000 = 66536 bytes.
    LargeClient client((1 << 16) + 1000); // outlives the runtime, which lists it
    RuntimeFixture f;
    // Without this the message would fit in one piece and the test would prove nothing about
    // parts.
    ASSERT_LT(f.queues.fromProcessor.maxSize(), static_cast<int32_t>(client.payload.size()));
    f.prepare();
    // Run before counting starts, so that what the first blocks set up is not charged to the
    // transfer.
    f.run(4);
    int64_t allocations = -1;
    {
        tavrix::test::ScopedAllocationCount count;
        // Adding the client is counted too, so listing it must not allocate either.
        f.runtime.addQueueClient(&client);
        for (int block = 0; block < 4; ++block)
            f.runtime.serviceQueueClients(kHostBlock);
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GE(f.runtime.scheduler().partState(), 1) << "the transfer is under way";
    // Nothing in the test reads the queue, so the parts already written are dropped here.
    f.queues.fromProcessor.reset();
}
