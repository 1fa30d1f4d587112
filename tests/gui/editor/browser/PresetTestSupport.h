// Shared by the preset browser and dialog tests: a preset model over a plain list that records
// what the browser asks of it, and a real controller with its user preset folder in a temporary
// folder (HOME and the XDG folders point there), wrapped in the controller-backed model.
#pragma once

#include "gui/editor/browser/PresetsModel.h"
#include "plugin/controller/MpController.h"
#include "plugin/controller/ParameterHandles.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "sdk/BundleInfo.h"
#include "sdk/StringUtils.h"
#include "tests/plugin/ControllerTestSupport.h"
#include "tests/gui/editor/MessagePump.h"
#include "tests/support/TestEnv.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrix::guitest {

inline PresetInfo entry(std::string name, std::string category = {}, bool factory = false, bool session = false,
                        std::u16string file = {}) {
    PresetInfo e;
    e.name = std::move(name);
    e.category = std::move(category);
    e.isFactory = factory;
    e.isSession = session;
    e.filename = file.empty() && !session ? utf8ToWide("/presets/" + e.name + ".xmlpreset") : std::move(file);
    return e;
}

class ListPresetsModel : public editor::IPresetsModel {
public:
    std::vector<PresetInfo> list;
    int current = 0;
    bool modified = false;
    bool saveResult = true;
    bool deleteResult = true;
    std::vector<int> selected;
    std::vector<std::string> saved;
    std::vector<int> deleted;

    int getPresetCount() override { return static_cast<int>(list.size()); }
    int getCurrentIndex() override { return current; }
    void selectPreset(int index) override {
        if (index >= 0 && index < getPresetCount())
            selected.push_back(index);
    }
    PresetInfo getPresetInfo(int index) override {
        if (index < 0 || index >= getPresetCount()) {
            PresetInfo empty;
            empty.isSession = true;
            return empty;
        }
        return list[static_cast<size_t>(index)];
    }
    editor::PresetExistence presetExists(const std::string& name) override {
        for (const PresetInfo& e : list)
            if (!e.isSession && e.name == name)
                return {e.isFactory, true};
        const bool init = name == "Init";
        return {init, init};
    }
    bool saveUserPreset(const std::string& name) override {
        saved.push_back(name);
        return saveResult;
    }
    bool deletePreset(int index) override {
        deleted.push_back(index);
        return deleteResult;
    }
    bool isProgramModified() override { return modified; }
};


// One temporary home for the whole program: the bundle decides its user preset folder once.
struct PresetFolders {
    test::TempDir root;
    test::ScopedEnv home{"HOME", root.path().string()};
    test::ScopedEnv data{"XDG_DATA_HOME", (root.path() / "data").string()};
    test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", (root.path() / "documents").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (root.path() / "config").string()};
    std::filesystem::path user;
    PresetFolders() {
        std::filesystem::create_directories(root.path() / "data");
        BundleInfo::instance()->setPresetFolder("Qor Audio", "Tavrix");
        user = std::filesystem::path(wideToUtf8(BundleInfo::instance()->getPresetFolder()));
    }
};
inline PresetFolders& presetFolders() {
    static PresetFolders folders;
    return folders;
}

// A controller as the processor wires it (state manager, parameters document, first preset),
// over an empty user preset folder.
struct ControllerRig {
    ProcessorStateMgrVst3 stateManager;
    MpController controller{&stateManager};
    ControllerRig() {
        std::error_code ec;
        std::filesystem::remove_all(presetFolders().user, ec);
        const std::string document = BundleInfo::getResource(MpController::parametersDocumentName);
        plugintest::wireStateManager(stateManager, controller, document);
        controller.onProcessorConnected();
        controller.setPreset(*stateManager.getPreset());
    }
    const std::filesystem::path& user() const { return presetFolders().user; }
    int indexOf(const std::string& name) const {
        const auto& list = controller.presets();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return static_cast<int>(i);
        return -1;
    }
    // A user's turn of the ceiling knob.
    void turnCeiling(float value) {
        controller.setParameterFieldFromGui(plugintest::view(plugintest::raw(value)), ceilingHandle,
                                            gmpi::FieldValue, 0);
    }
    // What the controller's 33 ms timer does (pending presets are applied there).
    void tick() { controller.timerCallback(); }
};

struct RigModel : editor::ControllerPresetsModel {
    explicit RigModel(MpController& c) : ControllerPresetsModel(c) {}
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace tavrix::guitest
