// The engine runtime: the engine as the plug-in processor sees it, one per plug-in instance.
// It keeps the patch document, creates and replaces the audio master, decides on every host
// block whether the engine is silent, starting, running, failed or being rebuilt, hands
// presets and host events to a running engine, reports latency, and is the shell
// (IKvShellDsp) through which the audio master reaches the controller queues, the latency
// map and the rebuild requests.
//
// Threads:
// - host threads: prepare, getLatency, queuePreset, and the set-up calls before the first
//   prepare (never the audio thread; they share the runtime mutex). prepare is not called
//   while process runs.
// - the audio thread: process, setTimeInfo, sendMidiFromHost, setHostParameter and the shell
//   operations that a running graph calls. They allocate, free, lock and wait for nothing;
//   only when the host renders offline (no deadline) does process wait for a rebuild, so
//   that the render has no gap.
// - one worker thread per runtime (created by the first prepare, joined by the destructor):
//   every background rebuild. It saves the old engine's patch states, deletes it, builds and
//   opens the new one, then publishes the result through the state word.
//
// The state word (0 silence: building or not prepared, 1 built and not started, 2 build
// failed, 3 running, 4 rebuild requested, 5 stopped) is the only hand-over between the worker
// and the audio thread: the worker stores 1 or 2 with release ordering after everything it
// wrote, and the audio thread reads it with acquire ordering before it touches the new
// engine. In states 0, 2, 4 and 5 the outputs are silence.
#pragma once
#include "engine/master/IKvShellDsp.h"
#include "engine/graph/PatchLoader.h"
#include "engine/runtime/RuntimeHandOver.h"
#include "engine/runtime/RuntimeWorker.h"
#include "engine/master/TransportWarnings.h"
#include "engine/runtime/PluginRuntime.h"
#include "sdk/QueClientScheduler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class KvAudioMaster;

// What a master builder is given: the settings of the engine to build, the patch text and
// the patch states to restore into it.
struct MasterBuildRequest {
    float sampleRate = 0.0f;
    int32_t hostBlockSize = 0;
    int32_t dspBlockSize = 0; // calcDspBlockSize(hostBlockSize)
    int32_t latencyCompensationMode = 0;
    bool realTime = true;
    IKvShellDsp* shell = nullptr; // the runtime: the new master's shell
    const std::string* patchDocument = nullptr;
    const SavedPatchStates* savedStates = nullptr;
};

// Constructs a master for the request, builds its graph and opens it. A build that fails
// throws (anything) or answers null; a master that failed to build is never opened. Runs on
// the worker thread or on the preparing host thread, never on the audio thread.
using MasterBuilder = std::function<std::unique_ptr<KvAudioMaster>(const MasterBuildRequest&)>;

// The default builder: the patch document through the graph loader (the module database is
// loaded first, once). Null when the document has no graph to build.
std::unique_ptr<KvAudioMaster> buildMasterFromPatchDocument(const MasterBuildRequest& request);

// The embedded patch document "dsp.kv.xml", unscrambled when its first byte is not '<'.
std::string loadEmbeddedPatchDocument();

// The state word and the latency map.
class KvShellDsp {
public:
    enum State : int32_t {
        kSilent = 0,           // building in the background, or not yet prepared
        kBuilt = 1,            // built and opened, not yet started
        kBuildFailed = 2,      // silence until the next prepare
        kRunning = 3,          //
        kRebuildRequested = 4, // the engine has faded out (or stopped)
        kStopped = 5,          // silence until the next prepare
    };

    int32_t getState() const { return state_.load(std::memory_order_acquire); }

protected:
    std::atomic<int32_t> state_{kSilent};
    // The engine: the one that runs (states 3, 4, 5) or is about to start (state 1). Written
    // by the preparing thread, by the audio thread (cleared when a rebuild starts) and by the
    // worker (state 0 only, before it stores 1 or 2).
    KvAudioMaster* master_ = nullptr;
    // Patch states carried across a rebuild; owned by whichever thread builds.
    SavedPatchStates savedStates_;
    IKvShellDsp::LatencyMap latencyMap_;
};

class SynthRuntime final : public KvShellDsp, public IKvShellDsp, public IPluginRuntime {
public:
    SynthRuntime();
    // Waits for a build in progress, then closes and deletes the engine and frees every
    // preset still held. Not on the audio thread.
    ~SynthRuntime() override;
    SynthRuntime(const SynthRuntime&) = delete;
    SynthRuntime& operator=(const SynthRuntime&) = delete;

    // ---- Set-up, before the first prepare (host thread) ----------------------------------
    void setMessageQueues(IProcessorMessageQues* queues) override;
    // Called on the audio thread whenever a newly built engine starts running.
    void setStartedCallback(std::function<void()> callback) override;
    // Replaces the default builder (buildMasterFromPatchDocument).
    void setMasterBuilder(MasterBuilder builder);
    // Replaces the embedded patch document.
    void setPatchDocument(std::string text);

    // ---- Host threads --------------------------------------------------------------------
    // Builds and starts the engine for this rate and maximum block size, or does nothing
    // when an engine that is open already suits them (state 3 or 1, same rate and engine
    // block size, and not a switch from real-time to offline rendering). Waits for a
    // background rebuild to finish first. Answers the previous state word.
    int32_t prepare(IShellServices* services, double sampleRate, int32_t blockSize, bool realTime) override;
    // The latency reported to the host, in samples. Also frees presets the engine is done with.
    int32_t getLatency() override;
    // Joins the worker (a build in progress finishes first; later rebuilds fail) and drops
    // the services and queues; the engine stays until destruction.
    void shutDown() override;
    // Stores the preset for the engine; a running engine applies it at the start of its next
    // block, after the controller's messages sent before this call and before the later ones.
    // A preset not yet taken is replaced (and freed here). Null presets are ignored.
    void queuePreset(const PresetPtr& preset) override;

    // ---- Audio thread: host events reach only a running engine ----------------------------
    int printPendingWarnings() override { return transportWarnings_.print(); }
    void setTimeInfo(const EngineTimeInfo& info) override;
    void sendMidiFromHost(int32_t sampleOffset, const uint8_t* bytes, int32_t size) override;
    // Remembered, so that a newly started engine receives the host's values again.
    void setHostParameter(int32_t sampleOffset, int32_t handle, float normalised, int32_t field) override;
    // Audio thread: one host block, by state word.
    void process(int32_t count, const float* const* inputs, float* const* outputs, int32_t inputCount,
                 int32_t outputCount, uint64_t inputSilence, uint64_t& outputSilence) override;

    // ---- IKvShellDsp (the audio master's shell) --------------------------------------------
    gmpi::hosting::IWriteableQue* getOutputQueue() override;
    // Audio thread: dispatches every complete controller message to the engine.
    void pumpControllerQueue() override;
    // Audio thread: lets the waiting queue clients write for the elapsed samples.
    void serviceQueueClients(int32_t sampleFrames) override;
    // Audio thread (or the building thread while a graph is built).
    void addQueueClient(gmpi::hosting::QueClient* client) override;
    void setHasPatchAutomators() override;
    std::u16string resolveFileName(const std::u16string& name, const std::u16string& extension) override;
    std::u16string getDefaultFolder() override;
    void getVendorName(std::u16string& vendor, std::u16string& second) override;
    // Audio thread: asks a ready engine to fade out towards a rebuild.
    void requestRestart() override;
    void hostCall(int32_t a, int32_t b, int32_t c) override;
    // Audio thread (from the engine's stop completion): state word 4.
    void requestRebuild() override;
    LatencyMap& getLatencyMap() override { return latencyMap_; }
    PinTextMap* getPinTextMap() override { return nullptr; }
    bool acceptSpecialIoModule(ISpecialIoModule*) override { return true; }
    void onParameterChanged(int32_t handle, int32_t field, const void* data, int32_t size,
                            int32_t voice) override;
    void enableIgnoreProgramChange() override;
    bool isAuthoringMode() override { return false; }
    void clearLatencyMap() override { latencyMap_.clear(); }

    // ---- Diagnostics ---------------------------------------------------------------------
    bool hasPatchAutomators() const { return hasPatchAutomators_.load(std::memory_order_acquire); }
    const QueClientScheduler& scheduler() const { return scheduler_; }
    // Background rebuilds posted to and finished by the worker.
    uint32_t rebuildsStarted() const { return worker_.postedRuns(); }
    uint32_t rebuildsFinished() const { return worker_.finishedRuns(); }

private:
    // A preset on its way to the engine and back (allocated and freed off the audio thread).
    struct PresetHandOver {
        PresetPtr preset;
        // Where the controller queue's committed messages ended when the preset was given
        // (-1: no queue): those reach the engine before the preset, the rest after it.
        int32_t controllerQueueEnd = -1;
    };
    static constexpr size_t kConsumedPresetCapacity = 32;

    // Builds under the current settings; null on any failure (the exception stops here).
    KvAudioMaster* buildGraphGuarded(const SavedPatchStates& saved);
    MasterBuildRequest makeRequest(const SavedPatchStates& saved) const;
    // The worker's job: retire the published engine and build its successor.
    void rebuildInBackground();
    // Saves the engine's patch states, closes and deletes it (never on the audio thread).
    void retireMaster(KvAudioMaster* master, SavedPatchStates* saveInto);
    // Host thread, under the mutex: frees the presets the audio thread returned.
    void freeConsumedPresets();
    void forgetQueueClients();
    // Host or build thread: sizes the scheduler's multi-part copy ahead.
    void reserveSchedulerRoom();

    // Audio thread.
    bool engineRunning() const;
    void startBuiltMaster();
    void beginRebuild();
    void runMaster(int32_t count, const float* const* inputs, float* const* outputs, int32_t inputCount,
                   int32_t outputCount, uint64_t inputSilence, uint64_t& outputSilence);
    void resendHostState();
    void reportLatency(int32_t latency);

    IShellServices* services_ = nullptr;
    TransportWarnings transportWarnings_; // shared by every engine this runtime builds
    QueClientScheduler scheduler_;
    IProcessorMessageQues* queues_ = nullptr;
    std::function<void()> started_;
    std::atomic<bool> hasPatchAutomators_{false};
    std::atomic<int32_t> reportedLatency_{0};
    std::mutex mutex_;
    bool realTime_ = true;
    std::string patchDocument_;
    bool patchDocumentSet_ = false;
    double sampleRate_ = 0.0;
    int32_t hostBlockSize_ = 0;
    int32_t latencyMode_ = 0;
    MasterBuilder builder_;

    // Rebuild hand-over: the engine the audio thread gave up, for the worker to retire.
    std::atomic<KvAudioMaster*> retiring_{nullptr};
    std::atomic<bool> stopping_{false};

    // Presets: the slot filled by host threads, the one the audio thread has passed to the
    // engine during the current block, and the ring that returns them.
    std::atomic<PresetHandOver*> pendingPreset_{nullptr};
    PresetHandOver* presetInFlight_ = nullptr;
    PointerHandOverRing<PresetHandOver, kConsumedPresetCapacity> consumedPresets_;

    // Host events, kept for the next engine to start (audio thread).
    HostParameterMemory hostParameters_;
    EngineTimeInfo hostTime_{};
    bool hostTimeKnown_ = false;
    bool resendHostState_ = false; // set by prepare after it started a new engine

    RuntimeWorker worker_; // last: its thread goes before the rest
};
