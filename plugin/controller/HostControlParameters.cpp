// The host-control roles the controller serves itself: the parameters it makes for them on
// first use, its reactions when the editor writes them (Program loads a preset, PatchCommands
// runs the undo and A/B commands), and the preset name and category lists.
#include "plugin/controller/MpController.h"

#include "engine/patch/RawValues.h"
#include "plugin/controller/UiScalePreference.h"
#include "sdk/BundleInfo.h"
#include "sdk/Platform.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr std::u16string_view patchCommandItems =
    u"Load Preset=2,Save Preset,Import Bank,Export Bank,Load MIDI,Save MIDI";
constexpr std::u16string_view undoCommandItems = u", Undo=17, Redo";

int32_t readInt32(int64_t size, const void* data, int32_t missing) {
    if (!data || size < static_cast<int64_t>(sizeof(int32_t)))
        return missing;
    int32_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

} // namespace

MpParameter* MpController::createHostControlParameter(int32_t hostControlId) {
    switch (hostControlId) {
    case hostControlPatchCommands:
    case hostControlProgramNamesList:
    case hostControlProgram:
    case hostControlProgramName:
    case hostControlProgramCategoriesList:
    case hostControlProgramModified:
    case hostControlCanUndo:
    case hostControlCanRedo:
    case hostControlOffline:
    case hostControlUiScale:
        break;
    default:
        return nullptr;
    }

    auto owned = std::make_unique<KvParameter_vst3_hostControl>(this, hostControlId);
    MpParameter* parameter = owned.get();
    switch (hostControlId) {
    case hostControlPatchCommands:
        parameter->enumList = std::u16string(patchCommandItems);
        if (undoHistory_.isCapturing())
            parameter->enumList += undoCommandItems;
        break;
    case hostControlProgramNamesList:
    case hostControlProgramCategoriesList:
        fillNameList(parameter);
        break;
    case hostControlProgram:
        parameter->voiceValues.assign(1, rawFromValue(int32_t{-1}));
        parameter->rangeMaximum = std::max<double>(0.0, static_cast<double>(presets_.size()) - 1.0);
        break;
    case hostControlProgramName:
        parameter->voiceValues.assign(1, rawFromWideString(std::u16string(u"Factory\0", 8)));
        break;
    case hostControlUiScale:
        parameter->voiceValues.assign(1, rawFromValue(readUsableUiScalePreference()));
        break;
    default:
        break; // the flags start false
    }
    parameter->persistent = false;

    // One above the largest handle in use; should that overflow, the largest unused one.
    int64_t handle = 0;
    if (!handleMap_.empty()) {
        int64_t largest = std::numeric_limits<int32_t>::min();
        for (const auto& [h, p] : handleMap_)
            largest = std::max<int64_t>(largest, h);
        handle = largest + 1;
    }
    if (handle > std::numeric_limits<int32_t>::max()) {
        handle = std::numeric_limits<int32_t>::max();
        while (handleMap_.count(static_cast<int32_t>(handle)))
            --handle;
    }
    parameter->handle = static_cast<int32_t>(handle);

    handleMap_.try_emplace(parameter->handle, parameter);
    parameters_.push_back(std::move(owned));
    return parameter;
}

void MpController::handleHostControl(int32_t hostControlId, int32_t field, int64_t size, const void* data,
                                     int32_t) {
    if (hostControlId == hostControlProgram) {
        // Program's value after any write, so that a selection that loads nothing can go back.
        const int32_t previous = lastProgram_;
        const MpParameter* program = existingHostControlParameter(hostControlProgram);
        const std::string& stored = program ? program->value0() : std::string();
        const int32_t index = readInt32(static_cast<int64_t>(stored.size()), stored.data(), -1);
        lastProgram_ = index;
        if (field != gmpi::FieldValue || hostControlSyncGuard_)
            return; // only a selection loads; while following the applied preset nothing does
        if (index < 0 || static_cast<std::size_t>(index) >= presets_.size())
            return;
        if (loadPresetEntry(index))
            return;

        // Nothing could be loaded: the sound stays, and so does the selection.
        MpParameter* selected = existingHostControlParameter(hostControlProgram);
        hostControlSyncGuard_ = true;
        const bool changed = selected->setFieldRaw(gmpi::FieldValue, sizeof previous, &previous, 0);
        hostControlSyncGuard_ = false;
        if (changed)
            notifyGuiClients(selected, gmpi::FieldValue, 0);
        return;
    }
    if (hostControlId == hostControlPatchCommands && field == gmpi::FieldValue)
        undoHistory_.runCommand(*this, readInt32(size, data, 0));
}

void MpController::fillNameList(MpParameter* parameter) {
    if (!parameter)
        return;
    const PresetListColumn column = parameter->getHostControl() == hostControlProgramCategoriesList
                                        ? PresetListColumn::categories
                                        : PresetListColumn::names;
    parameter->voiceValues.assign(1, rawFromWideString(presetListText(presets_, column)));
}

void MpController::syncProgramRange() {
    MpParameter* program = existingHostControlParameter(hostControlProgram);
    if (!program)
        return;
    // Program's normalised value stands for an index of the list as it is now.
    const double maximum = std::max<double>(0.0, static_cast<double>(presets_.size()) - 1.0);
    if (program->rangeMaximum == maximum)
        return;
    program->rangeMaximum = maximum;
    notifyGuiClients(program, gmpi::FieldRangeMaximum, 0);
}

void MpController::refreshNameLists() {
    syncProgramRange();
    // By index: a client may make another host-control parameter while it is told.
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        MpParameter* parameter = parameters_[i].get();
        const int32_t role = parameter->getHostControl();
        if (role != hostControlProgramNamesList && role != hostControlProgramCategoriesList)
            continue;
        fillNameList(parameter);
        notifyGuiClients(parameter, gmpi::FieldValue, 0);
    }
}
