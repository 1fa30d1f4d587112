// A/B compare through the controller: the first visit to B starts it as a copy of A, each
// switch swaps the current state with the stored one (arriving on the next tick), copy A to B
// works from either side, and commands on the wrong side do nothing.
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

using plugintest::floatOf;
using plugintest::raw;

const char* const documentXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Controller><PatchManager><Parameters>
<Parameter Handle="10" Name="Gain" RangeMinimum="0" RangeMaximum="10"><patch-list><s>1</s></patch-list></Parameter>
<Parameter Handle="50" Name="ProgramName" ValueType="1" Private="1" HostControl="4"><patch-list><s>Start</s></patch-list></Parameter>
</Parameters></PatchManager></Controller>)";

class NoFactoryPresets : public MpController {
public:
    using MpController::MpController;
    std::vector<PresetInfo> getFactoryPresets() override { return {}; }
};

class AbCompare : public ::testing::Test {
protected:
    AbCompare() : controller(&stateManager, 1 << 16) {
        plugintest::wireStateManager(stateManager, controller, documentXml);
        controller.Initialize(documentXml);
        controller.onProcessorConnected();
    }
    float gain() { return floatOf(controller.findParameter(10)->value0(), -1.0f); }
    // The compare preset's gain; -1 while it is empty.
    float compareGain() {
        const auto& parameters = controller.undoHistory().comparePreset().parameters;
        const auto it = parameters.find(10);
        return it == parameters.end() ? -1.0f : floatOf(it->second.values.at(0), -1.0f);
    }
    void run(const std::string& action) {
        if (action.rfind("gain=", 0) == 0) {
            const std::string bytes = raw(std::stof(action.substr(5)));
            controller.setParameterFieldFromGui(RawView{bytes.data(), 4}, 10, gmpi::FieldValue, 0);
        } else {
            const int32_t c = action == "A" ? 19 : action == "B" ? 20 : action == "copy" ? 21 : -1;
            ASSERT_NE(c, -1) << action;
            controller.handleHostControl(0, gmpi::FieldValue, 4, &c, 0);
        }
        controller.timerCallback();
    }

    ProcessorStateMgrVst3 stateManager;
    NoFactoryPresets controller;
};

TEST_F(AbCompare, SwitchingAndCopying) {
    struct Expect {
        const char* action;
        float gain;
        bool sideA;
        float compare;
    };
    const Expect script[] = {
        // action  current  side A  stored other side
        {"A", 1, true, -1},                         // already on A
        {"B", 1, false, 1},                         // first visit: B starts as a copy of A, nothing changes
        {"B", 1, false, 1},                         // already on B
        {"gain=5", 5, false, 1}, {"A", 1, true, 5}, // back to A; B's state is kept
        {"B", 5, false, 1},      {"copy", 1, false, 1},                         // on B: B takes A's state
        {"A", 1, true, 1},       {"gain=7", 7, true, 1},  {"copy", 7, true, 7}, // on A: the stored B becomes
                                                                                // a copy of A
        {"B", 7, false, 7},      {"gain=2", 2, false, 7}, {"A", 7, true, 2},    {"A", 7, true, 2},
    };
    for (const Expect& e : script) {
        run(e.action);
        EXPECT_EQ(gain(), e.gain) << "after " << e.action;
        EXPECT_EQ(controller.undoHistory().isSideA(), e.sideA) << "after " << e.action;
        EXPECT_EQ(compareGain(), e.compare) << "after " << e.action;
    }
}

TEST_F(AbCompare, ASwitchStartsTheHistoryFromTheStateSwitchedTo) {
    run("B");
    run("gain=5");
    run("gain=6");
    EXPECT_TRUE(controller.undoHistory().canUndo());
    run("A");
    EXPECT_EQ(gain(), 1.0f);
    EXPECT_FALSE(controller.undoHistory().canUndo());
    EXPECT_EQ(controller.undoHistory().steps().size(), 1u);
    EXPECT_EQ(controller.undoHistory().steps()[0].snapshot.parameters.at(10).values.at(0), raw(1.0f));
    // Undo then has nothing to go back to; an edit is undoable again.
    run("gain=3");
    const int32_t undo = 17;
    controller.handleHostControl(0, gmpi::FieldValue, 4, &undo, 0);
    controller.timerCallback();
    EXPECT_EQ(gain(), 1.0f);
}

} // namespace
