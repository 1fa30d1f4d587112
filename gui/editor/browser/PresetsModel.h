// The editor's preset model: what the preset browser and the preset dialogs know of the preset
// list. The header panel implements it over the controller; ControllerPresetsModel is that
// implementation, ready to derive from or forward to. Every operation runs synchronously on the
// message thread; the results of selecting, saving and deleting reach the browser later, when the
// controller's Program, ProgramNamesList and Presets/ProgramModified change.
#pragma once

#include "plugin/presets/PresetLibrary.h"

#include <string>

class MpController;

namespace tavrix::editor {

struct PresetExistence {
    bool isFactory = false;
    bool found = false;
};

class IPresetsModel {
public:
    // The number of entries of the preset list.
    virtual int getPresetCount() = 0;
    // The list position of the current preset.
    virtual int getCurrentIndex() = 0;
    // Loads the entry at that position; other indices do nothing.
    virtual void selectPreset(int index) = 0;
    // A copy of the entry (the empty session entry outside the list).
    virtual PresetInfo getPresetInfo(int index) = 0;
    // Whether saving under that name (UTF-8) would replace a preset, and whether that one is a
    // factory one ("Init" counts as an existing factory preset).
    virtual PresetExistence presetExists(const std::string& name) = 0;
    // Saves the current state as a user preset of that name (UTF-8). False when nothing was
    // saved: the caller tells the user.
    virtual bool saveUserPreset(const std::string& name) = 0;
    // Removes the user preset file of the entry at that position. False when nothing was removed.
    virtual bool deletePreset(int index) = 0;
    // Whether the current preset was changed since it was loaded.
    virtual bool isProgramModified() = 0;

protected:
    ~IPresetsModel() = default;
};

// The model over the controller's preset services. presetExists also looks in the user preset
// folder itself: a file of that name (in any letter case) that the list does not show yet, for
// instance one that another instance of the plug-in has just saved, counts as an existing user
// preset, so that saving new never replaces a file unasked.
class ControllerPresetsModel : public IPresetsModel {
public:
    explicit ControllerPresetsModel(MpController& controller) : controller_(controller) {}
    virtual ~ControllerPresetsModel() = default;

    int getPresetCount() override;
    int getCurrentIndex() override;
    void selectPreset(int index) override;
    PresetInfo getPresetInfo(int index) override;
    PresetExistence presetExists(const std::string& name) override;
    bool saveUserPreset(const std::string& name) override;
    bool deletePreset(int index) override;
    bool isProgramModified() override;

private:
    MpController& controller_;
};

// True when the folder holds a regular file whose name is name + "." + extension, compared
// without regard to the case of ASCII letters. Message thread only (reads the folder).
bool presetFileExistsInFolder(const std::u16string& folder, const std::string& name,
                              const std::u16string& extension);

} // namespace tavrix::editor
