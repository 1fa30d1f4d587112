// Helpers for the engine-core tests: a recording shell, a versatile recording unit, units
// with the pins they are given, a patch manager that does nothing, readers of parameter
// values and a small graph builder that wires units by hand (no patch document).
#pragma once
#include "engine/units/FeedbackTrace.h"
#include "engine/patch/IDspPatchManager.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/patch/dsp_patch_parameter.h"
#include "engine/containers/ug_container.h"
#include "engine/ugens/BuiltInUnitGenerators.h"
#include "engine/ugens/ug_feedback_delay.h"
#include "sdk/InterThreadQue.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace enginetest {

inline void ensureBuiltIns() {
    static std::once_flag once;
    std::call_once(once, [] {
        ModuleFactory& registry = ModuleFactory::instance();
        addBuiltInUnitGenerators(registry);
        registry.ensureModulesRegistered();
    });
}

struct QueuedMessage {
    int32_t handle = 0;
    int32_t id = 0;
    std::vector<uint8_t> payload;
};

class MessageRecorder : public gmpi::hosting::interThreadQueUser {
public:
    bool onQueueMessage(int handle, int messageId, gmpi::hosting::my_input_stream& stream) override {
        QueuedMessage m{handle, messageId, std::vector<uint8_t>(static_cast<size_t>(stream.remaining()))};
        if (!m.payload.empty())
            stream.read(m.payload.data(), static_cast<uint32_t>(m.payload.size()));
        messages.push_back(std::move(m));
        return true;
    }
    std::vector<QueuedMessage> messages;
};

class TestShell : public IKvShellDsp {
public:
    explicit TestShell(int32_t queueBytes = 1 << 16) : toController(queueBytes) {}

    gmpi::hosting::IWriteableQue* getOutputQueue() override { return &toController; }
    void pumpControllerQueue() override {}
    void serviceQueueClients(int32_t frames) override {
        ++serviceCalls;
        servicedFrames += frames;
    }
    void addQueueClient(gmpi::hosting::QueClient*) override {}
    void setHasPatchAutomators() override {}
    std::u16string resolveFileName(const std::u16string& name, const std::u16string&) override {
        return name;
    }
    std::u16string getDefaultFolder() override { return {}; }
    void getVendorName(std::u16string& vendor, std::u16string& second) override {
        vendor = u"Test";
        second = u"Unknown";
    }
    void requestRestart() override { ++restartRequests; }
    void hostCall(int32_t, int32_t, int32_t) override {}
    void requestRebuild() override { ++rebuildRequests; }
    LatencyMap& getLatencyMap() override { return latencyMap; }
    PinTextMap* getPinTextMap() override { return keepPinTexts ? &pinTexts : nullptr; }
    bool acceptSpecialIoModule(ISpecialIoModule*) override { return true; }
    void onParameterChanged(int32_t, int32_t, const void*, int32_t, int32_t) override {}
    void enableIgnoreProgramChange() override {}
    bool isAuthoringMode() override { return false; }
    void clearLatencyMap() override { latencyMap.clear(); }

    // Everything the engine wrote to the controller since the last call.
    std::vector<QueuedMessage> drain() {
        MessageRecorder recorder;
        toController.pollMessages(&recorder);
        return std::move(recorder.messages);
    }

    gmpi::hosting::interThreadQue toController;
    LatencyMap latencyMap;
    PinTextMap pinTexts;
    bool keepPinTexts = false;
    int serviceCalls = 0;
    int64_t servicedFrames = 0;
    int rebuildRequests = 0;
    int restartRequests = 0;
};

// A unit with a pin of most kinds that records what reaches it. Its routine copies
// "Audio In" to "Audio Out" (or, as a source, writes the absolute sample time there) and
// stores the input by absolute sample time. All records are preallocated.
class RecorderUnit : public ug_base {
public:
    enum Pin { kAudioIn, kFloatIn, kAudioOut, kFloatOut, kMidiIn, kTextIn, kInt64Out, kPinCount };
    static constexpr size_t kMaxRecords = 512;
    static constexpr size_t kMaxSamples = 1 << 14;

    struct EventRecord {
        int64_t time;
        int32_t type;
        int32_t pin;
        int32_t blockPosition;
        float floatValue;
    };
    struct SpanRecord {
        int64_t clock;
        int offset;
        int count;
    };
    struct StateRecord {
        int64_t time;
        int pin;
        int state;
    };

    RecorderUnit() {
        events.reserve(kMaxRecords);
        spans.reserve(kMaxRecords);
        states.reserve(kMaxRecords);
        samples.assign(kMaxSamples, -1.0f);
    }
    ug_base* clone(CloneMap&) override { return new RecorderUnit(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Audio In", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in);
        listPin(pins, &floatIn, u"Float In", DR_IN, DT_FLOAT, u"", u"", 0, u"", nullptr);
        listPin(pins, nullptr, u"Audio Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out);
        listPin(pins, &floatOut, u"Float Out", DR_OUT, DT_FLOAT, u"", u"", 0, u"", nullptr);
        listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"", u"", 0, u"", nullptr);
        listPin(pins, &textIn, u"Text In", DR_IN, DT_TEXT, u"", u"", 0, u"", nullptr);
        listPin(pins, nullptr, u"Int64 Out", DR_OUT, DT_INT64, u"", u"", 0, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&RecorderUnit::run);
        if (source)
            plugs[kAudioOut]->setStreaming(sampleClock, ST_RUN);
        return 0;
    }
    void handleEvent(DspEvent* e) override {
        if (events.size() < kMaxRecords) {
            float value = 0.0f;
            if (e->payloadSize == 4)
                std::memcpy(&value, e->data(), 4);
            events.push_back({e->timeStamp, e->eventType, e->pinIndex, getBlockPosition(), value});
        }
        ug_base::handleEvent(e);
    }
    void onPlugStateChange(int64_t time, UPlug* plug, int state) override {
        if (states.size() < kMaxRecords)
            states.push_back({time, plug->index, state});
        if (plug->index == kAudioIn && !source)
            plugs[kAudioOut]->setStreaming(time, state); // its output follows its input
    }
    void run(int start, int count) {
        if (spans.size() < kMaxRecords)
            spans.push_back({sampleClock, start, count});
        for (int i = 0; i < count; ++i) {
            const int64_t t = sampleClock + i;
            const float x = in ? in[start + i] : 0.0f;
            if (t >= 0 && t < static_cast<int64_t>(samples.size()))
                samples[static_cast<size_t>(t)] = x;
            if (out)
                out[start + i] = source ? static_cast<float>(t) : x;
        }
    }
    // Types of the recorded events, in order (graph start left out).
    std::vector<int32_t> eventTypes() const {
        std::vector<int32_t> types;
        for (const auto& e : events)
            if (e.type != kEventGraphStart)
                types.push_back(e.type);
        return types;
    }

    bool source = false;
    float* in = nullptr;
    float* out = nullptr;
    float floatIn = 0.0f;
    float floatOut = 0.0f;
    std::u16string textIn;
    std::vector<EventRecord> events;
    std::vector<SpanRecord> spans;
    std::vector<StateRecord> states;
    std::vector<float> samples;
};

// Whether two plugs are connected to each other exactly once, seen from both sides.
inline bool linked(const UPlug* a, const UPlug* b) {
    return std::count(a->connections.begin(), a->connections.end(), b) == 1 &&
           std::count(b->connections.begin(), b->connections.end(), a) == 1;
}

// A new plug of a unit, with its value allocated.
inline UPlug* addPlug(ug_base* unit, int direction, int dataType) {
    auto* plug = new UPlug(unit, direction, dataType);
    unit->addPlug(plug);
    plug->allocateValue();
    return plug;
}

struct PinKind {
    int direction;
    int dataType;
};

// A unit with the pins it is given, in order, and a latency of its own.
class TypedUnit : public ug_base {
public:
    explicit TypedUnit(std::vector<PinKind> pins, int ownLatency = 0) : pins_(std::move(pins)) {
        latency = ownLatency;
    }
    ug_base* clone(CloneMap&) override { return new TypedUnit(pins_, latency); }
    void listPins(ug_pin_list& list) override {
        for (const PinKind& p : pins_)
            listPin(list, nullptr, u"Pin", p.direction, p.dataType, u"", u"", 0, u"", nullptr);
    }

private:
    std::vector<PinKind> pins_;
};

// Stands in for a container's parameter setter: one output plug per parameter it drives.
class ParameterDriver : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new ParameterDriver(); }
    UPlug* addOutput(int dataType) { return enginetest::addPlug(this, DR_OUT, dataType); }
};

// A patch manager that does nothing; tests override what they watch.
class NullPatchManager : public IDspPatchManager {
public:
    void initialise() override {}
    void onMidi(VoiceControlState*, int64_t, const uint8_t*, int32_t, bool) override {}
    void resendAll() override {}
    void receiveMessage(int32_t, gmpi::hosting::my_input_stream&) override {}
    void dispatchController(ug_container*, int64_t, int32_t, float, bool, bool) override {}
    void setControllerRaw(int64_t, int32_t, const void*, int32_t) override {}
    void setByIndexNormalised(int64_t, int32_t, float, int32_t) override {}
    void setByHandleNormalised(int64_t, int32_t, float, int32_t) override {}
    void applyPreset(const DawPreset&) override {}
    void readPresetXml(const std::string&, bool) override {}
    void writePresetXml(std::string&, bool) override {}
    dsp_patch_parameter_base* findByHostControl(int32_t, int32_t) override { return nullptr; }
    dsp_patch_parameter_base* createParameter(int32_t) override { return nullptr; }
    dsp_patch_parameter_base* bindHostControlPlug(int32_t, UPlug*) override { return nullptr; }
    void routeHostControl(int32_t, UPlug*) override {}
    dsp_patch_parameter_base* bindPlugByHandle(int32_t, UPlug*) override { return nullptr; }
    FeedbackTrace* tracePolyphonicParameters(ug_container*) override { return nullptr; }
    void setMidiChannel(int32_t) override {}
    int32_t getMidiChannel() override { return -1; }
};

// The value of a parameter for a voice as a float or an int32 (0 when there is no parameter
// or its value is shorter than four bytes).
inline float floatValue(const dsp_patch_parameter_base* p, int voice = 0) {
    float f = 0.0f;
    const PatchValueView v = p ? p->rawValue(voice) : PatchValueView{};
    if (v.data && v.size >= 4)
        std::memcpy(&f, v.data, 4);
    return f;
}
inline int32_t intValue(const dsp_patch_parameter_base* p, int voice = 0) {
    int32_t i = 0;
    const PatchValueView v = p ? p->rawValue(voice) : PatchValueView{};
    if (v.data && v.size >= 4)
        std::memcpy(&i, v.data, 4);
    return i;
}

// A hand-built graph under one master.
struct TestGraph {
    explicit TestGraph(float sampleRate = 48000.0f, int blockSize = 128, int32_t queueBytes = 1 << 16,
                       int latencyMode = 1)
        : shell(queueBytes) {
        ensureBuiltIns();
        master = std::make_unique<KvAudioMaster>(sampleRate, &shell, latencyMode);
        master->setBlockSize(blockSize);
        top = new ug_container();
        master->setTopContainer(top);
    }

    template <typename T> T* add() {
        auto* unit = new T();
        top->addUg(unit);
        unit->createPlugs();
        unit->onPlugsCreated();
        return unit;
    }
    // A TypedUnit with its plugs (their values not yet allocated).
    ug_base* unit(std::vector<PinKind> pins, int ownLatency = 0) {
        auto* u = new TypedUnit(std::move(pins), ownLatency);
        top->addUg(u);
        u->createPlugs();
        return u;
    }
    ug_base* addById(const char16_t* id) {
        ug_base* unit = top->createUnitById(id);
        if (unit)
            unit->onPlugsCreated();
        return unit;
    }
    void connect(UPlug* from, UPlug* to) { top->connect(from, to); }
    // Defaults, order, feedback pairs, open.
    void finish() {
        const std::vector<ug_base*> units = top->getUnits();
        for (ug_base* unit : units)
            unit->applyDescriptionDefaults();
        top->assignSortOrder();
        master->pairFeedbackDelays();
        master->open();
    }
    // Runs frames samples in host blocks of hostBlock, without host buffers of note.
    void run(int frames, int hostBlock) {
        std::vector<float> left(static_cast<size_t>(hostBlock)), right(static_cast<size_t>(hostBlock));
        float* outs[2] = {left.data(), right.data()};
        const float* ins[2] = {left.data(), right.data()};
        for (int done = 0; done < frames; done += hostBlock)
            master->processBlock(std::min(hostBlock, frames - done), ins, outs, 2, 2);
    }

    TestShell shell;
    std::unique_ptr<KvAudioMaster> master;
    ug_container* top = nullptr;
};

} // namespace enginetest
