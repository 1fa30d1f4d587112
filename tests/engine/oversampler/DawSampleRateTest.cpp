// "KV DAW Sample Rate" reports the host's rate, not the oversampled one, and a new module
// (after a rebuild) reports it again.
#include "engine/hosting/ug_plugin3.h"
#include "engine/master/EngineRegistration.h"
#include "engine/oversampler/DawSampleRate.h"
#include "engine/oversampler/ug_oversampler.h"
#include "tests/engine/PatchDocumentTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {
ug_base* createRecorder() {
    return new RecorderUnit();
}

void registerModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerLoadingModules();
        installSdkModuleHosting();
        registerEngineModules();
        registerLegacyModule(u"DSR Test Recorder", 9101, 32829, nullptr, &createRecorder, 0x100);
    });
}

// The usual stereo patch oversampled by `requested`, with "KV DAW Sample Rate" (30) feeding
// a recorder (31) inside.
std::string patch(int requested) {
    const std::string parameters = "<Parameter DataType=\"24\" Handle=\"900\" HostControl=\"23\" Module=\"2\">"
                                   "<patch-list><s>" +
                                   std::to_string(requested) + "</s></patch-list></Parameter>";
    return document(stereoPatch(parameters, module("KV DAW Sample Rate", 30) + module("DSR Test Recorder", 31),
                                line(3, 0, 3, 2) + line(3, 1, 3, 3) + line(30, 0, 31, RecorderUnit::kFloatIn)));
}

struct Built {
    Built(float rate, int requested) : master(rate, &shell, 1) {
        master.setBlockSize(64);
        ok = master.buildGraphFromText(patch(requested));
        if (ok)
            master.open();
    }
    float reported() {
        std::vector<float> in(64, 0.0f), out(64);
        const float* ins[2] = {in.data(), in.data()};
        float* outs[2] = {out.data(), out.data()};
        for (int i = 0; i < 4; ++i)
            master.processBlock(64, ins, outs, 2, 2);
        auto* recorder = dynamic_cast<RecorderUnit*>(master.findByHandle(31));
        float last = -1.0f;
        if (recorder)
            for (const auto& e : recorder->events)
                if (e.type == kEventPinValue && e.pin == RecorderUnit::kFloatIn)
                    last = e.floatValue;
        return last;
    }
    TestShell shell;
    KvAudioMaster master;
    bool ok = false;
};
} // namespace

TEST(DawSampleRate, InsideAnOversamplerReportsTheHostRate) {
    registerModules();
    Built x4(44100.0f, 4);
    ASSERT_TRUE(x4.ok);
    auto* unit = dynamic_cast<ug_base*>(x4.master.findByHandle(30));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->getSampleRate(), 176400.0f); // it runs oversampled ...
    EXPECT_EQ(x4.reported(), 44100.0f);         // ... and reports the host's rate
    // A rebuild at the same rate makes a new module, which sends the rate again.
    Built again(44100.0f, 4);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.reported(), 44100.0f);
    // Without oversampling the two rates are one.
    Built plain(48000.0f, 1);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.reported(), 48000.0f);
}
