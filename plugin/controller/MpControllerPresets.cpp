// The controller's preset commands: applying a preset to the parameters and finding it in
// the preset list, capturing the current state, saving, renaming and deleting user presets,
// rebuilding the list, and loading the entry the Program host control selects.
#include "plugin/controller/MpController.h"

#include "plugin/presets/PresetFileNames.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/BundleInfo.h"
#include "sdk/DebugTrace.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view initName = "Init";

bool isNameOrCategory(const MpParameter& parameter) {
    const int32_t role = parameter.getHostControl();
    return role == hostControlProgramName || role == hostControlProgramCategory;
}

// A text parameter's voice-0 value as UTF-8, up to its first zero code unit.
std::string textValue(MpParameter& parameter) {
    const RawView view = parameter.getFieldRaw(gmpi::FieldValue, 0);
    if (!view.data || view.size <= 0)
        return {};
    const auto* bytes = static_cast<const char*>(view.data);
    if (parameter.datatype == DT_TEXT8) {
        const std::string_view text(bytes, static_cast<std::size_t>(view.size));
        return std::string(text.substr(0, text.find('\0')));
    }
    std::u16string wide(static_cast<std::size_t>(view.size) / sizeof(char16_t), u'\0');
    std::memcpy(wide.data(), bytes, wide.size() * sizeof(char16_t));
    const std::size_t end = wide.find(u'\0');
    if (end != std::u16string::npos)
        wide.resize(end);
    return wideToUtf8(wide);
}

int32_t int32Value(MpParameter& parameter) {
    const RawView view = parameter.getFieldRaw(gmpi::FieldValue, 0);
    int32_t value = -1;
    if (view.data && view.size == static_cast<int64_t>(sizeof value))
        std::memcpy(&value, view.data, sizeof value);
    return value;
}

// Where a preset stands in the list: the first entry with its hash, and the last listed
// (non-session) entry with its name; -1 for none.
struct PresetListMatch {
    int32_t byHash = -1;
    int32_t byName = -1;
};

PresetListMatch matchPresetList(const std::vector<PresetInfo>& list, std::uint64_t hash,
                                const std::string& name) {
    PresetListMatch match;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (match.byHash < 0 && list[i].hash == hash)
            match.byHash = static_cast<int32_t>(i);
        if (!list[i].isSession && list[i].name == name)
            match.byName = static_cast<int32_t>(i);
    }
    return match;
}

const std::u16string& userPresetFolder() {
    return BundleInfo::instance()->getPresetFolder();
}

// An entry that names a file of the user preset folder: only such a file may be renamed or
// removed. Resource names of factory presets are relative and never qualify.
bool isUserPresetFile(const PresetInfo& entry) {
    const std::u16string& folder = userPresetFolder();
    return !entry.isSession && !folder.empty() && entry.filename.starts_with(u'/') &&
           isPathInsideFolder(entry.filename, folder);
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isSamePath(std::u16string_view a, std::u16string_view b) {
    namespace fs = std::filesystem;
    return fs::path(wideToUtf8(a)).lexically_normal() == fs::path(wideToUtf8(b)).lexically_normal();
}

// The base name of a file directly inside the user preset folder; empty for any other path.
std::string baseNameInUserFolder(std::u16string_view path) {
    const std::u16string& folder = userPresetFolder();
    if (folder.empty() || !isSamePath(combinePathWide(folder, fileNameFromPath(path)), path))
        return {};
    return wideToUtf8(splitFileName(path).baseName);
}

// After a preset was saved as baseName to written: removes the other preset files of that
// extension directly in the folder that the list would show as the same entry (a base name
// that differs only in case, which the list folds into one) or under the same name (the
// same name with or without a numbering prefix), so that the saved file is what the list
// shows. Only regular files inside the folder, never the written file itself.
void removeShadowedPresetFiles(const std::u16string& folder, const std::u16string& written,
                               std::string_view baseName, std::u16string_view extension) {
    namespace fs = std::filesystem;
    const std::string key = lowerAscii(baseName);
    const std::string listed = listedPresetName(baseName);
    std::string wantedExtension(1, '.');
    wantedExtension += wideToUtf8(extension);
    const fs::path writtenPath(wideToUtf8(written));
    std::vector<fs::path> shadowed;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(wideToUtf8(folder)), ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code fileError;
        if (path.extension().string() != wantedExtension ||
            !fs::is_regular_file(it->symlink_status(fileError)) || fileError ||
            fs::equivalent(path, writtenPath, fileError) || fileError)
            continue;
        const std::string base = path.stem().string();
        if (lowerAscii(base) == key || listedPresetName(base) == listed)
            shadowed.push_back(path);
    }
    for (const fs::path& path : shadowed)
        removePresetFileInFolder(utf8ToWide(path.string()), folder);
}

} // namespace

// ---- Applying presets --------------------------------------------------------------------------

bool MpController::setTextValue(MpParameter* parameter, std::string_view utf8) {
    if (!parameter)
        return false;
    if (parameter->datatype == DT_TEXT8)
        return parameter->setFieldRaw(gmpi::FieldValue, static_cast<int64_t>(utf8.size()), utf8.data(), 0);
    const std::u16string wide = utf8ToWide(utf8);
    return parameter->setFieldRaw(gmpi::FieldValue, static_cast<int64_t>(wide.size() * sizeof(char16_t)),
                                  wide.data(), 0);
}

void MpController::setPreset(const DawPreset& preset) {
    if (isDebugTraceEnabled())
        appendDebugTrace("MpController::setPreset()\n");

    if (MpParameter* category = existingHostControlParameter(hostControlProgramCategory))
        setTextValue(category, preset.category);
    setTextValue(findHostControlParameter(hostControlProgramName), preset.name);

    for (const auto& [handle, state] : preset.parameters) {
        MpParameter* parameter = findParameter(handle);
        if (!parameter || parameter->datatype != state.dataType)
            continue;
        // The preset's own name and category stand for these.
        if (isNameOrCategory(*parameter))
            continue;
        if (parameter->ignoreProgramChange && preset.respectIgnoreProgramChange && !preset.resetAll)
            continue;
        bool changed = false;
        for (std::size_t voice = 0; voice < state.values.size() && voice < MpParameter::maxVoices; ++voice) {
            const std::string& value = state.values[voice];
            if (parameter->setFieldRaw(gmpi::FieldValue, static_cast<int64_t>(value.size()), value.data(),
                                       static_cast<int32_t>(voice)))
                changed = true;
        }
        parameter->afterValueSet();
        if (changed)
            parameter->afterValueChanged();
    }

    // Undo, redo and A/B steps leave the history and the selection alone.
    if (preset.addToUndo)
        syncPresetList(preset);
}

void MpController::syncPresetList(const DawPreset& preset) {
    if (!preset.addToUndo)
        return;
    const std::string name = preset.name.empty() ? std::string(initName) : preset.name;
    const auto [hashMatch, nameMatch] = matchPresetList(presets_, preset.hash, name);

    int32_t index;
    bool haveStored = false;
    DawPreset stored;
    if (hashMatch >= 0) {
        index = hashMatch;
    } else if (nameMatch < 0) {
        index = addSessionEntry(preset, name);
    } else {
        // A changed version of a listed preset: the history starts from the stored version,
        // so ProgramModified compares with it. When that cannot be read it starts from the
        // applied state instead; an empty preset never becomes a step.
        index = nameMatch;
        const PresetInfo& entry = presets_[static_cast<std::size_t>(index)];
        const std::string text = readPresetEntryText(entry);
        if (!text.empty()) {
            DawPreset parsed = readPresetXml(parameterTable_, text, 0);
            if (!parsed.parameters.empty()) {
                stored = comparableSnapshot(std::move(parsed), entry.name);
                haveStored = true;
            }
        }
    }

    selectPresetEntry(index);
    if (haveStored) {
        // The applied state may differ from the stored version (a host state saved after
        // edits): then it shows as modified from the start.
        resetUndoHistoryFrom(stored);
    } else {
        undoHistory_.reset(*this, captureCurrentPreset({}));
    }
}

void MpController::resetUndoHistoryFrom(const DawPreset& stored) {
    undoHistory_.reset(*this, copyPreset(stored));
    if (captureCurrentPreset({}).hash != stored.hash)
        setHostControlFlag(hostControlProgramModified, true);
}

DawPreset MpController::captureCurrentPreset(std::string_view name) {
    DawPreset preset;
    for (const auto& owned : parameters_) {
        MpParameter& parameter = *owned;
        const int32_t role = parameter.getHostControl();
        if (role == hostControlProgramName) {
            preset.name = textValue(parameter);
            continue;
        }
        if (role == hostControlProgramCategory) {
            preset.category = textValue(parameter);
            continue;
        }
        if (!parameter.persistent)
            continue;
        ParamState& state = preset.parameters[parameter.handle];
        const RawView value = parameter.getFieldRaw(gmpi::FieldValue, 0);
        if (value.data && value.size > 0)
            state.values.emplace_back(static_cast<const char*>(value.data),
                                      static_cast<std::size_t>(value.size));
        else
            state.values.emplace_back();
        state.dataType = parameter.datatype;
        if (parameter.midiController != -1) {
            state.midiController = parameter.midiController;
            state.sysex = parameter.sysex;
        }
    }
    if (!name.empty())
        preset.name = std::string(name);
    preset.name = sanitizeFileName(preset.name);
    calcPresetHash(preset);
    return preset;
}

DawPreset MpController::comparableSnapshot(DawPreset preset, const std::string& name) const {
    DawPreset out;
    out.name = sanitizeFileName(name);
    out.category = std::move(preset.category);
    for (auto& [handle, state] : preset.parameters) {
        MpParameter* parameter = findParameter(handle);
        if (!parameter || !parameter->persistent || isNameOrCategory(*parameter) || state.values.empty())
            continue;
        ParamState& kept = out.parameters[handle];
        kept.values.assign(1, std::move(state.values.front()));
        kept.dataType = parameter->datatype;
        kept.midiController = state.midiController;
        kept.sysex = std::move(state.sysex);
    }
    calcPresetHash(out);
    return out;
}

// ---- Selecting entries ------------------------------------------------------------------------

int32_t MpController::addSessionEntry(const DawPreset& preset, const std::string& name) {
    std::erase_if(presets_, [](const PresetInfo& entry) { return entry.isSession; });
    PresetInfo entry;
    entry.name = name;
    entry.category = preset.category;
    entry.index = static_cast<int32_t>(presets_.size());
    entry.hash = preset.hash;
    entry.isSession = true;
    presets_.push_back(std::move(entry));
    extraPreset_ = copyPreset(preset);
    // The name list shows the entry that Program is about to select.
    refreshNameLists();
    return static_cast<int32_t>(presets_.size()) - 1;
}

void MpController::selectPresetEntry(int32_t index) {
    if (MpParameter* program = findHostControlParameter(hostControlProgram)) {
        hostControlSyncGuard_ = true;
        const bool changed = program->setFieldRaw(gmpi::FieldValue, sizeof index, &index, 0);
        hostControlSyncGuard_ = false;
        if (changed)
            notifyGuiClients(program, gmpi::FieldValue, 0);
    }
    if (index >= 0 && static_cast<std::size_t>(index) < presets_.size()) {
        const std::string name = presets_[static_cast<std::size_t>(index)].name;
        setTextValue(findHostControlParameter(hostControlProgramName), name);
    }
}

void MpController::reselectCurrentPreset() {
    const DawPreset current = captureCurrentPreset({});
    const std::string name = current.name.empty() ? std::string(initName) : current.name;
    const auto [hashMatch, nameMatch] = matchPresetList(presets_, current.hash, name);
    int32_t index = hashMatch >= 0 ? hashMatch : nameMatch;
    if (index < 0)
        index = addSessionEntry(current, name);
    selectPresetEntry(index);
}

bool MpController::loadPresetEntry(int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= presets_.size())
        return false;
    const PresetInfo entry = presets_[static_cast<std::size_t>(index)];
    std::string text;
    if (entry.isSession) {
        if (extraPreset_.parameters.empty())
            return false;
    } else {
        // A missing resource, an unreadable file or text that is no preset loads nothing:
        // the current sound stays.
        text = readPresetEntryText(entry);
        if (text.empty())
            return false;
        DawPreset preset = readPresetXml(parameterTable_, text, 0);
        if (preset.parameters.empty())
            return false;
        // The list names a file's preset after the file; loaded, it keeps that name, so
        // that it is found in the list again.
        if (preset.name != entry.name) {
            preset.name = entry.name;
            text = writePresetXml(preset, BundleInfo::instance()->getPluginId());
        }
    }

    if (MpParameter* name = existingHostControlParameter(hostControlProgramName)) {
        if (setTextValue(name, entry.name))
            name->updateProcessor(gmpi::FieldValue, 0);
    }
    if (entry.isSession)
        setPresetFromDaw(extraPreset_);
    else
        setPresetFromXml(text);
    setHostControlFlag(hostControlProgramModified, false);
    return true;
}

PresetInfo MpController::getPresetInfo(int32_t index) const {
    return ::getPresetInfo(presets_, index);
}

// ---- Host state ---------------------------------------------------------------------------------

void MpController::setPresetFromHostState(std::string_view xml) {
    if (!stateManager_)
        return;
    DawPreset preset = readPresetXml(stateManager_->parameterTable(), xml, 0);
    // The host restores exactly what it saved, parameters marked ignoreProgramChange too.
    preset.resetAll = true;
    preset.respectIgnoreProgramChange = false;
    stateManager_->setPresetRespectingIpc(std::move(preset));
}

// ---- The preset list and user preset files ------------------------------------------------------

void MpController::scanPresets() {
    presets_ =
        mergePresetLists(scanUserPresets(parameterTable_, getPresetFileExtension(), *BundleInfo::instance()),
                         getFactoryPresets());
    syncProgramRange();
}

std::vector<PresetInfo> MpController::getFactoryPresets() {
    return ::getFactoryPresets(parameterTable_);
}

std::string MpController::loadFactoryPresetText(std::string_view resourceFileName) {
    return ::loadFactoryPresetText(resourceFileName);
}

std::string MpController::readPresetFileText(std::u16string_view fileName) {
    std::string text = ::readPresetFileText(fileName);
    if (text.empty() && fileName.find(u".xmlpreset") == std::u16string_view::npos)
        text = readOtherPresetFile(fileName);
    return text;
}

std::string MpController::readPresetEntryText(const PresetInfo& entry) {
    if (entry.isSession || entry.filename.empty())
        return {};
    // Resource names never hold a separator and the scan's paths always do, so a user preset
    // that has a factory preset's name reads its own file.
    if (entry.filename.find(u'/') != std::u16string::npos)
        return readPresetFileText(entry.filename);
    if (entry.isFactory)
        return loadFactoryPresetText(wideToUtf8(entry.filename));
    return {};
}

MpController::PresetExistence MpController::presetExists(std::string_view name) const {
    // Saved under this name, a preset is listed without a numbering prefix, and replaces a
    // user file whose name differs only in case.
    const std::string listed = listedPresetName(name);
    for (const PresetInfo& entry : presets_) {
        if (!entry.isSession && entry.name == listed)
            return {entry.isFactory, true};
    }
    const std::string key = lowerAscii(name);
    for (const PresetInfo& entry : presets_) {
        if (!entry.isSession && isUserPresetFile(entry)) {
            const std::string base = baseNameInUserFolder(entry.filename);
            if (!base.empty() && lowerAscii(base) == key)
                return {entry.isFactory, true};
        }
    }
    const bool init = name == initPresetName_;
    return {init, init};
}

bool MpController::writePresetFile(std::string_view path, std::string_view name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return false;
    const std::string_view folder = path.substr(0, slash + 1);
    const std::string_view fileName = path.substr(slash + 1);
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string text =
        writePresetXml(captureCurrentPreset(name), BundleInfo::instance()->getPluginId(), {}, -1);
    return writePresetFileInFolder(utf8ToWide(folder), fileName.substr(0, dot),
                                   utf8ToWide(fileName.substr(dot + 1)), text);
}

bool MpController::saveUserPreset(std::string_view name) {
    // The name becomes a file name: it is checked here, whatever the editor let through.
    if (!isSafePresetFileName(name))
        return false;
    // The list names the file without a numbering prefix: the preset is stored under that
    // name too, so that the saved and the listed preset agree.
    const std::string listed = listedPresetName(name);
    const std::u16string& folder = userPresetFolder();
    const std::u16string extension = getPresetFileExtension();
    const std::u16string path = presetFilePathInFolder(folder, name, extension);
    if (path.empty() || !writePresetFile(wideToUtf8(path), listed))
        return false;
    removeShadowedPresetFiles(folder, path, name, extension);

    setHostControlFlag(hostControlProgramModified, false);
    undoHistory_.reset(*this, captureCurrentPreset(listed));
    forgetUserPresetScan();
    scanPresets();
    refreshNameLists();

    // The saved file's entry, found by its path.
    int32_t index = -1;
    for (std::size_t i = 0; i < presets_.size(); ++i) {
        if (!presets_[i].isSession && isSamePath(presets_[i].filename, path)) {
            index = static_cast<int32_t>(i);
            break;
        }
    }
    if (index < 0)
        return true;
    if (MpParameter* programName = findHostControlParameter(hostControlProgramName)) {
        if (setTextValue(programName, listed))
            programName->updateProcessor(gmpi::FieldValue, 0);
    }
    // Selecting the saved entry loads the saved file, so that the host state takes its name.
    MpParameter* program = findHostControlParameter(hostControlProgram);
    if (program && int32Value(*program) != index)
        program->setFieldRaw(gmpi::FieldValue, sizeof index, &index, 0);
    else
        loadPresetEntry(index);
    return true;
}

bool MpController::deletePreset(int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= presets_.size())
        return false;
    const PresetInfo entry = presets_[static_cast<std::size_t>(index)];
    if (!isUserPresetFile(entry))
        return false;
    const bool removed = removePresetFileInFolder(entry.filename, userPresetFolder());
    // The sound stays; the list and the selection follow the folder.
    forgetUserPresetScan();
    scanPresets();
    refreshNameLists();
    reselectCurrentPreset();
    return removed;
}

bool MpController::renameUserPreset(int32_t index, std::string_view newName) {
    if (index < 0 || static_cast<std::size_t>(index) >= presets_.size())
        return false;
    const PresetInfo entry = presets_[static_cast<std::size_t>(index)];
    if (!isUserPresetFile(entry) || !isSafePresetFileName(newName))
        return false;
    if (entry.name == newName)
        return true;
    // As saving does, the preset takes the name the list shows for the new file.
    const std::string listed = listedPresetName(newName);
    // The new file lands beside the old one; nothing already there is replaced.
    const std::u16string folder = splitFileName(entry.filename).folder;
    const std::string key = lowerAscii(newName);
    for (std::size_t i = 0; i < presets_.size(); ++i) {
        const PresetInfo& other = presets_[i];
        if (other.isSession || i == static_cast<std::size_t>(index))
            continue;
        if (other.name == listed)
            return false; // never replaces another preset
        // Nor hides one: the list shows one entry for file names that differ only in case.
        if (isUserPresetFile(other)) {
            const FileNameParts parts = splitFileName(other.filename);
            if (parts.folder == folder && lowerAscii(wideToUtf8(parts.baseName)) == key)
                return false;
        }
    }
    DawPreset preset = readPresetXml(parameterTable_, readPresetEntryText(entry), 0);
    if (preset.parameters.empty())
        return false;
    preset.name = listed;
    calcPresetHash(preset);

    const std::u16string extension = getPresetFileExtension();
    const std::u16string newPath = presetFilePathInFolder(folder, newName, extension);
    if (newPath.empty() || !isPathInsideFolder(newPath, userPresetFolder()))
        return false;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(wideToUtf8(newPath), ec)))
        return false;
    if (!writePresetFileInFolder(folder, newName, extension,
                                 writePresetXml(preset, BundleInfo::instance()->getPluginId(), {}, -1)))
        return false;
    removePresetFileInFolder(entry.filename, userPresetFolder());

    MpParameter* program = existingHostControlParameter(hostControlProgram);
    const bool wasSelected = program && int32Value(*program) == index;
    if (wasSelected) {
        if (MpParameter* programName = findHostControlParameter(hostControlProgramName)) {
            if (setTextValue(programName, listed))
                programName->updateProcessor(gmpi::FieldValue, 0);
        }
        // The stored version now carries the new name; the history compares with it.
        resetUndoHistoryFrom(comparableSnapshot(copyPreset(preset), listed));
    }
    forgetUserPresetScan();
    scanPresets();
    refreshNameLists();
    reselectCurrentPreset();
    return true;
}
