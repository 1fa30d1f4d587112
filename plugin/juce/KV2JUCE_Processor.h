// The plug-in processor: the object the plug-in framework creates for every instance in a
// host, through which every host call reaches the system. It owns the engine runtime, the
// controller, the host-state store and (through the framework) one host parameter per public
// parameter, and offers the runtime IShellServices for parameter reports and latency.
//
// Threads: construction, prepareToPlay, state save and restore and the editor run on host
// threads (message or worker threads); processBlock on the host's audio thread, where it takes
// no lock and allocates nothing; parameterValueChanged on any thread, lock-free. Host
// parameter values reach the audio thread as float pairs plus one atomic changed flag.
#pragma once

#include "engine/master/EngineTimeInfo.h"
#include "plugin/bridge/MidiHostInput.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "plugin/juce/HostParameters.h"
#include "plugin/juce/KvJuceController.h"
#include "engine/runtime/PluginRuntime.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Holds the framework's message-thread lock across the processor's construction and across
// the destruction of its members, when a host builds or deletes the processor on a thread that
// is not the framework's message thread (on Linux the plug-in runs its own message thread
// until a host attaches its run loop). The engine-side timers and the controller's timers
// tick on the message thread and keep their lists without locks of their own.
class MessageThreadSection {
protected:
    MessageThreadSection() { enter(); }
    ~MessageThreadSection() = default; // the lock, when held, goes with the optional
    void enter() {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager && !manager->isThisTheMessageThread() && !lock_)
            lock_.emplace();
    }
    void leave() { lock_.reset(); }

private:
    std::optional<juce::MessageManagerLock> lock_;
};

class KV2JUCE_Processor : private MessageThreadSection,
                          public juce::AudioProcessor,
                          public juce::AudioProcessorParameter::Listener,
                          public IShellServices {
public:
    using EditorFactory = std::function<juce::AudioProcessorEditor*()>;

    // A null controller is replaced by one made for this processor's state manager; an empty
    // attribute function by defaultParameterAttributes; a null runtime by createPluginRuntime.
    KV2JUCE_Processor(std::unique_ptr<KvJuceController> controller, ParameterAttributeFunction attributes,
                      std::unique_ptr<IPluginRuntime> runtime = nullptr);
    ~KV2JUCE_Processor() override;

    // ---- juce::AudioProcessor ------------------------------------------------------------
    const juce::String getName() const override { return "Tavrix"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    // Audio thread: takes no lock, allocates nothing.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool canAddBus(bool) const override { return false; }
    bool canRemoveBus(bool) const override { return false; }
    bool supportsDoublePrecisionProcessing() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    void reset() override {}

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // ---- juce::AudioProcessorParameter::Listener (any thread, lock-free) -----------------
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    // ---- IShellServices ------------------------------------------------------------------
    // Audio thread.
    void onDspParameterChanged(std::int32_t handle, std::int32_t field, RawView value,
                               std::int32_t voice) override;
    void enableIgnoreProgramChange() override;
    // Any thread, the audio thread included (after a background rebuild): only stores the
    // latency for reportPendingLatency. Lock-free, allocates nothing.
    void onLatencyChanged(std::int32_t samples) override;

    // Never on the audio thread (the framework locks and posts a message to tell the host):
    // tells the host the latency last stored by onLatencyChanged when it differs from the one
    // reported. Called by prepareToPlay and by the controller's message-thread timer.
    void reportPendingLatency();

    // ---- Inspection ----------------------------------------------------------------------
    KvJuceController& getController() { return *controller_; }
    ProcessorStateMgrVst3& getStateManager() { return stateManager_; }
    IPluginRuntime& getRuntime() { return *runtime_; }
    const EngineTimeInfo& getEngineTimeInfo() const { return timeInfo_; }
    const std::vector<std::int32_t>& getParameterHandles() const { return handles_; }
    std::int32_t getRestoredStateCount() const { return restoredStateCount_.load(std::memory_order_acquire); }
    // The host parameter that mirrors the parameter of this handle; null when none does.
    juce::AudioProcessorParameter* getHostParameterForHandle(std::int32_t handle) const;

protected:
    // Reads the host's play head into the host position; false without a position.
    bool readHostPosition();
    void setEditorFactory(EditorFactory factory) { editorFactory_ = std::move(factory); }
    // Waits for a background rebuild and ends the runtime's background work: the worker calls
    // this object's services, so a subclass calls it first in its own destructor, before the
    // object's dynamic type begins to change. Not on the audio thread; repeating it is harmless.
    void shutDownEngine();

private:
    // One host parameter's normalised value as the listener last stored it and as the audio
    // thread last sent it to the engine.
    struct ValuePair {
        std::atomic<float> value{0.0f};
        float lastSent = 0.0f; // audio thread only, after construction
    };

    // One stereo input bus "Input" and one stereo output bus "Output", both active.
    static BusesProperties stereoInOut();
    void resetTransport();
    void createHostParameters(const ParameterAttributeFunction& attributes);

    std::unique_ptr<IPluginRuntime> runtime_;
    juce::AudioPlayHead::CurrentPositionInfo hostPosition_;
    EngineTimeInfo timeInfo_;
    HostMidiInput midiInput_;
    std::unique_ptr<KvJuceController> controller_;
    ProcessorStateMgrVst3 stateManager_;
    std::atomic<bool> changed_{false};
    std::unique_ptr<ValuePair[]> pairs_;
    std::size_t pairCount_ = 0;
    std::vector<std::int32_t> handles_;
    std::atomic<std::int32_t> restoredStateCount_{0};
    // The engine's latency as the runtime last reported it, for the message thread to pass on.
    std::atomic<std::int32_t> pendingLatency_{0};
    static_assert(std::atomic<std::int32_t>::is_always_lock_free);
    std::mutex latencyReportMutex_; // serialises the reports to the framework (never the audio thread)
    std::int32_t blockSize_ = 0;
    double sampleRate_ = 0.0;
    // Handed to the state manager when a newly built engine starts; nothing fills it here.
    std::unique_ptr<DawPreset> pendingPreset_;
    EditorFactory editorFactory_;
};
