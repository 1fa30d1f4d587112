// Containers: inline expansion, plug defaults, the patch automator and its output inserted
// when a container's build completes, cable delays from the "PatchCables" list, the
// post-build passes, the "setc" message, and the clean failure of polyphonic containers.
#include "sdk/StringUtils.h"
#include "sdk/ValueText.h"
#include "tests/engine/ContainerTestSupport.h"

#include <gtest/gtest.h>

using namespace containertest;

namespace {
std::string cableParameter(const std::string& cables) {
    return parameterXml(28, 900, "HostControl=\"49\"", base64Encode("<Cables>" + cables + "</Cables>"));
}
std::string cable(int from, int fromPin, int to, int toPin) {
    return "<Cable fm=\"" + std::to_string(from) + "\" fp=\"" + std::to_string(fromPin) + "\" tm=\"" +
           std::to_string(to) + "\" tp=\"" + std::to_string(toPin) + "\"/>";
}
} // namespace

TEST(ContainerBuild, InlineContainerExpandsIntoItsParentAndNeverRuns) {
    Engine engine;
    ASSERT_TRUE(engine.build(R"(<Container Id="1"><Modules>
        <Module Type="Container" Id="2"><Modules><Module Type="Test Meter" Id="5"/></Modules></Module>
        <Module Type="Container" Id="3" ExpandInline="0"><Modules><Module Type="Test Meter" Id="6"/></Modules></Module>
      </Modules></Container>)"));
    auto* inlined = engine.unit<ug_container>(2);
    auto* kept = engine.unit<ug_container>(3);
    ASSERT_TRUE(inlined && kept);
    EXPECT_TRUE(inlined->flags & UGF_EXPANDED_CONTAINER);
    EXPECT_TRUE(inlined->getUnits().empty());
    EXPECT_EQ(engine.unit(5)->container, engine.top());
    EXPECT_FALSE(kept->flags & UGF_EXPANDED_CONTAINER);
    EXPECT_EQ(engine.unit(6)->container, kept);
    engine.open();
    engine.run(256);
    // The placeholder is out of processing; the kept container and its meter run.
    const auto& inactive = engine.master->inactiveList();
    EXPECT_NE(std::find(inactive.begin(), inactive.end(), inlined), inactive.end());
}

TEST(ContainerBuild, PinAndPlugDefaultsReachUnconnectedInputs) {
    // The gain's audio input takes the plug default 5 (0.5 as a signal) and its Gain the
    // parameter's 0.5; the MIDI probe's Value comes from the container plug default 0.75.
    Engine engine;
    const std::string dsp = R"(<Container Id="1"><Modules><Module Type="Container" Id="2" ExpandInline="0">
        <PatchManager><Parameters>)" +
                            parameterXml(22, 10, "Module=\"5\" ModuleParamId=\"0\"", "0.5") +
                            R"(</Parameters></PatchManager>
        <Plugs><Plug Direction="0" Datatype="6" Default="0.75"/></Plugs>
        <Modules>
          <Module Type="IO Mod" Id="3"><Plugs><Plug Direction="1" Datatype="6" TiedTo="2" TiedToPinIdx="3"/></Plugs></Module>
          <Module Type="Test Gain" Id="5"><Plugs><Plug Idx="0" Default="5"/></Plugs></Module>
          <Module Type="Test Meter" Id="6"/>
          <Module Type="Test MIDI Probe" Id="7"/>
        </Modules>
        <Lines>)" + line(5, 1, 6, 0) +
                            line(3, 0, 7, 1) + R"(</Lines></Module></Modules></Container>)";
    ASSERT_TRUE(engine.build(dsp));
    engine.open();
    engine.run(128);
    auto* gain = engine.unit<GainProbe>(5);
    auto* meter = engine.unit<MeterProbe>(6);
    auto* probe = engine.unit<MidiProbe>(7);
    ASSERT_TRUE(gain && meter && probe);
    EXPECT_FLOAT_EQ(gain->gain, 0.5f);
    EXPECT_FLOAT_EQ(meter->level, 0.25f);
    EXPECT_FLOAT_EQ(probe->value, 0.75f);
}

TEST(ContainerBuild, CompletionInsertsOnePatchAutomatorAndItsOutput) {
    // Container 2 owns a patch manager and already holds an automator (handle 7) whose MIDI
    // Out drives the probe; container 4 owns one and has none; the top owns none.
    Engine engine;
    ASSERT_TRUE(engine.build(R"(<Container Id="1"><Modules>
        <Module Type="Container" Id="2" ExpandInline="0"><PatchManager/><Modules>
          <Module Type="KV Patch Automator" Id="7"/><Module Type="Test MIDI Probe" Id="8"/>
        </Modules><Lines><Line From="7" FromPin="2" To="8" ToPin="0"/></Lines></Module>
        <Module Type="Container" Id="4" ExpandInline="0"><PatchManager/><Modules>
          <Module Type="MIDI Automator" Id="9"/>
        </Modules></Module>
        <Module Type="Container" Id="5" ExpandInline="0"><Modules/></Module>
      </Modules></Container>)"));
    const struct {
        int handle;
        int automators;
    } cases[] = {{1, 1}, {2, 1}, {4, 1}, {5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        auto* container = engine.unit<ug_container>(c.handle);
        ASSERT_TRUE(container);
        EXPECT_EQ(engine.count<ug_patch_automator>(container), c.automators);
        EXPECT_EQ(engine.count<ug_patch_automator_out>(container), c.automators);
        EXPECT_EQ(container->hasPatchAutomator(), c.automators == 1);
        if (c.automators) {
            EXPECT_EQ(container->getMidiAutomatorOutput()->automator, container->getPatchAutomator());
            EXPECT_EQ(container->getPatchAutomator()->container, container);
        }
    }
    // The legacy automator stays beside the inserted one.
    EXPECT_EQ(engine.count<ug_midi_automator>(engine.unit<ug_container>(4)), 1);
    // The existing automator is kept; what its MIDI Out drove is now driven by the output.
    auto* inner = engine.unit<ug_container>(2);
    auto* automator = engine.unit<ug_patch_automator>(7);
    ASSERT_EQ(inner->getPatchAutomator(), automator);
    UPlug* automatorMidi = automator->plugs[ug_patch_automator::kMidiOut];
    UPlug* outputMidi = inner->getMidiAutomatorOutput()->plugs[ug_patch_automator_out::kMidiOut];
    EXPECT_TRUE(automatorMidi->connections.empty());
    EXPECT_EQ(automatorMidi->proxy, outputMidi);
    EXPECT_TRUE(linked(outputMidi, engine.unit(8)->plugs[MidiProbe::kMidiIn]));
}

TEST(ContainerBuild, CableListInsertsFeedbackDelaysThatCloseLoops) {
    // Gain 5 drives meter 6 and gain 7 by lines; the cables close loops back into gain 5
    // (audio through gain 7, float from the meter's level into the gain).
    const struct {
        const char* name;
        std::string cables;
        bool builds;
        int audioDelays;
        int floatDelays;
        int midiDelays = 0;
    } cases[] = {
        {"no cables, no loop", "", true, 0, 0},
        {"audio loop", cable(7, 1, 5, 0), true, 1, 0},
        {"float loop", cable(6, 1, 5, 2), true, 0, 1},
        {"unknown handles and pins are skipped", cable(66, 1, 5, 2) + cable(6, 9, 5, 2) + cable(6, 1, 5, 9),
         true, 0, 0},
        {"a MIDI loop builds through the MIDI delay", cable(8, 2, 8, 0), true, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        const std::string dsp =
            R"(<Container Id="1"><Modules><Module Type="Container" Id="2" ExpandInline="0"><PatchManager><Parameters>)" +
            (c.cables.empty() ? std::string() : cableParameter(c.cables)) +
            R"(</Parameters></PatchManager><Modules>)" + module("Test Gain", 5) + module("Test Meter", 6) +
            module("Test Gain", 7) + module("Test MIDI Probe", 8) + "</Modules><Lines>" + line(5, 1, 6, 0) +
            line(5, 1, 7, 0) + "</Lines></Module></Modules></Container>";
        bool built = false;
        try {
            built = engine.build(dsp);
        } catch (FeedbackTrace* trace) {
            delete trace;
        }
        EXPECT_EQ(built, c.builds);
        if (!built)
            continue;
        auto* patch = engine.unit<ug_container>(2);
        EXPECT_EQ(engine.count<ug_feedback_delay>(patch), c.audioDelays);
        EXPECT_EQ((engine.count<ug_feedback_delay_base<DT_FLOAT, 0>>(patch)), c.floatDelays);
        EXPECT_EQ((engine.count<ug_feedback_delay_base<DT_MIDI, 0>>(patch)), c.midiDelays);
        engine.open();
        engine.run(256);
    }
    // The same loop drawn as a line instead of a cable cannot be ordered.
    Engine looped;
    const std::string dsp =
        R"(<Container Id="1"><Modules><Module Type="Container" Id="2" ExpandInline="0"><Modules>)" +
        module("Test Gain", 5) + module("Test Meter", 6) + module("Test Gain", 7) + "</Modules><Lines>" +
        line(5, 1, 6, 0) + line(6, 0, 7, 0) + line(7, 1, 5, 0) + "</Lines></Module></Modules></Container>";
    EXPECT_THROW(
        {
            try {
                looped.build(dsp);
            } catch (FeedbackTrace* trace) {
                delete trace;
                throw std::runtime_error("loop");
            }
        },
        std::runtime_error);
}

TEST(ContainerBuild, PostBuildPassesLatencyThenOrderThenFeedbackPairs) {
    // A unit's latency preset from the shell's latency map reaches the host latency; every
    // unit is ordered and each container's list is sorted; a cable delay that breaks no loop
    // is removed by the pairing that follows the ordering.
    Engine engine;
    engine.shell.latencyMap[5] = 64;
    const std::string dsp =
        stereoPatch(cableParameter(cable(5, 1, 7, 0)),
                    module("Test Gain", 5) + module("Test Meter", 6) + module("Test Gain", 7),
                    line(3, 0, 5, 0) + line(5, 1, 3, 2) + line(5, 1, 6, 0) + line(7, 1, 3, 3));
    ASSERT_TRUE(engine.build(dsp));
    EXPECT_EQ(engine.unit(5)->latency, 64);
    std::function<void(ug_container*)> check = [&](ug_container* c) {
        const auto& units = c->getUnits();
        for (size_t i = 0; i < units.size(); ++i) {
            if (units[i]->flags & UGF_EXPANDED_CONTAINER)
                continue;
            EXPECT_GE(units[i]->sortOrder, 0) << wideToUtf8(units[i]->getDescription());
            if (i > 0) {
                EXPECT_LE(units[i - 1]->sortOrder, units[i]->sortOrder);
            }
            if (auto* inner = dynamic_cast<ug_container*>(units[i]))
                check(inner);
        }
    };
    check(engine.top());
    EXPECT_EQ(engine.count<ug_feedback_delay>(engine.unit<ug_container>(2)), 0);
    // The first gain drives the second directly again.
    UPlug* gainIn = engine.unit(7)->plugs[GainProbe::kIn];
    ASSERT_EQ(gainIn->connections.size(), 1u);
    EXPECT_EQ(gainIn->connections.front()->owner, engine.unit(5));
    engine.open();
    EXPECT_EQ(engine.master->getLatency(), 64);
}

TEST(ContainerMessages, SetcGivesTheChannelToTheAutomatorAndItsOutput) {
    Engine engine;
    ASSERT_TRUE(engine.build(stereoPatch("", "", "")));
    engine.open();
    auto* patch = engine.unit<ug_container>(2);
    ASSERT_TRUE(patch && patch->getPatchAutomator() && patch->getMidiAutomatorOutput());
    EXPECT_EQ(patch->getPatchAutomator()->getMidiChannel(), -1); // the document's MidiChannel
    const int32_t channel = 5;
    gmpi::hosting::memory_input_stream stream(&channel, sizeof(channel));
    EXPECT_TRUE(engine.master->dispatchMessage(2, gmpi::hosting::makeMessageId("setc"), stream));
    EXPECT_EQ(patch->getPatchAutomator()->getMidiChannel(), 5);
    EXPECT_EQ(patch->getMidiAutomatorOutput()->midiChannel(), 5);
    // A short message changes nothing.
    gmpi::hosting::memory_input_stream empty(&channel, 0);
    engine.master->dispatchMessage(2, gmpi::hosting::makeMessageId("setc"), empty);
    EXPECT_EQ(patch->getPatchAutomator()->getMidiChannel(), 5);
}

TEST(ContainerBuild, PolyphonicContainersBuildAndOpen) {
    const char* const documents[] = {
        R"(<Container Id="1" Polyphonic="1"><Modules/></Container>)",
        R"(<Container Id="1"><Modules><Module Type="Container" Id="2" ExpandInline="0" Polyphonic="1">
             <Modules><Module Type="Test Meter" Id="5"/></Modules></Module></Modules></Container>)",
    };
    for (const char* dsp : documents) {
        SCOPED_TRACE(dsp);
        Engine engine;
        ASSERT_TRUE(engine.build(dsp));
        engine.open();
        engine.run(256);
    }
}
