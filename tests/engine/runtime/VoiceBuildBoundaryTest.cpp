// Polyphony at the runtime's build boundary: a patch with a polyphonic container builds and
// runs; one with cloned voices inside cloned voices fails its build (the KvException is caught
// at the boundary) and the runtime outputs silence.
#include "tests/engine/SynthRuntimeTestSupport.h"
#include "tests/engine/containers/VoiceTestSupport.h"

#include <gtest/gtest.h>

using namespace runtimetest;

TEST(VoiceBuildBoundary, NestedClonedPolyphonyFailsTheBuildAndAPolyphonicPatchRuns) {
    voicetest::registerVoiceTestModules();
    const std::string inner = R"(<Module Type="Container" Id="20" ExpandInline="0"><Modules>)"
                              R"(<Module Type="Test Voice Source" Id="21"/></Modules></Module>)";
    const struct {
        std::string extra;
        bool builds;
    } cases[] = {{"", true}, {inner, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builds);
        RecordingServices services;
        SynthRuntime runtime;
        runtime.setPatchDocument(enginetest::document(
            voicetest::voicePatch("Test Voice Source", voicetest::VoiceSourceProbe::kOut, 2, 1, "0", c.extra)));
        runtime.prepare(&services, 48000.0, 64, true);
        EXPECT_EQ(runtime.getState(), c.builds ? KvShellDsp::kRunning : KvShellDsp::kBuildFailed);
        BlockRunner out(64);
        out.run(runtime);
        if (!c.builds) {
            EXPECT_TRUE(out.all(0.0f));
        }
    }
}
