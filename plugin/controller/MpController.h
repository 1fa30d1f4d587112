// The controller: the message-thread mirror of the engine's patch parameters. It owns one
// controller-side parameter (plugin/controller/MpParameter.h) per Parameter element of the embedded
// parameters document "parameters.kv.xml", keeps them by handle, lets editor objects read and
// write them by handle and field (IGuiHost2), fans every change out to its GUI clients, and
// talks to the audio side through two message queues: it reads the one from the processor on
// its 33 ms timer and writes "ppc", "CCID", "EIPC" and "sdk" into the one to the processor.
// It also holds the preset list (factory and user presets, plugin/presets/PresetLibrary.h), the undo
// history with its A/B compare (plugin/controller/UndoManager.h) and the host-control parameters through
// which the editor selects, saves and undoes.
//
// Everything here is framework-free. The plug-in's KvJuceController adds only what needs the
// framework: a juce::Timer whose tick calls timerCallback, and IHostParameter adapters that the
// processor hands to the public parameters (MpParameterJuce::hostParameter).
//
// Threads: the message thread for everything, except setHostValuesDirty and the parameters'
// storeHostValue (the host's parameter callbacks, any thread), applyPresetToParameters and
// setPresetFromHostState (the host's state-restore thread). The hand-overs are atomic: dirty
// flags exchanged with false, the pending preset stored and exchanged as one atomic shared
// pointer. Nothing here runs on the audio thread.
#pragma once

#include "plugin/controller/ChildControllers.h"
#include "plugin/controller/ControllerMessaging.h"
#include "engine/patch/DawPreset.h"
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpParameter.h"
#include "plugin/state/ParameterTable.h"
#include "plugin/presets/PresetLibrary.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "plugin/controller/UndoManager.h"
#include "sdk/EngineTimers.h"
#include "sdk/InterThreadQue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

// Eight bytes of plain data and one callback: the watchdog's record.
struct FunctionHolder {
    int32_t reload = 0;
    int32_t remaining = 0;
    std::function<void(bool)> callback;
};

class MpController : public IGuiHost2,
                     public gmpi::hosting::interThreadQueUser,
                     public kv_sdk::TimerClient,
                     public IProcessorMessageQues,
                     public IHasDirty {
public:
    static constexpr int32_t timerPeriodMs = 33;
    // Timer ticks before ignoreProgramChange is switched on (it fires on the next one).
    static constexpr int32_t ignoreProgramChangeDelay = 57;
    // Timer ticks without any message from the processor before it counts as offline.
    static constexpr int32_t watchdogTicks = 28;
    static constexpr const char* parametersDocumentName = "parameters.kv.xml";

    // The state manager (may be null, then nothing is copied to it and no preset is handed
    // over) must outlive the controller. Both queues hold queueSize bytes.
    explicit MpController(ProcessorStateMgrVst3* stateManager = nullptr,
                          int32_t queueSize = gmpi::hosting::defaultQueueSize);
    ~MpController() override;
    MpController(const MpController&) = delete;
    MpController& operator=(const MpController&) = delete;

    // ---- IGuiHost2 -----------------------------------------------------------------------
    int32_t addGuiClient(gmpi::api::IParameterObserver* observer) override;
    int32_t removeGuiClient(gmpi::api::IParameterObserver* observer) override;
    RawView getParameterField(int32_t handle, int32_t field) override;
    void setParameterFieldFromGui(RawView value, int32_t handle, int32_t field, int32_t voice) override;
    void sendInitialValuesToGui(gmpi::api::IParameterObserver* observer, int32_t handle,
                                int32_t field) override;
    int32_t sendModuleMessageToDsp(int32_t handle, int32_t messageId, int32_t size,
                                   const void* bytes) override;
    int32_t handleForModuleParameter(int32_t moduleHandle, int32_t parameterId) override;
    int32_t moduleParameterForHandle(int32_t handle, int32_t* returnModuleHandle,
                                     int32_t* returnModuleParameterId) override;
    int32_t resolveResourcePath(const char16_t* name, int32_t bufferLength, char16_t* buffer) override;
    int32_t getChildController(int32_t moduleHandle, gmpi::IMpController** returnController) override;

    // ---- Start-up ------------------------------------------------------------------------
    // Builds the parameters from the embedded parameters document; runs once.
    void Initialize();
    // The same from a given document text (tests, tools); runs once.
    void Initialize(std::string_view documentText);
    // What connecting the processor does besides storing it and starting the timer: undo
    // capture on, Initialize, the preset scan.
    void onProcessorConnected();

    // ---- Messages from the processor -----------------------------------------------------
    // Reads every complete message of the queue from the processor and dispatches it.
    void serviceQueue();
    bool onQueueMessage(int handle, int messageId, gmpi::hosting::my_input_stream& stream) override;
    // One 33 ms tick: the queue, the ignoreProgramChange countdown, the watchdog.
    bool onTimer() override;
    // The framework timer's tick: host-automated values, a pending preset, then onTimer.
    virtual void timerCallback();

    // ---- Messages to the processor -------------------------------------------------------
    // "ppc" with the raw value of a voice; waits for room as queueWaitPolicy says, then drops.
    // A persistent parameter's value is also copied to the state manager's second queue.
    virtual void sendParameterToProcessor(MpParameter* parameter, int32_t voice);
    // Copies a persistent parameter's voice-0 value to the state manager's second queue only
    // (a host edit, which the engine already has); skipped when the queue is full.
    void copyValueToState(MpParameter* parameter);
    virtual void sendIgnoreProgramChangeEnable();
    void restartIgnoreProgramChangeDelay();
    void onControlMessage() {}

    // ---- Notifications (called by the parameters) ------------------------------------------
    void notifyGuiClients(MpParameter* parameter, int32_t field, int32_t voice);
    void notifyValueChanged(MpParameter* parameter, int32_t voice);
    // A public parameter's gesture state changed: begin or end the host's change gesture.
    virtual void onGestureChanged(MpParameterJuce* parameter);

    // ---- Presets -------------------------------------------------------------------------
    // Applies a preset to the parameters (the values reach the GUI clients, not the processor):
    // name and category first, then every value whose handle and data type match (parameters
    // marked ignoreProgramChange keep theirs when the preset respects that and does not reset
    // all). A preset marked addToUndo then restarts the undo history and is found in the
    // preset list (syncPresetList).
    virtual void setPreset(const DawPreset& preset);
    // Selects the list entry of an applied preset marked addToUndo: the first entry with its
    // hash, else the last listed entry with its name (the history then starts from that
    // entry's stored version, or from the applied state when that cannot be read), else one
    // session entry standing for it. Program and ProgramName follow; the history restarts.
    void syncPresetList(const DawPreset& preset);
    // The current state as a preset: the ProgramName and ProgramCategory parameters give name
    // and category, every other persistent parameter its voice-0 value. A non-empty name
    // replaces the preset's; the name loses the characters file names cannot hold; hashed.
    DawPreset captureCurrentPreset(std::string_view name);

    struct PresetExistence {
        bool isFactory = false;
        bool exists = false;
    };
    // Whether saving under that name would replace a listed preset (not the session entry),
    // and whether that one is a factory one: a listed preset of the name as the list would
    // show it (without a numbering prefix), or a user file directly in the user preset folder
    // whose base name differs only in case. "Init" counts as a factory preset when the
    // document names presets.
    PresetExistence presetExists(std::string_view name) const;
    // Saves the current state as a user preset in the user preset folder: the file is named
    // name (UTF-8) plus the extension, and the preset inside is named as the list shows that
    // file (without a numbering prefix such as "0001_"). The name must be a plain, safe file
    // name (checked here, whatever the caller did); the file is written to a temporary file
    // and renamed into place. Other files directly in the folder that the list would show as
    // the same entry (the base name in another case, or the same listed name) are removed.
    // On success ProgramModified turns false, the undo history restarts from the saved state,
    // the list is rebuilt and Program selects the saved file's entry. False when nothing was
    // saved; then ProgramModified, the history and the list stay as they were.
    bool saveUserPreset(std::string_view name);
    // Removes the user preset file of a list entry. Only an existing entry that names a file
    // inside the user preset folder is removed; factory and session entries are not. The
    // current sound stays; the list is rebuilt and Program re-selected. True when a file was
    // removed.
    bool deletePreset(int32_t index);
    // Gives a user preset a new name: its preset is written under the new name (temporary
    // file, then renamed into place) and only then the old file is removed. Refused (false,
    // nothing changed) for factory and session entries, unreadable presets, unsafe names and
    // names another listed preset has.
    bool renameUserPreset(int32_t index, std::string_view newName);
    // Writes the current state, named name, as preset XML to path (UTF-8; the file name must
    // be safe and end in the preset extension); temporary file, then renamed. False when
    // nothing was written.
    bool writePresetFile(std::string_view path, std::string_view name);
    // The preset text of a file: the whole file for a name containing ".xmlpreset", else the
    // text inside a foreign preset file, else readOtherPresetFile. Empty when unreadable.
    std::string readPresetFileText(std::u16string_view fileName);
    // The text a list entry stands for: a file path reads that file (also a user preset that
    // has a factory preset's name), a factory entry its embedded resource; a session entry,
    // a missing resource or an unreadable file gives empty text.
    std::string readPresetEntryText(const PresetInfo& entry);
    // The factory entries and the bytes of an embedded factory preset (empty when missing).
    virtual std::vector<PresetInfo> getFactoryPresets();
    virtual std::string loadFactoryPresetText(std::string_view resourceFileName);
    // A host state restore (the host's state thread): the preset XML is handed to the state
    // manager marked to reset all, so every parameter takes the stored value, those marked
    // ignoreProgramChange included. Touches only the state manager and atomic hand-overs.
    void setPresetFromHostState(std::string_view xml);
    // The preset list, and a copy of its entry at index (the empty session entry outside it).
    const std::vector<PresetInfo>& presets() const { return presets_; }
    PresetInfo getPresetInfo(int32_t index) const;
    // The preset the session entry stands for.
    const DawPreset& extraPreset() const { return extraPreset_; }
    // A preset chosen in the editor, as preset XML: handed over to the state manager, which
    // passes it to the engine and back to applyPresetToParameters. Parameters marked
    // ignoreProgramChange keep their values once the state manager respects that. Empty text
    // loads nothing.
    virtual void setPresetFromXml(std::string_view xml);
    // A preset from the controller's own history (undo, redo, A/B, the session entry): copied,
    // retained by the state manager and handed over.
    virtual void setPresetFromDaw(const DawPreset& preset);
    // The state manager's hand-over (host state thread or message thread): the preset becomes
    // the pending preset, applied on the next tick, and the public parameters' host values
    // move to it at once.
    void applyPresetToParameters(const ProcessorStateMgr::PresetPtr& preset);
    virtual std::string readOtherPresetFile(std::u16string_view fileName) { return {}; }
    virtual std::u16string getPresetFileExtension() { return u"xmlpreset"; }
    virtual std::u16string getUserPresetSubfolder() { return u"User"; }

    // ---- Host controls and undo ----------------------------------------------------------
    // The first parameter bound to the host control, else one made for it (null when the
    // host control has no creator).
    MpParameter* findHostControlParameter(int32_t hostControlId);
    // The roles the controller serves itself: PatchCommands (0), ProgramNamesList (2),
    // Program (3), ProgramName (4), ProgramCategoriesList (52), Presets/ProgramModified (54),
    // Presets/CanUndo (55), Presets/CanRedo (56), Processor/Offline (59) and Plugin/UIScale
    // (61). Made non-persistent with the handle above the largest one in use, appended to the
    // parameters. Null for any other id.
    virtual MpParameter* createHostControlParameter(int32_t hostControlId);
    // The reaction to a changed host-control parameter (and to the editor's undo and redo):
    // Program loads the entry it selects, PatchCommands 17 to 21 run the undo and A/B
    // commands; nothing else reacts.
    virtual void handleHostControl(int32_t hostControlId, int32_t field, int64_t size, const void* data,
                                   int32_t voice);
    // A host-control parameter only when one exists already.
    MpParameter* existingHostControlParameter(int32_t hostControlId) const;
    // Writes a bool host control (ProgramModified, CanUndo, ...). One that does not exist yet
    // is made only to show true: a new one starts false.
    void setHostControlFlag(int32_t hostControlId, bool value);
    // Refills ProgramNamesList and ProgramCategoriesList and tells the GUI clients; Program's
    // range follows the list (syncProgramRange).
    void refreshNameLists();
    // Program's range maximum := the number of list entries - 1 (at least 0); the GUI clients
    // are told of a change.
    void syncProgramRange();
    // Fills one of the two list parameters from the preset list (no notification).
    void fillNameList(MpParameter* parameter);
    // Nothing is recorded from here until recordUndoStep, which records one step.
    virtual void pauseUndoCapture();
    virtual void recordUndoStep();
    // Rebuilds the preset list: the user presets, then every factory preset no user preset
    // has the name of; sorted. Drops the session entry.
    virtual void scanPresets();
    const UndoHistory& undoHistory() const { return undoHistory_; }

    // ---- Other slots -----------------------------------------------------------------------
    void receiveText(std::u16string_view) {}
    void setGuiHost(IModuleGuiHost* host) { guiHost_ = host; }
    void reservedHookA() {}
    void reservedHookB() {}
    void reservedHookC() {}
    // A public parameter, appended to the host-mirrored list (the caller lists it among the
    // parameters), inverted when the document's range runs downwards. The index argument is
    // ignored: host parameters follow the document order.
    virtual std::unique_ptr<MpParameterJuce> createParameter(int32_t index, bool inverted);

    // ---- Queues and host values ------------------------------------------------------------
    gmpi::hosting::interThreadQue* getQueueFromProcessor() override { return &queueFromProcessor_; }
    gmpi::hosting::interThreadQue* getQueueToProcessor() override { return &queueToProcessor_; }
    // Any thread.
    void setHostValuesDirty() override { hostValuesDirty_.store(true, std::memory_order_release); }
    void setQueueWaitPolicy(QueueWaitPolicy policy) { queueWait_ = std::move(policy); }

    // Makes the observer the one told of every change of that handle, holding one reference;
    // one already there is released. Null removes it.
    void setParameterObserver(int32_t handle, gmpi::api::IParameterObserver* observer);
    // The per-handle observer of a handle, or null.
    gmpi::api::IParameterObserver* parameterObserver(int32_t handle) const;

    // The router of the child controllers: the first GUI client, from construction on.
    const ControllerManager& childControllerRouter() const { return childControllerRouter_; }

    // ---- Inspection -------------------------------------------------------------------------
    MpParameter* findParameter(int32_t handle) const;
    const std::vector<std::unique_ptr<MpParameter>>& parameters() const { return parameters_; }
    const std::vector<MpParameterJuce*>& hostMirroredParameters() const { return hostMirrored_; }
    const ParameterTable& parameterTable() const { return parameterTable_; }
    const std::string& initPresetName() const { return initPresetName_; }
    bool isInitialised() const { return initialised_; }
    int32_t ignoreProgramChangeCountdown() const { return ignoreProgramChangeCountdown_; }
    const FunctionHolder& watchdog() const { return watchdog_; }
    ProcessorStateMgrVst3* stateManager() const { return stateManager_; }

protected:
    // Records one undo step (the undo history's addStep; it records only while capture is on).
    virtual void addUndoStep(const std::string& description);
    // Restarts the undo history from the current state.
    virtual void resetUndoHistory();
    // Restarts the undo history from a listed preset's stored version; ProgramModified turns
    // true when the current state differs from it.
    void resetUndoHistoryFrom(const DawPreset& stored);
    virtual void enableUndoCapture();

    void readParameters(const tinyxml2::XMLElement* parametersElement);
    // The UI-scale parameter starts with the stored scale, and every later value is stored.
    void attachUiScalePreference(MpParameter* parameter);
    MpParameter* makeParameter(const tinyxml2::XMLElement* element);
    void addParameter(std::unique_ptr<MpParameter> parameter);
    void armWatchdog();
    // Loads the list entry at index (Program's reaction). False when nothing could be loaded.
    bool loadPresetEntry(int32_t index);
    // Program := index without loading it, then ProgramName := the entry's name.
    void selectPresetEntry(int32_t index);
    // Selects the entry that stands for the current state (by hash, else by name, else a
    // session entry), leaving the sound and the undo history alone.
    void reselectCurrentPreset();
    // Removes every session entry and appends one for the preset; answers its index.
    int32_t addSessionEntry(const DawPreset& preset, const std::string& name);
    // The snapshot as captureCurrentPreset would show the same state: only the values it
    // captures, named name, hashed.
    DawPreset comparableSnapshot(DawPreset preset, const std::string& name) const;
    // Sets a text parameter's voice 0 to the UTF-16 form of a UTF-8 text; true when changed.
    static bool setTextValue(MpParameter* parameter, std::string_view utf8);
    // The GUI clients, then the per-handle observer of the handle, each called by `call`.
    template <class Call> void forEachObserver(int32_t handle, Call&& call);

    // Set while the Program host control is written to follow the applied preset, so that
    // its reaction does not load that preset again.
    bool hostControlSyncGuard_ = false;
    int32_t ignoreProgramChangeCountdown_ = ignoreProgramChangeDelay;
    FunctionHolder watchdog_{watchdogTicks, watchdogTicks, {}};
    ParameterTable parameterTable_;
    std::string initPresetName_;
    bool initialised_ = false;
    ControllerManager childControllerRouter_{this};
    std::vector<std::unique_ptr<MpParameter>> parameters_;
    std::map<std::pair<int32_t, int32_t>, int32_t> moduleMap_;
    std::unordered_map<int32_t, MpParameter*> handleMap_;
    std::vector<gmpi::api::IParameterObserver*> guiClients_;
    int32_t notifyDepth_ = 0; // removals during a fan-out leave a gap, closed afterwards
    bool clientsHaveGaps_ = false;
    std::unordered_map<int32_t, gmpi::api::IParameterObserver*> perHandleObservers_;
    IModuleGuiHost* guiHost_ = nullptr;
    gmpi::hosting::interThreadQue queueFromProcessor_;

    std::atomic<bool> hostValuesDirty_{false};
    std::vector<MpParameterJuce*> hostMirrored_;
    // The public parameters that own their handle: the targets of applyPresetToParameters. Fixed
    // once initialised, so the state-restore thread reads it without a lock.
    std::vector<MpParameterJuce*> hostPresetTargets_;
    gmpi::hosting::interThreadQue queueToProcessor_;
    std::atomic<std::shared_ptr<const DawPreset>> pendingPreset_;
    UndoHistory undoHistory_;
    std::vector<PresetInfo> presets_;
    DawPreset extraPreset_;    // what the session entry stands for
    int32_t lastProgram_ = -1; // Program as last written: where a failed selection goes back
    ProcessorStateMgrVst3* stateManager_;
    QueueWaitPolicy queueWait_;
};
