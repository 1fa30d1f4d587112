// The audio master: owns one running graph (the top container and through it every unit
// generator), the active list in processing order, the sample clock, the handle table
// through which messages reach units, the audio buffers and the event pool. The runtime
// creates one per build; it is built and opened off the audio thread, and processBlock and
// everything it reaches run on the audio thread without allocating, locking or waiting.
#pragma once
#include "engine/master/AudioProbe.h"
#include "engine/master/CpuMonitor.h"
#include "engine/units/DspEvent.h"
#include "engine/master/EngineTimeInfo.h"
#include "engine/units/EventProcessor.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/master/SnapshotCapture.h"
#include "engine/graph/PatchLoader.h"
#include "engine/master/TransportWarnings.h"
#include "sdk/InterThreadQue.h"
#include "sdk/MessageIds.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class UPlug;
class ug_base;
class ug_container;
class IDspPatchManager;
class ISpecialIoModuleAudioIn;
class ISpecialIoModuleAudioOut;
struct DawPreset;
class TiXmlDocument;
class TiXmlElement;

// The engine's internal block size for a host maximum block size n: n itself below 96,
// otherwise a divisor of n near 128 (512 -> 128, 480 -> 96, 441 -> 63).
int calcDspBlockSize(int hostBlockSize);
// Floats per audio buffer: the block size rounded up to a multiple of 4.
inline int bufferStride(int blockSize) {
    return (blockSize + 3) & ~3;
}

// The active list and span loop shared by the top master and an oversampler's inner master.
class AudioMasterBase : public IKvAudioMaster {
public:
    AudioMasterBase();
    ~AudioMasterBase() override;

    // Audio thread: puts p into the active list (appending it without allocating while the
    // graph runs) and brings its clock up to date.
    void wakeUg(EventProcessor* p) override;
    void suspendUg(EventProcessor* p) override;
    void wakeIfSleeping(EventProcessor* p) override;
    void addCpuMonitor(ICpuMonitor* monitor) override;
    void registerContainer(ug_base* container) override;

    // Build thread: creates the unit generators of an element's "Modules" under this master
    // (into container c, served by pmContainer's patch manager, parent as their parent),
    // then connects its "Lines" by handle. Recursive for sub-containers (PatchLoader.cpp).
    void loadModules(ug_container* c, ug_container* pmContainer, TiXmlElement* element, ug_base* parent,
                     const SavedPatchStates* saved);

    // Audio thread: one span of every awake processor, in order.
    void processSpan(int offset, int count);
    // The same with per-processor timing, then the probe.
    void processSpanTimed(int offset, int count);

    // Active-list entries (the low bit marks a sleeping or suspended processor).
    const std::vector<uintptr_t>& activeList() const { return activeList_; }
    const std::vector<EventProcessor*>& inactiveList() const { return inactiveList_; }
    EventProcessor* currentUnit() const { return currentUg_.load(std::memory_order_acquire); }
    // Wakes that found no room in the active list while running (the unit then stays out).
    int64_t activeListOverflows() const { return activeListOverflows_.load(std::memory_order_relaxed); }

protected:
    void loadContainer(ug_container* c, ug_container* pmContainer, ug_container* sub, TiXmlElement* element,
                       ug_base* parent, const SavedPatchStates* saved);
    // Sorts the active list for processing and moves expanded containers out (open, step 6).
    void sortActiveList();
    void markAllSleeping();

    std::vector<uintptr_t> activeList_;
    std::vector<EventProcessor*> inactiveList_;
    std::atomic<EventProcessor*> currentUg_{nullptr};
    std::vector<ICpuMonitor*> cpuMonitors_; // not owned: each belongs to its unit
    std::vector<ug_base*> registeredContainers_;
    std::unique_ptr<AudioProbe> probe_;
    bool probeActive_ = false;
    int64_t snapshotTimeStamp_ = -1;
    bool running_ = false; // the active list must not grow (processing)
    std::atomic<int64_t> activeListOverflows_{0};
};

class KvAudioMaster : public EventProcessor,
                      public gmpi::hosting::interThreadQueUser,
                      public AudioMasterBase {
public:
    // Master states.
    enum State : int32_t { kOpening = 0, kRunning = 1, kRestartPending = 2, kStopping = 3, kNotRunning = 4 };
    static constexpr int32_t kHandle = audioMasterHandle;
    static constexpr int32_t kFirstDynamicHandle = -20;

    // Not for the audio thread.
    KvAudioMaster(float sampleRate, IKvShellDsp* shell, int latencyCompensationMode);
    ~KvAudioMaster() override;

    // ---- IKvAudioMaster -----------------------------------------------------------------
    float getSampleRate() override { return sampleRate_; }
    int32_t getBlockSize() override { return blockSize_; }
    int64_t getSampleClock() override { return sampleClock; }
    int32_t getBlockPosition() override { return static_cast<int32_t>(sampleClock - blockStartClock_); }
    int64_t getSpanEndClock() override { return spanEndClock_; }
    int64_t getBlockStartClock() override { return blockStartClock_; }
    int32_t getMaxLatency() override { return maxLatency_; }
    bool isSilenceOptimisation() override { return silenceOptimisation_; }
    bool isSnapshotEnabled() override { return snapshotTimeStamp_ >= 0; }
    // The snapshot capture time (the side-car file's "SnapshotTimestamp"), -1 for none. Set
    // before the graph opens: units read it when they open.
    void setSnapshotTimeStamp(int64_t timeStamp) { snapshotTimeStamp_ = timeStamp; }
    void registerHandle(dsp_msg_target* target, int32_t handle) override;
    void unregisterHandle(int32_t handle) override;
    void assignDynamicHandle(dsp_msg_target* target) override;
    dsp_msg_target* findByHandle(int32_t handle) override;
    IKvShellDsp* getShell() override { return shell_; }
    void allocateSharedMemory(const char16_t* name, void** table, float sampleRate, int32_t size,
                              bool integerKind, bool create, bool global) override;
    void pumpControllerMessages() override;
    void registerPatchAutomator(ug_base* automator) override;
    int64_t mapTimeToParent(ug_container* container, int64_t time) override { return time; }
    int32_t reservedQuery() override { return -1; }
    void onStopComplete() override;
    void setLatency(int32_t handle, int32_t samples) override;
    void registerSpecialIoModule(ISpecialIoModule* module) override;
    DspEventPool* getEventPool() override { return &eventPool_; }
    KvAudioMaster* getKvAudioMaster() override { return this; }

    // ---- Set-up (build thread) ----------------------------------------------------------
    // Builds the whole graph of a patch document ("Document" / "DSP" / top container) under
    // this master, with the host input and output modules, and runs the post-build passes.
    // False when the document has no "DSP" element (nothing built); the passes may throw
    // FeedbackTrace* or KvException. The block size must be set first (PatchLoader.cpp).
    bool buildGraph(TiXmlDocument& document, const SavedPatchStates* saved = nullptr);
    bool buildGraphFromText(const std::string& xml, const SavedPatchStates* saved = nullptr);
    // Creates "VST Output" and "VST Input" in the top container and gives them one audio
    // plug per audio plug of the patch container, connected in plug order.
    void insertHostIo();
    ISpecialIoModuleAudioIn* getHostInput() const { return hostInput_; }
    ISpecialIoModuleAudioOut* getHostOutput() const { return hostOutput_; }
    void setBlockSize(int32_t blockSize) { blockSize_ = blockSize; }
    // Takes ownership of the top container and gives it this master.
    void setTopContainer(ug_container* container);
    ug_container* getTopContainer() const { return topContainer_; }
    void setSilenceOptimisation(bool on) { silenceOptimisation_ = on; }

    // Audio outputs that need a buffer at open, and constant outputs by value.
    void registerAudioOutput(UPlug* plug);
    void unlistPlug(UPlug* plug);
    void registerConstantOutput(UPlug* plug, float value);
    void registerConstantOutputText(UPlug* plug, const std::u16string& voltsText);
    // The constant under which the plug is filed, 0 when none.
    float findPlugConstantValue(UPlug* plug) const;

    // Build or audio thread: every registered patch automator's patch manager gives the
    // 4-byte value to its parameter of that host control (MasterServices.cpp).
    void setHostControlValue(int32_t hostControl, int32_t value);
    // Not for the audio thread: the preset text of each patch automator's patch manager by
    // its container's handle (all: every parameter), and handing such texts back (no force).
    void savePatchStates(SavedPatchStates& states, bool all);
    void restorePatchStates(const SavedPatchStates& states);
    // Audio thread: folds the CPU counters of every unit into their monitors and containers.
    void gatherCpuStatistics(float factor);

    void registerFeedbackDelay(ug_base* inputHalf);
    // After ordering: pairs (or removes) every registered feedback delay, clones included.
    void pairFeedbackDelays();

    // ---- Running ------------------------------------------------------------------------
    // Not for the audio thread: allocates buffers and pools, opens the graph, orders the
    // active list. Denormals are flushed meanwhile.
    void open();
    void close();
    // Audio thread: one host block.
    void processBlock(int count, const float* const* inputs, float* const* outputs, int inputCount,
                      int outputCount);
    // Audio thread: host MIDI (MIDI 2.0 packet) at a sample offset of the coming block.
    void sendMidiFromHost(int sampleOffset, const uint8_t* bytes, int size);
    // Audio thread: a host parameter change by handle at a sample offset.
    void setHostParameter(int sampleOffset, int32_t handle, float normalised, int32_t field);
    // Audio thread: the host transport. Invalid tempo or time signature is replaced (120,
    // 4/4) and flagged for one warning per change of validity (printPendingWarnings).
    void setTimeInfo(const EngineTimeInfo& info);
    const EngineTimeInfo& getTimeInfo() const { return timeInfo_; }
    // Not for the audio thread: prints the tempo and time-signature warnings raised since the
    // last call to standard error. Answers how many lines it printed.
    int printPendingWarnings();
    // Before the master runs: raise the warnings into a store that outlives this master (the
    // runtime's). Null returns to the master's own.
    void setTransportWarnings(TransportWarnings* warnings) { warnings_ = warnings ? warnings : &ownWarnings_; }

    void setInputSilent(int channel, bool silent);
    uint64_t getOutputSilenceMask(int firstChannel, int count);
    void setMpeMode(int mode);
    int32_t getLatency();

    // Requests, serviced at the start of the next block.
    void requestRestart();
    void requestStop();
    void queuePreset(DawPreset* preset); // under the runtime's mutex
    // Applies a queued preset now rather than at the start of the next block, so that values
    // sent after it land on top of it. Audio thread, between blocks.
    void applyQueuedPreset();
    void raiseLatencyCheck();
    // Whether a unit reported a latency (in the shell's latency map) other than the one the
    // graph was compensated for: the graph must be built again to compensate it.
    bool hasStaleLatencies();

    // The controller-to-engine queue delivers each message here.
    bool dispatchMessage(int32_t handle, int32_t messageId, gmpi::hosting::my_input_stream& stream);
    bool onQueueMessage(int handle, int messageId, gmpi::hosting::my_input_stream& stream) override {
        return dispatchMessage(handle, messageId, stream);
    }
    void receiveMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) override;
    // Audio thread: "mbox" to the controller, dropped when the queue has no room.
    void showMessage(const char16_t* text, int32_t length, int32_t type);
    // A deferred call queued on the master itself.
    void handleEvent(DspEvent* event) override;

    State getState() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
    bool isReady() const { return ready_; }
    int64_t getHostBlockStartClock() const { return hostBlockStartClock_; }
    const float* getBufferArea() const { return bufferArea_.data(); }
    // Audio thread (a "setd" for an audio output): a block the output may fill with its typed
    // value alone: its current block when that is its own private block, else one of the
    // spares kept for this (one per constant output); null when none is left or before open.
    float* blockForTypedValue(float* current);
    // Audio thread: the text of the controller message being handled ("setd"), with room for
    // kMessageTextChars reserved at construction.
    std::u16string& messageText() { return messageText_; }
    // The same text as UTF-8 (three bytes a character reserved), for values decoded from it.
    std::string& messageText8() { return messageText8_; }
    static constexpr size_t kMessageTextChars = 4096;
    // Attaches (or, with plugIndex < 0, removes) the audio probe, as the "hvsc" message does.
    void setProbe(int32_t unitHandle, int32_t replyHandle, int32_t plugIndex);
    AudioProbe* getProbe() const { return probeActive_ ? probe_.get() : nullptr; }
    // ---- CPU report (engine/master/CpuMonitor.h) ------------------------------------------
    // Not on the audio thread, and before the audio thread runs this master: lays out a CPU
    // report for the graph (at open, or now when the master is open already).
    void enableCpuReport() {
        cpuReportWanted_ = true;
        if (running_)
            prepareCpuReport();
    }
    // Any thread: time every unit's processing (only once a report is laid out). Off costs
    // one atomic load per block.
    void setCpuTiming(bool on) { cpuTiming_.store(on, std::memory_order_release); }
    bool isCpuTiming() const { return cpuTiming_.load(std::memory_order_acquire); }
    // Any thread: the report (null when none was enabled), kept alive by its holder.
    std::shared_ptr<const CpuReport> cpuReport() const { return cpuReport_.load(std::memory_order_acquire); }
    std::vector<ICpuMonitor*> cpuMonitors() const { return cpuMonitors_; }

    // ---- Snapshot capture (engine/master/SnapshotCapture.h) -------------------------------
    // The side-car file's sample time, -1 when snapshots are off.
    int64_t snapshotTimeStamp() const { return snapshotTimeStamp_; }
    // Audio thread: asks for a snapshot at the start of the next host block.
    void raiseSnapshotRequest();
    const SnapshotCapture& snapshotCapture() const { return snapshot_; }

    // Event-pool and active-list shortages seen so far (each kind is reported once to the
    // controller as "mbox").
    int64_t eventOverflows() const;

private:
    void serviceRequests();
    void readSnapshotSideCarFile();
    void prepareSnapshot();
    void prepareCpuReport();
    void gatherCpuReport(int count);
    void allocateBuffers();
    void sendWatchdog();
    void reportOverflows();
    void handleMasterEvents();

    int64_t blockStartClock_ = 0;
    int64_t spanEndClock_ = 0;
    int64_t hostBlockStartClock_ = 0;
    std::atomic<bool> requestPending_{false};
    std::atomic<bool> restartRequest_{false};
    std::atomic<bool> latencyCheckRequest_{false};
    std::atomic<bool> snapshotRequest_{false};
    SnapshotCapture snapshot_;
    bool cpuReportWanted_ = false;
    std::atomic<bool> cpuTiming_{false};
    std::atomic<std::shared_ptr<CpuReport>> cpuReport_;
    CpuReport* cpuReportRaw_ = nullptr; // the audio thread's view of cpuReport_
    int32_t cpuMonitorCountdown_ = 0;
    int64_t cpuMonitorPeriodFrames_ = 0;
    std::u16string pluginFilePath_;
    std::u16string snapshotProblem_; // a side-car problem, told at the first block
    std::atomic<DawPreset*> pendingPreset_{nullptr};
    bool ready_ = false;
    std::atomic<int32_t> state_{kNotRunning};
    IKvShellDsp* shell_;
    ug_container* topContainer_ = nullptr;
    EngineTimeInfo timeInfo_{};
    int32_t blockSize_ = 0;
    float sampleRate_;
    std::map<int32_t, dsp_msg_target*> handles_;
    int32_t nextDynamicHandle_ = kFirstDynamicHandle;
    int32_t maxLatency_ = 0;
    std::vector<ug_base*> patchAutomators_;
    bool silenceOptimisation_ = true;
    std::vector<ug_base*> feedbackDelays_;
    std::vector<float> bufferArea_;
    struct FloatKeyHash {
        size_t operator()(float v) const;
    };
    std::unordered_map<float, std::vector<UPlug*>, FloatKeyHash> constantOutputs_;
    std::vector<UPlug*> outputsNeedingBuffer_;
    ISpecialIoModuleAudioOut* hostOutput_ = nullptr;
    ISpecialIoModuleAudioIn* hostInput_ = nullptr;
    UPlug* probeTarget_ = nullptr;
    int32_t watchdogCountdown_ = 0;
    DspEventPool eventPool_;
    float* silenceBlock_ = nullptr; // zeros: audio inputs left without a driver read this
    float* discardBlock_ = nullptr; // audio outputs left without a buffer write here
    float* privateBlocksBegin_ = nullptr; // the blocks of outputsNeedingBuffer_, one each
    float* privateBlocksEnd_ = nullptr;
    float* spareBlocks_ = nullptr; // blocks for typed values of constant outputs
    int32_t sparesLeft_ = 0;
    std::u16string messageText_;
    std::string messageText8_;
    uint32_t reportedOverflowKinds_ = 0; // bits: 1 events, 2 payloads, 4 active list
    // Host transport warnings: validity last seen, and lines waiting to be printed.
    bool tempoValid_ = true;
    bool timeSignatureValid_ = true;
    TransportWarnings ownWarnings_;
    TransportWarnings* warnings_ = &ownWarnings_;

    friend class ug_base;
};
