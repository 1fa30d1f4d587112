// The unit-generator base: owns a unit's plugs, reads its part of the patch document, opens
// it, runs it span by span with sample-accurate events, puts it to sleep while its inputs
// are static, answers controller messages, and carries the graph passes (processing order,
// polyphony marking, voice cloning). Built and wired on the graph-build thread; processed,
// and sent events and messages, on the audio thread only.
#pragma once
#include "engine/units/EventProcessor.h"
#include "engine/units/UPlug.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class InterfaceObject;
class Module_Info;
class IDspPatchManager;
class KvAudioMaster;
class LookupTable;
class ug_container;
class TiXmlElement;
struct EngineTimeInfo;
struct FeedbackTrace;

// The pin descriptions a unit generator lists, in pin order.
using ug_pin_list = std::vector<std::unique_ptr<InterfaceObject>>;
// Prototype -> clone for one voice (keys compared by address).
using CloneMap = std::map<ug_base*, ug_base*>;

// Appends one pin description. The help text is not kept.
void listPin(ug_pin_list& pins, void* valueVariable, const char16_t* name, int direction, int dataType,
             const char16_t* defaultText, const char16_t* metadata, uint32_t flags, const char16_t* helpText,
             void* bufferVariable);

// Unit-generator flag bits (EventProcessor::flags).
enum UgFlag : int32_t {
    UGF_TIED_PLUGS = 0x1,
    UGF_NO_VOICE_MUTE = 0x2,
    UGF_POLYPHONIC = 0x4,
    UGF_VOICE_OUTPUT = 0x8,
    UGF_VISITED = 0x10,
    UGF_VOICE_SOURCE = 0x20,
    UGF_AGGREGATION_POINT = 0x40,
    UGF_SUSPENDED = 0x80,
    UGF_OPEN = 0x100,
    UGF_EXPANDED_CONTAINER = 0x200,
    UGF_LEGACY_VOICE_MUTE = 0x400,
    UGF_MIDI_CV_REDIRECT = 0x1000,
    UGF_PATCH_AUTOMATOR = 0x2000,
    UGF_PARAMETER_SETTER = 0x40000,
    UGF_POLYPHONIC_PATH_ENDS = 0x80000,
    UGF_CLONED_VOICES = 0x100000,
    UGF_VOICE_MUTE = 0x200000,
    UGF_CONSTANT_SOURCE = 0x400000,
    UGF_AUTOMATION_PATH = 0x800000,
    UGF_SDK_MIDI_CV = 0x4000000,
    UGF_NEVER_SUSPEND = 0x8000000,
};

class ug_base : public EventProcessor {
public:
    // A sub-process routine: (first sample index in the block, sample count).
    using SubProcessPtr = void (ug_base::*)(int bufferOffset, int sampleFrames);

    ug_base();
    ~ug_base() override; // deletes every plug

    // ---- Virtual operations, in the order of the base's table ---------------------------
    // Audio thread: wakes a sleeping (not suspended) unit, then handleGuiMessage.
    void receiveMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) override;
    // Audio thread: runs the sub-process routine between events, handling events at their times.
    void doProcess(int bufferOffset, int sampleFrames) override;
    // Audio thread: pin events, deferred calls and voice events.
    void handleEvent(DspEvent* event) override;
    // A new instance of the concrete class.
    virtual ug_base* clone(CloneMap& cloneMap) = 0;
    virtual ug_base* createClone(CloneMap& cloneMap);
    virtual ug_base* cloneForVoice(IKvAudioMaster* voiceMaster, CloneMap& cloneMap);
    // Called once the declared plugs exist (the hook of the units: createFeedbackPartner).
    virtual void onPlugsCreated();
    virtual void setupFromXml(IKvAudioMaster* master, TiXmlElement* element);
    virtual void resume();
    virtual void gatherCpuStatistics(float factor) {}
    // An input changed value or stream state; units choose their routine here.
    virtual void onPlugStateChange(int64_t time, UPlug* plug, int state) {}
    virtual void setPlugBuffer(UPlug* source, UPlug* plug);
    virtual int compensateLatency();
    virtual int getCumulativeLatency();
    virtual int getLatency() { return latency; }
    virtual void listPins(ug_pin_list& pins) {}
    // Must be called by every override first; answers 0.
    virtual int open();
    virtual void close();
    virtual void handleGuiMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length);
    virtual bool hasPolyphonicNonLinearInput();
    virtual FeedbackTrace* checkFeedback();
    virtual void markPolyphonicUpstream();
    virtual void setVoiceGroup(int group);
    virtual void propagateGroupDownstream(int group);
    virtual void propagateGroupUpstream(int group);
    virtual void runBuildPass() {}
    virtual void setupAudioPlugBuffers();
    // Binds a plug to a pin variable kept outside the pin list (the units' bindPinValue).
    virtual void attachPlugVariable(int pinId, UPlug* plug);
    virtual void connectClone(ug_base* prototype, CloneMap& cloneMap);
    virtual IDspPatchManager* getPatchManager();
    virtual void forEachNestedContainer(const std::function<void(ug_container*)>& visit) {}
    // Post-build pairing of a feedback delay (the units' removeFeedbackPair).
    virtual void pairFeedbackDelay(int voiceIndex);
    virtual void onBufferChanged() {}
    virtual void onPostBuild() {}

    // ---- Hooks under the names the built-in units use -----------------------------------
    virtual void createFeedbackPartner() {}
    virtual void bindPinValue(int pinIndex, UPlug* plug) {}
    virtual void removeFeedbackPair(int voiceIndex) {}
    // Whether the unit must be copied per voice (base: a per-voice, non-linear input).
    virtual bool mustBePolyphonic() { return hasPolyphonicNonLinearInput(); }
    // Parameter setters hand a path's output to the container's second setter.
    virtual void transferOutput(UPlug* output) {}
    // Audio thread: the host transport, handed to every registered patch automator.
    virtual void receiveTimeInfo(const EngineTimeInfo& info) {}

    // ---- Events (audio thread) ----------------------------------------------------------
    // Wakes a sleeping, not suspended unit, then inserts by the ordering rules. The data
    // type arguments here (the sending plug's, or -1) decide nothing: an event that holds an
    // object says so itself (DspEvent::ownsObject), and freeing it releases the object.
    void insertEvent(DspEvent* event, int dataType);
    // Builds and inserts a pin event (103 for MIDI, else 100); the payload is copied.
    void queuePinEvent(int64_t time, int pinIndex, int dataType, const void* data, int length);
    // Queues an event without payload (stream-state changes, barriers, voice events).
    void queueEvent(int64_t time, int eventType, int pinIndex, int dataType = -1);
    void postDeferredCall(int64_t time, DeferredFunction function);
    void removeSupersededPinEvents(int pinIndex, int dataType);
    float foldCpuStatistics();

    float getSampleRate() const;
    int getBlockPosition() const;
    int getBlockSize() const;

    // ---- Plugs and setup (build thread) -------------------------------------------------
    void createDeclaredPlugs();
    // Setup of a unit that the engine inserts itself (container must be set).
    void createPlugs();
    void addPlug(UPlug* plug);
    UPlug* findPlugByName(const std::u16string& name);
    void allocatePlugValues();
    void applyDescriptionDefaults();
    std::u16string getDescription(bool withHandle = false) const;
    // Sends "mbox" (description + " : " + text, type) to the controller.
    void showMessage(const std::u16string& text, int type = 0);
    KvAudioMaster* getKvAudioMaster() const;
    // Pins bound to parameters and host controls are tied to the container's setter and
    // watcher; without them (no parameter routing in the graph) nothing is tied.
    void connectPinsToParameters();
    // Build thread: a named shared float table of sizeInFloats (process-wide for a negative
    // sample rate), filled by fill(data) exactly once across every thread: the first caller
    // fills it under the fill lock, later ones wait until it is complete
    // (SharedLookupTables.h). Null when it cannot be had.
    float* getSharedTable(const char16_t* name, float sampleRate, int sizeInFloats,
                          const std::function<void(float*)>& fill);
    // Build thread: the named shared table of this engine (global: of the whole process) of
    // that sample rate, created with size entries when missing and create is set; null when
    // it cannot be had (or exists with another size). Filling: see SharedLookupTables.h.
    LookupTable* createSharedLookup(const char16_t* name, int32_t sampleRate, int32_t size, bool create,
                                    bool global = false);
    LookupTable* createSharedLookupInt(const char16_t* name, int32_t sampleRate, int32_t size, bool create,
                                       bool global = false);
    // The shared "Sine-C Interpolation" table: 33 phases of 8 taps.
    const float* buildInterpolationTable();
    static void fillInterpolationTable(float* table);

    void setPolyphonic(bool on);
    void armSleepCountdown();
    // Audio thread: sends every output marked as carrying a default (as a deferred call).
    void sendInitialOutputValues();
    static void sendInitialOutputValuesCall(EventProcessor* target, const DspEvent* event);

    // ---- Connections (build thread) -----------------------------------------------------
    // Connects an output to an input, following proxies, inserting converters and adders.
    void connect(UPlug* from, UPlug* to);
    // The same across oversamplers: each end that runs inside oversamplers the other end is
    // not in is replaced by boundary plugs of those oversamplers first.
    void connectThroughOversamplers(UPlug* from, UPlug* to);
    // Puts "KV MIDICVRedirect" in front of the first MIDI input (and its channel input).
    void insertMidiCvRedirect();
    // Between each polyphonic output and the shared inputs it feeds: a voice mute and an
    // adder that joins the voices.
    void insertVoiceMute();

    // ---- Graph passes (build thread) ----------------------------------------------------
    FeedbackTrace* calcSortOrder(int& counter);
    void cutFeedbackLink();
    void propagateFlagUpstream(int flag);
    void copySetupToClone(ug_base* clone);
    void connectCloneOutputs(ug_base* prototype, CloneMap& cloneMap);

    // ---- Sub-process routines -----------------------------------------------------------
    void subProcessNothing(int bufferOffset, int sampleFrames) {}
    // Audio thread: suspends the unit when nothing is pending.
    void sleepIfIdle(int bufferOffset, int sampleFrames);
    template <typename T> void setSubProcess(void (T::*routine)(int, int)) {
        subProcess = static_cast<SubProcessPtr>(routine);
    }
    bool isSubProcess(SubProcessPtr routine) const { return subProcess == routine; }

    // ---- Fields -------------------------------------------------------------------------
    int32_t voiceGroup = -1;
    int32_t latency = 0;
    int32_t sleepCount = 0;
    int32_t inputLatency = -1;
    int32_t cumulativeLatency = -1;
    std::vector<UPlug*> plugs;
    ug_container* container = nullptr;
    ug_container* patchManagerContainer = nullptr;
    SubProcessPtr subProcess = &ug_base::subProcessNothing;
    ug_base* cloneOrigin = this;
    ug_base* nextClone = nullptr;
    ug_base* parent = nullptr;
    Module_Info* moduleType = nullptr;

protected:
    UPlug* insertConverter(UPlug* from, UPlug* to);
    FeedbackTrace* walkDownstream();
};

// Installs the engine's unit-generator operations into the module registry (run before
// unit generators are registered); later calls do nothing.
void installUnitGeneratorSupport();
