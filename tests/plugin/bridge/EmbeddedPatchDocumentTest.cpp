// The embedded patch document "dsp.kv.xml": the maximiser. It carries every parameter of the
// product's parameter table (type, range, start value, index, persistence), builds under the
// registered modules at the usual sample rates, runs under the engine runtime's own builder,
// and survives a structural setting change: the engine fades out, rebuilds on the worker and
// comes back with the same parameter values, without the audio thread touching the heap.
#include "engine/hosting/ug_plugin3.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/patch/DspPatchManager.h"
#include "engine/patch/dsp_patch_parameter.h"
#include "engine/runtime/SynthRuntime.h"
#include "modules/loudness/LoudnessModules.h"
#include "plugin/bridge/ModuleRegistrations.h"
#include "plugin/controller/ParameterHandles.h"
#include "sdk/HostControls.h"
#include "sdk/ModuleFactory.h"
#include "sdk/StringUtils.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/SynthRuntimeTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

namespace {

// The one engine-side setting the patch adds: Processor/SilenceOptimisation.
constexpr int32_t kSilenceOptimisationHandle = 1023395877;


constexpr double kTwoPi = 6.283185307179586;
constexpr float kSineAmplitude = 0.1f; // -20 dBFS
constexpr double kSineHz = 997.0;

// A -20 dBFS 997 Hz sine, the same on both channels.
float sine(double rate, int64_t t) {
    return kSineAmplitude * static_cast<float>(std::sin(kTwoPi * kSineHz * static_cast<double>(t) / rate));
}


// The modules registered and described as the runtime's builder has them.
std::string embeddedDocument() {
    registerAllModules();
    ModuleFactory::instance().loadModuleDatabase();
    return loadEmbeddedPatchDocument();
}

DspPatchManager* patchManagerOf(KvAudioMaster* master) {
    ug_container* top = master ? master->getTopContainer() : nullptr;
    return top ? dynamic_cast<DspPatchManager*>(top->getPatchManager()) : nullptr;
}

// The embedded document built under an audio master, outside the runtime.
struct EmbeddedMaster {
    EmbeddedMaster(float rate, int hostBlock) {
        const std::string document = embeddedDocument();
        master = std::make_unique<KvAudioMaster>(rate, &shell, 1);
        master->setBlockSize(calcDspBlockSize(hostBlock));
        built = master->buildGraphFromText(document);
        if (built)
            master->open();
    }
    ~EmbeddedMaster() {
        if (built)
            master->close();
    }
    DspPatchManager* manager() { return patchManagerOf(master.get()); }
    template <typename Module> Module* module(int32_t handle) {
        auto* host = dynamic_cast<ug_plugin3_sdk*>(master->findByHandle(handle));
        return host ? dynamic_cast<Module*>(host->plugin()) : nullptr;
    }
    enginetest::TestShell shell;
    std::unique_ptr<KvAudioMaster> master;
    bool built = false;
};

template <typename T> T rawAs(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The voice-0 value of a "ppc" message to the controller: origin byte, then {voice, value}
// pairs (an int32 size first for variable-size types) up to voice -1.
std::vector<uint8_t> ppcValue(const enginetest::QueuedMessage& m, bool variableSize, size_t fixedSize = 4) {
    size_t at = 1;
    while (at + 4 <= m.payload.size()) {
        const int32_t voice = rawAs<int32_t>(m.payload, at);
        at += 4;
        if (voice < 0)
            break;
        size_t size = fixedSize;
        if (variableSize) {
            size = static_cast<size_t>(std::max(rawAs<int32_t>(m.payload, at), 0));
            at += 4;
        }
        if (at + size > m.payload.size())
            break;
        if (voice == 0)
            return std::vector<uint8_t>(m.payload.begin() + static_cast<std::ptrdiff_t>(at),
                                        m.payload.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return {};
}

constexpr int32_t kPpc = gmpi::hosting::makeMessageId("ppc");

} // namespace

TEST(EmbeddedPatchDocument, CarriesEveryProductParameterWithItsTypeRangeAndStartValue) {
    EmbeddedMaster e(48000.0f, 512);
    ASSERT_TRUE(e.built);
    DspPatchManager* manager = e.manager();
    ASSERT_NE(manager, nullptr) << "the patch container's manager serves the host";

    for (const ProductParameter& p : productParameters) {
        SCOPED_TRACE(p.name);
        dsp_patch_parameter_base* parameter = manager->findByHandle(p.handle);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->persistent, p.persistent);
        EXPECT_EQ(parameter->index, p.index);
        EXPECT_EQ(parameter->hostControl, p.hostControl);
        EXPECT_FALSE(parameter->polyphonic);
        switch (p.valueType) {
        case DT_FLOAT: {
            ASSERT_NE(dynamic_cast<dsp_patch_parameter_float*>(parameter), nullptr);
            // The range, seen through the host's normalised scale.
            const double start = parameter->numericValue(0);
            parameter->setNumericValue(0, p.rangeMinimum);
            EXPECT_FLOAT_EQ(parameter->getNormalised(0), 0.0f);
            parameter->setNumericValue(0, p.rangeMaximum);
            EXPECT_FLOAT_EQ(parameter->getNormalised(0), 1.0f);
            parameter->setNumericValue(0, start);
            break;
        }
        case DT_INT: {
            // An int with a list is a choice from it; one without a plain int.
            if (*p.metaData) {
                auto* choice = dynamic_cast<dsp_patch_parameter_enum*>(parameter);
                ASSERT_NE(choice, nullptr);
                EXPECT_EQ(wideToUtf8(choice->getEnumList()), p.metaData);
            } else {
                EXPECT_NE(dynamic_cast<dsp_patch_parameter_int*>(parameter), nullptr);
            }
            break;
        }
        case DT_BOOL:
            EXPECT_NE(dynamic_cast<dsp_patch_parameter_bool*>(parameter), nullptr);
            break;
        case DT_TEXT:
            EXPECT_NE(dynamic_cast<dsp_patch_parameter_string*>(parameter), nullptr);
            break;
        case DT_BLOB:
            EXPECT_NE(dynamic_cast<dsp_patch_parameter_blob*>(parameter), nullptr);
            break;
        default:
            ADD_FAILURE() << "no engine type for value type " << p.valueType;
        }
        if (p.value) {
            if (p.valueType == DT_TEXT)
                EXPECT_EQ(parameter->getValueText(0), p.value);
            else
                EXPECT_DOUBLE_EQ(parameter->numericValue(0), strtodText(p.value));
        }
    }

    // Besides the table, only the structural engine setting, switched on.
    dsp_patch_parameter_base* silence = manager->findByHandle(kSilenceOptimisationHandle);
    ASSERT_NE(silence, nullptr);
    EXPECT_EQ(silence->hostControl, hostControlSilenceOptimisation);
    EXPECT_NE(dynamic_cast<dsp_patch_parameter_bool*>(silence), nullptr);
    EXPECT_EQ(silence->numericValue(0), 1.0);
    EXPECT_TRUE(e.master->isSilenceOptimisation());
    EXPECT_EQ(manager->parameters().size(), productParameters.size() + 1);
    for (const auto& p : manager->parameters())
        EXPECT_TRUE(p->handle == kSilenceOptimisationHandle ||
                    std::any_of(productParameters.begin(), productParameters.end(),
                                [&](const ProductParameter& q) { return q.handle == p->handle; }))
            << "unexpected handle " << p->handle;
}

namespace {

using runtimetest::RecordingServices;
using runtimetest::TestQueues;

// The runtime's input and output buffers and what it wrote, made before the audio starts.
struct StereoBlock {
    explicit StereoBlock(int size) {
        for (int ch = 0; ch < 2; ++ch) {
            in[ch].assign(static_cast<size_t>(size), 0.0f);
            out[ch].assign(static_cast<size_t>(size), 0.0f);
        }
    }
    void process(SynthRuntime& runtime) {
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        runtime.process(static_cast<int32_t>(in[0].size()), ins, outs, 2, 2, 0, silence);
    }
    void fill(float value) {
        for (auto& channel : in)
            std::fill(channel.begin(), channel.end(), value);
    }
    bool outputIs(float value) const {
        for (const auto& channel : out)
            for (float x : channel)
                if (x != value)
                    return false;
        return true;
    }
    bool passedThrough() const { return in[0] == out[0] && in[1] == out[1]; }
    std::vector<float> in[2], out[2];
    uint64_t silence = 0;
};

// Everything the engine sent to the controller (the controller's side: never counted).
struct ControllerInbox {
    void drain(TestQueues& queues) {
        enginetest::MessageRecorder recorder;
        queues.fromProcessor.pollMessages(&recorder);
        for (auto& m : recorder.messages)
            if (m.id == kPpc)
                ppc[m.handle].push_back(std::move(m));
    }
    std::map<int32_t, std::vector<enginetest::QueuedMessage>> ppc;
};

} // namespace

TEST(EmbeddedPatchRuntime, DefaultBuilderRunsThePatchWithItsMetersAtEachRate) {
    const struct {
        double rate;
        int hostBlock;
    } cases[] = {{44100.0, 512}, {48000.0, 480}, {96000.0, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, host block " << c.hostBlock);
        registerAllModules();
        RecordingServices services;
        TestQueues queues;
        SynthRuntime runtime; // its own builder and the embedded document
        runtime.setMessageQueues(&queues);
        ASSERT_EQ(runtime.prepare(&services, c.rate, c.hostBlock, true), KvShellDsp::kSilent);
        ASSERT_EQ(runtime.getState(), KvShellDsp::kRunning);
        // The limiter stages' look-ahead, compensated on every parallel path.
        const int32_t latency = runtime.getLatency();
        EXPECT_GT(latency, 0);
        EXPECT_LE(latency, static_cast<int32_t>(0.0015 * c.rate));

        StereoBlock io(c.hostBlock);
        ControllerInbox inbox;
        std::vector<float> heard;
        const int64_t total = static_cast<int64_t>(3.5 * c.rate);
        heard.reserve(static_cast<size_t>(total + c.hostBlock));
        int64_t allocations = -1;
        {
            // Only the audio thread's calls are counted, not the test's checks and draining.
            tavrix::test::resetCountedAllocations();
            for (int64_t t = 0; t < total; t += c.hostBlock) {
                for (size_t k = 0; k < io.in[0].size(); ++k)
                    io.in[0][k] = io.in[1][k] = sine(c.rate, t + static_cast<int64_t>(k));
                tavrix::test::countedCall([&] {
                    // Host automation of a public parameter on every block.
                    runtime.setHostParameter(0, ceilingHandle, static_cast<float>(t % 7) / 7.0f, 0);
                    io.process(runtime);
                });
                EXPECT_EQ(io.out[0], io.out[1]);
                heard.insert(heard.end(), io.out[0].begin(), io.out[0].end());
                inbox.drain(queues);
            }
            allocations = tavrix::test::countedAllocations();
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(runtime.getState(), KvShellDsp::kRunning);
        int mismatches = 0;
        for (size_t i = static_cast<size_t>(latency); i < heard.size(); ++i)
            if (heard[i] != sine(c.rate, static_cast<int64_t>(i) - latency))
                ++mismatches;
        EXPECT_EQ(mismatches, 0) << "below the knee the sine passes unchanged, delayed by the latency";

        // The level history reaches the editor's "Scrolling Waveform": frames of [sequence,
        // inputs, points], the input and output peaks at the sine's amplitude, both gains 1.
        const auto& frames = inbox.ppc[scrollingWaveformHandle];
        ASSERT_GT(frames.size(), 10u);
        const std::vector<uint8_t> last = ppcValue(frames.back(), true);
        ASSERT_GE(last.size(), 6 * sizeof(float));
        ASSERT_EQ(last.size() % sizeof(float), 0u);
        EXPECT_GT(rawAs<float>(last, 0), 10.0f) << "sequence number";
        EXPECT_EQ(rawAs<float>(last, 4), 4.0f) << "inputs";
        for (size_t at = 8; at + 16 <= last.size(); at += 16) {
            EXPECT_NEAR(rawAs<float>(last, at), kSineAmplitude, 0.002f) << "input peak";
            EXPECT_EQ(rawAs<float>(last, at + 4), 1.0f) << "compressor gain";
            EXPECT_EQ(rawAs<float>(last, at + 8), 1.0f) << "clipper gain";
            EXPECT_NEAR(rawAs<float>(last, at + 12), kSineAmplitude, 0.002f) << "output peak";
        }
        // Loudness readouts that reach the controller read the sine's -20 LUFS.
        for (int32_t handle : {momentaryReadoutHandle, shortTermReadoutHandle, integratedReadoutHandle}) {
            const auto& readings = inbox.ppc[handle];
            if (!readings.empty()) {
                EXPECT_NEAR(rawAs<float>(ppcValue(readings.back(), false), 0), -20.0f, 0.1f) << handle;
            }
        }
    }
}

TEST(EmbeddedPatchRuntime, SilenceOptimisationChangeFadesOutRebuildsOnTheWorkerThreadAndKeepsTheValues) {
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 64;
    registerAllModules();
    // The runtime's own builder, watched: the test reads the engines it made.
    std::atomic<int> builds{0};
    std::atomic<KvAudioMaster*> latest{nullptr};
    RecordingServices services;
    TestQueues queues;
    SynthRuntime runtime;
    runtime.setMessageQueues(&queues);
    runtime.setMasterBuilder([&](const MasterBuildRequest& request) {
        std::unique_ptr<KvAudioMaster> master = buildMasterFromPatchDocument(request);
        latest.store(master.get());
        builds.fetch_add(1);
        return master;
    });
    ASSERT_EQ(runtime.prepare(&services, kRate, kBlock, true), KvShellDsp::kSilent);
    ASSERT_NE(latest.load(), nullptr);
    EXPECT_TRUE(latest.load()->isSilenceOptimisation());

    // Every public parameter but one gets a host value; the one left out comes with a preset,
    // so that only the patch state carried across the rebuild brings it back.
    struct HostValue {
        int32_t handle;
        float normalised;
        double value;
    };
    std::vector<HostValue> hostValues;
    for (int i = 0; i < publicParameterCount; ++i) {
        const ProductParameter& p = productParameters[static_cast<size_t>(i)];
        if (p.handle == hardnessHandle)
            continue;
        if (p.valueType == DT_FLOAT)
            hostValues.push_back(
                {p.handle, 0.75f, p.rangeMinimum + 0.75 * (p.rangeMaximum - p.rangeMinimum)});
        else if (p.valueType == DT_BOOL)
            hostValues.push_back({p.handle, 1.0f, 1.0});
        else // a choice: the last item of its list
            hostValues.push_back(
                {p.handle, 1.0f,
                 static_cast<double>(std::count(p.metaData, p.metaData + std::strlen(p.metaData), ','))});
    }
    constexpr float kPresetHardness = 33.0f;
    auto preset = std::make_shared<DawPreset>();
    ParamState hardness;
    hardness.values.emplace_back(reinterpret_cast<const char*>(&kPresetHardness), sizeof kPresetHardness);
    preset->parameters[hardnessHandle] = hardness;
    runtime.queuePreset(preset);

    StereoBlock io(kBlock);
    ControllerInbox inbox;
    std::vector<float> fade;
    fade.reserve(20000);
    int silentBlocks = 0, noisyBlocks = 0, passedAfter = 0;
    bool newEngineInFirstCall = false;
    int64_t allocations = -1;
    {
        // Only the audio thread's calls are counted, not the test's checks and draining.
        tavrix::test::resetCountedAllocations();
        const auto process = [&] { tavrix::test::countedCall([&] { io.process(runtime); }); };
        io.fill(0.5f);
        tavrix::test::countedCall([&] {
            for (const auto& h : hostValues)
                runtime.setHostParameter(0, h.handle, h.normalised, 0);
        });
        // Bypass is among the switches turned on: after the look-ahead and the 10 ms crossfade
        // the input passes through.
        for (int b = 0; b < 40; ++b) {
            process();
            if (b >= 30) {
                EXPECT_TRUE(io.passedThrough());
            }
        }
        EXPECT_EQ(patchManagerOf(latest.load())->findByHandle(hardnessHandle)->numericValue(0),
                  kPresetHardness)
            << "the preset reached the first engine";
        tavrix::test::countedCall([&] { runtime.setHostParameter(0, kSilenceOptimisationHandle, 0.0f, 0); });
        for (int b = 0; b < 400 && runtime.getState() == KvShellDsp::kRunning; ++b) {
            process();
            fade.insert(fade.end(), io.out[0].begin(), io.out[0].end());
        }
        EXPECT_EQ(runtime.getState(), KvShellDsp::kRebuildRequested);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (passedAfter < 20 && std::chrono::steady_clock::now() < deadline) {
            const int32_t before = runtime.getState();
            std::fill(io.out[0].begin(), io.out[0].end(), 9.0f);
            process();
            const bool between = before == KvShellDsp::kRebuildRequested || before == KvShellDsp::kSilent;
            if (between && runtime.getState() == KvShellDsp::kRunning) {
                // The worker finished while this call ran (the test thread can be held up right
                // after the rebuild was posted): the block is the new engine's first.
                if (silentBlocks == 0)
                    newEngineInFirstCall = true;
            } else if (between) {
                (io.outputIs(0.0f) ? silentBlocks : noisyBlocks) += 1;
            } else if (io.passedThrough()) {
                ++passedAfter;
            }
            inbox.drain(queues);
            if (runtime.getState() == KvShellDsp::kSilent)
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // the worker builds
        }
        allocations = tavrix::test::countedAllocations();
    }
    EXPECT_EQ(allocations, 0) << "nothing on the audio thread across the rebuild";

    // The fade: 50 ms from the input level down to silence, never rising.
    ASSERT_GT(fade.size(), static_cast<size_t>(0.05 * kRate));
    for (size_t i = 1; i < fade.size(); ++i)
        ASSERT_LE(fade[i], fade[i - 1]) << "sample " << i;
    EXPECT_LT(fade.back(), 1e-6f);
    if (!newEngineInFirstCall) {
        EXPECT_GE(silentBlocks, 1);
    }
    EXPECT_EQ(noisyBlocks, 0) << "silence between the fade and the new engine";
    EXPECT_EQ(passedAfter, 20) << "the input passes through again";
    EXPECT_EQ(runtime.getState(), KvShellDsp::kRunning);
    EXPECT_EQ(runtime.rebuildsFinished(), 1u);
    EXPECT_EQ(builds.load(), 2);

    KvAudioMaster* second = latest.load(); // may reuse the first one's memory
    DspPatchManager* manager = patchManagerOf(second);
    ASSERT_NE(manager, nullptr);
    for (const auto& h : hostValues) {
        SCOPED_TRACE(h.handle);
        ASSERT_NE(manager->findByHandle(h.handle), nullptr);
        EXPECT_NEAR(manager->findByHandle(h.handle)->numericValue(0), h.value, 1e-4);
    }
    EXPECT_EQ(manager->findByHandle(hardnessHandle)->numericValue(0), kPresetHardness);
    EXPECT_EQ(manager->findByHandle(kSilenceOptimisationHandle)->numericValue(0), 0.0);
    EXPECT_FALSE(second->isSilenceOptimisation()) << "the new engine is built with the new setting";

    // Resending the same host values to the new engine restarts nothing.
    for (int b = 0; b < 200; ++b)
        io.process(runtime);
    EXPECT_EQ(runtime.getState(), KvShellDsp::kRunning);
    EXPECT_EQ(builds.load(), 2);
    EXPECT_TRUE(io.passedThrough());
}
