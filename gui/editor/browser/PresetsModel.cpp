/*
 * Answers the preset bar's questions from the controller and passes its commands on. The current
 * index and the modified flag are read from the raw bytes of two host-control parameters, and
 * selecting a preset writes the first of them. The other calls go straight to the controller,
 * except that presetExists also searches the user preset folder.
 */
#include "gui/editor/browser/PresetsModel.h"

#include "plugin/controller/MpController.h"
#include "sdk/BundleInfo.h"
#include "sdk/StringUtils.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace tavrix::editor {

namespace {

constexpr int32_t programControl = 3;
constexpr int32_t programModifiedControl = 54;

// Bytes outside A to Z stay as they are, so UTF-8 text remains intact but accented letters still
// differ by case.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

bool presetFileExistsInFolder(const std::u16string& folder, const std::string& name,
                              const std::u16string& extension) {
    namespace fs = std::filesystem;
    if (folder.empty() || name.empty())
        return false;
    const std::string wanted = lowerAscii(name + "." + wideToUtf8(extension));
    std::error_code ec;
    fs::directory_iterator it(fs::path(wideToUtf8(folder)), ec);
    // A folder that cannot be opened, or a step that fails, sets ec and ends the search, which
    // then answers false.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code statusError;
        if (lowerAscii(it->path().filename().string()) == wanted && it->is_regular_file(statusError))
            return true;
    }
    return false;
}

int ControllerPresetsModel::getPresetCount() { return static_cast<int>(controller_.presets().size()); }

int ControllerPresetsModel::getCurrentIndex() {
    MpParameter* program = controller_.findHostControlParameter(programControl);
    // The size must match exactly before the bytes are copied into an integer. The -1 matches no
    // entry.
    if (program == nullptr || program->value0().size() != sizeof(int32_t))
        return -1;
    int32_t index = -1;
    std::memcpy(&index, program->value0().data(), sizeof index);
    return index;
}

void ControllerPresetsModel::selectPreset(int index) {
    if (index < 0 || index >= getPresetCount())
        return;
    MpParameter* program = controller_.findHostControlParameter(programControl);
    if (program == nullptr)
        return;
    const int32_t value = index;
    controller_.setParameterFieldFromGui(RawView{&value, sizeof value}, program->handle, gmpi::FieldValue, 0);
}

PresetInfo ControllerPresetsModel::getPresetInfo(int index) { return controller_.getPresetInfo(index); }

PresetExistence ControllerPresetsModel::presetExists(const std::string& name) {
    const MpController::PresetExistence listed = controller_.presetExists(name);
    // The list is asked first because only it can tell a factory preset; a file found in the
    // folder is reported as a user one.
    if (listed.exists)
        return {listed.isFactory, true};
    if (presetFileExistsInFolder(BundleInfo::instance()->getPresetFolder(), name,
                                 controller_.getPresetFileExtension()))
        return {false, true};
    return {};
}

bool ControllerPresetsModel::saveUserPreset(const std::string& name) { return controller_.saveUserPreset(name); }

bool ControllerPresetsModel::deletePreset(int index) { return controller_.deletePreset(index); }

bool ControllerPresetsModel::isProgramModified() {
    MpParameter* modified = controller_.findHostControlParameter(programModifiedControl);
    // Only the first byte is tested; a missing parameter or an empty value counts as unmodified.
    return modified != nullptr && !modified->value0().empty() && modified->value0()[0] != 0;
}

} // namespace tavrix::editor
