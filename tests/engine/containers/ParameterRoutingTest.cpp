// Parameter routing: the parameter setter's outputs (shared per parameter, moved to the
// second setter on automation paths, one block late there), the watcher that writes module
// outputs back into parameters (and keeps only its voice's inputs in a clone), and the voice
// host-control fanout that gives a container's units their voice values (voice 0 here).
#include "tests/engine/ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace containertest;

namespace {
const std::string kUnitRange = "RangeMinimum=\"0\" RangeMaximum=\"1\"";

std::string moduleParameter(int handle, int moduleHandle, const std::string& value) {
    return parameterXml(22, handle, "Module=\"" + std::to_string(moduleHandle) + "\" " + kUnitRange, value);
}

// "Test Repeat Gain": a repeatable (auto-duplicating) input listed before the Test Gain pins.
// A repeatable pin makes no plug of its own, so the parameter pin's plug is one place earlier
// than the pin's position in the list.
class RepeatGainProbe : public GainProbe {
public:
    ug_base* clone(CloneMap&) override { return new RepeatGainProbe(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Spare", DR_IN, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE, u"", nullptr);
        GainProbe::listPins(pins);
    }
};

void registerRepeatGain() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerModules();
        registerLegacyModule(u"Test Repeat Gain", 0, 0, nullptr, &createProbe<RepeatGainProbe>,
                             MODULE_FLAG_OWN_PIN_LIST | MODULE_FLAG_SHOW_ON_STRUCTURE);
    });
}

int countRouteOutputs(const ug_patch_param_setter* setter) {
    return setter ? static_cast<int>(setter->routes().size()) : 0;
}

// Every route's output is one of the setter's plugs, at its index.
void expectRoutesOwned(const ug_patch_param_setter* setter) {
    for (const auto& route : setter->routes()) {
        ASSERT_TRUE(route.output);
        ASSERT_LT(static_cast<size_t>(route.output->index), setter->plugs.size());
        EXPECT_EQ(setter->plugs[static_cast<size_t>(route.output->index)], route.output);
        EXPECT_EQ(route.output->owner, setter);
    }
}
} // namespace

TEST(ParameterSetter, InputsOfOneParameterShareOneOutput) {
    // Two units bound to the host control Time/BPM share the output of its parameter; two
    // gains of their own parameters get one output each.
    Engine engine;
    const std::string parameters = parameterXml(22, 10, "HostControl=\"18\" RangeMaximum=\"300\"", "120") +
                                   moduleParameter(11, 7, "0.5") + moduleParameter(12, 8, "0.25");
    ASSERT_TRUE(engine.build(stereoPatch(parameters,
                                         module("Test Tempo", 5) + module("Test Tempo", 6) +
                                             module("Test Gain", 7) + module("Test Gain", 8),
                                         "")));
    auto* patch = engine.unit<ug_container>(2);
    ug_patch_param_setter* setter = patch->getParameterSetter();
    ASSERT_TRUE(setter);
    EXPECT_EQ(countRouteOutputs(setter), 3);
    dsp_patch_parameter_base* tempo = engine.parameter(10);
    UPlug* shared = setter->findOutput(tempo);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->connections.size(), 2u);
    EXPECT_EQ(shared->flags & (UPF_PARAMETER | UPF_HOST_CONTROL), UPF_HOST_CONTROL);
    EXPECT_EQ(tempo->connectedPlugs().size(), 1u);
    expectRoutesOwned(setter);
    // The same parameter connected to one more input by hand still uses that output.
    auto* gain = engine.unit<GainProbe>(7);
    setter->connectParameter(tempo, gain->plugs[GainProbe::kIn]);
    EXPECT_EQ(countRouteOutputs(setter), 3);

    engine.open();
    engine.run(64);
    EXPECT_FLOAT_EQ(engine.unit<TempoProbe>(5)->tempo, 120.0f);
    EXPECT_FLOAT_EQ(engine.unit<TempoProbe>(6)->tempo, 120.0f);
    EXPECT_FLOAT_EQ(gain->gain, 0.5f);
    EXPECT_FLOAT_EQ(engine.unit<GainProbe>(8)->gain, 0.25f);
}

TEST(ParameterSetter, ParameterPinAfterARepeatablePinGetsItsParameter) {
    registerRepeatGain();
    Engine engine;
    ASSERT_TRUE(engine.build(stereoPatch(moduleParameter(10, 5, "0.5"), module("Test Repeat Gain", 5),
                                         line(3, 0, 5, GainProbe::kIn) + line(5, GainProbe::kOut, 3, 2))));
    auto* gain = engine.unit<RepeatGainProbe>(5);
    ASSERT_TRUE(gain);
    ASSERT_EQ(gain->plugs.size(), 3u); // the repeatable pin made no plug
    ug_patch_param_setter* setter = engine.unit<ug_container>(2)->getParameterSetter();
    ASSERT_TRUE(setter);
    UPlug* out = setter->findOutput(engine.parameter(10));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->connections.size(), 1u);
    EXPECT_EQ(out->connections.front(), gain->plugs[GainProbe::kGain]);
    engine.open();
    engine.run(64);
    EXPECT_FLOAT_EQ(gain->gain, 0.5f);
}

TEST(ParameterSetter, InlineContainerWithItsOwnPatchManagerKeepsItsParametersAndAutomation) {
    // The patch container without "ExpandInline" (so 1) but with a patch manager of its own.
    std::string dsp = stereoPatch(moduleParameter(10, 5, "0.5"), module("Test Gain", 5),
                                  line(3, 0, 5, GainProbe::kIn) + line(5, GainProbe::kOut, 3, 2));
    const std::string expandOff = " ExpandInline=\"0\"";
    ASSERT_NE(dsp.find(expandOff), std::string::npos);
    dsp.erase(dsp.find(expandOff), expandOff.size());
    Engine engine;
    ASSERT_TRUE(engine.build(dsp));
    auto* patch = engine.unit<ug_container>(2);
    ASSERT_TRUE(patch);
    EXPECT_TRUE(patch->hasPatchAutomator());
    auto* manager = dynamic_cast<DspPatchManager*>(patch->getPatchManager());
    ASSERT_TRUE(manager);
    dsp_patch_parameter_base* parameter = manager->findByHandle(10);
    ASSERT_TRUE(parameter);
    EXPECT_EQ(parameter->connectedPlugs().size(), 1u);
    engine.open();
    engine.run(64);
    auto* gain = engine.unit<GainProbe>(5);
    EXPECT_FLOAT_EQ(gain->gain, 0.5f);
    engine.master->setHostParameter(0, 10, 0.75f, 0); // host automation reaches the unit
    engine.run(64);
    engine.run(64);
    EXPECT_FLOAT_EQ(gain->gain, 0.75f);
}

TEST(ParameterSetter, AutomationPathOutputMovesToTheSecondSetterAndArrivesOneBlockLate) {
    // Probe 8's MIDI Out feeds the patch automator: the parameter driving it lies on an
    // automation path. Gain 5's parameter does not; gain 6 has none (its Gain default comes
    // from a setter output without a parameter).
    constexpr int kBlock = 64;
    Engine engine(48000.0f, kBlock);
    ASSERT_TRUE(engine.build(stereoPatch(moduleParameter(10, 5, "0.5") + moduleParameter(11, 8, "0.5"),
                                         module("Test Gain", 5) + module("Test Gain", 6) +
                                             module("KV Patch Automator", 7) + module("Test MIDI Probe", 8),
                                         line(8, MidiProbe::kMidiOut, 7, ug_patch_automator::kMidiIn))));
    auto* patch = engine.unit<ug_container>(2);
    ug_patch_param_setter* first = patch->getParameterSetter();
    ug_patch_param_setter* second = patch->getParameterSetterPoly();
    ASSERT_TRUE(first && second && first != second);
    UPlug* late = second->findOutput(engine.parameter(11));
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->flags & UPF_LATE_SETTER_OUTPUT);
    EXPECT_EQ(late->owner, second);
    EXPECT_EQ(first->findOutput(engine.parameter(11)), nullptr);
    UPlug* onTime = first->findOutput(engine.parameter(10));
    ASSERT_TRUE(onTime);
    EXPECT_FALSE(onTime->flags & UPF_LATE_SETTER_OUTPUT);
    // The first setter's plugs stay numbered in order after the move.
    for (size_t i = 0; i < first->plugs.size(); ++i)
        EXPECT_EQ(first->plugs[i]->index, static_cast<int>(i));
    expectRoutesOwned(first);
    expectRoutesOwned(second);
    EXPECT_TRUE(engine.unit(8)->flags & UGF_AUTOMATION_PATH);

    engine.open();
    engine.run(kBlock);
    auto* gain = engine.unit<GainProbe>(5);
    auto* probe = engine.unit<MidiProbe>(8);
    gain->records.clear();
    probe->records.clear();
    // Both parameters change at the same sample of the next block.
    constexpr int kOffset = 10;
    engine.master->setHostParameter(kOffset, 10, 0.75f, 0);
    engine.master->setHostParameter(kOffset, 11, 0.75f, 0);
    for (int b = 0; b < 4; ++b)
        engine.run(kBlock);
    ASSERT_EQ(gain->values(GainProbe::kGain).size(), 1u);
    ASSERT_EQ(probe->values(MidiProbe::kValue).size(), 1u);
    const int64_t at = kBlock + kOffset;
    EXPECT_EQ(gain->records.front().time, at);
    EXPECT_EQ(probe->records.front().time, at + kBlock);
    EXPECT_FLOAT_EQ(probe->value, 0.75f);
    EXPECT_FLOAT_EQ(engine.unit<GainProbe>(6)->gain, 0.0f); // a parameter pin without parameter
}

TEST(ParameterWatcher, ModuleOutputsWriteIntoTheirParametersAndReachTheController) {
    Engine engine;
    engine.source = [](int channel, int64_t t) { return channel == 0 && t >= 256 ? 0.5f : 0.125f; };
    ASSERT_TRUE(
        engine.build(stereoPatch(moduleParameter(10, 6, "0"), module("Test Meter", 6), line(3, 0, 6, 0))));
    auto* patch = engine.unit<ug_container>(2);
    ug_patch_param_watcher* watcher = patch->getParameterWatcher();
    ASSERT_TRUE(watcher);
    ASSERT_EQ(watcher->parameters().size(), 1u);
    EXPECT_EQ(watcher->parameters()[0], engine.parameter(10));
    EXPECT_TRUE(watcher->plugs[ug_patch_param_watcher::kFirstInput]->flags & UPF_NON_LINEAR);
    EXPECT_TRUE(watcher->flags & UGF_NEVER_SUSPEND);
    engine.open();
    engine.shell.messages();
    for (int b = 0; b < 8; ++b)
        engine.run(64);
    EXPECT_FLOAT_EQ(floatValue(engine.parameter(10)), 0.5f);
    // Each change went out as "ppc" for handle 10; the last one carries 0.5.
    float last = -1.0f;
    int count = 0;
    for (const auto& m : engine.shell.messages()) {
        if (m.handle != 10 || m.id != gmpi::hosting::makeMessageId("ppc"))
            continue;
        ++count;
        ASSERT_GE(m.payload.size(), 13u); // origin byte, voice 0, the value, -1
        std::memcpy(&last, m.payload.data() + 5, 4);
    }
    EXPECT_GE(count, 1);
    EXPECT_FLOAT_EQ(last, 0.5f);
}

TEST(ParameterWatcher, CloneKeepsOnlyTheInputsOfPolyphonicUnits) {
    enginetest::TestGraph graph;
    registerModules();
    ug_container* top = graph.top;
    ug_patch_param_watcher* watcher = top->getParameterWatcher();
    ASSERT_TRUE(watcher);
    auto* poly = graph.add<MeterProbe>();
    auto* shared = graph.add<MeterProbe>();
    auto* poly2 = graph.add<MeterProbe>();
    poly->flags |= UGF_POLYPHONIC;
    poly2->flags |= UGF_POLYPHONIC;
    // Each meter's Level, a parameter output, is watched as the meter is created.
    ASSERT_EQ(watcher->plugs.size(), ug_patch_param_watcher::kFirstInput + 3);
    CloneMap map;
    auto* clone = static_cast<ug_patch_param_watcher*>(watcher->createClone(map));
    ASSERT_TRUE(clone);
    top->addUg(clone);
    EXPECT_EQ(watcher->nextClone, clone);
    // As a voice clone is wired: its polyphonic sources' clones (here the same units) and the
    // shared source.
    constexpr size_t first = ug_patch_param_watcher::kFirstInput;
    top->connect(poly->plugs[MeterProbe::kLevel], clone->plugs[first]);
    top->connect(shared->plugs[MeterProbe::kLevel], clone->plugs[first + 1]);
    top->connect(poly2->plugs[MeterProbe::kLevel], clone->plugs[first + 2]);

    top->pruneWatcherInputs();

    ASSERT_EQ(watcher->plugs.size(), first + 3);
    EXPECT_TRUE(watcher->plugs[first]->flags & UPF_WATCHED_POLYPHONIC);
    EXPECT_FALSE(watcher->plugs[first + 1]->flags & UPF_WATCHED_POLYPHONIC);
    EXPECT_TRUE(watcher->plugs[first + 2]->flags & UPF_WATCHED_POLYPHONIC);
    EXPECT_EQ(watcher->parameters().size(), 3u);
    ASSERT_EQ(clone->plugs.size(), first + 2);
    EXPECT_EQ(clone->parameters().size(), 2u);
    for (size_t i = first; i < clone->plugs.size(); ++i) {
        EXPECT_EQ(clone->plugs[i]->index, static_cast<int>(i));
        EXPECT_TRUE(clone->plugs[i]->flags & UPF_WATCHED_POLYPHONIC);
    }
    EXPECT_EQ(clone->plugs[first]->connections.front()->owner, poly);
    EXPECT_EQ(clone->plugs[first + 1]->connections.front()->owner, poly2);
    // The shared source no longer drives the clone.
    EXPECT_EQ(shared->plugs[MeterProbe::kLevel]->connections.size(), 1u);
}

TEST(VoiceHostControls, MonophonicContainerUnitsGetTheValuesOfVoiceZero) {
    Engine engine;
    ASSERT_TRUE(
        engine.build(stereoPatch("", module("Test Voice Pins", 5) + module("Test Voice Pins", 6), "")));
    // Without a polyphonic container the outermost one serves the voice host controls.
    ug_container* top = engine.top();
    auto* patch = engine.unit<ug_container>(2);
    EXPECT_EQ(patch->polyphonicAncestor(), top);
    ug_voice_host_control_fanout* fanout = top->getVoiceHostControlFanout();
    ASSERT_TRUE(fanout);
    EXPECT_EQ(fanout->hostControls(), (std::vector<int32_t>{7, 6}));
    for (int32_t hostControl : {7, 6}) {
        UPlug* out = fanout->findOutput(hostControl);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->connections.size(), 2u);
        EXPECT_TRUE(out->flags & UPF_VOICE_HOST_CONTROL);
        EXPECT_EQ(top->voiceHostControlPlugs(hostControl), (std::vector<UPlug*>{out}));
    }
    // Voice/VirtualVoiceId comes from the setter of that container.
    ug_patch_param_setter* setter = top->getParameterSetter();
    ASSERT_TRUE(setter);
    ASSERT_EQ(setter->routes().size(), 1u);
    EXPECT_EQ(setter->routes()[0].hostControl, 11);
    EXPECT_EQ(setter->routes()[0].container, top);
    EXPECT_EQ(top->voiceHostControlPlugs(11).size(), 1u);

    engine.open();
    engine.run(64);
    for (int handle : {5, 6}) {
        auto* probe = engine.unit<VoicePinsProbe>(handle);
        EXPECT_FLOAT_EQ(probe->pitch, 5.0f); // key 69 before any note
        EXPECT_FLOAT_EQ(probe->gate, 0.0f);
        EXPECT_EQ(probe->voiceId, 0);
        EXPECT_EQ(probe->values(VoicePinsProbe::kPitch), (std::vector<float>{5.0f}));
    }
}
