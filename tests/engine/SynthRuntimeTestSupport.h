// Helpers for the engine runtime's tests: recording host services, the two controller
// queues, and a master builder that wires a stereo pass-through patch by hand (host input ->
// gain -> host output, with a level meter) under a real patch manager. The builder can be
// told to fail in several ways, or to hold a build until the test lets it go.
#pragma once
#include "engine/patch/DspPatchManager.h"
#include "engine/runtime/SynthRuntime.h"
#include "engine/hosting/ug_vst_io.h"
#include "plugin/controller/ControllerMessaging.h"
#include "engine/patch/DawPreset.h"
#include "tests/engine/EngineTestSupport.h"

#include <tinyxml.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace runtimetest {

using enginetest::floatValue;
using enginetest::intValue;
using enginetest::ParameterDriver;

// Parameter handles of the test patch.
constexpr int32_t kGainHandle = 10;      // float 0..1, drives the gain
constexpr int32_t kPolyphonyHandle = 11; // host control 21: a change restarts the engine
constexpr int32_t kOfflineHandle = 12;   // host control 44
constexpr int32_t kLevelHandle = 13;     // float 0..1, drives nothing
constexpr int32_t kTopHandle = 0;

inline const char* patchManagerXml() {
    return R"(<PatchManager><Parameters>
      <Parameter DataType="22" Handle="10" RangeMinimum="0" RangeMaximum="1"><patch-list><s>1</s></patch-list></Parameter>
      <Parameter DataType="24" Handle="11" HostControl="21" RangeMinimum="1" RangeMaximum="16"><patch-list><s>6</s></patch-list></Parameter>
      <Parameter DataType="21" Handle="12" HostControl="44" MetaData="Realtime=0,Offline=2"/>
      <Parameter DataType="22" Handle="13" RangeMinimum="0" RangeMaximum="1"/>
    </Parameters></PatchManager>)";
}

class RecordingServices : public IShellServices {
public:
    void onDspParameterChanged(int32_t, int32_t, RawView, int32_t) override {
        parameterReports.fetch_add(1, std::memory_order_relaxed);
    }
    void enableIgnoreProgramChange() override { ignoreProgramChange.store(true); }
    void onLatencyChanged(int32_t samples) override {
        latency.store(samples);
        latencyReports.fetch_add(1);
    }
    std::atomic<int> parameterReports{0};
    std::atomic<int> latencyReports{0};
    std::atomic<int32_t> latency{0};
    std::atomic<bool> ignoreProgramChange{false};
};

class TestQueues : public IProcessorMessageQues {
public:
    gmpi::hosting::interThreadQue* getQueueFromProcessor() override { return &fromProcessor; }
    gmpi::hosting::interThreadQue* getQueueToProcessor() override { return &toProcessor; }
    gmpi::hosting::interThreadQue fromProcessor{1 << 16};
    gmpi::hosting::interThreadQue toProcessor{1 << 16};
};

// Two audio inputs, a float gain, two audio outputs; out = in x gain. Keeps the peak of what
// it wrote. Counts live instances so that tests can see every graph deleted.
class StereoGainUnit : public ug_base {
public:
    enum Pin { kInL, kInR, kGain, kOutL, kOutR };
    static std::atomic<int>& live() {
        static std::atomic<int> n{0};
        return n;
    }
    StereoGainUnit() { live().fetch_add(1); }
    ~StereoGainUnit() override { live().fetch_sub(1); }
    ug_base* clone(CloneMap&) override { return new StereoGainUnit(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"In L", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in[0]);
        listPin(pins, nullptr, u"In R", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in[1]);
        listPin(pins, &gain, u"Gain", DR_IN, DT_FLOAT, u"", u"", 0, u"", nullptr);
        listPin(pins, nullptr, u"Out L", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out[0]);
        listPin(pins, nullptr, u"Out R", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out[1]);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&StereoGainUnit::run);
        plugs[kOutL]->setStreaming(sampleClock, ST_RUN);
        plugs[kOutR]->setStreaming(sampleClock, ST_RUN);
        return 0;
    }
    void onPlugStateChange(int64_t, UPlug*, int) override {} // the outputs always stream
    void run(int start, int count) {
        for (int ch = 0; ch < 2; ++ch) {
            if (!out[ch])
                continue;
            for (int i = 0; i < count; ++i) {
                const float y = (in[ch] ? in[ch][start + i] : 0.0f) * gain;
                out[ch][start + i] = y;
                peak = std::max(peak, std::abs(y));
            }
        }
    }
    float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    float gain = 0.0f;
    float peak = 0.0f;
};

// The host output module with a latency chosen by the builder.
class LatentHostOutput : public ug_vst_out {
public:
    ug_base* clone(CloneMap&) override { return new LatentHostOutput(); }
    int32_t getLatency() override { return latency; }
    int32_t latency = 0;
};

// How the next builds end.
enum class BuildOutcome {
    kBuilt,
    kThrowsException,
    kThrowsFeedbackTrace,
    kThrowsInt,
    kReturnsNull,
    kNotOpened
};

// Builds the pass-through patch; the state of the patch manager comes from the request's saved
// states. Thread-safe: builds run on the worker or the preparing thread.
class PassThroughBuilder {
public:
    struct Built {
        KvAudioMaster* master = nullptr;
        DspPatchManager* manager = nullptr;
        StereoGainUnit* gain = nullptr;
        float sampleRate = 0.0f;
        int32_t dspBlockSize = 0;
        size_t savedStates = 0;
    };

    PassThroughBuilder() { enginetest::ensureBuiltIns(); }

    MasterBuilder builder() {
        return [this](const MasterBuildRequest& request) { return build(request); };
    }

    std::unique_ptr<KvAudioMaster> build(const MasterBuildRequest& request) {
        started.fetch_add(1);
        waitAtGate();
        const BuildOutcome how = outcome.load();
        if (how != BuildOutcome::kBuilt)
            finished.fetch_add(1);
        switch (how) {
        case BuildOutcome::kThrowsException:
            throw std::runtime_error("build failed");
        case BuildOutcome::kThrowsFeedbackTrace:
            throw new FeedbackTrace(FeedbackTrace::kLoop, nullptr, nullptr);
        case BuildOutcome::kThrowsInt:
            throw 7;
        case BuildOutcome::kReturnsNull:
            return nullptr;
        default:
            break;
        }
        auto master = std::make_unique<KvAudioMaster>(request.sampleRate, request.shell,
                                                      request.latencyCompensationMode);
        master->setBlockSize(request.dspBlockSize);
        auto* top = new ug_container();
        top->handle = kTopHandle;
        master->setTopContainer(top);

        auto* manager = new DspPatchManager(top);
        top->ownPatchManager.reset(manager);
        top->patchManager = manager;
        TiXmlDocument doc;
        doc.Parse(patchManagerXml());
        manager->readFromXml(doc.FirstChildElement("PatchManager"));
        if (request.savedStates)
            for (const auto& [handle, text] : *request.savedStates)
                if (handle == top->handle)
                    manager->readPresetXml(text, true);

        auto* in = add<ug_vst_in>(top);
        auto* out = add<LatentHostOutput>(top);
        out->latency = latencyStep.load() * (started.load() % 4);
        auto* gain = add<StereoGainUnit>(top);
        auto* driver = add<ParameterDriver>(top);
        ug_base* meter = top->createUnitById(u"VoltsToFloat2");
        auto* levels = add<enginetest::RecorderUnit>(top);
        for (int ch = 0; ch < 2; ++ch) {
            top->connect(enginetest::addPlug(in, DR_OUT, DT_AUDIO), gain->plugs[StereoGainUnit::kInL + ch]);
            top->connect(gain->plugs[StereoGainUnit::kOutL + ch], enginetest::addPlug(out, DR_IN, DT_AUDIO));
        }
        // The driver stands in for the container's patch automator too: the master keeps the
        // patch states and host-control values of the automators' patch managers.
        driver->patchManagerContainer = top;
        master->registerPatchAutomator(driver);
        UPlug* gainDriver = driver->addOutput(DT_FLOAT);
        top->connect(gainDriver, gain->plugs[StereoGainUnit::kGain]);
        manager->bindPlugByHandle(kGainHandle, gainDriver);
        if (meter) {
            meter->onPlugsCreated();
            top->connect(gain->plugs[StereoGainUnit::kOutL], meter->plugs[0]);
            meter->plugs[1]->setDefault(u"2");
            meter->plugs[2]->setDefault(u"60");
            top->connect(meter->plugs[3], levels->plugs[enginetest::RecorderUnit::kFloatIn]);
        }
        master->registerSpecialIoModule(static_cast<ISpecialIoModuleAudioOut*>(out));
        master->registerSpecialIoModule(static_cast<ISpecialIoModuleAudioIn*>(in));

        const std::vector<ug_base*> units = top->getUnits();
        for (ug_base* unit : units)
            unit->applyDescriptionDefaults();
        top->assignSortOrder();
        master->pairFeedbackDelays();
        if (how != BuildOutcome::kNotOpened) {
            master->open();
            manager->initialise();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_ = Built{master.get(),
                          manager,
                          gain,
                          request.sampleRate,
                          request.dspBlockSize,
                          request.savedStates ? request.savedStates->size() : 0};
        }
        finished.fetch_add(1);
        return master;
    }

    // The last master built (valid while the runtime keeps it).
    Built last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

    // While closed, builds wait at their start.
    void closeGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = false;
    }
    void openGate() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gateOpen_ = true;
        }
        gate_.notify_all();
    }

    std::atomic<BuildOutcome> outcome{BuildOutcome::kBuilt};
    // Each build reports latencyStep x (builds started % 4) samples.
    std::atomic<int32_t> latencyStep{0};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};

private:
    template <typename T> static T* add(ug_container* top) {
        auto* unit = new T();
        top->addUg(unit);
        unit->createPlugs();
        unit->onPlugsCreated();
        return unit;
    }
    void waitAtGate() {
        std::unique_lock<std::mutex> lock(mutex_);
        gate_.wait(lock, [this] { return gateOpen_; });
    }

    std::mutex mutex_;
    std::condition_variable gate_;
    bool gateOpen_ = true;
    Built last_;
};

// A preset that sets the gain parameter, with a count of live copies.
inline std::shared_ptr<const DawPreset> gainPreset(float gain, std::atomic<int>* live = nullptr) {
    auto* preset = new DawPreset();
    ParamState state;
    state.dataType = DT_FLOAT;
    std::string raw(4, '\0');
    std::memcpy(raw.data(), &gain, 4);
    state.values.push_back(raw);
    preset->parameters[kGainHandle] = state;
    if (live)
        live->fetch_add(1);
    return std::shared_ptr<const DawPreset>(preset, [live](const DawPreset* p) {
        delete p;
        if (live)
            live->fetch_sub(1);
    });
}

// Host-normalised values of the polyphony parameter (range 1..16) for a voice count.
inline float polyphonyNormalised(int voices) {
    return static_cast<float>(voices - 1) / 15.0f;
}

// Runs blocks of constant input through a runtime and keeps the outputs.
struct BlockRunner {
    explicit BlockRunner(int blockSize)
        : outL(static_cast<size_t>(blockSize)), outR(static_cast<size_t>(blockSize)) {}
    // One block; the inputs are copied into the outputs first (processed in place, like the
    // plug-in processor does).
    void run(SynthRuntime& runtime, float input = 1.0f) {
        std::fill(outL.begin(), outL.end(), input);
        std::fill(outR.begin(), outR.end(), input);
        float* outs[2] = {outL.data(), outR.data()};
        const float* ins[2] = {outL.data(), outR.data()};
        runtime.process(static_cast<int32_t>(outL.size()), ins, outs, 2, 2, 0, silence);
    }
    float maxAbs() const {
        float m = 0.0f;
        for (size_t i = 0; i < outL.size(); ++i)
            m = std::max({m, std::abs(outL[i]), std::abs(outR[i])});
        return m;
    }
    // Whether every sample of the last block equals v.
    bool all(float v) const {
        for (size_t i = 0; i < outL.size(); ++i)
            if (outL[i] != v || outR[i] != v)
                return false;
        return true;
    }
    std::vector<float> outL, outR;
    uint64_t silence = 0;
};

} // namespace runtimetest
