// The undo history through the controller: edits become steps, undo and redo hand the
// stored states back (arriving on the next timer tick), ProgramModified compares with the
// starting point, and capture can be paused to bracket a longer edit.
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpController.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "tests/plugin/ControllerTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using plugintest::raw;
using plugintest::view;

// Plays edits into a controller the way the editor would and checks the history, the value and the
// three status flags after each one. A write to Gain becomes a step; an undo or redo command moves
// the position at once, and the stored state travels through the state manager and is applied by
// the timer callback. The scripted tests are cumulative, each row starting where the previous one
// ended. The last two tests do without the fixture: one uses the history class by itself, the
// other a controller with no parameters.
const char* const documentXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Controller><PatchManager><Parameters>
<Parameter Handle="10" Name="Gain" RangeMinimum="0" RangeMaximum="10"><patch-list><s>1</s></patch-list></Parameter>
<Parameter Handle="20" Name="Meter" Private="1" persistant="0"/>
<Parameter Handle="50" Name="ProgramName" ValueType="1" Private="1" HostControl="4"><patch-list><s>Start</s></patch-list></Parameter>
</Parameters></PatchManager></Controller>)";

// The embedded presets belong to the shipped parameters, not to the three handles in this
// document, so the list is left empty.
class NoFactoryPresets : public MpController {
public:
    using MpController::MpController;
    std::vector<PresetInfo> getFactoryPresets() override { return {}; }
};

class UndoHistoryThroughController : public ::testing::Test {
protected:
    // The state manager is wired before the document is loaded, and the processor is connected
    // last. By the end the history holds the starting state as its single step.
    UndoHistoryThroughController() : controller(&stateManager, 1 << 16) {
        plugintest::wireStateManager(stateManager, controller, documentXml);
        controller.Initialize(documentXml);
        controller.onProcessorConnected(); // undo capture on
    }
    float gain() {
        // -1 lies outside Gain's range of 0 to 10, so it cannot be mistaken for a real value. The
        // parameter holds raw bytes, which are copied into the float.
        float f = -1;
        std::memcpy(&f, controller.findParameter(10)->value0().data(), 4);
        return f;
    }
    // A parameter that does not exist counts as false, as does any value but the single byte 1.
    // The ids used below are 54 for modified, 55 for can undo and 56 for can redo.
    bool flag(int32_t id) {
        MpParameter* p = controller.existingHostControlParameter(id);
        return p && p->value0() == std::string(1, '\1');
    }
    void command(int32_t c) { controller.handleHostControl(0, gmpi::FieldValue, 4, &c, 0); }
    void write(int32_t field, const std::string& bytes) {
        controller.setParameterFieldFromGui(view(bytes), 10, field, 0);
    }

    // One scripted action; every one is followed by a timer tick.
    void run(const std::string& action) {
        if (action == "undo")
            command(17);
        else if (action == "redo")
            command(18);
        else if (action == "pause")
            controller.pauseUndoCapture();
        else if (action == "record")
            controller.recordUndoStep();
        else if (action == "grab")
            write(gmpi::FieldGrab, std::string(1, '\1'));
        else if (action == "release")
            write(gmpi::FieldGrab, std::string(1, '\0'));
        else if (action.rfind("gain=", 0) == 0)
            write(gmpi::FieldValue, raw(std::stof(action.substr(5))));
        else
            ADD_FAILURE() << "unknown action " << action;
        // An undone state is applied in this call. Without it the rows after "undo" and "redo"
        // would still see the old gain.
        controller.timerCallback();
    }

    // position is an index into the steps, and the starting state is step 0, so there is never
    // less than one step. Undo is possible when position is above 0, redo when it is below steps
    // minus 1.
    struct Expect {
        const char* action;
        float gain;
        int32_t position;
        std::size_t steps;
        bool canUndo, canRedo, modified;
    };
    void runScript(const std::vector<Expect>& script) {
        // Checks do not stop the script, so one wrong row may make later ones fail too; the label
        // tells which action came first.
        for (const Expect& e : script) {
            run(e.action);
            const UndoHistory& h = controller.undoHistory();
            const std::string where = std::string("after ") + e.action;
            EXPECT_EQ(gain(), e.gain) << where;
            EXPECT_EQ(h.position(), e.position) << where;
            EXPECT_EQ(h.steps().size(), e.steps) << where;
            EXPECT_EQ(flag(55), e.canUndo) << where;
            EXPECT_EQ(flag(56), e.canRedo) << where;
            EXPECT_EQ(flag(54), e.modified) << where;
        }
    }

    // Declared before the controller, which holds a pointer to it: members are built in this order
    // and destroyed in reverse.
    ProcessorStateMgrVst3 stateManager;
    NoFactoryPresets controller;
};

TEST_F(UndoHistoryThroughController, StartsCleanAfterReset) {
    const UndoHistory& h = controller.undoHistory();
    EXPECT_EQ(h.position(), 0);
    ASSERT_EQ(h.steps().size(), 1u);
    EXPECT_EQ(h.steps()[0].description, "");
    // The name comes from the ProgramName parameter of the document, so the snapshot was taken
    // after the document had been loaded.
    EXPECT_EQ(h.steps()[0].snapshot.name, "Start");
    EXPECT_FALSE(flag(55));
    EXPECT_FALSE(flag(56));
    EXPECT_FALSE(flag(54));
}

TEST_F(UndoHistoryThroughController, EditsUndoAndRedo) {
    // After gain=3 the states are 1, 2, 3. Undo goes back to 2, and gain=4 then drops the 3 and
    // appends, giving 1, 2, 4: still three steps. Modified depends on the values and not on the
    // position, which is why gain=1 at position 3 clears it.
    runScript({
        // action      gain  pos steps undo   redo   modified
        {"gain=2", 2, 1, 2, true, false, true},
        {"gain=3", 3, 2, 3, true, false, true},
        {"undo", 2, 1, 3, true, true, true},
        {"gain=4", 4, 2, 3, true, false, true}, // the redo step is gone
        {"undo", 2, 1, 3, true, true, true},
        {"undo", 1, 0, 3, false, true, false},
        {"undo", 1, 0, 3, false, true, false}, // nothing before the start
        {"redo", 2, 1, 3, true, true, true},
        {"redo", 4, 2, 3, true, false, true},
        {"redo", 4, 2, 3, true, false, true},    // nothing after the last step
        {"gain=1", 1, 3, 4, true, false, false}, // back to the start's values: not modified
        {"gain=5", 5, 4, 5, true, false, true},
    });
    // Step 1 is still the first edit; the undos and the dropped redo step did not touch it.
    const auto& steps = controller.undoHistory().steps();
    EXPECT_EQ(steps[1].description, "Changed parameter: Gain");
}

TEST_F(UndoHistoryThroughController, PausedCaptureRecordsOneStepAtTheEnd) {
    // While paused, edits change the value and the modified flag but add no step, and neither does
    // letting go of a grabbed control. The recorded step spans everything since the pause, so one
    // undo goes from 4 to 1, not to 3.
    runScript({
        {"pause", 1, 0, 1, false, false, false},
        {"gain=2", 2, 0, 1, false, false, true}, // the edit shows, no step
        {"gain=3", 3, 0, 1, false, false, true},
        {"grab", 3, 0, 1, false, false, true},
        {"gain=4", 4, 0, 1, false, false, true},
        {"release", 4, 0, 1, false, false, true},
        {"record", 4, 1, 2, true, false, true},
        {"undo", 1, 0, 2, false, true, false},
    });
    EXPECT_EQ(controller.undoHistory().steps()[1].description, "Change Parameters");
}

TEST_F(UndoHistoryThroughController, ADragIsOneStep) {
    // Capture is on here, yet a grab holds it back until the release. Unlike in the paused case,
    // the modified flag also waits for the release.
    runScript({
        {"grab", 1, 0, 1, false, false, false},
        {"gain=2", 2, 0, 1, false, false, false},
        {"gain=3", 3, 0, 1, false, false, false},
        {"release", 3, 1, 2, true, false, true},
        {"undo", 1, 0, 2, false, true, false},
    });
}

TEST_F(UndoHistoryThroughController, UndoArrivesOnTheNextTickAndKeepsTheHistory) {
    run("gain=2");
    // Sent without run(), which would tick straight away and hide the delay: the position has
    // already moved to 0 while the gain is still 2.
    command(17);
    EXPECT_EQ(gain(), 2.0f);
    EXPECT_EQ(controller.undoHistory().position(), 0);
    controller.timerCallback();
    EXPECT_EQ(gain(), 1.0f);
    // The state that arrived is not a new starting point.
    EXPECT_EQ(controller.undoHistory().steps().size(), 2u);
    // The stored snapshot is marked as not to be recorded, and applying it has left the history at
    // two steps.
    EXPECT_FALSE(controller.undoHistory().steps()[0].snapshot.addToUndo);
}

TEST(UndoHistoryAlone, StepsPositionAndModifiedFlag) {
    UndoHistory h;
    // With no steps there is no starting point: position is -1 and nothing counts as modified.
    EXPECT_EQ(h.position(), -1);
    EXPECT_FALSE(h.canUndo());
    EXPECT_FALSE(h.canRedo());
    EXPECT_FALSE(h.isModified());

    // A hash is all these snapshots need, because the modified flag compares hashes.
    auto snapshot = [](uint64_t hash) {
        DawPreset p;
        p.hash = hash;
        return p;
    };
    // The first push is the starting point that later hashes are compared with.
    h.pushStep({}, snapshot(1));
    h.pushStep("a", snapshot(2));
    h.pushStep("b", snapshot(1));
    EXPECT_EQ(h.position(), 2);
    EXPECT_TRUE(h.canUndo());
    EXPECT_FALSE(h.canRedo());
    EXPECT_FALSE(h.isModified()); // same hash as the start
    h.pushStep("c", snapshot(3));
    EXPECT_TRUE(h.isModified());
    EXPECT_EQ(h.steps().size(), 4u);
}

TEST(UndoHistoryAlone, CommandsWithoutAControllerStateDoNothingHarmful) {
    // A controller without parameters captures empty snapshots: none is ever handed over.
    ProcessorStateMgrVst3 stateManager;
    int handedOver = 0;
    // The callback counts each state the manager passes on; an undo that delivered an empty
    // snapshot would show up here.
    stateManager.setPresetChangedCallback([&](const ProcessorStateMgr::PresetPtr&) { ++handedOver; });
    MpController controller(&stateManager, 4096);
    controller.Initialize("");
    controller.recordUndoStep();
    controller.recordUndoStep();
    // Undo is sent twice, then redo and other command numbers. A tick follows each, since that is
    // when a pending state would arrive.
    for (int32_t c : {17, 17, 18, 20, 19, 21, 20, 21}) {
        controller.handleHostControl(0, gmpi::FieldValue, 4, &c, 0);
        controller.timerCallback();
    }
    EXPECT_EQ(handedOver, 0);
}

} // namespace
