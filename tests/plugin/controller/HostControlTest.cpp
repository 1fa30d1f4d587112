// The host-control roles the controller serves itself: what it makes on first use, the
// stored editor scale, Program loading the entry it selects (and nothing else), the
// PatchCommands menu, and the preset name and category lists.
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpController.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "sdk/BundleInfo.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"
#include "tests/plugin/ControllerTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using tavrix::test::ScopedEnv;
using tavrix::test::TempDir;

using plugintest::floatOf;
using plugintest::raw;
using plugintest::raw16;
using plugintest::view;

// No ProgramName parameter: every role of the table is made on demand. Largest handle 30.
const char* const documentXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Controller><PatchManager><Parameters>
<Parameter Handle="10" Name="Gain" RangeMinimum="0" RangeMaximum="10"><patch-list><s>1</s></patch-list></Parameter>
<Parameter Handle="30" Name="Mode" ValueType="8" MetaData="A,B,C"><patch-list><s>0</s></patch-list></Parameter>
<Parameter Handle="20" Name="Meter" Private="1" persistant="0"/>
</Parameters></PatchManager></Controller>)";

// Builds the smallest preset that changes something: its one Param carries id 10, the handle of
// Gain in documentXml. The name and category go in as they are, so they must not hold characters
// that XML reserves inside an attribute value. presetText("Dark", 2.0f) ends in val="2.000000",
// because std::to_string writes six decimals.
std::string presetText(const std::string& name, float gain, const std::string& category = "") {
    std::string text = "<Preset pluginId=\"56783031\" name=\"" + name + "\"";
    // An empty category leaves the attribute out altogether, which gives the uncategorised entries
    // the name list test needs.
    if (!category.empty())
        text += " category=\"" + category + "\"";
    return text + "><Param id=\"10\" val=\"" + std::to_string(gain) + "\"/></Preset>";
}

// A controller whose factory presets are given by the test: name -> text; a name listed
// without text has no resource at all.
class TestController : public MpController {
public:
    using MpController::hostControlSyncGuard_;
    using MpController::MpController;

    // An entry with hasResource false is still listed by getFactoryPresets, but its text cannot be
    // fetched. That separates being in the list from being loadable.
    struct Factory {
        std::string name;
        std::string text;
        bool hasResource = true;
    };
    // Read again on each scan and each load, so a test may replace or extend it. A change shows in
    // the controller's list after the next scan.
    std::vector<Factory> factory;

    // Each entry goes through importPresetFile under a file name made from its own name. Entries
    // with empty or cut-off text are listed too: "Missing", "Blank" and "Broken" all appear in the
    // Names role below.
    std::vector<PresetInfo> getFactoryPresets() override {
        std::vector<PresetInfo> list;
        for (const Factory& f : factory)
            list.push_back(importPresetFile(parameterTable(), utf8ToWide(f.name + ".xmlpreset"), f.text));
        return list;
    }
    // The name must match with its extension, as getFactoryPresets built it. An unknown name, an
    // entry without a resource and an entry with empty text all give the same answer, an empty
    // string.
    std::string loadFactoryPresetText(std::string_view fileName) override {
        for (const Factory& f : factory)
            if (f.hasResource && f.name + ".xmlpreset" == fileName)
                return f.text;
        return {};
    }
};

// Keeps a copy of every update it is sent. It lives on the test's stack, so the reference counts
// are constants and release never deletes. A test must take it off the controller before it goes
// out of scope, since the controller belongs to the fixture and outlives it.
class Recorder : public gmpi::api::IParameterObserver {
public:
    // Offers no other interface: the out pointer is cleared and the call fails.
    int32_t queryInterface(const gmpi::MpGuid&, void** out) override {
        *out = nullptr;
        return -2;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t, int32_t size,
                              const void* data) override {
        // The bytes are copied, so a test can compare them after later writes have changed the
        // parameter. The third argument is not recorded.
        updates.push_back({handle, field, std::string(static_cast<const char*>(data), size)});
        return 0;
    }
    struct Update {
        int32_t handle, field;
        std::string bytes;
    };
    std::vector<Update> updates;
};

class HostControls : public ::testing::Test {
protected:
    HostControls() : controller(&stateManager, 1 << 16) {
        plugintest::wireStateManager(stateManager, controller, documentXml);
        // Two presets that load and three that fail in different ways: no resource, empty text,
        // and XML that stops in the middle of an attribute. The list the controller builds is
        // sorted, so positions here are not the indices Program uses.
        controller.factory = {{"Bright", presetText("Bright", 7.0f)},
                              {"Dark", presetText("Dark", 2.0f)},
                              {"Missing", "", false},
                              {"Blank", ""},
                              {"Broken", "<Preset name=\"Broken\"><Param id="}};
        controller.Initialize(documentXml);
    }
    // Until this call the preset list is empty and undo capture is off, so tests that select
    // presets or use undo begin with it.
    void connect() { controller.onProcessorConnected(); }
    // Looks in the controller's sorted list, not in factory. With the fixture's five entries the
    // order is Blank, Bright, Broken, Dark, Missing, so "Dark" is 3. A name that is not listed
    // gives -1.
    int32_t indexOf(const std::string& name) {
        const auto& list = controller.presets();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return static_cast<int32_t>(i);
        return -1;
    }
    // Role 3 is made by the first lookup, so calling this can add a parameter to the controller.
    MpParameter& program() { return *controller.findHostControlParameter(3); }
    int32_t programValue() {
        int32_t v = -99;
        // The value is held as raw bytes in a string. Copying them out avoids reading an int
        // through a pointer that may not be aligned for one.
        std::memcpy(&v, program().value0().data(), 4);
        return v;
    }
    // Writes as an editor would. FieldValue takes the index as a 32-bit integer and the other
    // field used here, FieldNormalized, takes a float, so the same number is encoded differently
    // for each.
    void writeProgram(int32_t index, int32_t field = gmpi::FieldValue) {
        // The bytes need a name of their own because view only refers to them, and they must last
        // until the write returns.
        const std::string bytes = field == gmpi::FieldValue ? raw(index) : raw(static_cast<float>(index));
        controller.setParameterFieldFromGui(view(bytes), program().handle, field, 0);
    }
    float gain() { return floatOf(controller.findParameter(10)->value0()); }
    void setGain(float v) { controller.setParameterFieldFromGui(view(raw(v)), 10, gmpi::FieldValue, 0); }

    // Declared before controller because the controller's constructor takes its address. Members
    // are destroyed in reverse order, so the manager also outlives the controller.
    ProcessorStateMgrVst3 stateManager;
    TestController controller;
};

// ---- Creation -------------------------------------------------------------------------------

TEST_F(HostControls, EachRoleIsMadeOnceWithItsTypeAndInitialValue) {
    connect();
    struct Row {
        int32_t id;
        int32_t datatype;
        std::string value;
    };
    // The order of the rows matters: a role gets its handle when it is first looked up, so role 3
    // takes 31 and role 52, the tenth row, takes 40. The view of "Factory" is given length 8 to
    // include the terminating zero. Role 52 holds five empty categories, joined by four commas.
    const std::vector<Row> rows = {
        {3, DT_INT, raw(int32_t{-1})},       {4, DT_TEXT, raw16(std::u16string_view(u"Factory\0", 8))},
        {54, DT_BOOL, std::string(1, '\0')}, {55, DT_BOOL, std::string(1, '\0')},
        {56, DT_BOOL, std::string(1, '\0')}, {59, DT_BOOL, std::string(1, '\0')},
        {61, DT_FLOAT, raw(1.0f)}, // no preferences file
        {0, DT_INT, raw(int32_t{0})},        {2, DT_TEXT, raw16(u"Blank,Bright,Broken,Dark,Missing")},
        {52, DT_TEXT, raw16(u",,,,")},
    };
    // Taken before the first lookup, since every lookup in the loop adds a parameter: 3 from the
    // document, 13 at the end.
    const std::size_t documentCount = controller.parameters().size();
    int32_t expectedHandle = 31; // one above the document's largest handle
    for (const Row& row : rows) {
        MpParameter* made = controller.findHostControlParameter(row.id);
        ASSERT_NE(made, nullptr) << row.id;
        EXPECT_EQ(made->handle, expectedHandle++) << row.id;
        EXPECT_EQ(made->datatype, row.datatype) << row.id;
        EXPECT_EQ(made->value0(), row.value) << row.id;
        EXPECT_FALSE(made->persistent) << row.id;
        EXPECT_EQ(controller.findHostControlParameter(row.id), made) << "made once: " << row.id;
        // The controller's own roles are also reachable through the module map, under module -1
        // and parameter id -1 - role. Role 0 becomes -1 and role 3 becomes -4, so role 0 does not
        // share an id with anything at zero or above.
        EXPECT_EQ(controller.handleForModuleParameter(-1, -1 - row.id), made->handle) << row.id;
        EXPECT_EQ(controller.findParameter(made->handle), made) << row.id;
    }
    EXPECT_EQ(controller.parameters().size(), documentCount + rows.size());
    // The maximum is the last valid index, one less than the number of entries.
    EXPECT_EQ(program().rangeMaximum, 4.0); // five entries
    EXPECT_EQ(controller.findHostControlParameter(0)->enumList,
              u"Load Preset=2,Save Preset,Import Bank,Export Bank,Load MIDI,Save MIDI, Undo=17, Redo");

    // Roles the controller does not make itself and this document does not bind. Asking for one
    // must not leave a half-made parameter behind, which the unchanged count after the loop
    // proves.
    for (int32_t id : {1, 5, 7, 51, 53, 57, 58, 60, 62, 63, 1000}) {
        EXPECT_EQ(controller.findHostControlParameter(id), nullptr) << id;
        EXPECT_EQ(controller.handleForModuleParameter(-1, -1 - id), -1) << id;
    }
    EXPECT_EQ(controller.parameters().size(), documentCount + rows.size());
}

TEST_F(HostControls, WithoutUndoCaptureTheCommandListEndsWithSaveMidiAndProgramRangeIsAtLeastZero) {
    // Not connected: capture is off and the list is empty.
    MpParameter* commands = controller.findHostControlParameter(0);
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(commands->enumList, u"Load Preset=2,Save Preset,Import Bank,Export Bank,Load MIDI,Save MIDI");
    // With no entries, count minus one would be -1. The range stops at 0, so the maximum does not
    // fall below the first index.
    EXPECT_EQ(program().rangeMaximum, 0.0);
}

TEST(HostControlUiScale, StoredScaleIsKeptOnlyBetweenAQuarterAndEight) {
    TempDir config;
    // Points the configuration folder at the temporary one, so a preferences file on the
    // developer's machine cannot change the results.
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    const std::filesystem::path folder = config.path() / "Qor Audio" / BundleInfo::instance()->pluginName;
    std::filesystem::create_directories(folder);
    struct Case {
        const char* file; // null: no file at all
        float expected;
    };
    // Both limits are accepted, 0.25 and 8. A value beyond them gives 1.0 and is not pulled to the
    // nearest limit: 9 gives 1, not 8. Leading space and trailing letters are tolerated, so " 2x"
    // reads as 2. The accepted values are exact in binary, which allows EXPECT_EQ on floats.
    const Case cases[] = {
        {nullptr, 1.0f},
        {"<Preferences><PluginUIScale>0.25</PluginUIScale></Preferences>", 0.25f},
        {"<Preferences><PluginUIScale>1.500000</PluginUIScale></Preferences>", 1.5f},
        {"<Preferences><PluginUIScale>8</PluginUIScale></Preferences>", 8.0f},
        {"<Preferences><PluginUIScale> 2x</PluginUIScale></Preferences>", 2.0f},
        {"<Preferences><PluginUIScale>9</PluginUIScale></Preferences>", 1.0f},
        {"<Preferences><PluginUIScale>0.2</PluginUIScale></Preferences>", 1.0f},
        {"<Preferences><PluginUIScale>big</PluginUIScale></Preferences>", 1.0f},
        {"<Preferences><PluginUIScale>nan</PluginUIScale></Preferences>", 1.0f},
        {"<Preferences><PluginUIScale/></Preferences>", 1.0f},
        {"<Preferences><Other>2</Other></Preferences>", 1.0f},
        {"<Preferences><PluginUIScale>2</Pluginscale>", 1.0f}, // not well-formed
    };
    for (const Case& c : cases) {
        // Clears what the previous case left, so a case without a file really has none. Removing a
        // file that does not exist is not an error.
        std::filesystem::remove(folder / "Preferences.xml");
        // The stream is a temporary that closes at the end of its statement, so the text is on
        // disk before the controller looks for it.
        if (c.file)
            std::ofstream(folder / "Preferences.xml") << c.file;
        // A new controller for each case, because the role is made once and keeps the value it was
        // made with.
        MpController controller(nullptr, 4096);
        controller.Initialize(documentXml);
        MpParameter* scale = controller.findHostControlParameter(61);
        ASSERT_NE(scale, nullptr);
        EXPECT_EQ(floatOf(scale->value0()), c.expected) << (c.file ? c.file : "no file");
    }
}

// ---- Program ----------------------------------------------------------------------------------

TEST_F(HostControls, ProgramLoadsTheEntryItSelectsAndNothingElse) {
    connect();
    Recorder client;
    controller.addGuiClient(&client);
    const int32_t bright = indexOf("Bright");
    const int32_t dark = indexOf("Dark");

    writeProgram(bright);
    EXPECT_EQ(gain(), 1.0f) << "the preset arrives on the next tick";
    // A selection is noted by the write and carried out by the timer, so a test has to tick before
    // it looks at Gain.
    controller.timerCallback();
    EXPECT_EQ(gain(), 7.0f);
    EXPECT_EQ(programValue(), bright);
    EXPECT_EQ(controller.findHostControlParameter(4)->value0(), raw16(u"Bright"));
    // Role 54 is 0 straight after a load. It turns to 1 once a parameter is edited, as the next
    // test shows.
    EXPECT_EQ(controller.findHostControlParameter(54)->value0(), std::string(1, '\0'));

    // The same value again changes nothing and loads nothing.
    setGain(3.0f);
    // Gain was moved to 3 first as a marker: a reload of "Bright" would put it back to 7.
    writeProgram(bright);
    controller.timerCallback();
    EXPECT_EQ(gain(), 3.0f);

    // While the guard is set a write only stores the index.
    controller.hostControlSyncGuard_ = true;
    writeProgram(dark);
    // The guard is already off when the timer runs, and still nothing loads. Whether a write
    // counts as a selection is therefore decided at the write, not at the tick.
    controller.hostControlSyncGuard_ = false;
    controller.timerCallback();
    EXPECT_EQ(programValue(), dark);
    EXPECT_EQ(gain(), 3.0f);

    // A normalised write moves the value but is no selection.
    writeProgram(0, gmpi::FieldNormalized);
    controller.timerCallback();
    EXPECT_EQ(gain(), 3.0f);

    // Outside the list: stored, nothing loads.
    for (int32_t outside : {99, -5}) {
        writeProgram(outside);
        controller.timerCallback();
        // Stored as written, without clamping to the range 0 to 4.
        EXPECT_EQ(programValue(), outside);
        EXPECT_EQ(gain(), 3.0f);
    }

    // The stored value is -5 by now, so this counts as a change and loads, although the same index
    // was already stored under the guard.
    writeProgram(dark);
    controller.timerCallback();
    EXPECT_EQ(gain(), 2.0f);
    EXPECT_EQ(programValue(), dark);

    // Program's own field-0 updates reached the client.
    bool heard = false;
    for (const auto& u : client.updates)
        heard = heard || (u.handle == program().handle && u.field == gmpi::FieldValue);
    EXPECT_TRUE(heard);
    // The recorder is about to go out of scope while the fixture's controller lives on.
    controller.removeGuiClient(&client);
}

TEST_F(HostControls, AFactoryEntryWithoutResourceTextOrPresetLoadsNothingAndKeepsTheSelection) {
    connect();
    writeProgram(indexOf("Dark"));
    controller.timerCallback();
    // Makes the state differ from "Dark" as stored (2.0) and sets role 54. A failed selection must
    // keep both the edit and the flag.
    setGain(4.0f);
    for (const char* name : {"Missing", "Blank", "Broken"}) {
        // An index of -1 would test the case outside the list, where the written value stays,
        // instead of a listed entry that fails to load.
        ASSERT_GE(indexOf(name), 0) << name;
        writeProgram(indexOf(name));
        controller.timerCallback();
        EXPECT_EQ(gain(), 4.0f) << name;
        // Unlike an index outside the list, a listed entry that cannot load does not stay
        // selected: Program goes back to the preset in use. The next name in the loop is thus a
        // real change again.
        EXPECT_EQ(programValue(), indexOf("Dark")) << name;
        EXPECT_EQ(controller.findHostControlParameter(4)->value0(), raw16(u"Dark")) << name;
        EXPECT_EQ(controller.findHostControlParameter(54)->value0(), std::string(1, '\1')) << name;
    }
}

TEST_F(HostControls, PatchCommandsOutsideTheUndoCommandsOnlyStoreTheirValue) {
    connect();
    setGain(2.0f);
    setGain(3.0f);
    // The two edits above leave two undo steps, 1 to 2 and 2 to 3. Later edits of this position
    // would show that a command reached the history.
    const int32_t position = controller.undoHistory().position();
    MpParameter* commands = controller.findHostControlParameter(0);
    for (int32_t command : {2, 3, 7, 16, 22, -1}) {
        controller.setParameterFieldFromGui(view(raw(command)), commands->handle, gmpi::FieldValue, 0);
        // The tick gives any delayed effect of the command a chance to appear before the checks.
        controller.timerCallback();
        EXPECT_EQ(commands->value0(), raw(command));
        EXPECT_EQ(controller.undoHistory().position(), position) << command;
        EXPECT_EQ(gain(), 3.0f) << command;
    }
    // 17 written as a value runs undo once; the editor's button calls the reaction directly.
    controller.setParameterFieldFromGui(view(raw(int32_t{17})), commands->handle, gmpi::FieldValue, 0);
    controller.timerCallback();
    EXPECT_EQ(gain(), 2.0f);
    const int32_t undo = 17;
    // The stored command is already 17, so this second undo does not depend on the value changing.
    // Gain goes from 2 back to 1, its value in the document.
    controller.handleHostControl(0, gmpi::FieldValue, 4, &undo, 0);
    controller.timerCallback();
    EXPECT_EQ(gain(), 1.0f);
}

// ---- Name lists -------------------------------------------------------------------------------

TEST_F(HostControls, NameListsFollowTheListAndNamesCannotShiftThem) {
    // Replaced before connect, so the first scan sees these entries instead of the fixture's.
    controller.factory = {{"Loud, Bright", presetText("Loud, Bright", 1.0f, "Mix, Bus")},
                          {"A=5", presetText("A=5", 2.0f)},
                          {"Plain", presetText("Plain", 3.0f, "Keys")}};
    connect();
    MpParameter* names = controller.findHostControlParameter(2);
    MpParameter* categories = controller.findHostControlParameter(52);
    // Categorised entries first, by category; then the rest by name.
    EXPECT_EQ(names->value0(), raw16(u"Plain,Loud; Bright,A-5"));
    // A comma inside a name or category becomes a semicolon and an equals sign becomes a dash,
    // since both have a meaning in a list. Otherwise "Mix, Bus" would count as two items and every
    // later category would sit beside the wrong name. The last item is empty because "A=5" has no
    // category.
    EXPECT_EQ(categories->value0(), raw16(u"Keys,Mix; Bus,"));

    // Added after the lists were first made, so it hears the refresh and not the creation.
    Recorder client;
    controller.addGuiClient(&client);
    controller.factory.push_back({"Zed", presetText("Zed", 4.0f)});
    // The scan must come first: refreshNameLists builds its text from the list the scan leaves.
    // The parameters are updated in place, so the pointers taken above still hold.
    controller.scanPresets();
    controller.refreshNameLists();
    EXPECT_EQ(names->value0(), raw16(u"Plain,Loud; Bright,A-5,Zed"));
    // One update for each list, names before categories.
    ASSERT_EQ(client.updates.size(), 2u);
    EXPECT_EQ(client.updates[0].handle, names->handle);
    EXPECT_EQ(client.updates[0].field, gmpi::FieldValue);
    EXPECT_EQ(client.updates[0].bytes, names->value0());
    EXPECT_EQ(client.updates[1].handle, categories->handle);
    controller.removeGuiClient(&client);
}

} // namespace
