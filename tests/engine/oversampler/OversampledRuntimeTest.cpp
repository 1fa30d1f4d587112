// An oversampled patch run by the engine runtime the way the plug-in runs it: the latency the
// runtime hands the host services after prepare (the plug-in passes it to the host) equals the
// delay an impulse takes through the running engine, at the usual host rates.
#include "engine/master/SharedLookupTables.h"
#include "engine/oversampler/ug_oversampler.h"
#include "engine/units/KvException.h"
#include "tests/engine/PatchDocumentTestSupport.h"
#include "tests/engine/SynthRuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace runtimetest;

namespace {
std::string parameter(int handle, int hostControl, int value) {
    return "<Parameter DataType=\"24\" Handle=\"" + std::to_string(handle) + "\" HostControl=\"" +
           std::to_string(hostControl) + "\" Module=\"2\"><patch-list><s>" + std::to_string(value) +
           "</s></patch-list></Parameter>";
}

std::string oversampledPatch(int requested, int setting) {
    using namespace enginetest;
    return document(stereoPatch(parameter(900, 23, requested) + parameter(901, 24, setting),
                                module("Float Adder2", 4) + module("Float Adder2", 5),
                                line(3, 0, 4, 1) + line(4, 0, 3, 2) + line(3, 1, 5, 1) + line(5, 0, 3, 3)));
}
} // namespace

TEST(OversampledRuntime, HostIsToldTheLatencyAnImpulseTakes) {
    const struct {
        double rate;
        int requested, setting, latency;
    } cases[] = {
        {44100.0, 2, 7, 14}, {48000.0, 2, 7, 14}, {96000.0, 4, 7, 14}, {44100.0, 2, 11, 22}, {96000.0, 4, 12, 30},
    };
    enginetest::registerLoadingModules();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, rate " << c.requested << ", filter " << c.setting);
        RecordingServices services;
        SynthRuntime runtime;
        runtime.setPatchDocument(oversampledPatch(c.requested, c.setting));
        runtime.prepare(&services, c.rate, 128, true);
        ASSERT_EQ(runtime.getState(), KvShellDsp::kRunning);
        EXPECT_EQ(runtime.getLatency(), c.latency);
        EXPECT_EQ(services.latency.load(), c.latency);
        EXPECT_GE(services.latencyReports.load(), 1);

        std::vector<float> left(128), right(128), heard;
        uint64_t silence = 0;
        for (int block = 0; block < 8; ++block) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            if (block == 2)
                left[10] = 1.0f; // at sample 266
            const float* ins[2] = {left.data(), right.data()};
            float* outs[2] = {left.data(), right.data()};
            runtime.process(128, ins, outs, 2, 2, 0, silence);
            heard.insert(heard.end(), left.begin(), left.end());
        }
        size_t peak = 0;
        for (size_t i = 1; i < heard.size(); ++i)
            if (std::abs(heard[i]) > std::abs(heard[peak]))
                peak = i;
        EXPECT_EQ(static_cast<int>(peak) - 266, c.latency);
    }
}

TEST(OversampledRuntime, MissingTapTablesFailTheBuild) {
    enginetest::registerLoadingModules();
    // A table of the input unit's name but another size: the shared-table service refuses
    // it, the oversampler cannot have its taps, and the build fails instead of running.
    SharedLookupResult result = SharedLookupResult::kNotFound;
    ASSERT_NE(findOrCreateSharedLookup(u"OversamplerIn-SINC 16 fac x3", -1, nullptr, 7, false, true, &result),
              nullptr);
    {
        enginetest::TestShell shell;
        KvAudioMaster master(44100.0f, &shell, 1);
        master.setBlockSize(64);
        ASSERT_TRUE(master.buildGraphFromText(oversampledPatch(3, 7)));
        try {
            master.open();
            ADD_FAILURE() << "opened without taps";
        } catch (const KvException& e) {
            EXPECT_EQ(e.code, KvException::kOversamplerTables);
        }
    }
    RecordingServices services;
    SynthRuntime runtime;
    runtime.setPatchDocument(oversampledPatch(3, 7));
    runtime.prepare(&services, 44100.0, 128, true);
    EXPECT_EQ(runtime.getState(), KvShellDsp::kBuildFailed);
    std::vector<float> left(128, 0.5f), right(128, 0.5f);
    const float* ins[2] = {left.data(), right.data()};
    float* outs[2] = {left.data(), right.data()};
    uint64_t silence = 0;
    runtime.process(128, ins, outs, 2, 2, 0, silence);
    // The same patch at factor 2 (its tables are fine) builds.
    SynthRuntime working;
    working.setPatchDocument(oversampledPatch(2, 7));
    working.prepare(&services, 44100.0, 128, true);
    EXPECT_EQ(working.getState(), KvShellDsp::kRunning);
}
