// The preset library through the controller, with the shipped parameters document and a
// user preset folder in a temporary folder: the eighteen factory presets listed and
// recognised after loading, saving, renaming and deleting user presets, host states that
// match a listed preset or none, hostile names and malformed files (nothing written outside
// the folder, nothing lost, the current sound kept when a file cannot be loaded), and
// ignoreProgramChange on host restores and editor choices.
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpController.h"
#include "plugin/controller/ParameterHandles.h"
#include "plugin/presets/FactoryPresets.h"
#include "plugin/presets/PresetXml.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "sdk/BundleInfo.h"
#include "sdk/StringUtils.h"
#include "tests/plugin/ControllerTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrix::test::ScopedEnv;
using tavrix::test::TempDir;

using plugintest::floatOf;
using plugintest::raw;
using plugintest::raw16;
using plugintest::view;

// Binary mode keeps the bytes as they are on disk, since tests compare whole files. A file that
// cannot be opened gives an empty string, so existence has to be checked separately where it
// matters.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// An existing file is truncated and replaced. The temporary stream closes at the end of the
// statement, so the bytes can be read back at once. Parent folders are not created: a caller needs
// them in place first.
void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One folder tree for the whole program: the bundle's user preset folder is decided once.
struct Folders {
    // Declared first because the three variables below take their paths from it. Members are
    // destroyed in reverse order, so the environment is restored before the folder object goes.
    TempDir root;
    ScopedEnv data{"XDG_DATA_HOME", (root.path() / "data").string()};
    ScopedEnv documents{"XDG_DOCUMENTS_DIR", (root.path() / "documents").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (root.path() / "config").string()};
    fs::path user;
    fs::path outside;
    Folders() {
        fs::create_directories(root.path() / "data");
        // This must run after the environment variables are set, which the member initialisers
        // guarantee, and before any controller asks for the folder. The two paths below are then
        // fixed for the rest of the program.
        BundleInfo::instance()->setPresetFolder("Qor Audio", "Tavrix");
        user = fs::path(wideToUtf8(BundleInfo::instance()->getPresetFolder()));
        outside = root.path() / "outside";
    }
};
Folders& folders() {
    // Built on the first call, which is the first test's set-up, and shared by the tests after it.
    // The tests therefore clean the folders themselves.
    static Folders f;
    return f;
}

// Every entry under the temporary root: files with their bytes, folders, links and targets.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // The iterator does not follow links to folders by default, so what lies behind a link is not
    // walked. Keys are full paths, so two results compare equal only when taken from the same
    // root.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        // Links are tested first, and on the entry itself, because is_directory follows a link:
        // one that points at a folder would otherwise be recorded as a folder, and a dangling one
        // as an empty file.
        if (fs::is_symlink(fs::symlink_status(p)))
            tree[p.string()] = "link:" + fs::read_symlink(p).string();
        else if (fs::is_directory(p))
            tree[p.string()] = "folder";
        else
            tree[p.string()] = readFile(p);
    }
    return tree;
}

const FactoryPresetDefinition& definition(std::string_view name) {
    for (const FactoryPresetDefinition& d : factoryPresetDefinitions)
        if (name == d.name)
            return d;
    // An unknown name fails the test but does not stop it. The first definition is returned so
    // that the caller still gets a valid reference.
    ADD_FAILURE() << name;
    return factoryPresetDefinitions.front();
}

// A host state: a factory preset under another name with another ceiling.
std::string hostState(const std::string& name, float ceiling, std::string_view base = "Full Reset") {
    DawPreset preset = makeFactoryPreset(definition(base));
    preset.name = name;
    // The ceiling is the one parameter that differs from the base, so a test can tell from that
    // value alone whether this state or the stored preset was applied. A missing handle throws
    // here.
    preset.parameters.at(ceilingHandle).values = {raw(ceiling)};
    return writePresetXml(preset, BundleInfo::instance()->getPluginId());
}

// Each test gets a fresh state manager and controller on emptied folders, so it starts with the
// factory presets alone. The helpers act as the editor or the host would, then read the result
// back from the controller's parameters.
class PresetCommands : public ::testing::Test {
protected:
    PresetCommands() : controller(&stateManager) {
        Folders& f = folders();
        std::error_code ec;
        // The folders are emptied before the controller is wired, so that presets saved by an
        // earlier test are not in its first list. The error code keeps a failed removal from
        // throwing. The user folder is not created again here, so tests that write into it
        // directly create it first or save a preset.
        fs::remove_all(f.user, ec);
        fs::remove_all(f.outside, ec);
        fs::create_directories(f.outside);
        writeFile(f.outside / "keep.txt", "the user's own file");

        const std::string document = BundleInfo::getResource(MpController::parametersDocumentName);
        plugintest::wireStateManager(stateManager, controller, document);
        // As the processor does: connect, then apply the state manager's first preset.
        controller.onProcessorConnected();
        controller.setPreset(*stateManager.getPreset());
    }
    const fs::path& user() { return folders().user; }
    // The match is exact, including letter case, so "Mine" and "mine" are told apart here although
    // the list treats them as one entry. An index is valid until the list changes: saving,
    // deleting or renaming can move entries, so tests look it up again.
    int32_t indexOf(std::string_view name) {
        const auto& list = controller.presets();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return static_cast<int32_t>(i);
        return -1;
    }
    int32_t program() {
        int32_t v = -99;
        // Copying the bytes avoids reading an integer through a string's pointer. The value must
        // hold at least four bytes.
        std::memcpy(&v, controller.findHostControlParameter(3)->value0().data(), 4);
        return v;
    }
    std::string programName() { return controller.findParameter(programNameHandle)->value0(); }
    void select(int32_t index) {
        // The bytes are kept in a named string because the view passed on does not own them.
        const std::string bytes = raw(index);
        controller.setParameterFieldFromGui(view(bytes), controller.findHostControlParameter(3)->handle,
                                            gmpi::FieldValue, 0);
        // No timer runs in the tests, so the tick is made by hand. Without it, checks on the
        // loaded values would come before the work that is left to the timer.
        controller.timerCallback();
    }
    void select(std::string_view name) {
        // A failed assertion returns from this helper, not from the test that called it: the
        // selection is skipped and the test goes on with the previous sound.
        ASSERT_GE(indexOf(name), 0) << name;
        select(indexOf(name));
    }
    float ceiling() { return floatOf(controller.findParameter(ceilingHandle)->value0(), -99.0f); }
    // This takes the editor's path, so the change becomes an undo step and marks the preset as
    // modified. Both flags are up to date on return, without a timer tick.
    void setCeiling(float v) {
        controller.setParameterFieldFromGui(view(raw(v)), ceilingHandle, gmpi::FieldValue, 0);
    }
    // A flag is one byte, and set means exactly the value 1. The lookup may return null, and a
    // parameter that does not exist reads as not set.
    bool flag(int32_t id) {
        MpParameter* p = controller.existingHostControlParameter(id);
        return p && p->value0() == std::string(1, '\1');
    }
    bool modified() { return flag(54); }
    bool canUndo() { return flag(55); }
    void restore(const std::string& xml) {
        controller.setPresetFromHostState(xml);
        controller.timerCallback();
    }
    // Counts the entries that stand for a current state with no preset of its own in the list.
    // Zero means that the selection is a factory preset or a user file.
    std::size_t sessionEntries() {
        const auto& list = controller.presets();
        return static_cast<std::size_t>(
            std::count_if(list.begin(), list.end(), [](const PresetInfo& e) { return e.isSession; }));
    }

    // Declared before the controller, which takes its address in the constructor and is destroyed
    // first.
    ProcessorStateMgrVst3 stateManager;
    MpController controller;
};

// ---- Factory presets ------------------------------------------------------------------------

TEST_F(PresetCommands, AllEighteenFactoryPresetsAreListedAndRecognisedAfterLoading) {
    const auto& list = controller.presets();
    // Equal sizes together with a successful lookup of each definition show that nothing else is
    // listed, neither a user file nor a session entry.
    ASSERT_EQ(list.size(), factoryPresetDefinitions.size());
    for (const FactoryPresetDefinition& d : factoryPresetDefinitions) {
        const int32_t i = indexOf(d.name);
        ASSERT_GE(i, 0) << d.name;
        EXPECT_TRUE(list[i].isFactory);
        EXPECT_FALSE(list[i].isSession);
        // A factory entry carries a bare file name, while a user entry carries the full path.
        // Later tests use this to tell the two apart.
        EXPECT_EQ(list[i].filename, utf8ToWide(factoryPresetFileName(d)));
    }
    // The state manager's first preset is the document's defaults, named "Full Reset".
    EXPECT_EQ(program(), indexOf("Full Reset"));
    EXPECT_FALSE(modified());
    EXPECT_FALSE(canUndo());

    for (const FactoryPresetDefinition& d : factoryPresetDefinitions) {
        // The change makes the current state differ from the preset loaded before, so the checks
        // after the selection cannot pass on values left from it. It also adds an undo step, which
        // loading has to clear.
        setCeiling(-3.0f);
        EXPECT_TRUE(modified());
        select(d.name);
        EXPECT_EQ(program(), indexOf(d.name)) << d.name;
        EXPECT_EQ(programName(), raw16(utf8ToWide(d.name))) << d.name;
        EXPECT_FALSE(modified()) << d.name;
        EXPECT_FALSE(canUndo()) << d.name;
        EXPECT_EQ(sessionEntries(), 0u) << d.name;
        // The name alone would not show that the values arrived, so the first value of every
        // parameter in the definition is compared byte for byte.
        for (const auto& [handle, state] : makeFactoryPreset(d).parameters)
            EXPECT_EQ(controller.findParameter(handle)->value0(), state.values.at(0))
                << d.name << " " << handle;
        // The state manager holds its own copy of the preset, and it has to follow the
        // controller's choice.
        EXPECT_EQ(stateManager.currentPresetCopy().name, d.name);
    }
}

TEST_F(PresetCommands, PresetExists) {
    // One user file is enough for the cases below: "0001_Mine" is looked up as "Mine" and found,
    // while "0001_Nope" becomes "Nope", which is not there.
    ASSERT_TRUE(controller.saveUserPreset("Mine"));
    struct Case {
        const char* name;
        bool isFactory, exists;
    };
    for (const Case& c :
         {Case{"Fast Limiter", true, true}, Case{"Mine", false, true},
          Case{"Init", true, true}, // the document names presets
          Case{"Nope", false, false},
          // Saved, these would replace Mine: the list folds case and drops a
          // numbering prefix.
          Case{"mine", false, true}, Case{"0001_Mine", false, true}, Case{"0001_Nope", false, false}}) {
        const auto e = controller.presetExists(c.name);
        EXPECT_EQ(e.isFactory, c.isFactory) << c.name;
        EXPECT_EQ(e.exists, c.exists) << c.name;
    }
}

// ---- Saving, renaming, deleting -----------------------------------------------------------------

TEST_F(PresetCommands, SavingWritesTheFileRestartsTheHistoryAndSelectsTheEntry) {
    // The edit sets both flags first, so that finding them cleared afterwards is the work of the
    // save.
    setCeiling(-4.0f);
    ASSERT_TRUE(modified());
    ASSERT_TRUE(canUndo());
    ASSERT_TRUE(controller.saveUserPreset("My Master"));
    EXPECT_FALSE(modified());
    EXPECT_FALSE(canUndo());

    const fs::path file = user() / "My Master.xmlpreset";
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string text = readFile(file);
    tinyxml2::XMLDocument xml;
    ASSERT_EQ(xml.Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS);
    // The lookup returns null when the root has another name. The element belongs to the document,
    // so it is valid only while xml exists.
    const tinyxml2::XMLElement* root = xml.FirstChildElement("Preset");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Attribute("name"), "My Master");
    EXPECT_STREQ(root->Attribute("pluginId"), "56783031");
    EXPECT_EQ(root->Attribute("version"), nullptr);

    const int32_t index = indexOf("My Master");
    ASSERT_GE(index, 0);
    // Exactly one entry more: the save adds the user file and leaves no session entry beside it.
    EXPECT_EQ(controller.presets().size(), factoryPresetDefinitions.size() + 1);
    EXPECT_FALSE(controller.presets()[index].isFactory);
    EXPECT_EQ(controller.presets()[index].filename, utf8ToWide(file.string()));
    // The selection is checked before and after the tick. Saving selects the entry at once, and
    // loading the file afterwards must not move it.
    EXPECT_EQ(program(), index);
    controller.timerCallback(); // the saved file, loaded again
    EXPECT_EQ(program(), index);
    EXPECT_EQ(programName(), raw16(u"My Master"));
    EXPECT_EQ(ceiling(), -4.0f);
    EXPECT_FALSE(modified());
    EXPECT_EQ(stateManager.currentPresetCopy().name, "My Master");

    // Saving again under the selected name replaces the file.
    setCeiling(-5.0f);
    ASSERT_TRUE(controller.saveUserPreset("My Master"));
    controller.timerCallback();
    EXPECT_EQ(controller.presets().size(), factoryPresetDefinitions.size() + 1);
    // The file is read directly, since the controller would show -5 from the edit even if the old
    // file with -4 were still there.
    EXPECT_EQ(
        readPresetXml(controller.parameterTable(), readFile(file)).parameters.at(ceilingHandle).values.at(0),
        raw(-5.0f));
    EXPECT_FALSE(modified());
    // Going to another preset and back forces a load, so the -5 that follows comes from the file
    // and not from the sound that was current when saving.
    select("Full Reset");
    select("My Master");
    EXPECT_EQ(ceiling(), -5.0f);
}

TEST_F(PresetCommands, SavedAndListedNamesAgreeAndTheSavedFileIsSelected) {
    // A numbering prefix: the file keeps it; the list and the preset inside show the name.
    setCeiling(-4.0f);
    // The two names differ on purpose: the file is "0001_Warm Master.xmlpreset", while the entry
    // and the name attribute say "Warm Master". If the attribute kept the prefix, the loaded
    // preset would not match its own entry.
    ASSERT_TRUE(controller.saveUserPreset("0001_Warm Master"));
    const fs::path numbered = user() / "0001_Warm Master.xmlpreset";
    ASSERT_TRUE(fs::is_regular_file(numbered));
    EXPECT_EQ(readPresetXml(controller.parameterTable(), readFile(numbered)).name, "Warm Master");
    const int32_t warm = indexOf("Warm Master");
    ASSERT_GE(warm, 0);
    EXPECT_EQ(controller.presets()[warm].filename, utf8ToWide(numbered.string()));
    EXPECT_EQ(program(), warm);
    controller.timerCallback(); // the saved file, loaded again
    EXPECT_EQ(program(), warm);
    EXPECT_EQ(programName(), raw16(u"Warm Master"));
    EXPECT_FALSE(modified());
    // A session entry here would mean that the saved preset was not recognised under its listed
    // name.
    EXPECT_EQ(sessionEntries(), 0u);
    EXPECT_EQ(stateManager.currentPresetCopy().name, "Warm Master");

    // Names that differ only in case are one entry of the list: "mine" replaces "Mine".
    setCeiling(-5.0f);
    ASSERT_TRUE(controller.saveUserPreset("Mine"));
    controller.timerCallback();
    setCeiling(-6.0f);
    ASSERT_TRUE(controller.saveUserPreset("mine"));
    // The status of the entry itself is read, so a leftover link would count too. The check needs
    // a file system that tells letter case apart: elsewhere "Mine" would still be found through
    // "mine".
    EXPECT_FALSE(fs::exists(fs::symlink_status(user() / "Mine.xmlpreset")));
    EXPECT_TRUE(fs::is_regular_file(user() / "mine.xmlpreset"));
    EXPECT_EQ(indexOf("Mine"), -1);
    const int32_t mine = indexOf("mine");
    ASSERT_GE(mine, 0);
    EXPECT_EQ(program(), mine);
    controller.timerCallback();
    EXPECT_EQ(program(), mine);
    EXPECT_EQ(programName(), raw16(u"mine"));
    select("Full Reset");
    select("mine");
    EXPECT_EQ(ceiling(), -6.0f);

    // The name without its prefix is the same entry too: one "Warm Master", from the new file.
    setCeiling(-7.0f);
    ASSERT_TRUE(controller.saveUserPreset("Warm Master"));
    // The older file has another name on disk but the same listed name, so the save has to remove
    // it. If both stayed, two files would compete for one entry.
    EXPECT_FALSE(fs::exists(numbered));
    const auto& list = controller.presets();
    EXPECT_EQ(
        std::count_if(list.begin(), list.end(), [](const PresetInfo& e) { return e.name == "Warm Master"; }),
        1);
    EXPECT_EQ(program(), indexOf("Warm Master"));
    // The two extra entries are "mine" and "Warm Master": three different spellings of saved names
    // have since been folded into these.
    EXPECT_EQ(list.size(), factoryPresetDefinitions.size() + 2);
    // Files the list does not fold into the saved one stay.
    EXPECT_TRUE(fs::is_regular_file(user() / "mine.xmlpreset"));
}

TEST_F(PresetCommands, InstancesLoadingTogetherScanTheUserFolderOnce) {
    ASSERT_TRUE(controller.saveUserPreset("Shared"));
    // The counter is read after the save, so that a walk caused by saving is not counted against
    // the instances below.
    const std::uint64_t walks = presetFolderWalks();
    const std::string document = BundleInfo::getResource(MpController::parametersDocumentName);
    for (int i = 0; i < 3; ++i) {
        // Each round builds its own state manager and controller, wired as the fixture does it.
        // What they share is the folder and the process-wide result of walking it.
        ProcessorStateMgrVst3 otherState;
        MpController other(&otherState);
        plugintest::wireStateManager(otherState, other, document);
        other.onProcessorConnected();
        other.setPreset(*otherState.getPreset());
        const auto& list = other.presets();
        EXPECT_EQ(list.size(), controller.presets().size()) << i;
        EXPECT_TRUE(
            std::any_of(list.begin(), list.end(), [](const PresetInfo& e) { return e.name == "Shared"; }));
    }
    // No new walk took place for three more instances, although each of them lists "Shared". Their
    // lists come from the earlier result.
    EXPECT_EQ(presetFolderWalks(), walks);
    // A file another process puts there is seen by the next instance.
    writeFile(user() / "From Elsewhere.xmlpreset", hostState("From Elsewhere", -8.0f));
    // The file was written without going through a controller, so the fixture's controller still
    // has its old list. That makes its size plus one the expected size here.
    ProcessorStateMgrVst3 otherState;
    MpController other(&otherState);
    plugintest::wireStateManager(otherState, other, document);
    other.onProcessorConnected();
    EXPECT_EQ(other.presets().size(), controller.presets().size() + 1);
    // One walk more, not several: the changed folder is read once and the result used again.
    EXPECT_EQ(presetFolderWalks(), walks + 1);
}

TEST_F(PresetCommands, ProgramRangeFollowsTheList) {
    // The pointer is kept over the saves and the deletion below, so the test also relies on the
    // parameter object staying the same while its range changes.
    MpParameter* programParameter = controller.findHostControlParameter(3);
    ASSERT_NE(programParameter, nullptr);
    // Worked out on each call because the list changes: 17 with the eighteen factory presets, 18
    // after the first save, 19 after the second and 18 again after the deletion. It is a double,
    // so the division below is not an integer one.
    const auto lastIndex = [&] { return static_cast<double>(controller.presets().size() - 1); };
    EXPECT_EQ(programParameter->rangeMaximum, lastIndex());

    for (const char* name : {"Added A", "Added B"}) {
        ASSERT_TRUE(controller.saveUserPreset(name));
        controller.timerCallback();
        EXPECT_EQ(programParameter->rangeMaximum, lastIndex()) << name;
        // The normalised value stands for the selected entry of the list as it is now.
        EXPECT_FLOAT_EQ(programParameter->getNormalised(), static_cast<float>(program() / lastIndex()))
            << name;
        // And the normalised end of the range picks the last entry.
        const std::string one = raw(1.0f);
        // A normalised 1.0 must land on the last index of the current list. With a range left from
        // before the save it would stop one entry short.
        controller.setParameterFieldFromGui(view(one), programParameter->handle, gmpi::FieldNormalized, 0);
        EXPECT_EQ(program(), static_cast<int32_t>(lastIndex())) << name;
        // The saved preset is chosen again before the next round, and the helper's tick completes
        // the change.
        select(indexOf(name));
    }
    // The deleted entry is not the selected one, which is "Added B". The range has to shrink even
    // so.
    ASSERT_TRUE(controller.deletePreset(indexOf("Added A")));
    EXPECT_EQ(programParameter->rangeMaximum, lastIndex());
}

TEST_F(PresetCommands, AUserPresetNamedLikeAFactoryPresetReplacesItAndLoadsItsOwnFile) {
    setCeiling(-6.0f);
    ASSERT_TRUE(controller.saveUserPreset("Fast Limiter"));
    // The count stays the same because the user's file takes the place of the factory entry and
    // does not stand beside it.
    EXPECT_EQ(controller.presets().size(), factoryPresetDefinitions.size());
    const PresetInfo entry = controller.getPresetInfo(indexOf("Fast Limiter"));
    // The entry still counts as factory while its file is the user's. Whether it can be deleted
    // therefore depends on the file it names, not on this flag.
    EXPECT_TRUE(entry.isFactory);
    EXPECT_EQ(entry.filename, utf8ToWide((user() / "Fast Limiter.xmlpreset").string()));

    select("Full Reset");
    // The detour through 0 makes sure that the -6 below is loaded from the user's file.
    EXPECT_EQ(ceiling(), 0.0f);
    select("Fast Limiter");
    EXPECT_EQ(ceiling(), -6.0f);
    EXPECT_FALSE(modified());

    // It is the user's file, so it can be deleted; the factory preset comes back.
    ASSERT_TRUE(controller.deletePreset(indexOf("Fast Limiter")));
    EXPECT_FALSE(fs::exists(user() / "Fast Limiter.xmlpreset"));
    // The bare name shows that the entry stands for the built-in preset again.
    EXPECT_EQ(controller.getPresetInfo(indexOf("Fast Limiter")).filename, u"Fast Limiter.xmlpreset");
    // Deleting a file does not load the factory values that reappear under the name: the sound
    // stays at -6, and the selection stays on the name because it is still listed.
    EXPECT_EQ(ceiling(), -6.0f);
    EXPECT_EQ(program(), indexOf("Fast Limiter"));
}

TEST_F(PresetCommands, DeletingRemovesOnlyAUserFileAndKeepsTheSound) {
    setCeiling(-1.0f);
    ASSERT_TRUE(controller.saveUserPreset("Keep"));
    setCeiling(-2.0f);
    ASSERT_TRUE(controller.saveUserPreset("Mine"));
    controller.timerCallback();
    const auto before = controller.presets().size();

    // The indices are one below the range, the first one past the end, one far beyond it, and two
    // factory entries without a user file. The list size is itself an invalid index, as the last
    // entry is at size minus one.
    for (int32_t refused :
         {-1, static_cast<int32_t>(before), 999, indexOf("Fast Limiter"), indexOf("Full Reset")})
        EXPECT_FALSE(controller.deletePreset(refused)) << refused;
    EXPECT_EQ(controller.presets().size(), before);
    EXPECT_EQ(ceiling(), -2.0f);

    ASSERT_TRUE(controller.deletePreset(indexOf("Mine")));
    EXPECT_FALSE(fs::exists(user() / "Mine.xmlpreset"));
    EXPECT_TRUE(fs::exists(user() / "Keep.xmlpreset"));
    EXPECT_EQ(ceiling(), -2.0f);
    // The current state no longer has a file: a session entry stands for it.
    ASSERT_EQ(sessionEntries(), 1u);
    // The entry is copied, so it stays usable whatever later calls do to the list.
    const PresetInfo session = controller.getPresetInfo(program());
    EXPECT_TRUE(session.isSession);
    // The session entry takes over the name of the deleted preset, so the selection still reads
    // "Mine".
    EXPECT_EQ(session.name, "Mine");
    EXPECT_FALSE(controller.deletePreset(program())); // a session entry has no file
    // The text shown to the editor has to be rebuilt with the list, or its positions would no
    // longer match the indices.
    EXPECT_EQ(controller.findHostControlParameter(2)->value0(),
              raw16(presetListText(controller.presets(), PresetListColumn::names)));

    // Deleting an entry listed before the selected one keeps the selection on it.
    select("Keep");
    ASSERT_TRUE(controller.saveUserPreset("Aaa"));
    // Saving selected "Aaa", so "Keep" has to be chosen again for the deletion to concern an entry
    // that is not selected.
    select("Keep");
    ASSERT_LT(indexOf("Aaa"), indexOf("Keep"));
    // With "Keep" at index k, removing an entry before it moves it to k - 1. A selection kept as a
    // bare number would then point at the entry after it.
    ASSERT_TRUE(controller.deletePreset(indexOf("Aaa")));
    EXPECT_EQ(controller.getPresetInfo(program()).name, "Keep");
    EXPECT_EQ(ceiling(), -1.0f);
    EXPECT_EQ(readFile(folders().outside / "keep.txt"), "the user's own file");
}

TEST_F(PresetCommands, RenamingWritesTheNewFileBeforeRemovingTheOld) {
    setCeiling(-3.0f);
    ASSERT_TRUE(controller.saveUserPreset("Old"));
    controller.timerCallback();
    ASSERT_TRUE(controller.saveUserPreset("Other"));
    controller.timerCallback();
    select("Old");

    // This entry is the selected one, so the rename has to carry the selection, the shown name and
    // the unmodified state over to the new file.
    ASSERT_TRUE(controller.renameUserPreset(indexOf("Old"), "New"));
    EXPECT_FALSE(fs::exists(user() / "Old.xmlpreset"));
    ASSERT_TRUE(fs::exists(user() / "New.xmlpreset"));
    EXPECT_EQ(readPresetXml(controller.parameterTable(), readFile(user() / "New.xmlpreset")).name, "New");
    EXPECT_EQ(indexOf("Old"), -1);
    EXPECT_EQ(program(), indexOf("New"));
    EXPECT_EQ(programName(), raw16(u"New"));
    EXPECT_EQ(ceiling(), -3.0f);
    EXPECT_FALSE(modified());
    EXPECT_EQ(sessionEntries(), 0u);

    // The snapshot holds names and contents, so a refused rename that had touched, added or
    // emptied any file would show.
    const auto before = treeOf(folders().root.path());
    struct Refused {
        int32_t index;
        const char* name;
    };
    // A rename is stricter than a save: it refuses the name of a factory preset, which saving
    // accepts and lets the user's file replace. The remaining cases are a name that leaves the
    // folder, an empty name, a factory entry as the source, and indices outside the list.
    for (const Refused& r :
         {Refused{indexOf("New"), "Other"}, Refused{indexOf("New"), "OTHER"}, // would hide Other
          Refused{indexOf("New"), "Fast Limiter"},
          Refused{indexOf("New"), "../New"}, Refused{indexOf("New"), ""},
          Refused{indexOf("Fast Limiter"), "Mine"}, Refused{-1, "Mine"}, Refused{999, "Mine"}})
        EXPECT_FALSE(controller.renameUserPreset(r.index, r.name)) << r.index << " " << r.name;
    EXPECT_EQ(treeOf(folders().root.path()), before);

    // Renaming an entry that is not selected leaves the selection alone.
    select("Full Reset");
    ASSERT_TRUE(controller.renameUserPreset(indexOf("Other"), "Newer"));
    EXPECT_EQ(controller.getPresetInfo(program()).name, "Full Reset");
    EXPECT_TRUE(fs::exists(user() / "Newer.xmlpreset"));
    // Its own name in other letter case is no other preset.
    ASSERT_TRUE(controller.renameUserPreset(indexOf("Newer"), "NEWER"));
    // As only the letter case changes, the check for a name already in use must leave out the
    // entry being renamed. The old spelling has to be gone, which again needs a file system that
    // tells case apart.
    EXPECT_FALSE(fs::exists(user() / "Newer.xmlpreset"));
    ASSERT_TRUE(fs::exists(user() / "NEWER.xmlpreset"));
    // The former spelling is restored because the last check of this test needs an entry listed as
    // "Newer".
    ASSERT_TRUE(controller.renameUserPreset(indexOf("NEWER"), "Newer"));

    // A numbering prefix stays in the file name; the preset takes the listed name.
    select("New");
    ASSERT_TRUE(controller.renameUserPreset(indexOf("New"), "0002_Renamed"));
    ASSERT_TRUE(fs::exists(user() / "0002_Renamed.xmlpreset"));
    EXPECT_EQ(readPresetXml(controller.parameterTable(), readFile(user() / "0002_Renamed.xmlpreset")).name,
              "Renamed");
    EXPECT_EQ(program(), indexOf("Renamed"));
    EXPECT_EQ(programName(), raw16(u"Renamed"));
    EXPECT_FALSE(modified());
    EXPECT_EQ(sessionEntries(), 0u);
    // The file "0003_Newer.xmlpreset" would not exist yet, but without its prefix the name is
    // "Newer", which is taken. The comparison is made on listed names, not on file names.
    EXPECT_FALSE(controller.renameUserPreset(indexOf("Renamed"), "0003_Newer")); // listed as Newer
}

// ---- Hostile names and failed saves ------------------------------------------------------------

TEST_F(PresetCommands, HostileNamesAreRefusedAndWriteNothing) {
    // An unsaved edit is in place during the refusals, so a refused save that reset the flags or
    // the undo history would be noticed.
    setCeiling(-2.0f);
    // The name with a zero byte is built with its length, since a plain literal would end at
    // "nul". The bytes ff fe and a lone c3 are not valid UTF-8: c3 starts a two-byte character
    // that never ends. The 201 characters are one more than the longest name accepted below.
    const std::vector<std::string> names = {
        "",
        ".",
        "..",
        "../escape",
        "../../../../tmp/escape",
        "a/b",
        "/absolute",
        "a\\b",
        "dot.",
        ".hidden",
        " lead",
        "trail ",
        "a..b",
        "tab\tname",
        "new\nline",
        std::string("nul\0x", 5),
        "\x7f",
        "q?",
        "s*",
        "c:d",
        "p|q",
        "lt<",
        "gt>",
        "quote\"",
        "caret^",
        "\xff\xfe",
        "\xc3",
        std::string(201, 'x'),
    };
    const auto before = treeOf(folders().root.path());
    const int32_t position = controller.undoHistory().position();
    const auto listSize = controller.presets().size();
    for (const std::string& name : names) {
        // A refusal leaves five things as they were: the files, both flags, the position in the
        // history and the list.
        EXPECT_FALSE(controller.saveUserPreset(name)) << name;
        EXPECT_EQ(treeOf(folders().root.path()), before) << name;
        EXPECT_TRUE(modified()) << name;
        EXPECT_TRUE(canUndo()) << name;
        EXPECT_EQ(controller.undoHistory().position(), position) << name;
        EXPECT_EQ(controller.presets().size(), listSize) << name;
    }

    // Names that are unusual but plain files: saved, and the list texts keep one item each.
    for (const std::string& name :
         {std::string("Loud, Bright"), std::string("A=5"), std::string("\xc3\x9cml\xc3\xa4ut \xe2\x98\x85"),
          std::string(200, 'y'), std::string("----separator")}) {
        ASSERT_TRUE(controller.saveUserPreset(name)) << name;
        controller.timerCallback();
        EXPECT_TRUE(fs::is_regular_file(user() / (name + ".xmlpreset"))) << name;
        // The entry keeps the name exactly as it was typed, comma included. Only the list text
        // below has to treat such characters specially.
        EXPECT_EQ(controller.getPresetInfo(program()).name, name);
        const std::string list = wideToUtf8(presetListText(controller.presets(), PresetListColumn::names));
        // Commas separate the items, so nineteen entries need eighteen commas. If the one in
        // "Loud, Bright" were passed through, the count would be one too high and later items
        // would sit at the wrong index.
        EXPECT_EQ(static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1,
                  controller.presets().size())
            << name;
        EXPECT_EQ(controller.findHostControlParameter(2)->value0(), raw16(utf8ToWide(list)));
    }
    EXPECT_EQ(readFile(folders().outside / "keep.txt"), "the user's own file");
}

TEST_F(PresetCommands, AFailedSaveIsReportedAndChangesNothing) {
    // A folder cannot be opened or replaced as a file, so the save fails whatever the permissions
    // of the user who runs the test. The call also creates the user folder.
    fs::create_directories(user() / "Taken.xmlpreset"); // a folder where the file would go
    setCeiling(-2.0f);
    const int32_t position = controller.undoHistory().position();
    const int32_t selected = program();
    EXPECT_FALSE(controller.saveUserPreset("Taken"));
    EXPECT_TRUE(modified());
    EXPECT_TRUE(canUndo());
    EXPECT_EQ(controller.undoHistory().position(), position);
    EXPECT_EQ(program(), selected);
    EXPECT_TRUE(fs::is_directory(user() / "Taken.xmlpreset"));
    // The blocking folder must be the only entry, so a partly written or temporary file from the
    // failed save would be reported here.
    for (const auto& e : fs::directory_iterator(user()))
        EXPECT_EQ(e.path().filename(), "Taken.xmlpreset") << "left behind: " << e.path();
}

// ---- Malformed files ----------------------------------------------------------------------------

TEST_F(PresetCommands, MalformedFilesLoadNothingAndLoseNothing) {
    const std::string valid = hostState("unused", -9.0f);
    // The folder has to exist before the cases are written, because one of them is a file inside
    // it.
    fs::create_directories(user() / "Folder.xmlpreset");
    // The target is a valid preset, so the reason for not listing the link to it cannot be its
    // content.
    writeFile(folders().outside / "target.xmlpreset", hostState("Target", -10.0f));
    fs::create_directories(user());
    fs::create_symlink(folders().outside / "target.xmlpreset", user() / "Linked.xmlpreset");
    fs::create_symlink(folders().outside / "missing.xmlpreset", user() / "Dangling.xmlpreset");

    struct Case {
        const char* file;
        std::string bytes;
        // Being listed and being loadable are separate: a file with unreadable content can have an
        // entry, and choosing it then has to leave the sound alone.
        bool listed;
        bool loads;
    };
    // Entries take their names from the file, so "Odd Values" is listed as such although its name
    // attribute is "x". That file loads even though one value is not a number, one overflows and
    // one id is unknown: bad values do not reject a preset. The last case shows that subfolders
    // are searched, even one that is named like a preset.
    const Case cases[] = {
        {"Empty.xmlpreset", "", false, false},
        {"Garbage.xmlpreset", "this is not xml <<<", true, false},
        {"Truncated.xmlpreset", R"(<?xml version="1.0"?><Preset name="T"><Param id="754212439" val=)", true,
         false},
        {"Wrong Root.xmlpreset", "<Other><Param id=\"754212439\" val=\"-1\"/></Other>", true, false},
        {"Binary.xmlpreset", std::string("\0\x01\x02\xff\xfe", 5), true, false},
        {"Odd Values.xmlpreset",
         R"(<Preset name="x"><Param id="754212439" val="abc"/><Param id="837332475" val="1e999"/><Param id="1" val="2"/></Preset>)",
         true, true},
        {"Foreign VST.vstpreset", "VST3 and nothing after it", false, false},
        {"Foreign.aupreset", "<plist><dict><key>KVPRESET</key><string>garbage</string></dict></plist>", true,
         false},
        {"Folder.xmlpreset/Inner.xmlpreset", valid, true, true},
    };
    for (const Case& c : cases)
        writeFile(user() / c.file, c.bytes);
    // The files were written without the controller, so it has to scan the folder first and then
    // rebuild the texts made from the list.
    controller.scanPresets();
    controller.refreshNameLists();

    const auto outsideBefore = treeOf(folders().outside);
    EXPECT_EQ(indexOf("Dangling"), -1);
    EXPECT_EQ(indexOf("Folder"), -1); // a folder is no preset
    EXPECT_EQ(indexOf("Linked"), -1); // a link to a file outside the folder is not listed
    for (const Case& c : cases) {
        // The stem is the last part of the path without its extension, so
        // "Folder.xmlpreset/Inner.xmlpreset" gives "Inner".
        const std::string name = fs::path(c.file).stem().string();
        const int32_t index = indexOf(name);
        EXPECT_EQ(index >= 0, c.listed) << c.file;
        if (index < 0)
            continue;
        select("Full Reset");
        // The edited "Full Reset" at -7 is a state that none of the files contains. If it is still
        // there after the selection, nothing was loaded.
        setCeiling(-7.0f);
        select(index);
        if (c.loads) {
            EXPECT_EQ(program(), index) << c.file;
            EXPECT_FALSE(modified()) << c.file;
        } else {
            EXPECT_EQ(ceiling(), -7.0f) << c.file << ": the current sound stays";
            // The selection has to go back to the entry that is still sounding. Staying on the
            // chosen one would show a preset that was never applied.
            EXPECT_EQ(program(), indexOf("Full Reset")) << c.file;
            EXPECT_TRUE(modified()) << c.file;
        }
    }
    // Deleting every user entry removes the files, never a link or what it points at.
    for (int guard = 0; guard < 50; ++guard) {
        // The list is fetched and searched again in each round because a deletion changes it. The
        // number of rounds is limited, so an entry that never disappears cannot keep the loop
        // running.
        const auto& list = controller.presets();
        const auto it = std::find_if(list.begin(), list.end(), [](const PresetInfo& e) {
            // A slash in the file name means a full path and so a user file, as factory entries
            // have bare names. Session entries are left out because they cannot be deleted.
            return !e.isSession && e.filename.find(u'/') != std::u16string::npos;
        });
        if (it == list.end())
            break;
        ASSERT_TRUE(controller.deletePreset(static_cast<int32_t>(it - list.begin())))
            << wideToUtf8(it->filename);
    }
    EXPECT_EQ(treeOf(folders().outside), outsideBefore);
    EXPECT_TRUE(fs::is_directory(user() / "Folder.xmlpreset"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(user() / "Linked.xmlpreset")));
    // A session entry may stand for the last loaded state now that its file is gone, so such
    // entries are subtracted before the count is compared.
    EXPECT_EQ(controller.presets().size() - sessionEntries(), factoryPresetDefinitions.size());
}

// ---- Host states ------------------------------------------------------------------------------

TEST_F(PresetCommands, AHostStateThatDiffersFromTheListedPresetStartsFromTheStoredVersion) {
    // Values and name come from the factory preset apart from the ceiling, so the state is
    // recognised by name while one value differs.
    restore(hostState("Fast Limiter", -3.0f, "Fast Limiter"));
    EXPECT_EQ(program(), indexOf("Fast Limiter"));
    EXPECT_EQ(ceiling(), -3.0f);
    EXPECT_EQ(sessionEntries(), 0u);
    EXPECT_FALSE(canUndo());
    EXPECT_TRUE(modified()); // it differs from what is stored
    // The first step of the history is the starting point that the modified flag is compared with.
    // It holds the stored preset, not the state the host sent.
    const auto& start = controller.undoHistory().steps().at(0).snapshot;
    const auto stored = std::find_if(
        factoryPresetDefinitions.begin(), factoryPresetDefinitions.end(),
        [](const FactoryPresetDefinition& d) { return d.name == std::string_view("Fast Limiter"); });
    ASSERT_NE(stored, factoryPresetDefinitions.end());
    const float storedCeiling = static_cast<float>(factoryPresetValue(*stored, ceilingHandle));
    // If the stored ceiling were -3 as well, the checks around this line could not tell the two
    // versions apart.
    ASSERT_NE(storedCeiling, -3.0f);
    EXPECT_EQ(start.parameters.at(ceilingHandle).values.at(0), raw(storedCeiling));

    // The flag compares values and does not count edits: back at the stored ceiling the preset is
    // unmodified, although the edit that led there can be undone.
    setCeiling(storedCeiling); // the stored value again
    EXPECT_FALSE(modified());
    EXPECT_TRUE(canUndo());
}

TEST_F(PresetCommands, TheStartingPointFallsBackToTheAppliedPresetWhenTheFileCannotBeRead) {
    setCeiling(-2.0f);
    ASSERT_TRUE(controller.saveUserPreset("Gone"));
    controller.timerCallback();
    // Replacing the bytes directly leaves the controller's list as it was, so the name still
    // matches an entry whose file can no longer be parsed.
    writeFile(user() / "Gone.xmlpreset", "<<< unreadable now"); // the list still has it

    restore(hostState("Gone", -5.0f));
    EXPECT_EQ(program(), indexOf("Gone"));
    EXPECT_FALSE(canUndo());
    // With no stored version to compare with, the applied state is its own starting point, so
    // nothing differs.
    EXPECT_FALSE(modified());
    const auto& start = controller.undoHistory().steps().at(0).snapshot;
    ASSERT_FALSE(start.parameters.empty());
    EXPECT_EQ(start.parameters.at(ceilingHandle).values.at(0), raw(-5.0f));

    setCeiling(-6.0f);
    const int32_t undo = 17;
    // The undo command is sent as a host control value, and the tick lets it take effect before
    // the values are read.
    controller.handleHostControl(0, gmpi::FieldValue, 4, &undo, 0);
    controller.timerCallback();
    EXPECT_EQ(ceiling(), -5.0f);
    // An undo restores the whole snapshot, not just the ceiling. With an empty starting point this
    // parameter would have no value to return to.
    EXPECT_EQ(controller.findParameter(releaseHandle)->value0(), raw(20.0f)); // not emptied
}

TEST_F(PresetCommands, APresetThatMatchesNothingHasOneSessionEntry) {
    restore(hostState("Nowhere", -8.0f));
    ASSERT_EQ(sessionEntries(), 1u);
    EXPECT_EQ(controller.presets().back().name, "Nowhere");
    // The session entry is the last of the list, so adding it does not move the indices of the
    // other entries.
    EXPECT_EQ(program(), static_cast<int32_t>(controller.presets().size()) - 1);
    EXPECT_FALSE(modified());

    restore(hostState("Elsewhere", -9.0f));
    // The second state replaces the first one's session entry. Without that, every unknown state a
    // host sends would make the list longer.
    ASSERT_EQ(sessionEntries(), 1u);
    EXPECT_EQ(controller.presets().back().name, "Elsewhere");
    EXPECT_EQ(controller.presets().size(), factoryPresetDefinitions.size() + 1);
    EXPECT_EQ(controller.findHostControlParameter(2)->value0(),
              raw16(presetListText(controller.presets(), PresetListColumn::names)));

    select("Full Reset");
    EXPECT_EQ(ceiling(), 0.0f);
    select(static_cast<int32_t>(controller.presets().size()) - 1);
    // The session entry can be chosen like any other, although it has no file: its values must
    // have been kept when "Full Reset" was loaded over them.
    EXPECT_EQ(ceiling(), -9.0f);
    EXPECT_EQ(programName(), raw16(u"Elsewhere"));
}

// ---- ignoreProgramChange ---------------------------------------------------------------------------

const char* const keepDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<Controller><PatchManager><Parameters>
<Parameter Handle="10" Name="Gain" RangeMinimum="0" RangeMaximum="10"><patch-list><s>1</s></patch-list></Parameter>
<Parameter Handle="30" Name="Keep" ignoreProgramChange="1" RangeMinimum="0" RangeMaximum="10"><patch-list><s>5</s></patch-list></Parameter>
<Parameter Handle="50" Name="ProgramName" ValueType="1" Private="1" HostControl="4"><patch-list><s>Init</s></patch-list></Parameter>
</Parameters></PatchManager></Controller>)";

// Replaces the shipped presets with a single known one by overriding both the listing and the
// loading of its text. The two have to agree on the file name, since the name given in the list is
// the one asked for when loading.
class OneFactoryPreset : public MpController {
public:
    using MpController::MpController;
    // Each source has its own values for handles 10 and 30: the document has 1 and 5, this preset
    // 2 and 3, the host state 8 and 9. A value read later therefore tells where it came from.
    static constexpr const char* chosen =
        R"(<Preset name="Chosen"><Param id="10" val="2"/><Param id="30" val="3"/></Preset>)";
    std::vector<PresetInfo> getFactoryPresets() override {
        return {importPresetFile(parameterTable(), u"Chosen.xmlpreset", chosen)};
    }
    std::string loadFactoryPresetText(std::string_view name) override {
        return name == "Chosen.xmlpreset" ? chosen : "";
    }
};

TEST(PresetIgnoreProgramChange, HostRestoresSetEverythingEditorChoicesKeepMarkedParameters) {
    std::error_code ec;
    // The user folder is shared with the fixture's tests. A preset left there could be sorted
    // first, and index 0 would then not be "Chosen".
    fs::remove_all(folders().user, ec); // only the one factory preset is listed
    ProcessorStateMgrVst3 stateManager;
    OneFactoryPreset controller(&stateManager, 1 << 16);
    plugintest::wireStateManager(stateManager, controller, keepDocument);
    controller.Initialize(keepDocument);
    controller.onProcessorConnected();
    auto value = [&](int32_t handle) { return floatOf(controller.findParameter(handle)->value0(), -99.0f); };
    auto choose = [&] {
        const int32_t index = 0;
        ASSERT_EQ(controller.presets().at(0).name, "Chosen");
        MpParameter* program = controller.findHostControlParameter(3);
        // Writing -1 first makes the following 0 a real change. On the second call the index may
        // already be 0, and writing the same value again would not show that a choice was made.
        const int32_t none = -1;
        program->setFieldRaw(gmpi::FieldValue, 4, &none, 0);
        program->setFieldRaw(gmpi::FieldValue, 4, &index, 0);
        controller.timerCallback();
    };
    const std::string restored =
        R"(<Preset name="Saved"><Param id="10" val="8"/><Param id="30" val="9"/></Preset>)";

    // Before the switch both set everything.
    choose();
    EXPECT_EQ(value(10), 2.0f);
    EXPECT_EQ(value(30), 3.0f);

    // The same two actions are repeated with the switch on, so the difference in handle 30 below
    // comes from the switch.
    controller.sendIgnoreProgramChangeEnable();
    controller.setPresetFromHostState(restored);
    controller.timerCallback();
    EXPECT_EQ(value(10), 8.0f);
    EXPECT_EQ(value(30), 9.0f) << "a host restore sets every parameter";
    const DawPreset current = stateManager.currentPresetCopy();
    // The state manager's copy is checked as well, because it must hold the same 9 as the
    // controller.
    EXPECT_EQ(current.parameters.at(30).values.at(0), raw(9.0f));

    choose();
    EXPECT_EQ(value(10), 2.0f);
    // The preset itself has 3 for this handle. The 9 from the host restore stays because the
    // document marks the parameter with ignoreProgramChange, while handle 10, which is not marked,
    // changes from 8 to 2.
    EXPECT_EQ(value(30), 9.0f) << "an editor choice keeps it";
    EXPECT_EQ(stateManager.currentPresetCopy().parameters.at(30).values.at(0), raw(9.0f));
}

} // namespace
