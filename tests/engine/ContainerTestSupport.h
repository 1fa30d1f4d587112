// Helpers for the container, parameter-routing, automation and host I/O tests: the module
// registrations they need, a shell that paces queue clients and counts queue pumps, small
// probe units with parameter, host-control and MIDI pins, and an engine that builds a patch
// document and runs it with host buffers.
#pragma once
#include "engine/containers/ContainerUnits.h"
#include "engine/patch/DspPatchManager.h"
#include "engine/master/EngineRegistration.h"
#include "engine/units/KvException.h"
#include "engine/containers/ug_container.h"
#include "engine/containers/ug_patch_automator.h"
#include "engine/containers/ug_patch_automator_out.h"
#include "engine/containers/ug_patch_param_watcher.h"
#include "engine/containers/ug_voice_host_control_fanout.h"
#include "engine/hosting/ug_vst_io.h"
#include "sdk/QueClientScheduler.h"
#include "tests/engine/PatchDocumentTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace containertest {

using enginetest::floatValue;
using enginetest::intValue;
using enginetest::line;
using enginetest::linked;
using enginetest::module;
using enginetest::QueuedMessage;
using enginetest::stereoPatch;

// A unit that records the values, stream changes and MIDI reaching it (storage reserved up
// front, so recording allocates nothing while running).
class ProbeBase : public ug_base {
public:
    struct Record {
        int64_t time;
        int32_t pin;
        int32_t type;
        float value;
        int32_t intValue;
        std::vector<uint8_t> bytes;
    };
    ProbeBase() {
        records.reserve(512);
        for (int i = 0; i < 512; ++i)
            spare.emplace_back().reserve(64);
    }
    void handleEvent(DspEvent* e) override {
        if (e->eventType == kEventMidi || e->eventType == kEventPinValue) {
            if (records.size() < records.capacity() && !spare.empty()) {
                Record r{e->timeStamp, e->pinIndex, e->eventType, 0.0f, 0, std::move(spare.back())};
                spare.pop_back();
                if (e->payloadSize >= 4) {
                    std::memcpy(&r.value, e->data(), 4);
                    std::memcpy(&r.intValue, e->data(), 4);
                }
                r.bytes.assign(e->data(), e->data() + std::min<int32_t>(e->payloadSize, 64));
                records.push_back(std::move(r));
            }
        }
        ug_base::handleEvent(e);
    }
    // The values that reached a pin, in order.
    std::vector<float> values(int pin) const {
        std::vector<float> v;
        for (const auto& r : records)
            if (r.pin == pin && r.type == kEventPinValue)
                v.push_back(r.value);
        return v;
    }
    std::vector<const Record*> midi() const {
        std::vector<const Record*> v;
        for (const auto& r : records)
            if (r.type == kEventMidi)
                v.push_back(&r);
        return v;
    }
    std::vector<Record> records;
    std::vector<std::vector<uint8_t>> spare;
};

// "Test Gain": Audio Out = Audio In x Gain, where Gain is a float parameter pin.
class GainProbe : public ProbeBase {
public:
    enum Pin { kIn, kOut, kGain };
    ug_base* clone(CloneMap&) override { return new GainProbe(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Audio In", DR_IN, DT_AUDIO, u"", u"", PF_LINEAR_INPUT, u"", &in);
        listPin(pins, nullptr, u"Audio Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out);
        listPin(pins, &gain, u"Gain", DR_IN, DT_FLOAT, u"0.25", u"", PF_PARAMETER, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        plugs[kOut]->setStreaming(sampleClock, ST_RUN);
        setSubProcess(&GainProbe::run);
        return 0;
    }
    void run(int start, int count) {
        for (int i = 0; i < count; ++i)
            out[start + i] = in[start + i] * gain;
    }
    float* in = nullptr;
    float* out = nullptr;
    float gain = 0.0f;
};

// "Test Meter": the peak of Audio In over each span leaves on Level, a float parameter
// output, whenever it changes.
class MeterProbe : public ProbeBase {
public:
    enum Pin { kIn, kLevel };
    ug_base* clone(CloneMap&) override { return new MeterProbe(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"Audio In", DR_IN, DT_AUDIO, u"", u"", 0, u"", &in);
        listPin(pins, &level, u"Level", DR_OUT, DT_FLOAT, u"", u"", PF_PARAMETER, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&MeterProbe::run);
        return 0;
    }
    void run(int start, int count) {
        float peak = 0.0f;
        for (int i = 0; i < count; ++i)
            peak = std::max(peak, std::abs(in[start + i]));
        if (peak != level) {
            level = peak;
            plugs[kLevel]->transmitCurrentValue(sampleClock);
        }
    }
    float* in = nullptr;
    float level = -1.0f;
};

// "Test Voice Pins": inputs bound to the voice host controls Voice/Pitch and Voice/Gate, and
// to Voice/VirtualVoiceId.
class VoicePinsProbe : public ProbeBase {
public:
    enum Pin { kPitch, kGate, kVoiceId };
    ug_base* clone(CloneMap&) override { return new VoicePinsProbe(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, &pitch, u"Voice/Pitch", DR_IN, DT_FLOAT, u"", u"", PF_HOST_CONTROL, u"", nullptr);
        listPin(pins, &gate, u"Voice/Gate", DR_IN, DT_FLOAT, u"", u"", PF_HOST_CONTROL, u"", nullptr);
        listPin(pins, &voiceId, u"Voice/VirtualVoiceId", DR_IN, DT_INT, u"", u"", PF_HOST_CONTROL, u"",
                nullptr);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&ug_base::sleepIfIdle);
        return 0;
    }
    float pitch = -1.0f;
    float gate = -1.0f;
    int32_t voiceId = -1;
};

// "Test MIDI Probe": records the MIDI at its input; a float parameter pin "Value" drives
// a MIDI output (one control change per value), which puts it on an automation path when
// that output feeds a patch automator.
class MidiProbe : public ProbeBase {
public:
    enum Pin { kMidiIn, kValue, kMidiOut };
    ug_base* clone(CloneMap&) override { return new MidiProbe(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"", u"", 0, u"", nullptr);
        listPin(pins, &value, u"Value", DR_IN, DT_FLOAT, u"", u"", PF_PARAMETER, u"", nullptr);
        listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&ug_base::sleepIfIdle);
        return 0;
    }
    float value = 0.0f;
};

// "Test Tempo": an input bound to the patch-wide host control Time/BPM.
class TempoProbe : public ProbeBase {
public:
    ug_base* clone(CloneMap&) override { return new TempoProbe(); }
    void listPins(ug_pin_list& pins) override {
        listPin(pins, &tempo, u"Time/BPM", DR_IN, DT_FLOAT, u"", u"", PF_HOST_CONTROL, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        setSubProcess(&ug_base::sleepIfIdle);
        return 0;
    }
    float tempo = -1.0f;
};

template <typename T> ug_base* createProbe() {
    return new T();
}

inline void registerModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        enginetest::registerLoadingModules();
        registerEngineModules();
        registerContainerUnits();
        constexpr int32_t ownPins = MODULE_FLAG_OWN_PIN_LIST | MODULE_FLAG_SHOW_ON_STRUCTURE;
        registerLegacyModule(u"Test Gain", 0, 0, nullptr, &createProbe<GainProbe>, ownPins);
        registerLegacyModule(u"Test Meter", 0, 0, nullptr, &createProbe<MeterProbe>, ownPins);
        registerLegacyModule(u"Test Voice Pins", 0, 0, nullptr, &createProbe<VoicePinsProbe>, ownPins);
        registerLegacyModule(u"Test MIDI Probe", 0, 0, nullptr, &createProbe<MidiProbe>, ownPins);
        registerLegacyModule(u"Test Tempo", 0, 0, nullptr, &createProbe<TempoProbe>, ownPins);
    });
}

// A shell whose queue clients write through a real scheduler, and which counts the pumps of
// the controller-to-engine queue with the automator's clock at each.
class SchedulingShell : public enginetest::TestShell {
public:
    SchedulingShell() {
        scheduler.setPeriod(1);
        pumpTimes.reserve(4096);
        changes.reserve(4096);
    }
    void addQueueClient(gmpi::hosting::QueClient* client) override { scheduler.schedule(client); }
    void serviceQueueClients(int32_t frames) override { scheduler.service(&toController, frames); }
    void pumpControllerQueue() override {
        if (pumpTimes.size() < pumpTimes.capacity())
            pumpTimes.push_back(clock ? clock() : -1);
    }
    void onParameterChanged(int32_t handle, int32_t, const void* data, int32_t size, int32_t voice) override {
        if (changes.size() < changes.capacity() && size >= 4) {
            float v = 0.0f;
            std::memcpy(&v, data, 4);
            changes.push_back({handle, voice, v});
        }
    }
    // Every message the engine wrote, the watchdog left out.
    std::vector<QueuedMessage> messages() {
        std::vector<QueuedMessage> out;
        for (auto& m : drain())
            if (m.id != gmpi::hosting::makeMessageId("wdog"))
                out.push_back(std::move(m));
        return out;
    }
    struct Change {
        int32_t handle;
        int32_t voice;
        float value;
    };
    QueClientScheduler scheduler;
    std::function<int64_t()> clock;
    std::vector<int64_t> pumpTimes;
    std::vector<Change> changes;
};

// One engine: a master with the shell, a document to build and host buffers to run.
struct Engine {
    explicit Engine(float rate = 48000.0f, int blockSize = 64, int latencyMode = 1) {
        registerModules();
        master = std::make_unique<KvAudioMaster>(rate, &shell, latencyMode);
        master->setBlockSize(blockSize);
    }
    bool build(const std::string& dsp) { return master->buildGraphFromText(enginetest::document(dsp)); }
    ug_container* top() const { return master->getTopContainer(); }
    template <typename T = ug_base> T* unit(int32_t handle) {
        return dynamic_cast<T*>(master->findByHandle(handle));
    }
    // The first unit of type T in a container (the top one by default).
    template <typename T> T* find(ug_container* in = nullptr) const {
        for (ug_base* u : (in ? in : top())->getUnits())
            if (auto* t = dynamic_cast<T*>(u))
                return t;
        return nullptr;
    }
    template <typename T> int count(ug_container* in = nullptr) const {
        int n = 0;
        for (ug_base* u : (in ? in : top())->getUnits())
            n += dynamic_cast<T*>(u) != nullptr;
        return n;
    }
    DspPatchManager* manager() const { return dynamic_cast<DspPatchManager*>(top()->getPatchManager()); }
    dsp_patch_parameter_base* parameter(int32_t handle) const {
        DspPatchManager* m = manager();
        return m ? m->findByHandle(handle) : nullptr;
    }
    void open() { master->open(); }
    // One host block of `inputs` channels (each a constant value unless `source` is set) into
    // `outputs` channels; answers the output channels.
    std::vector<std::vector<float>> run(int frames, int inputs = 2, int outputs = 2, float value = 0.5f) {
        std::vector<std::vector<float>> in(static_cast<size_t>(std::max(inputs, 1)),
                                           std::vector<float>(static_cast<size_t>(frames), value));
        if (source)
            for (size_t ch = 0; ch < in.size(); ++ch)
                for (int k = 0; k < frames; ++k)
                    in[ch][static_cast<size_t>(k)] = source(static_cast<int>(ch), clock + k);
        std::vector<std::vector<float>> out(static_cast<size_t>(std::max(outputs, 1)),
                                            std::vector<float>(static_cast<size_t>(frames), -7.0f));
        std::vector<const float*> ins;
        std::vector<float*> outs;
        for (auto& c : in)
            ins.push_back(c.data());
        for (auto& c : out)
            outs.push_back(c.data());
        master->processBlock(frames, ins.data(), outs.data(), inputs, outputs);
        clock += frames;
        return out;
    }

    SchedulingShell shell;
    std::unique_ptr<KvAudioMaster> master;
    std::function<float(int channel, int64_t t)> source;
    int64_t clock = 0;
};

// A Parameter element of the patch manager.
inline std::string parameterXml(int dataType, int handle, const std::string& attributes,
                                const std::string& value) {
    return "<Parameter DataType=\"" + std::to_string(dataType) + "\" Handle=\"" + std::to_string(handle) +
           "\" " + attributes + "><patch-list><s>" + value + "</s></patch-list></Parameter>";
}

} // namespace containertest
