// A stereo effect patch end to end under the audio master: host buffers in and out, a gain
// driven by a patch parameter that the host sets by handle (effective within the block, at
// the sample given), and the product's loudness meter whose readings leave the engine as
// "ppc" messages of their parameters, as do the level history's frames - without a heap
// allocation once running.
#include "engine/patch/DspPatchManager.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/graph/PatchLoader.h"
#include "engine/containers/ug_patch_param_watcher.h"
#include "plugin/bridge/ModuleRegistrations.h"
#include "sdk/ModuleFactory.h"
#include "sdk/QueClientScheduler.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 128;
constexpr int32_t kGainHandle = 10;
constexpr int32_t kMomentaryHandle = 20;
constexpr int32_t kShortTermHandle = 21;
constexpr int32_t kHistoryHandle = 30;

// Both channels times one Gain, a float parameter pin.
class StereoGain : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new StereoGain(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Left In", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in[0]);
        listPin(pins, nullptr, u"Right In", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in[1]);
        listPin(pins, nullptr, u"Left Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out[0]);
        listPin(pins, nullptr, u"Right Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out[1]);
        listPin(pins, &gain, u"Gain", DR_IN, DT_FLOAT, u"1", u"", PF_PARAMETER, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        plugs[2]->setStreaming(sampleClock, ST_RUN);
        plugs[3]->setStreaming(sampleClock, ST_RUN);
        setSubProcess(&StereoGain::run);
        return 0;
    }
    void run(int start, int count) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < count; ++i)
                out[ch][start + i] = in[ch][start + i] * gain;
    }
    float* in[2] = {};
    float* out[2] = {};
    float gain = 0.0f;
};

// Hands a float input on to "Value", a float parameter output: a meter reading becomes the
// value of the parameter bound to this unit.
class ReadingToParameter : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ReadingToParameter(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, &reading, u"Reading", DR_IN, DT_FLOAT, u"", u"", 0, u"", nullptr);
        listPin(pins, &value, u"Value", DR_OUT, DT_FLOAT, u"", u"", PF_PARAMETER, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&ug_base::sleepIfIdle);
        return 0;
    }
    void onPlugStateChange(int64_t time, UPlug* plug, int) override {
        if (plug->index != 0)
            return;
        value = reading;
        plugs[1]->transmitCurrentValue(time);
    }
    float reading = 0.0f;
    float value = 0.0f;
};

template <typename T> ug_base* create() {
    return new T();
}

void registerModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerAllModules();
        ModuleFactory::instance().loadModuleDatabase();
        constexpr int32_t ownPins = MODULE_FLAG_OWN_PIN_LIST | MODULE_FLAG_SHOW_ON_STRUCTURE;
        registerLegacyModule(u"Test Stereo Gain", 0, 0, nullptr, &create<StereoGain>, ownPins);
        registerLegacyModule(u"Test Reading", 0, 0, nullptr, &create<ReadingToParameter>, ownPins);
    });
}

// The engine's shell: queue clients written through a real scheduler into the queue.
class Shell : public enginetest::TestShell {
public:
    Shell() : enginetest::TestShell(1 << 18) { scheduler.setSampleRate(kRate); }
    void addQueueClient(gmpi::hosting::QueClient* client) override { scheduler.schedule(client); }
    void serviceQueueClients(int32_t frames) override { scheduler.service(&toController, frames); }
    QueClientScheduler scheduler;
};

// The top container holds the patch (handle 2): host audio -> gain 5 -> host audio, and the
// gain's output -> loudness meter 6, whose momentary and short-term readings go through 7
// and 8 to parameters 20 and 21; the level history 9 sends its frames to blob parameter 30.
std::string stereoEffectDocument() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Document><DSP><Container Id="1"><Modules>
  <Module Type="Container" Id="2" ExpandInline="0">
    <PatchManager MidiChannel="-1"><Parameters>
      <Parameter DataType="22" Handle="10" Module="5" RangeMinimum="0" RangeMaximum="1"><patch-list><s>1</s></patch-list></Parameter>
      <Parameter DataType="22" Handle="20" Module="7" RangeMinimum="-100" RangeMaximum="0" persistant="false"/>
      <Parameter DataType="22" Handle="21" Module="8" RangeMinimum="-100" RangeMaximum="0" persistant="false"/>
      <Parameter DataType="28" Handle="30" Module="9" persistant="false"/>
    </Parameters></PatchManager>
    <Plugs>
      <Plug Direction="0" Datatype="5"/><Plug Direction="0" Datatype="5"/>
      <Plug Direction="1" Datatype="5"/><Plug Direction="1" Datatype="5"/>
    </Plugs>
    <Modules>
      <Module Type="IO Mod" Id="3"><Plugs>
        <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="3"/>
        <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
        <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="5"/>
        <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="6"/>
      </Plugs></Module>
      <Module Type="Test Stereo Gain" Id="5"/>
      <Module Type="KV Loudness" Id="6"/>
      <Module Type="Test Reading" Id="7"/>
      <Module Type="Test Reading" Id="8"/>
      <Module Type="VX SignalPeakScroller" Id="9"/>
    </Modules>
    <Lines>
      <Line From="3" FromPin="0" To="5" ToPin="0"/><Line From="3" FromPin="1" To="5" ToPin="1"/>
      <Line From="5" FromPin="2" To="3" ToPin="2"/><Line From="5" FromPin="3" To="3" ToPin="3"/>
      <Line From="5" FromPin="2" To="6" ToPin="0"/><Line From="5" FromPin="3" To="6" ToPin="1"/>
      <Line From="6" FromPin="4" To="7" ToPin="0"/><Line From="6" FromPin="5" To="8" ToPin="0"/>
      <Line From="3" FromPin="0" To="9" ToPin="1"/><Line From="5" FromPin="2" To="9" ToPin="2"/>
      <Line From="5" FromPin="2" To="9" ToPin="3"/><Line From="5" FromPin="3" To="9" ToPin="4"/>
    </Lines>
  </Module>
</Modules></Container></DSP></Document>)";
}

float tone(int channel, int64_t t) {
    return static_cast<float>(
        0.5 * std::sin(6.283185307179586 * 1000.0 * static_cast<double>(t) / kRate + channel * 0.5));
}

struct PpcValue {
    int64_t count = 0;
    float last = 0.0f;
};

// The "ppc" values of each handle in the engine-to-controller messages.
std::map<int32_t, PpcValue> ppcValues(const std::vector<enginetest::QueuedMessage>& messages) {
    std::map<int32_t, PpcValue> values;
    for (const auto& m : messages) {
        if (m.id != gmpi::hosting::makeMessageId("ppc") || m.payload.size() < 13)
            continue;
        PpcValue& v = values[m.handle];
        ++v.count;
        std::memcpy(&v.last, m.payload.data() + 5, 4); // after the origin byte and voice 0
    }
    return values;
}

} // namespace

TEST(StereoEffect, HostBuffersParameterByHandleAndMeterReadingsEndToEnd) {
    registerModules();
    Shell shell;
    KvAudioMaster master(kRate, &shell, 1);
    master.setBlockSize(calcDspBlockSize(kBlock));
    ASSERT_TRUE(master.buildGraphFromText(stereoEffectDocument()));
    master.open();
    ASSERT_NE(master.getTopContainer()->getPatchManager(), nullptr);

    std::vector<float> in[2], out[2];
    for (int ch = 0; ch < 2; ++ch) {
        in[ch].assign(kBlock, 0.0f);
        out[ch].assign(kBlock, 0.0f);
    }
    const float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    int64_t clock = 0;
    auto block = [&] {
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < kBlock; ++k)
                in[ch][static_cast<size_t>(k)] = tone(ch, clock + k);
        master.processBlock(kBlock, ins, outs, 2, 2);
        clock += kBlock;
    };

    // Gain 1: the output is the input.
    for (int b = 0; b < 4; ++b)
        block();
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < kBlock; ++k)
            ASSERT_EQ(out[ch][static_cast<size_t>(k)], in[ch][static_cast<size_t>(k)]);

    // The host sets the gain by handle at sample 40 of the next block: from that sample on
    // the output is halved.
    constexpr int kAt = 40;
    master.setHostParameter(kAt, kGainHandle, 0.5f, 0);
    block();
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < kBlock; ++k) {
            const float expected = in[ch][static_cast<size_t>(k)] * (k < kAt ? 1.0f : 0.5f);
            ASSERT_EQ(out[ch][static_cast<size_t>(k)], expected) << "channel " << ch << " sample " << k;
        }
    }

    // About a second of audio: the meter's readings reach the controller queue.
    int64_t allocations = 0;
    std::map<int32_t, PpcValue> seen;
    for (int b = 0; b < 400; ++b) {
        {
            tavrix::test::ScopedAllocationCount count;
            if (b % 50 == 25)
                master.setHostParameter(0, kGainHandle, b % 100 == 25 ? 0.25f : 0.5f, 0);
            block();
            allocations += count.count();
        }
        for (const auto& [handle, v] : ppcValues(shell.drain())) {
            seen[handle].count += v.count;
            seen[handle].last = v.last;
        }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(master.eventOverflows(), 0);
    // The level history's frames (a blob parameter) leave the same way.
    EXPECT_GT(seen[kHistoryHandle].count, 10);
    for (int32_t handle : {kMomentaryHandle, kShortTermHandle}) {
        SCOPED_TRACE(handle);
        ASSERT_GT(seen[handle].count, 0);
        const float lufs = seen[handle].last;
        EXPECT_TRUE(std::isfinite(lufs));
        // A 1 kHz tone of amplitude 0.5 x gain (0.25 or 0.5) on both channels: well below 0
        // LUFS and well above silence.
        EXPECT_LT(lufs, 0.0f);
        EXPECT_GT(lufs, -40.0f);
        auto* manager = dynamic_cast<DspPatchManager*>(master.getTopContainer()->getPatchManager());
        ASSERT_TRUE(manager);
        float stored = 0.0f;
        std::memcpy(&stored, manager->findByHandle(handle)->rawValue(0).data, 4);
        EXPECT_EQ(stored, lufs);
    }
}
