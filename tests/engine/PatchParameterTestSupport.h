// Helpers for the patch-parameter and patch-manager tests: a shell that serves queue clients
// through a real scheduler and records what reaches it, a container that offers the patch
// hooks and records their calls, and a small fixture that builds a manager from a
// PatchManager text, with a stand-in parameter setter whose output plugs the parameters drive.
#pragma once
#include "engine/patch/DspPatchManager.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/containers/ug_container.h"
#include "sdk/InterThreadQue.h"
#include "sdk/PinDatatypes.h"
#include "sdk/QueClientScheduler.h"
#include "tests/engine/EngineTestSupport.h"

#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace patchtest {

using enginetest::floatValue;
using enginetest::intValue;
using enginetest::ParameterDriver;
using enginetest::QueuedMessage;

class RecordingShell : public enginetest::TestShell {
public:
    struct Change {
        int32_t handle;
        int32_t voice;
        std::vector<uint8_t> bytes;
    };
    explicit RecordingShell(int32_t queueBytes = 1 << 16) : TestShell(queueBytes) {
        scheduler.setPeriod(1);
        changes.reserve(1024);
    }
    void addQueueClient(gmpi::hosting::QueClient* client) override { scheduler.schedule(client); }
    void serviceQueueClients(int32_t frames) override { scheduler.service(&toController, frames); }
    void onParameterChanged(int32_t handle, int32_t, const void* data, int32_t size, int32_t voice) override {
        ++changeCount;
        if (record && changes.size() < changes.capacity()) {
            const auto* b = static_cast<const uint8_t*>(data);
            changes.push_back({handle, voice, std::vector<uint8_t>(b, b + (b ? size : 0))});
        }
    }
    // Serves the scheduler until it has nothing left, then reads what arrived (the
    // master's watchdog left out).
    std::vector<QueuedMessage> flush() {
        for (int i = 0; i < 16 && scheduler.listedClients() > 0; ++i)
            scheduler.service(&toController, 100000);
        std::vector<QueuedMessage> out;
        for (auto& m : drain())
            if (m.id != gmpi::hosting::makeMessageId("wdog"))
                out.push_back(std::move(m));
        return out;
    }

    QueClientScheduler scheduler;
    std::vector<Change> changes;
    bool record = true; // off where allocations are counted
    int64_t changeCount = 0;
};

// A container with the patch hooks, recording their calls.
class HookedContainer : public ug_container {
public:
    struct Call {
        std::string what;
        int64_t time;
        int32_t a;
        int32_t b;
        float x;
    };
    HookedContainer() { calls.reserve(4096); }
    ug_base* clone(CloneMap&) override { return new HookedContainer(); }

    int64_t toLocalTime(int64_t time) override { return time + localOffset; }
    void noteOn(int64_t t, int32_t voice) override { record("noteOn", t, voice); }
    void noteOff(int64_t t, int32_t voice) override { record("noteOff", t, voice); }
    void storeVoiceSetting(int32_t hc, int32_t value) override { record("voiceSetting", 0, hc, value); }
    bool hasMidiAutomatorOutput() override { return midiOut; }
    void sendParameterAsMidi(float x, int32_t channelOrVoice, int32_t code, const std::u16string&,
                             int32_t& lastSent) override {
        record("midi", 0, channelOrVoice, code, x);
        lastSent = static_cast<int32_t>(x * 127.0f);
    }
    void sendProgramChange(int32_t program) override { record("programChange", 0, program); }
    void enablePatchAutomator() override { record("enable", 0); }
    void setPatchAutomatorMidiChannel(int32_t channel) override { record("channel", 0, channel); }
    void connectParameter(dsp_patch_parameter_base* p, UPlug*) override {
        record("connect", 0, p ? p->handle : -1);
    }
    ug_container* polyphonicAncestor() override { return ancestor; }
    bool connectHostControl(int32_t hc, UPlug*) override {
        record("router", 0, hc);
        return true;
    }

    int count(const std::string& what) const {
        int n = 0;
        for (const auto& c : calls)
            n += c.what == what;
        return n;
    }
    void record(const char* what, int64_t t, int32_t a = 0, int32_t b = 0, float x = 0.0f) {
        if (calls.size() < calls.capacity())
            calls.push_back({what, t, a, b, x});
    }

    std::vector<Call> calls;
    int64_t localOffset = 0;
    bool midiOut = false;
    ug_container* ancestor = nullptr;
};

// Raw bytes of a float / int32 / text.
inline std::vector<uint8_t> raw(float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
inline std::vector<uint8_t> rawInt(int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
inline float floatOf(const std::vector<uint8_t>& b, size_t at = 0) {
    float v = 0;
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline int32_t intOf(const std::vector<uint8_t>& b, size_t at = 0) {
    int32_t v = 0;
    if (b.size() >= at + 4)
        std::memcpy(&v, b.data() + at, 4);
    return v;
}
// A PatchManager element with these parameters.
inline std::string managerXml(const std::string& parameters, const std::string& attributes = "") {
    return "<PatchManager " + attributes + "><Parameters>" + parameters + "</Parameters></PatchManager>";
}

// Builds payload bytes.
class Bytes {
public:
    Bytes& i32(int32_t v) { return put(&v, 4); }
    Bytes& f32(float v) { return put(&v, 4); }
    Bytes& u8(uint8_t v) { return put(&v, 1); }
    Bytes& text(const std::string& s) { return i32(static_cast<int32_t>(s.size())).put(s.data(), s.size()); }
    Bytes& wide(const std::u16string& s) {
        return i32(static_cast<int32_t>(s.size())).put(s.data(), s.size() * 2);
    }
    Bytes& put(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> data;
};

// A patch manager built from a PatchManager element under a master with a hooked top
// container, and a stand-in setter whose output plugs feed a recorder unit.
struct ManagerFixture {
    explicit ManagerFixture(const std::string& patchManagerXml, float sampleRate = 48000.0f) {
        enginetest::ensureBuiltIns();
        master = std::make_unique<KvAudioMaster>(sampleRate, &shell, 1);
        master->setBlockSize(64);
        top = new HookedContainer();
        top->handle = 0;
        master->setTopContainer(top);
        manager = std::make_unique<DspPatchManager>(top);
        top->patchManager = manager.get();
        TiXmlDocument doc;
        doc.Parse(patchManagerXml.c_str());
        manager->readFromXml(doc.FirstChildElement("PatchManager"));
        setter = new ParameterDriver();
        top->addUg(setter);
        setter->createPlugs();
        sink = new enginetest::RecorderUnit();
        top->addUg(sink);
        sink->createPlugs();
    }
    ~ManagerFixture() {
        top->patchManager = nullptr; // the fixture owns the manager
    }
    // The parameter of a handle drives the recorder's float input.
    void drive(int32_t handle) {
        UPlug* out = setter->addOutput(DT_FLOAT);
        top->connect(out, sink->plugs[enginetest::RecorderUnit::kFloatIn]);
        manager->bindPlugByHandle(handle, out);
    }
    void open() {
        top->assignSortOrder();
        master->open();
        manager->initialise();
    }
    // Runs one host block of up to 4096 frames (host buffers made once: no allocation).
    void run(int frames) {
        float* outs[2] = {left.data(), right.data()};
        const float* ins[2] = {left.data(), right.data()};
        master->processBlock(std::min(frames, 4096), ins, outs, 2, 2);
    }
    dsp_patch_parameter_base* byHandle(int32_t h) { return manager->findByHandle(h); }
    // Delivers a controller message to a handle as the master's dispatcher does.
    void send(int32_t handle, const char* id, const std::vector<uint8_t>& payload) {
        gmpi::hosting::memory_input_stream in(payload.data(), payload.size());
        master->dispatchMessage(handle, gmpi::hosting::makeMessageId(id), in);
    }
    // Recorded float values at the recorder's float input.
    std::vector<float> received() const {
        std::vector<float> v;
        for (const auto& e : sink->events)
            if (e.type == kEventPinValue && e.pin == enginetest::RecorderUnit::kFloatIn)
                v.push_back(e.floatValue);
        return v;
    }

    RecordingShell shell;
    std::vector<float> left = std::vector<float>(4096), right = std::vector<float>(4096);
    std::unique_ptr<KvAudioMaster> master;
    HookedContainer* top = nullptr;
    std::unique_ptr<DspPatchManager> manager;
    ParameterDriver* setter = nullptr;
    enginetest::RecorderUnit* sink = nullptr;
};

} // namespace patchtest
