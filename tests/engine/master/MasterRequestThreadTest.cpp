// Requests raised from another thread while the audio thread runs blocks: a preset is
// complete when the audio thread takes it, and the latency report is read safely.
#include "engine/patch/DawPreset.h"
#include "tests/engine/PatchDocumentTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace enginetest;

namespace {
// Reads what the control thread wrote into each preset before handing it over.
class CheckingPatchManager : public NullPatchManager {
public:
    // The hash must match the length of the category written just before it. For i = 57 the
    // category has 57 % 50 = 7 characters and the hash is 7 * 7919 = 55433; any other pairing
    // means the preset was seen half written.
    void applyPreset(const DawPreset& preset) override {
        if (preset.hash != static_cast<uint64_t>(preset.category.size()) * 7919u)
            ++torn;
        lastApplied = static_cast<int64_t>(preset.hash);
        ++applied;
    }

    // Plain integers are enough: the audio thread alone changes them, and the test reads them
    // after joining it.
    int torn = 0;
    int applied = 0;
    int64_t lastApplied = -1;
};

const char* const kDocument = R"(<Document><DSP><Container Id="1"><Modules>
  <Module Type="Container" Id="2" ExpandInline="0">
    <Plugs><Plug Direction="0" Datatype="5"/><Plug Direction="1" Datatype="5"/></Plugs>
    <Modules>
      <Module Type="IO Mod" Id="3"><Plugs>
        <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="3"/>
        <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
      </Plugs></Module>
      <Module Type="Float Adder2" Id="4"/>
    </Modules>
    <Lines><Line From="3" To="4" ToPin="1"/><Line From="4" To="3" ToPin="1"/></Lines>
  </Module>
</Modules></Container></DSP></Document>)";
} // namespace

TEST(MasterRequestThreads, PresetsAndLatencyCrossThreadsWhileBlocksRun) {
    registerLoadingModules();
    TestShell shell;
    KvAudioMaster master(48000.0f, &shell, 1);
    master.setBlockSize(64);
    ASSERT_TRUE(master.buildGraphFromText(kDocument));
    CheckingPatchManager manager;
    master.getTopContainer()->patchManager = &manager;
    master.open();

    constexpr int kPresets = 400;
    // Sized once, so the queued pointers stay valid. Each request has its own element, and a
    // preset is not written again after its hand-over.
    std::vector<DawPreset> presets(kPresets);
    std::atomic<bool> done{false};
    std::atomic<int> latencyReads{0};

    std::thread audio([&] {
        std::vector<float> buffer(64, 0.5f);
        float* outs[1] = {buffer.data()};
        const float* ins[1] = {buffer.data()};
        while (!done.load(std::memory_order_acquire))
            master.processBlock(64, ins, outs, 1, 1);
        // The last preset may be queued after the loop's final block began. Seeing the flag
        // guarantees that it is queued by now, so one more block must take it.
        master.processBlock(64, ins, outs, 1, 1); // takes the last preset
    });
    std::thread control([&] {
        for (int i = 0; i < kPresets; ++i) {
            // Written just before the hand-over; the audio thread checks it.
            presets[static_cast<size_t>(i)].category.assign(static_cast<size_t>(i % 50), 'x');
            presets[static_cast<size_t>(i)].hash = static_cast<uint64_t>(i % 50) * 7919u;
            master.queuePreset(&presets[static_cast<size_t>(i)]);
            if (master.getLatency() == 0)
                latencyReads.fetch_add(1, std::memory_order_relaxed);
            if (i % 16 == 0)
                std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    control.join();
    audio.join();

    EXPECT_EQ(manager.torn, 0);
    EXPECT_GE(manager.applied, 1);
    // Requests that arrive between two blocks replace each other, so the number applied depends on
    // timing. Only the last one is certain: 399 % 50 = 49, giving 49 * 7919 = 388031.
    EXPECT_LE(manager.applied, kPresets);
    EXPECT_EQ(manager.lastApplied, static_cast<int64_t>((kPresets - 1) % 50) * 7919);
    EXPECT_EQ(latencyReads.load(), kPresets);
    // The manager is destroyed before the master, so it is detached before closing.
    master.getTopContainer()->patchManager = nullptr;
    master.close();
}
