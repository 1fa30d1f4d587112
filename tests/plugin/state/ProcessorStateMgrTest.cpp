// The processor's state manager on one thread: start-up from the parameters document, the
// state messages of both queues, snapshots, hand-overs and the program-change rule.
#include "plugin/state/ProcessorStateMgr.h"

#include "engine/patch/RawValues.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/StringUtils.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>
#include <vector>

namespace {

// Handles 10, 11 and 14 carry numbers and 12 and 13 carry text. Handle 15 is marked
// persistant="0", so it gets no table entry and the table holds five parameters, not six. Defaults
// come either from a patch-list or from val; handle 13 has neither and starts empty.
const char* const parametersDocument = R"(<Controller><PatchManager><Parameters>
  <Parameter Handle="10" ValueType="6"><patch-list><s>0.5</s></patch-list></Parameter>
  <Parameter Handle="11" ValueType="8" ignoreProgramChange="1" val="3"/>
  <Parameter Handle="12" ValueType="1" HostControl="4"><patch-list><s>Full Reset</s></patch-list></Parameter>
  <Parameter Handle="13" ValueType="1" HostControl="51"/>
  <Parameter Handle="14" ValueType="8" MIDI="20" MIDI_SYSEX="F0 7F" val="1"/>
  <Parameter Handle="15" ValueType="4" persistant="0"/>
</Parameters></PatchManager></Controller>)";

// The preset writer prints this in hexadecimal, as pluginId="56783031".
constexpr std::uint32_t pluginId = 0x56783031;

// Flattens a preset to one line, so that a single string comparison covers the name, the set of
// handles, the values and the MIDI assignments. Handle 14 at its defaults gives "14=1[20:F0 7F];":
// the value, then controller and sysex in brackets.
std::string summary(const DawPreset& preset) {
    std::string out = preset.name + "|";
    for (const auto& [handle, s] : preset.parameters) {
        out += std::to_string(handle) + "=";
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            if (i)
                out += ',';
            out += presetValueText(s.dataType, s.values[i]);
        }
        // A controller of -1 means no assignment, and the sysex text is then left out too. A
        // preset that differs in sysex alone, without a controller, gives the same summary.
        if (s.midiController != -1)
            out += "[" + std::to_string(s.midiController) + ":" + wideToUtf8(s.sysex) + "]";
        out += ";";
    }
    return out;
}

// The state right after the table is built. The name before the bar equals the default of handle
// 12, and handle 15 does not appear.
const std::string startSummary = "Full Reset|10=0.5;11=3;12=Full Reset;13=;14=1[20:F0 7F];";

class ProcessorStateMgrTest : public ::testing::Test {
protected:
    // The manual backend is installed before the manager exists, so the manager's timer runs on
    // backend.advance() and not on real time. The callback is set before the table is built, and a
    // test that expects one hand-over relies on start-up adding none to handed.
    void SetUp() override {
        setTimerBackend(&backend);
        manager = std::make_unique<ProcessorStateMgrVst3>();
        manager->setPresetChangedCallback(
            [this](const ProcessorStateMgr::PresetPtr& p) { handed.push_back(p); });
        ASSERT_EQ(doc.Parse(parametersDocument), tinyxml2::XML_SUCCESS);
        manager->initParameterTable(parametersElement());
    }
    // The manager goes first because its destructor takes it off the timer list, which still needs
    // the backend. Running this a second time on an already empty manager is harmless, and some
    // tests depend on that.
    void TearDown() override {
        manager.reset();
        setTimerBackend(nullptr);
    }
    // The returned element belongs to doc, so it is valid only as long as doc is neither parsed
    // again nor destroyed.
    const tinyxml2::XMLElement* parametersElement() {
        return doc.FirstChildElement("Controller")->FirstChildElement()->FirstChildElement("Parameters");
    }
    // Writes one message to the engine's queue, or to the controller's when fromController is set,
    // and returns whether it was accepted. Nothing reaches the preset here: that takes a timer
    // tick or a getPreset() call.
    bool report(std::int32_t handle, std::int32_t field, const std::string& raw,
                bool fromController = false) {
        auto& queue = fromController ? manager->queueFromController() : manager->queueFromEngine();
        return manager->writeParameterMessage(queue, handle, field, rawViewOf(raw), 0);
    }
    // Shows what has already been folded into the preset. Unlike getPreset(), currentPresetCopy()
    // does not read the queues first, so a test can see the state before and after a tick.
    std::string current() { return summary(manager->currentPresetCopy()); }

    // Declared first and so destroyed last, after the manager that uses it.
    ManualTimerBackend backend;
    tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
    std::unique_ptr<ProcessorStateMgrVst3> manager;
    // Holds strong references, so presets passed to the callback stay alive until this is cleared.
    std::vector<ProcessorStateMgr::PresetPtr> handed;
};

TEST_F(ProcessorStateMgrTest, StartsFromTheTableDefaultsAndTheHostStateIsThatPresetByteForByte) {
    // A manager without a parameter table starts from an empty preset named "Init" with resetAll
    // set; the names and values checked further down come from the table.
    ProcessorStateMgrVst3 fresh;
    EXPECT_EQ(fresh.currentPresetCopy().name, "Init");
    EXPECT_TRUE(fresh.currentPresetCopy().resetAll);
    EXPECT_TRUE(fresh.currentPresetCopy().parameters.empty());

    EXPECT_EQ(current(), startSummary);
    const auto* timers = getTimerList()->findGroup(ProcessorStateMgrVst3::timerPeriodMs);
    ASSERT_NE(timers, nullptr);
    EXPECT_TRUE(timers->contains(manager.get()));

    const auto preset = manager->getPreset();
    ASSERT_NE(preset, nullptr);
    // Parameters appear in handle order. An empty text is still written, as for 13, while the MIDI
    // attributes appear just on 14, which has a controller assigned.
    EXPECT_EQ(writePresetXml(*preset, pluginId),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Preset pluginId=\"56783031\" name=\"Full Reset\">\n"
              "    <Param id=\"10\" val=\"0.5\"/>\n"
              "    <Param id=\"11\" val=\"3\"/>\n"
              "    <Param id=\"12\" val=\"Full Reset\"/>\n"
              "    <Param id=\"13\" val=\"\"/>\n"
              "    <Param id=\"14\" val=\"1\" MIDI=\"20\" MIDI_SYSEX=\"F0 7F\"/>\n"
              "</Preset>\n");
    // The hash is taken over the text written with plug-in id 0, so it does not depend on the id
    // that a saved document carries.
    EXPECT_EQ(preset->hash, fnv1a64(writePresetXml(*preset, 0)));

    // The table is read-only once built.
    manager->initParameterTable(nullptr);
    // The second call, with a null element, leaves the five entries as they were.
    EXPECT_EQ(manager->parameterTable().size(), 5u);
}

TEST_F(ProcessorStateMgrTest, EngineReportsAreFoldedByTheTimerAndOnlyTableHandlesCount) {
    // The expected result is that of the write itself: a handle outside the table is refused
    // before it takes queue space, not skipped later by the reader.
    struct Report {
        std::int32_t handle, field;
        std::string raw;
        bool written;
    };
    // The order of the last two rows matters. The unknown field 15 is accepted into the queue and
    // ignored when read; that 11 still ends at 4 shows that the reader stepped over the whole
    // ignored message and stayed aligned with the next one.
    const Report reports[] = {
        {10, stateFieldValue, valueToRawFloat(0.75f), true},
        {99, stateFieldValue, valueToRawFloat(1.f), false},         // not in the table
        {15, stateFieldValue, valueToRawBool(true), false},         // not persistent
        {12, stateFieldValue, rawFromWideString(u"Renamed"), true}, // the preset's own name stands for it
        {13, stateFieldValue, rawFromWideString(u"Cat"), true},     // and its own category
        {14, stateFieldMidiController, rawFromValue<std::int32_t>(33), true},
        {14, stateFieldSysex, rawFromWideString(u"F0 00"), true},
        {11, 15, rawFromValue<std::int32_t>(9), true}, // a field the state does not keep
        {11, stateFieldValue, rawFromValue<std::int32_t>(4), true},
    };
    for (const Report& r : reports)
        EXPECT_EQ(report(r.handle, r.field, r.raw), r.written) << r.handle;

    // One millisecond short of the period nothing is folded; the next millisecond completes it.
    backend.advance(ProcessorStateMgrVst3::timerPeriodMs - 1);
    EXPECT_EQ(current(), startSummary);
    backend.advance(1);
    EXPECT_EQ(current(), "Full Reset|10=0.75;11=4;12=Full Reset;13=;14=1[33:F0 00];");
    EXPECT_TRUE(manager->queueFromEngine().isEmpty());
}

// While no blocks run, the controller's copies are the only record of its changes: the timer
// folds them too, so that a long session of edits never fills the queue and loses the last ones.
TEST_F(ProcessorStateMgrTest, ControllerCopiesAreFoldedByTheTimerSoALongSessionKeepsItsLastEdit) {
    const std::int32_t messageSize = 24 + 4;
    // At 28 bytes a message, capacity / 28 + 1000 edits are more than the queue could hold if
    // nothing emptied it during the loop.
    const int edits = manager->queueFromController().capacity() / messageSize + 1000;
    int refused = 0;
    for (int i = 0; i < edits; ++i) {
        if (!report(10, stateFieldValue, valueToRawFloat(i % 2 ? 0.25f : 0.5f), true))
            ++refused;
        // Ticks after edits 1000, 2000 and so on, so at most 1000 messages wait at a time.
        if (i % 1000 == 999)
            backend.advance(ProcessorStateMgrVst3::timerPeriodMs);
    }
    EXPECT_EQ(refused, 0);
    // 0.125 is neither of the two values that alternate in the loop, so finding it in the preset
    // proves that this very edit arrived.
    ASSERT_TRUE(report(10, stateFieldValue, valueToRawFloat(0.125f), true));
    backend.advance(ProcessorStateMgrVst3::timerPeriodMs);
    EXPECT_TRUE(manager->queueFromController().isEmpty());
    EXPECT_EQ(current(), "Full Reset|10=0.125;11=3;12=Full Reset;13=;14=1[20:F0 7F];");
}

TEST_F(ProcessorStateMgrTest, SnapshotsAreSharedUntilAChangeAndFreedWhenNobodyHoldsThem) {
    auto first = manager->getPreset();
    EXPECT_EQ(manager->getPreset(), first);
    // Watches the first snapshot without keeping it alive.
    std::weak_ptr<const DawPreset> watch = first;

    report(10, stateFieldValue, valueToRawFloat(0.25f), true); // a controller copy
    // getPreset() folds the waiting controller copy itself, with no timer tick, and builds a new
    // snapshot because the value changed from 0.5 to 0.25.
    auto second = manager->getPreset();
    EXPECT_NE(second, first);
    EXPECT_NE(second->hash, first->hash);
    EXPECT_EQ(second->hash, fnv1a64(writePresetXml(*second, 0)));
    EXPECT_EQ(summary(*first), startSummary) << "a snapshot handed out never changes";
    EXPECT_EQ(manager->getPreset(), second);

    // The manager has moved on to the second snapshot and kept no reference to the first, so this
    // was the last holder.
    first.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(ProcessorStateMgrTest, MessageExactlyFreeSpaceLessTheHeaderIsDropped) {
    auto& queue = manager->queueFromEngine();
    const std::int32_t free = queue.freeSpace();
    // With its header this message is exactly as long as the free space. The writer needs strictly
    // more room than that, so it refuses the message.
    const std::string tooLong(static_cast<std::size_t>(free - stateMessageHeaderSize), 'x');
    EXPECT_FALSE(report(12, stateFieldValue, tooLong));
    // A refused message leaves no partial header or payload behind.
    EXPECT_EQ(queue.freeSpace(), free);
    const std::string fits(tooLong.size() - 1, 'x');
    EXPECT_TRUE(report(12, stateFieldValue, fits));
    // One byte shorter is accepted, and the one byte left over is the margin that the writer
    // insists on.
    EXPECT_EQ(queue.freeSpace(), 1);
    EXPECT_FALSE(manager->writeParameterMessage(queue, 10, 0, RawView{nullptr, 4}, 0));
    EXPECT_FALSE(manager->writeParameterMessage(queue, 10, 0, RawView{"", -1}, 0));
}

TEST_F(ProcessorStateMgrTest, RestoredStateKeepsIgnoreProgramChangeValuesOnlyWhenRespected) {
    enum Source { xmlListing, xmlOmitting, presetLacking };
    struct Case {
        bool respect;
        Source source;
        const char* expected11;
    };
    // The reader gives a state text that omits the parameter its table default, which a
    // respected program change then replaces by the current value; a preset handed over
    // without the parameter at all takes the default.
    const Case cases[] = {{false, xmlListing, "9"}, {true, xmlListing, "5"},     {false, xmlOmitting, "3"},
                          {true, xmlOmitting, "5"}, {false, presetLacking, "3"}, {true, presetLacking, "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "respect " << c.respect << ", source " << c.source);
        // Rebuilds the fixture for each row, so that neither the values nor the ignore setting of
        // the previous row carry over. handed is cleared as well, because the row expects exactly
        // one hand-over.
        TearDown();
        handed.clear();
        SetUp();
        if (c.respect)
            manager->enableIgnoreProgramChange();
        // Still waiting in the queue when the restore starts. The rows that expect 5 therefore
        // also show that the restore folds pending reports before it picks the values to keep.
        report(11, stateFieldValue, rawFromValue<std::int32_t>(5)); // the current value
        const std::string xml = std::string("<Preset pluginId=\"56783031\" name=\"Restored\">") +
                                "<Param id=\"10\" val=\"0.125\"/>" +
                                (c.source == xmlListing ? "<Param id=\"11\" val=\"9\"/>" : "") + "</Preset>";
        // Stays 0 in the presetLacking rows, where the later comparison just shows that some hash
        // was set.
        std::uint64_t readHash = 0;
        if (c.source == presetLacking) {
            DawPreset preset;
            preset.name = "Restored";
            preset.parameters[10].values = {valueToRawFloat(0.125f)};
            // A preset passed in directly carries its own flag, whereas setPresetXml() takes it
            // from the manager's setting.
            preset.respectIgnoreProgramChange = c.respect;
            manager->setPresetRespectingIpc(preset);
        } else {
            manager->setPresetXml(xml);
            readHash = readPresetXml(manager->parameterTable(), xml).hash;
        }

        ASSERT_EQ(handed.size(), 1u);
        // Handle 14 is expected as plain "14=1;": its value comes from the table, but the MIDI
        // assignment of the start state is not brought back by a preset that lists none.
        const DawPreset& restored = *handed[0];
        EXPECT_EQ(restored.respectIgnoreProgramChange, c.respect);
        // Every table parameter is present; those the preset lacks take the table's defaults.
        EXPECT_EQ(summary(restored),
                  std::string("Restored|10=0.125;11=") + c.expected11 + ";12=Full Reset;13=;14=1;");
        // The preset handed out is const, so the hash is recalculated on a copy.
        DawPreset rehashed = restored;
        calcPresetHash(rehashed);
        EXPECT_EQ(restored.hash, rehashed.hash) << "the hash covers the merged preset";
        EXPECT_NE(restored.hash, readHash);
        EXPECT_EQ(current(), summary(restored));
        EXPECT_EQ(summary(*manager->getPreset()), summary(restored));
    }
}

TEST_F(ProcessorStateMgrTest, ControllerHandOverEmptiesBothQueuesUnreadAndMarksACopy) {
    manager->enableIgnoreProgramChange();
    DawPreset preset;
    preset.name = "From controller";
    preset.parameters[11].dataType = DT_INT;
    preset.parameters[11].values = {rawFromValue<std::int32_t>(2)};
    const auto given = manager->retainPreset(preset);

    // Both queues hold an older value for 11 when the hand-over comes. The preset's 2 must win
    // over 7 and 8, although 11 is marked ignoreProgramChange and the setting is on.
    report(11, stateFieldValue, rawFromValue<std::int32_t>(7));
    report(11, stateFieldValue, rawFromValue<std::int32_t>(8), true);
    manager->setPresetCallback(given);
    EXPECT_TRUE(manager->queueFromEngine().isEmpty());
    EXPECT_TRUE(manager->queueFromController().isEmpty());

    ASSERT_EQ(handed.size(), 1u);
    // The flag has to be set for the receivers, yet other holders may be reading the given preset,
    // so the manager marks a copy.
    EXPECT_NE(handed[0], given) << "the shared preset is not changed in place";
    EXPECT_FALSE(given->respectIgnoreProgramChange);
    EXPECT_TRUE(handed[0]->respectIgnoreProgramChange);
    // Unlike a restored state, a hand-over is not filled up from the table: handle 11 stays alone.
    EXPECT_EQ(current(), "From controller|11=2;");

    // States the hand-over lacked are made from the table when a report arrives.
    report(10, stateFieldValue, valueToRawFloat(0.875f));
    // The new state for 14 takes value 1 and sysex "F0 7F" from the table and just the controller
    // number, 40, from this message.
    report(14, stateFieldMidiController, rawFromValue<std::int32_t>(40));
    backend.advance(ProcessorStateMgrVst3::timerPeriodMs);
    EXPECT_EQ(current(), "From controller|10=0.875;11=2;14=1[40:F0 7F];");
}

TEST_F(ProcessorStateMgrTest, AudioThreadDiscardOfControllerCopiesIsAppliedByTheNextReader) {
    report(10, stateFieldValue, valueToRawFloat(0.1f), true);
    manager->requestControllerQueueDiscard(); // the copy above went to a running engine
    report(11, stateFieldValue, rawFromValue<std::int32_t>(8), true);
    // The request marks a position in the queue. The 0.1 written before it is dropped, so 10 stays
    // at 0.5, while the 8 written after it is folded.
    EXPECT_EQ(summary(*manager->getPreset()), "Full Reset|10=0.5;11=8;12=Full Reset;13=;14=1[20:F0 7F];");

    // A request is used once; copies after it reach the preset.
    report(10, stateFieldValue, valueToRawFloat(0.2f), true);
    EXPECT_EQ(summary(*manager->getPreset()), "Full Reset|10=0.2;11=8;12=Full Reset;13=;14=1[20:F0 7F];");

    // A request made while the queue was empty discards nothing written later.
    manager->requestControllerQueueDiscard();
    // This read uses up the request although there is nothing to drop; the 6 written next
    // therefore survives.
    manager->getPreset();
    report(11, stateFieldValue, rawFromValue<std::int32_t>(6), true);
    EXPECT_EQ(summary(*manager->getPreset()), "Full Reset|10=0.2;11=6;12=Full Reset;13=;14=1[20:F0 7F];");

    // A hand-over consumes a pending request with everything else in the queue; copies
    // after it count.
    report(11, stateFieldValue, rawFromValue<std::int32_t>(1), true);
    manager->requestControllerQueueDiscard();
    // currentPresetCopy() does not fold, so the preset handed over still has 11=6. The waiting 1
    // goes when the queue is emptied, and the request goes with it, or the following 0.3 could be
    // lost.
    manager->setPresetCallback(manager->retainPreset(manager->currentPresetCopy()));
    report(10, stateFieldValue, valueToRawFloat(0.3f), true);
    EXPECT_EQ(summary(*manager->getPreset()), "Full Reset|10=0.3;11=6;12=Full Reset;13=;14=1[20:F0 7F];");
}

TEST_F(ProcessorStateMgrTest, DestroyingTheManagerLeavesTheTimerList) {
    ASSERT_NE(getTimerList()->findGroup(ProcessorStateMgrVst3::timerPeriodMs), nullptr);
    manager.reset();
    EXPECT_EQ(getTimerList()->findGroup(ProcessorStateMgrVst3::timerPeriodMs), nullptr);
    EXPECT_EQ(backend.runningCount(), 0u);
    // Time moves on after the destruction to show that no timer still calls the destroyed manager.
    backend.advance(1000);
}

// The base class can be used alone: it parses a state against the table and passes it on at once,
// with no timer backend or queue set up.
TEST(ProcessorStateMgrBase, HandsParsedStatesToTheCallbackWithoutQueues) {
    ProcessorStateMgr base;
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(R"(<Parameters><Parameter Handle="1" val="2"/></Parameters>)"),
              tinyxml2::XML_SUCCESS);
    base.initParameterTable(doc.RootElement());
    std::vector<ProcessorStateMgr::PresetPtr> handed;
    base.setPresetChangedCallback([&](const ProcessorStateMgr::PresetPtr& p) { handed.push_back(p); });
    base.setPresetXml(R"(<Preset name="x"><Param id="1" val="4"/></Preset>)");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(summary(*handed[0]), "x|1=4;");
    // Handle 2 is not in this table, which holds just handle 1, and the write is refused.
    EXPECT_FALSE(base.writeParameterMessage(*std::make_unique<gmpi::hosting::lock_free_fifo>(64), 2, 0,
                                            rawViewOf(valueToRawFloat(1)), 0));
}

} // namespace
