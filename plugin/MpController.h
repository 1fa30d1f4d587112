// The controller: the message-thread mirror of the engine's patch parameters. It owns one
// controller-side parameter (plugin/MpParameter.h) per Parameter element of the embedded
// parameters document "parameters.kv.xml", keeps them by handle, lets editor objects read and
// write them by handle and field (IGuiHost2), fans every change out to its GUI clients, and
// talks to the audio side through two message queues: it reads the one from the processor on
// its 33 ms timer and writes "ppc", "CCID", "EIPC" and "sdk" into the one to the processor.
//
// Everything here is framework-free. The plug-in's KvJuceController adds only what needs the
// framework: a juce::Timer whose tick calls timerCallback, and IHostParameter adapters that the
// processor hands to the public parameters (MpParameterJuce::hostParameter).
//
// Threads: the message thread for everything, except setHostValuesDirty and the parameters'
// storeHostValue (the host's parameter callbacks, any thread) and applyPresetToParameters (the
// host's state-restore thread). The hand-overs are atomic: dirty flags exchanged with false,
// the pending preset stored and exchanged as one atomic shared pointer. Nothing here runs on
// the audio thread.
#pragma once

#include "plugin/ControllerMessaging.h"
#include "plugin/DawPreset.h"
#include "plugin/GuiClient.h"
#include "plugin/MpParameter.h"
#include "plugin/ParameterTable.h"
#include "plugin/ProcessorStateMgr.h"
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
    virtual void sendIgnoreProgramChangeEnable();
    void restartIgnoreProgramChangeDelay();
    void onControlMessage() {}

    // ---- Notifications (called by the parameters) ------------------------------------------
    void notifyGuiClients(MpParameter* parameter, int32_t field, int32_t voice);
    void notifyValueChanged(MpParameter* parameter, int32_t voice);
    // A public parameter's gesture state changed: begin or end the host's change gesture.
    virtual void onGestureChanged(MpParameterJuce* parameter);

    // ---- Presets -------------------------------------------------------------------------
    // Applies a preset to the parameters (the values reach the GUI clients, not the processor).
    virtual void setPreset(const DawPreset& preset);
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

    // ---- Host controls, undo and the preset list (seams for those parts) -----------------
    // The first parameter bound to the host control, else one made for it (null when the
    // host control has no creator).
    MpParameter* findHostControlParameter(int32_t hostControlId);
    virtual MpParameter* createHostControlParameter(int32_t hostControlId);
    // The reaction to a changed host-control parameter (and to the editor's undo and redo).
    virtual void handleHostControl(int32_t hostControlId, int32_t field, int64_t size, const void* data,
                                   int32_t voice);
    virtual void pauseUndoCapture();
    virtual void recordUndoStep();
    virtual void scanPresets();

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
    virtual void enableUndoCapture();

    void readParameters(const tinyxml2::XMLElement* parametersElement);
    MpParameter* makeParameter(const tinyxml2::XMLElement* element);
    void addParameter(std::unique_ptr<MpParameter> parameter);
    void armWatchdog();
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
    ProcessorStateMgrVst3* stateManager_;
    QueueWaitPolicy queueWait_;
};
