// Hosting of SDK modules in the engine: creation from a description, the event chain and the
// buffer re-pointing of the process call, values and stream states out of a module with the
// error texts, the host's identity, pin and clone iterators, shared memory, files opened by
// path, latency, "sdk" messages both ways (malformed ones dropped), the newer processor
// interface, and no allocation while a hosted patch runs.
#include "engine/hosting/ug_plugin3.h"
#include "sdk/ModuleFactory.h"
#include "sdk/MpBase.h"
#include "sdk/Processor.h"
#include "sdk/StringUtils.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <functional>
#include <chrono>
#include <atomic>
#include <fstream>

using namespace enginetest;
using gmpi::hosting::makeMessageId;

namespace {

// ---- A module of each interface -----------------------------------------------------------

struct ChainRecord {
    // Copies of the event fields, kept so that a test can look at them after process() has
    // returned. Probe stores the raw third parameter in inlineInt, NewProbe the first data byte.
    int32_t delta, type, pin, size, inlineInt;
};

// In (audio), Gain (float), Out (audio), Value (float out), Switch (bool). Renders In * Gain.
class Probe : public MpBase2 {
public:
    static inline int alive = 0;
    // The newest instance, which is how a test gets at the module behind an adaptor. It has to be
    // fetched before anything else creates another Probe, a clone included.
    static inline Probe* last = nullptr;
    Probe() {
        ++alive;
        last = this;
        // The order of the calls gives the pin ids 0 to 4 and has to match the order of the pins
        // in kProbeXml, because the tests address pins by these numbers.
        addPin(in);
        addPin(gain);
        addPin(out);
        addPin(value);
        addPin(sw);
        // Room is taken here so that recording in process() never allocates. The recording methods
        // check the capacity and drop what no longer fits instead of growing the vector.
        chains.reserve(256);
        buffers.reserve(256);
        gui.reserve(16);
        setSubProcess(&Probe::render);
    }
    ~Probe() override { --alive; }
    int32_t setBuffer(int32_t pinId, float* buffer) override {
        // The pointer is noted before the base class takes it over, so a test can count how often
        // and to which index the adaptor re-pointed a pin.
        if (buffers.size() < buffers.capacity())
            buffers.push_back({pinId, buffer});
        return MpBase2::setBuffer(pinId, buffer);
    }
    int32_t process(int32_t count, const gmpi::MpEvent* events) override {
        ++processCalls;
        lastCount = count;
        // An empty chain leaves no record, so whether the last call had a null chain is kept
        // apart.
        nullChain = events == nullptr;
        for (auto* e = events; e; e = e->next) {
            if (chains.size() < chains.capacity())
                chains.push_back({e->timeDelta, e->eventType, e->parm1, e->parm2, e->parm3});
        }
        // The base class gets the untouched chain; it applies the pin values and runs render().
        return MpBase2::process(count, events);
    }
    int32_t receiveGuiMessage(int32_t id, int32_t size, const void* data) override {
        // Building the string may allocate, whatever the vector has reserved. The real time test
        // therefore switches record off.
        if (record && gui.size() < gui.capacity())
            gui.push_back({id, std::string(static_cast<const char*>(data), static_cast<size_t>(size))});
        return 0;
    }
    // The output takes over the stream state of the input.
    void onSetPins() override { out.setStreaming(in.isStreaming()); }
    void render(int n) {
        const float* i = in.getBuffer();
        float* o = out.getBuffer();
        // A call may cover only a part of the buffer, so both sides start at getBlockPosition().
        // The pointer tests make the loop do nothing while a pin has no buffer.
        for (int k = 0; k < n && i && o; ++k)
            o[getBlockPosition() + k] = i[getBlockPosition() + k] * gain.getValue();
    }

    AudioInPin in;
    FloatInPin gain{1.0f};
    AudioOutPin out;
    FloatOutPin value;
    BoolInPin sw;
    std::vector<ChainRecord> chains;
    std::vector<std::pair<int32_t, float*>> buffers;
    std::vector<std::pair<int32_t, std::string>> gui;
    bool record = true;
    int processCalls = 0;
    int32_t lastCount = 0;
    bool nullChain = false;
};

// Switch (bool as int), Out (audio); records the raw chain.
class NewProbe : public gmpi::Processor {
public:
    // Overwritten by each new instance, as in Probe.
    static inline NewProbe* last = nullptr;
    NewProbe() {
        last = this;
        chains.reserve(64);
    }
    void process(int32_t count, const gmpi::api::Event* events) override {
        for (auto* e = events; e; e = e->next)
            if (chains.size() < chains.capacity())
                chains.push_back(
                    {e->timeDelta, e->eventType, e->pinIdx, e->size(), e->size() ? e->data()[0] : -1});
        gmpi::Processor::process(count, events);
    }
    // The pins are numbered in the order of their declaration, 0 to 2, and must stay in the order
    // of kNewProbeXml. The description calls this one a bool, while the module reads it as a
    // 32-bit integer.
    gmpi::ControlPin<int32_t> sw;
    gmpi::AudioOutPin out;
    gmpi::ControlPin<float> level;
    std::vector<ChainRecord> chains;
};

// Asks for a shared table while it opens (what it asks is set by the test) and fills it with
// 1, 2, 3 ... when told to, after an optional hook (the thread test holds the fill there).
class TableModule : public MpBase2 {
public:
    // The factory creates the module without arguments, so the request is passed in statics. They
    // are read in open(), not in the constructor, and must be set before the unit opens.
    static inline std::u16string name = u"table";
    static inline int32_t bytes = 400;
    static inline std::function<void()> beforeFill;
    int32_t open() override {
        const int32_t r = MpBase2::open();
        void* table = nullptr;
        // The outcome goes into members and not into the return value, so a refused table does not
        // make open() itself fail.
        result = getHost()->allocateSharedMemory(name.c_str(), &table, 48000.0f, bytes, &fill);
        data = static_cast<float*>(table);
        // A fill of 1 makes this module the one that has to write the table, and it does so before
        // it leaves open(). With 400 bytes that is 100 floats, 1 to 100.
        if (result == 0 && fill == 1) {
            if (beforeFill)
                beforeFill();
            for (int32_t i = 0; i < bytes / 4; ++i)
                data[i] = static_cast<float>(i + 1);
        } else if (result == 0) {
            // The comparison has to happen here. Done after open(), it would find a table that was
            // completed in the meantime and miss a handover that came too early.
            completeAtOpen = true; // what a user that does not fill sees, at once
            for (int32_t i = 0; i < bytes / 4; ++i)
                completeAtOpen = completeAtOpen && data[i] == static_cast<float>(i + 1);
        }
        return r;
    }
    bool completeAtOpen = false;
    // The value -9 is none of the answers the tests expect (-1, 0 and 1), so a call that never
    // happened or left fill untouched shows up.
    int32_t result = -9;
    int32_t fill = -9;
    float* data = nullptr;
};

// An object that is no module at all.
class NotAModule final : public gmpi::IMpUnknown {
public:
    // Counts the living objects, so a test can see whether the host gave back its reference to
    // something it could not use.
    static inline int alive = 0;
    NotAModule() { ++alive; }
    int32_t queryInterface(const gmpi::MpGuid&, void** out) override {
        *out = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override {
        // After the delete the member may no longer be read, so this branch answers a literal 0.
        if (--refs == 0) {
            --alive;
            delete this;
            return 0;
        }
        return refs;
    }
    // The creator owns the first reference; one release() without an addRef() deletes the object.
    int refs = 1;
};

gmpi::IMpUnknown* makeProbe() {
    // The cast goes through IMpPlugin2 to name the base whose IMpUnknown is handed out. The
    // creation test repeats the same cast to compare addresses.
    return static_cast<gmpi::IMpPlugin2*>(new Probe());
}
gmpi::IMpUnknown* makeNewProbe() {
    return gmpi::createProcessor<NewProbe>();
}
gmpi::IMpUnknown* makeTableModule() {
    return static_cast<gmpi::IMpPlugin2*>(new TableModule());
}
gmpi::IMpUnknown* makeNothing() {
    return new NotAModule();
}

// The cloned attribute is what the creation test finds again as SDK_FLAG_CLONED on the adaptor.
const char* const kProbeXml = R"(<Plugin id="Test Probe" name="Probe" cloned="true"><Audio>
    <Pin name="In" datatype="float" rate="audio"/>
    <Pin name="Gain" datatype="float" default="1"/>
    <Pin name="Out" direction="out" datatype="float" rate="audio"/>
    <Pin name="Value" direction="out" datatype="float"/>
    <Pin name="Switch" datatype="bool"/>
  </Audio></Plugin>)";
const char* const kNewProbeXml = R"(<Plugin id="Test New Probe"><Audio>
    <Pin name="Switch" datatype="bool"/>
    <Pin name="Out" direction="out" datatype="float" rate="audio"/>
    <Pin name="Level" datatype="float"/>
  </Audio></Plugin>)";

// The registry is filled once, on first use, and shared by the tests. The second static depends on
// the first and must stay below it.
ModuleFactory& testRegistry() {
    static ModuleFactory registry;
    static bool filed = [] {
        registry.registerXmlFactory(moduleSubTypeAudio, kProbeXml, &makeProbe);
        registry.registerXmlFactory(moduleSubTypeAudio, kNewProbeXml, &makeNewProbe);
        registry.registerXmlFactory(moduleSubTypeAudio, R"(<Plugin id="Test Nothing"><Audio/></Plugin>)",
                                    &makeNothing);
        registry.registerXmlFactory(moduleSubTypeAudio, R"(<Plugin id="Test Table"><Audio/></Plugin>)",
                                    &makeTableModule);
        // A Probe with five pins can stand behind this description of two because the unit is only
        // asked about its flags and is never opened.
        registry.registerXmlFactory(moduleSubTypeAudio, R"(<Plugin id="KV Patch Point out"><Audio>
            <Pin name="In" datatype="float" rate="audio"/><Pin name="Out" direction="out" datatype="float" rate="audio"/>
          </Audio></Plugin>)",
                                    &makeProbe);
        return true;
    }();
    (void)filed;
    return registry;
}

Module_Info3_internal* description(const char16_t* id) {
    // An unknown id gives null here, and the callers use the result unchecked, so only ids filed
    // above may be asked for.
    return dynamic_cast<Module_Info3_internal*>(testRegistry().getModuleInfo(id));
}

// A shell whose file resolution shows what it was asked.
class FileShell : public TestShell {
public:
    std::u16string resolveFileName(const std::u16string& name, const std::u16string& extension) override {
        lastExtension = extension;
        // The folder is put in front as it is, so it has to end with a separator.
        return folder + name;
    }
    std::u16string folder;
    std::u16string lastExtension;
};

struct HostGraph : TestGraph {
    // The hosting is installed by the constructor, so it is in place before a test asks a
    // description for a unit.
    HostGraph() : TestGraph(48000.0f, 64) { installSdkModuleHosting(); }
    // Adaptor is the class the test expects; a unit of another class comes back as null. The plugs
    // exist when this returns and can be connected, but the unit is not open yet.
    template <class Adaptor> Adaptor* addSdk(const char16_t* id) {
        ug_base* unit = description(id)->createUnitGenerator();
        top->addUg(unit);
        unit->createPlugs();
        unit->onPlugsCreated();
        return dynamic_cast<Adaptor*>(unit);
    }
    // The texts of the "mbox" messages written since the last call.
    std::vector<std::u16string> messages() {
        std::vector<std::u16string> texts;
        // Draining empties the queue, so messages of other kinds are lost as well, and a call
        // whose result is ignored serves to discard what came before.
        for (const auto& m : shell.drain()) {
            if (m.id != makeMessageId("mbox") || m.payload.size() < 4)
                continue;
            // The payload is a character count in 4 bytes, then 2 bytes for each character: a text
            // of 5 characters takes 4 + 10 bytes.
            int32_t n = 0;
            std::memcpy(&n, m.payload.data(), 4);
            std::u16string t(static_cast<size_t>(n), u'\0');
            std::memcpy(t.data(), m.payload.data() + 4, static_cast<size_t>(n) * 2);
            texts.push_back(t);
        }
        return texts;
    }
};

std::string narrow(const std::u16string& s) {
    return wideToUtf8(s);
}

} // namespace

TEST(SdkHostingCreation, AdaptorPerInterfaceAndReferences) {
    HostGraph g;
    // The object answers no interface, so neither adaptor fits and no unit comes back.
    EXPECT_EQ(description(u"Test Nothing")->createUnitGenerator(), nullptr);
    EXPECT_EQ(NotAModule::alive, 0); // the object was released

    // Other instances may be alive already, so only the difference counts.
    const int before = Probe::alive;
    {
        auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
        ASSERT_NE(unit, nullptr);
        Probe* module = Probe::last;
        EXPECT_EQ(module->getRefCount(), 1); // the adaptor holds the one reference
        EXPECT_EQ(unit->getModule(), static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpPlugin2*>(module)));
        // A module of the older interface knows both host views before it is opened, unlike the
        // newer one further down.
        EXPECT_EQ(module->getGmpiHost(), unit->gmpiHost());
        EXPECT_EQ(module->getHost(), unit->mpHost());
        EXPECT_EQ(unit->flags & SDK_FLAG_CLONED, SDK_FLAG_CLONED); // the description's flag word
        EXPECT_EQ(unit->plugs.size(), 5u);
        EXPECT_EQ(Probe::alive, before + 1);
        CloneMap map;
        // This copy is never put into the container, so the test has to delete it.
        std::unique_ptr<ug_base> empty(unit->clone(map)); // a new adaptor without module
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(static_cast<ug_plugin3_sdk*>(empty.get())->getModule(), nullptr);
    }
    auto* newer = g.addSdk<ug_gmpi>(u"Test New Probe");
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(NewProbe::last->getHost(), nullptr); // the newer module gets its host in open
    CloneMap map;
    // The newer adaptor does not offer an empty copy of itself.
    EXPECT_EQ(newer->clone(map), nullptr);

    // Host views do not count references.
    void* view = nullptr;
    auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
    // The count stays at 1 in both directions, so a module that forgets a release() or calls one
    // too many does not change the life of the host view.
    EXPECT_EQ(unit->mpHost()->addRef(), 1);
    EXPECT_EQ(unit->mpHost()->release(), 1);
    EXPECT_EQ(unit->mpHost()->queryInterface(gmpi::MP_IID_EMBEDDED_FILE_SUPPORT, &view), gmpi::MP_OK);
    EXPECT_EQ(view, unit->fileSupport());
    EXPECT_EQ(unit->gmpiHost()->queryInterface(gmpi::MP_IID_HOST, &view), gmpi::MP_OK);
    EXPECT_EQ(view, unit->mpHost());
    EXPECT_EQ(unit->mpHost()->queryInterface(gmpi::MP_IID_PLUGIN2, &view), gmpi::MP_NOSUPPORT);
    // The view still held the host from the query before, so null proves that a refused query
    // clears the pointer.
    EXPECT_EQ(view, nullptr);

    // A visited patch point whose second plug leads nowhere needs no voice mute.
    auto* point = g.addSdk<ug_plugin3_sdk>(u"KV Patch Point out");
    ASSERT_NE(point, nullptr);
    point->hasPolyphonicNonLinearInput();
    EXPECT_EQ(point->flags & UGF_NO_VOICE_MUTE, 0);
    // Without this flag the call above changed nothing; the same call has an effect once the unit
    // counts as visited.
    point->flags |= UGF_VISITED;
    point->hasPolyphonicNonLinearInput();
    EXPECT_EQ(point->flags & UGF_NO_VOICE_MUTE, UGF_NO_VOICE_MUTE);
}

TEST(SdkHostingProcess, EventChainAndBufferRepointing) {
    HostGraph g;
    auto* source = g.add<RecorderUnit>();
    // A source unit puts out its own sample count as a ramp, so sample 10 has the value 10 and
    // each expected output can be worked out from its index.
    source->source = true;
    auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
    Probe* module = Probe::last;
    auto* sink = g.add<RecorderUnit>();
    g.connect(source->plugs[RecorderUnit::kAudioOut], unit->plugs[0]);
    g.connect(unit->plugs[2], sink->plugs[RecorderUnit::kAudioIn]);
    g.finish();
    // The buffers were already pointed while the graph was being finished; from here on only
    // re-pointing is recorded.
    module->buffers.clear();

    g.run(64, 64);
    // The graph start and the input's stream state at 0, each with the plug index.
    bool graphStart = false, streaming = false;
    for (const auto& c : module->chains) {
        graphStart |= c.type == gmpi::EVENT_GRAPH_START && c.delta == 0;
        // Pin 0 is the input, so this is the state of the source arriving at the module, not its
        // own output.
        streaming |= c.type == gmpi::EVENT_PIN_STREAMING_START && c.pin == 0 && c.delta == 0;
    }
    EXPECT_TRUE(graphStart);
    EXPECT_TRUE(streaming);
    EXPECT_TRUE(module->buffers.empty()); // span at the same index: no re-pointing
    EXPECT_EQ(sink->samples[10], 10.0f);  // In * Gain(1) reached the output

    // A span with no due events gets a null chain; values arrive with their span offset.
    module->chains.clear();
    // This block covers the samples 64 to 127, which makes 128 the start of the next one.
    g.run(64, 64);
    EXPECT_TRUE(module->nullChain);
    const float gain = 2.0f;
    // Events are queued with absolute times. Sample 148 lies 20 samples into the block that starts
    // at 128, and the module must see the 20.
    unit->queuePinEvent(128 + 20, 1, DT_FLOAT, &gain, 4);
    const int32_t on = 1;
    unit->queuePinEvent(128 + 20, 4, DT_BOOL, &on, 4);
    // Host blocks of 32 split each engine block: the second span starts at index 32.
    g.run(64, 32);
    // Both events belong to the first span of 32 samples. The second span has none, so it adds
    // nothing to the record.
    ASSERT_EQ(module->chains.size(), 2u);
    EXPECT_EQ(module->chains[0].delta, 20);
    EXPECT_EQ(module->chains[0].pin, 1);
    EXPECT_EQ(module->chains[0].size, 4);
    EXPECT_EQ(module->chains[1].pin, 4);
    // A value of up to four bytes travels in the event itself, so the 1 can be read from the third
    // parameter.
    EXPECT_EQ(module->chains[1].inlineInt, 1);
    EXPECT_TRUE(module->sw.getValue());
    EXPECT_EQ(module->gain.getValue(), 2.0f);
    // Index 40 lies in the second span. The input there is 168 and the gain 2, so 336 shows that
    // the new gain lasted and that the buffers were moved on correctly.
    EXPECT_EQ(sink->samples[128 + 40], 2.0f * (128 + 40));
    // Each audio pin was pointed once at index 32 and once back at 0 for the next block.
    int32_t pointedAt32 = 0;
    // The address is compared with the plug's own block plus 32 samples. Only the two audio pins
    // have a buffer to point, hence the count of 2.
    for (const auto& [pin, buffer] : module->buffers)
        pointedAt32 += buffer == unit->plugs[static_cast<size_t>(pin)]->getSampleBlock() + 32;
    EXPECT_EQ(pointedAt32, 2);
    module->buffers.clear();
    g.run(64, 32);
    // The pins were left at index 32 by the run before, so even the first span has to move them.
    EXPECT_EQ(module->buffers.size(), 4u); // 0 again, then 32: two pins twice
    module->buffers.clear();
    g.run(64, 64);
    EXPECT_EQ(module->buffers.size(), 2u); // back to 0 once
    module->buffers.clear();
    g.run(64, 64);
    EXPECT_EQ(module->buffers.size(), 0u);
}

TEST(SdkHostingHostCalls, ValuesStreamsAndErrorTexts) {
    HostGraph g;
    auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
    auto* sink = g.add<RecorderUnit>();
    // Pin 3, Value, is the one output of the module that carries single values.
    g.connect(unit->plugs[3], sink->plugs[RecorderUnit::kFloatIn]);
    g.finish();
    g.run(64, 64);
    // Anything reported during the start is thrown away, so that the texts below belong to the
    // calls of the table.
    g.messages();
    gmpi::IMpHost* host = unit->mpHost();

    const float v = 0.75f;
    // The order of the rows matters, because a text is sent once per unit: the last row repeats
    // the fourth and the sixth repeats the kind of the fifth. Pins 5 and -1 lie just outside the
    // valid range of 0 to 4 and are refused without a text.
    const struct {
        int32_t time, pin;
        int32_t result;
        const char* message;
    } cases[] = {
        {5, 3, 0, nullptr},
        {0, 5, -1, nullptr},
        {0, -1, -1, nullptr},
        {0, 1, -1, "Error: Probe sending data out INPUT pin."},
        // A negative time is told once and the value delivered at the span's start.
        {-1, 3, 0, "Error: Probe sending data with negative timestamp. Please inform module vendor."},
        {-9, 3, 0, nullptr},
        {0, 1, -1, nullptr}, // each error is told once
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host->setPin(c.time, c.pin, 4, &v), c.result) << c.pin;
        const auto texts = g.messages();
        if (c.message) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(narrow(texts[0]), c.message);
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
    g.run(64, 64);
    // The value sent first is the last one delivered: its time is 5, while the two with negative
    // times were moved to 0.
    ASSERT_FALSE(sink->events.empty());
    // Block start + span offset + time stamp; between blocks that is the last block's start.
    EXPECT_EQ(sink->events.back().time, 5);
    EXPECT_EQ(sink->floatIn, 0.75f);

    // Pin 9 does not exist and is refused silently. Pin 0 is an input, refused twice but reported
    // once, so the three calls leave one text.
    EXPECT_EQ(host->setPinStreaming(0, 9, 1), -1);
    EXPECT_EQ(host->setPinStreaming(0, 0, 1), -1);
    EXPECT_EQ(host->setPinStreaming(0, 0, 1), -1);
    const auto texts = g.messages();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(narrow(texts[0]), "Probe Error: DSP Module setting streaming on INPUT pin");
    // Pin 2 is the audio output, and the state must be on its plug as soon as the call returns.
    EXPECT_EQ(unit->gmpiHost()->setPinStreaming(0, 2, true), 0);
    EXPECT_EQ(unit->plugs[2]->streamState, ST_RUN);

    // Latency goes to the shell's map and raises the check.
    EXPECT_EQ(unit->gmpiHost()->setLatency(12), 0);
    EXPECT_EQ(g.shell.latencyMap[unit->handle], 12);
}

TEST(SdkHostingHostCalls, IdentityIteratorsAndSharedMemory) {
    HostGraph g;
    auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
    gmpi::IMpHost* host = unit->mpHost();
    char16_t text[32];
    EXPECT_EQ(host->getHostId(32, text), 0);
    EXPECT_EQ(std::u16string(text), u"Korvane");
    // A capacity of 4 leaves room for three characters and the terminator.
    host->getHostId(4, text); // cut to the capacity, terminator included
    EXPECT_EQ(std::u16string(text), u"Kor");
    int32_t n = 0;
    host->getHostVersion(&n);
    EXPECT_EQ(n, 160000);
    host->getRegisteredName(32, text);
    EXPECT_EQ(std::u16string(text), u"Test");
    host->getBlockSize(&n);
    EXPECT_EQ(n, 64);
    float rate = 0;
    host->getSampleRate(&rate);
    EXPECT_EQ(rate, 48000.0f);
    host->getHandle(&n);
    EXPECT_EQ(n, unit->handle);
    EXPECT_EQ(unit->gmpiHost()->getHandle(), unit->handle);

    // Before open the pin iterator still comes, with one message per call.
    g.messages();
    // Two rounds show that this text, unlike those for setPin, is repeated with every call.
    for (int call = 0; call < 2; ++call) {
        gmpi::IMpPinIterator* it = nullptr;
        ASSERT_EQ(host->createPinIterator(&it), 0);
        ASSERT_NE(it, nullptr);
        const auto texts = g.messages();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(narrow(texts[0]), "Probe: Can't iterate pins in constructor. use open() method instead.");
        EXPECT_EQ(it->getCount(), 5);
        int32_t id = -1, dir = -1, type = -1;
        // A new iterator stands before the first pin, so first() has to be called before anything
        // can be read.
        EXPECT_EQ(it->getPinId(&id), -1); // no current pin yet
        ASSERT_EQ(it->first(), 0);
        std::vector<std::array<int32_t, 3>> seen;
        // The first pin is current after first(), so it is read before next() moves on. next()
        // answers something other than 0 after the last pin and ends the loop.
        do {
            it->getPinId(&id);
            it->getPinDirection(&dir);
            it->getPinDatatype(&type);
            seen.push_back({id, dir, type});
        } while (it->next() == 0);
        // Each entry is the id, the direction with 1 for an output, and the datatype, in the order
        // of the description.
        const std::vector<std::array<int32_t, 3>> expected = {
            {0, 0, DT_AUDIO}, {1, 0, DT_FLOAT}, {2, 1, DT_AUDIO}, {3, 1, DT_FLOAT}, {4, 0, DT_BOOL}};
        EXPECT_EQ(seen, expected);
        void* same = nullptr;
        EXPECT_EQ(it->queryInterface(gmpi::MP_IID_PIN_ITERATOR, &same), 0);
        // The successful query added a reference to the one from createPinIterator(), so two
        // releases are needed and the second gives 0.
        EXPECT_EQ(it->release(), 1);
        EXPECT_EQ(it->release(), 0);
    }

    // Clones: next before first answers -1; then the head's module and each clone's.
    CloneMap map;
    // Unlike clone(), createClone() gives the copy a module of its own and links it behind the
    // unit, which is the chain the iterator below follows.
    ug_base* clone = unit->createClone(map);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(unit->nextClone, clone);
    gmpi::IMpCloneIterator* clones = nullptr;
    ASSERT_EQ(host->createCloneIterator(&clones), 0);
    gmpi::IMpUnknown* module = nullptr;
    EXPECT_EQ(clones->next(&module), -1);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(clones->first(), 0);
    EXPECT_EQ(clones->next(&module), 0);
    EXPECT_EQ(module, unit->getModule());
    EXPECT_EQ(clones->next(&module), 0);
    EXPECT_EQ(module, static_cast<ug_plugin3_sdk*>(clone)->getModule());
    EXPECT_NE(module, unit->getModule());
    EXPECT_EQ(clones->next(&module), -1);
    clones->release();
    int32_t cloned = -1;
    host->isCloned(&cloned);
    // Having a clone is not enough: the answer is still 0 here and changes with setPolyphonic().
    EXPECT_EQ(cloned, 0);
    unit->setPolyphonic(true);
    host->isCloned(&cloned);
    EXPECT_EQ(cloned, 1);
    g.top->addUg(clone);

    // Shared memory outside a module's open: size 0 only finds, and a table that nobody has
    // filled is never handed out (nobody could fill it from here).
    void* table = reinterpret_cast<void*>(1);
    int32_t fill = -1;
    EXPECT_EQ(host->allocateSharedMemory(u"hosting test table", &table, 48000.5f, 0, &fill), -1);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(fill, 0);
    EXPECT_EQ(host->allocateSharedMemory(u"hosting test table", &table, 48000.5f, 400, &fill), -1);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(fill, 0);
    // While modules open: the first is told to fill, the second is not and sees it filled.
    TableModule::name = u"hosting test table";
    TableModule::bytes = 400;
    auto* firstUnit = g.addSdk<ug_plugin3_sdk>(u"Test Table");
    auto* secondUnit = g.addSdk<ug_plugin3_sdk>(u"Test Table");
    ASSERT_TRUE(firstUnit && secondUnit);
    // The order of opening decides the roles: whichever opens first gets the unfilled table and
    // has to fill it.
    firstUnit->open();
    secondUnit->open();
    auto* first = static_cast<TableModule*>(firstUnit->plugin());
    auto* second = static_cast<TableModule*>(secondUnit->plugin());
    EXPECT_EQ(first->result, 0);
    EXPECT_EQ(first->fill, 1);
    EXPECT_EQ(second->result, 0);
    EXPECT_EQ(second->fill, 0);
    ASSERT_NE(first->data, nullptr);
    // Both modules share one block of memory, not two copies with equal contents.
    EXPECT_EQ(second->data, first->data);
    EXPECT_TRUE(second->completeAtOpen);
    // Filled, it is found from anywhere.
    void* again = nullptr;
    EXPECT_EQ(host->allocateSharedMemory(u"hosting test table", &again, 48000.0f, 0, &fill), 0);
    EXPECT_EQ(again, first->data);
    EXPECT_EQ(fill, 0);
    // Larger than the table that exists: refused, never handed out to be overrun.
    EXPECT_EQ(host->allocateSharedMemory(u"hosting test table", &again, 48000.0f, 4000, &fill), -1);
    EXPECT_EQ(again, nullptr);
}

TEST(SdkHostingSharedMemoryThreads, AModuleOpeningMeanwhileWaitsUntilTheFillerHasFilled) {
    // Two engines of one shell open on two threads; the first module holds its fill until the
    // second has asked for the table. The second must never see the table half filled.
    HostGraph a;
    HostGraph b;
    // The second graph gets a master on the shell of the first, because the two engines have to
    // share a shell to meet at the same table. Its container belonged to the replaced master, so a
    // new one is made and set as well.
    b.master = std::make_unique<KvAudioMaster>(48000.0f, &a.shell, 1);
    b.master->setBlockSize(64);
    b.top = new ug_container();
    b.master->setTopContainer(b.top);
    TableModule::name = u"threaded table";
    // 4096 bytes are 1024 floats, all of which the second module compares.
    TableModule::bytes = 4096;
    // Both units are created on this thread, so that only the two open() calls overlap.
    auto* firstUnit = a.addSdk<ug_plugin3_sdk>(u"Test Table");
    auto* secondUnit = b.addSdk<ug_plugin3_sdk>(u"Test Table");
    std::atomic<bool> filling{false};
    // The hook runs inside the first unit's open(), after it was told to fill and before it writes
    // the first value. That is the moment at which a second user could see an unfinished table.
    TableModule::beforeFill = [&] {
        filling.store(true);
        // The other thread is now on its way to the table; give it time to get there.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    std::thread opener([&] { firstUnit->open(); });
    // Waiting for the flag makes sure that the first unit holds the table. Otherwise the second
    // could get there first and be the one told to fill.
    while (!filling.load())
        std::this_thread::yield();
    secondUnit->open();
    // The members of the first module are written on the other thread and may only be read after
    // the join.
    opener.join();
    // The hook is static and refers to a local variable of this test, so it must not outlive it.
    TableModule::beforeFill = nullptr;
    auto* first = static_cast<TableModule*>(firstUnit->plugin());
    auto* second = static_cast<TableModule*>(secondUnit->plugin());
    EXPECT_EQ(first->fill, 1);
    EXPECT_EQ(second->result, 0);
    EXPECT_EQ(second->fill, 0);
    EXPECT_EQ(second->data, first->data);
    EXPECT_TRUE(second->completeAtOpen) << "the table was handed over before it was filled";
}

TEST(SdkHostingFiles, ResolveAndOpenByPath) {
    tavrix::test::TempDir dir;
    {
        // The inner block closes the stream, so the ten bytes are on disk before anything opens
        // the file.
        std::ofstream out(dir.path() / "data.bin", std::ios::binary);
        out << "0123456789";
    }
    HostGraph g;
    FileShell shell;
    shell.folder = utf8ToWide(dir.path().string() + "/");
    auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
    unit->audioMaster = nullptr;
    KvAudioMaster master(48000.0f, &shell, 1);
    // The unit works with a master on the FileShell for this test, so its file names are resolved
    // inside the temporary folder.
    unit->audioMaster = &master;
    gmpi::IMpHost* host = unit->mpHost();

    char16_t path[256];
    EXPECT_EQ(host->resolveFilename(u"Sub.Dir/Name.WAV", 256, path), 0);
    EXPECT_EQ(std::u16string(path), shell.folder + u"Sub.Dir/Name.WAV");
    // The extension is handed to the shell in lower case and without the dot, and the dot in the
    // folder name is not taken for its start.
    EXPECT_EQ(shell.lastExtension, u"wav");
    // A backslash separates folders too. The only dot stands before it, so the file has no
    // extension.
    host->resolveFilename(u"a.b\\noext", 256, path);
    EXPECT_EQ(shell.lastExtension, u"");
    // Five characters of room give four and the terminator, however long the full path is.
    host->resolveFilename(u"data.bin", 5, path);
    EXPECT_EQ(std::u16string(path).size(), 4u);

    gmpi::IProtectedFile* file = nullptr;
    // The name is resolved by the shell first, so a bare file name is enough here, in contrast to
    // openUri() below.
    EXPECT_EQ(host->openProtectedFile(u"missing.bin", &file), -1);
    EXPECT_EQ(file, nullptr);
    ASSERT_EQ(host->openProtectedFile(u"data.bin", &file), 0);
    int32_t size = 0;
    file->getSize(&size);
    EXPECT_EQ(size, 10);
    char bytes[4] = {};
    file->read(bytes, 3);
    EXPECT_EQ(std::string(bytes, 3), "012");
    EXPECT_EQ(file->close(), 0);

    gmpi::IProtectedFile2* exact = nullptr;
    EXPECT_EQ(unit->fileSupport()->openUri("data.bin", &exact), -1);                  // exactly that path
    EXPECT_EQ(unit->fileSupport()->openUri(dir.path().string().c_str(), &exact), -1); // a folder
    const std::string full = (dir.path() / "data.bin").string();
    ASSERT_EQ(unit->fileSupport()->openUri(full.c_str(), &exact), 0);
    int64_t size64 = 0, got = 0;
    char buffer[16] = {};
    EXPECT_EQ(exact->seek(4, 0), 0);
    EXPECT_EQ(exact->getSize(&size64), 0);
    EXPECT_EQ(size64, 10);
    exact->read(buffer, 16, &got); // the position stayed at 4
    // Of ten bytes, six are left from position 4 on. A read past the end is shortened, and got
    // tells by how much.
    EXPECT_EQ(got, 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    // Origin 2 counts from the end, so -2 leads to position 8 and leaves the last two bytes.
    EXPECT_EQ(exact->seek(-2, 2), 0);
    exact->read(buffer, 16, &got);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "89");
    // The origins are 0 to 2; 3 is refused.
    EXPECT_EQ(exact->seek(0, 3), -1);
    EXPECT_EQ(exact->release(), 0);

    // The receiver lives on the stack, so its reference methods count nothing and never delete it.
    struct Receiver : gmpi::IMpTextReceiver {
        int32_t queryInterface(const gmpi::MpGuid&, void**) override { return gmpi::MP_NOSUPPORT; }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        int32_t setData(const char* data, int32_t size) override {
            text.assign(data, static_cast<size_t>(size));
            // A value that the host would not produce by itself, which shows that the receiver's
            // own answer is passed back.
            return 7;
        }
        std::string text;
    } receiver;
    EXPECT_EQ(unit->fileSupport()->resolveFilename("data.bin", &receiver), 7);
    EXPECT_EQ(receiver.text, full);
    EXPECT_EQ(unit->fileSupport()->resolveFilename("data.bin", nullptr), -1);
    // The unit goes back to the master of its graph, because the local master and shell are
    // destroyed before the graph is.
    unit->audioMaster = g.master.get();
}

TEST(SdkHostingMessages, SdkMessagesBothWays) {
    HostGraph g;
    auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
    Probe* module = Probe::last;
    CloneMap map;
    auto* clone = static_cast<ug_plugin3_sdk*>(unit->createClone(map));
    // Creating the clone has replaced Probe::last, which is why the first module was fetched
    // above.
    Probe* cloneModule = Probe::last;
    g.top->addUg(clone);
    g.finish();
    g.run(64, 64);
    g.shell.drain();

    // Out: header, id "sdk", size + 8, the module's id, size, the bytes.
    EXPECT_EQ(unit->mpHost()->sendMessageToGui(77, 3, "abc"), 0);
    auto out = g.shell.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].handle, unit->handle);
    EXPECT_EQ(out[0].id, makeMessageId("sdk"));
    // The 11 bytes are 4 for the id, 4 for the size and 3 for the text.
    ASSERT_EQ(out[0].payload.size(), 11u);
    int32_t id = 0, size = 0;
    std::memcpy(&id, out[0].payload.data(), 4);
    std::memcpy(&size, out[0].payload.data() + 4, 4);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::string(out[0].payload.begin() + 8, out[0].payload.end()), "abc");
    EXPECT_EQ(unit->mpHost()->sendMessageToGui(1, -1, "x"), -1);

    // A message whose size plus 20 equals the free space is refused.
    auto& queue = g.shell.toController;
    const int32_t filler[1] = {0};
    // The queue is filled in steps of 4 bytes until at most 120 are free, so a short message is
    // enough to reach the limit.
    while (queue.freeSpace() > 120)
        queue.push(4, filler);
    // With 120 bytes free this is 100: a message of 100 needs all 120 and is refused, one of 99
    // needs 119 and goes in. The refused call must leave the free space unchanged, or the second
    // would fail too.
    const int32_t exactly = queue.freeSpace() - 20;
    EXPECT_EQ(
        unit->mpHost()->sendMessageToGui(1, exactly, std::string(static_cast<size_t>(exactly), 'x').data()),
        -1);
    EXPECT_EQ(unit->mpHost()->sendMessageToGui(1, exactly - 1,
                                               std::string(static_cast<size_t>(exactly), 'x').data()),
              0);
    // The filler words are not messages, so they are dropped without being read.
    queue.reset();

    // In: to the module and each later clone, waking a sleeping one; lying sizes dropped.
    auto deliver = [&](const std::vector<uint8_t>& payload) {
        gmpi::hosting::memory_input_stream in(payload.data(), payload.size());
        g.master->dispatchMessage(unit->handle, makeMessageId("sdk"), in);
    };
    // The size is written as given, independent of the bytes that follow, so a header can claim
    // more than there is.
    auto payload = [](int32_t id, int32_t size, const std::string& bytes) {
        std::vector<uint8_t> p(8 + bytes.size());
        std::memcpy(p.data(), &id, 4);
        std::memcpy(p.data() + 4, &size, 4);
        std::memcpy(p.data() + 8, bytes.data(), bytes.size());
        return p;
    };
    // In turn: more bytes claimed than sent, a negative size, the largest 32-bit value, which
    // overflows if the header is added to it in 32 bits, a header that is cut short, and nothing
    // at all.
    const std::vector<std::vector<uint8_t>> malformed = {
        payload(5, 10, "abc"), payload(5, -1, "abc"), payload(5, 0x7FFFFFFF, ""), {1, 2, 3}, {}};
    for (const auto& p : malformed)
        deliver(p);
    EXPECT_TRUE(module->gui.empty());
    EXPECT_TRUE(cloneModule->gui.empty());
    clone->sleeping = true;
    // The message carries the handle of the first unit alone, yet the clone has to receive it and
    // wake up.
    deliver(payload(9, 5, "hello"));
    ASSERT_EQ(module->gui.size(), 1u);
    EXPECT_EQ(module->gui[0], std::make_pair(9, std::string("hello")));
    ASSERT_EQ(cloneModule->gui.size(), 1u);
    EXPECT_FALSE(clone->sleeping);
    // A size of 0 is valid and is delivered as an empty message, not dropped like the malformed
    // ones.
    deliver(payload(10, 0, ""));
    EXPECT_EQ(module->gui.size(), 2u);
}

TEST(SdkHostingProcessor, NewerInterfaceChainAndViews) {
    HostGraph g;
    auto* unit = g.addSdk<ug_gmpi>(u"Test New Probe");
    NewProbe* module = NewProbe::last;
    auto* sink = g.add<RecorderUnit>();
    g.connect(unit->plugs[1], sink->plugs[RecorderUnit::kAudioIn]);
    g.finish();
    // The creation test finds no host before open; finish() has opened the unit by now.
    EXPECT_EQ(module->getHost(), unit->processorHost()); // given in open
    g.run(64, 64);
    ASSERT_FALSE(module->chains.empty());
    EXPECT_EQ(module->chains[0].type, gmpi::api::EVENT_GRAPH_START);
    EXPECT_EQ(unit->plugs[1]->streamState, ST_RUN); // the output's first update

    module->chains.clear();
    // The 2 is deliberate: a plain copy of the value would show 2, so the 1 expected below proves
    // the conversion.
    const int32_t two = 2;
    unit->queuePinEvent(64 + 3, 0, DT_BOOL, &two, 4); // a 4-byte bool becomes one byte 1
    const float level = 0.5f;
    unit->queuePinEvent(64 + 4, 2, DT_FLOAT, &level, 4);
    g.run(64, 64);
    ASSERT_EQ(module->chains.size(), 2u);
    EXPECT_EQ(module->chains[0].type, gmpi::api::EVENT_PIN_SET);
    EXPECT_EQ(module->chains[0].delta, 3);
    EXPECT_EQ(module->chains[0].size, 1);
    EXPECT_EQ(module->chains[0].inlineInt, 1);
    EXPECT_EQ(module->sw.getValue(), 1);
    EXPECT_EQ(module->chains[1].size, 4);
    EXPECT_EQ(module->level.getValue(), 0.5f);

    // Views.
    void* view = nullptr;
    // Each view can be asked for the others, so the module reaches them all from the one host
    // pointer it is given.
    EXPECT_EQ(unit->processorHost()->queryInterface(korvane::IID_PIN_COUNT, &view), 0);
    EXPECT_EQ(view, unit->pinCount());
    EXPECT_EQ(unit->pinCount()->queryInterface(korvane::IID_ELAPSED_TIME, &view), 0);
    EXPECT_EQ(view, unit->elapsedTime());
    // Two blocks of 64 samples have run.
    EXPECT_EQ(unit->elapsedTime()->getElapsedTime(), 128);
    // The older host interface is not available from the newer host, even though the same engine
    // stands behind both.
    EXPECT_EQ(unit->processorHost()->queryInterface(gmpi::MP_IID_HOST, &view), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(unit->pinCount()->getAutoduplicatePinCount(), 0); // the last pin does not duplicate
    EXPECT_EQ(unit->fileSupport()->reserved1(), gmpi::MP_NOSUPPORT);

    struct Pins : korvane::IPinReceiver {
        int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
            *out = gmpi::sameGuid(iid, korvane::IID_PIN_RECEIVER) ? this : nullptr;
            return *out ? 0 : gmpi::MP_NOSUPPORT;
        }
        int32_t addRef() override { return 1; }
        // Counts instead of deleting, since the object is on the stack. The 1 expected below means
        // that listPins() released exactly one reference.
        int32_t release() override { return ++released; }
        int32_t onPin(bool isOutput, int32_t datatype) override {
            pins.push_back({isOutput, datatype});
            return 0;
        }
        std::vector<std::pair<bool, int32_t>> pins;
        int released = 0;
    } receiver;
    EXPECT_EQ(unit->pinCount()->listPins(&receiver), 0);
    const std::vector<std::pair<bool, int32_t>> expected = {
        {false, DT_BOOL}, {true, DT_AUDIO}, {false, DT_FLOAT}};
    EXPECT_EQ(receiver.pins, expected);
    EXPECT_EQ(receiver.released, 1);

    // Stream states: 0 one-off, 1 streaming; inputs refused.
    EXPECT_EQ(unit->processorHost()->setPinStreaming(0, 1, 0), 0);
    EXPECT_EQ(unit->processorHost()->setPinStreaming(0, 0, 1), -1);
    // The module has the pins 0 to 2, so 7 is out of range.
    EXPECT_EQ(unit->processorHost()->setPin(0, 7, 4, &level), -1);
}

TEST(SdkHostingRealTime, NoAllocationWhileAHostedPatchRuns) {
    HostGraph g;
    auto* source = g.add<RecorderUnit>();
    source->source = true;
    auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
    // Probe would copy each message into a string, and that allocation of the test module would be
    // counted against the host.
    Probe::last->record = false;
    auto* newer = g.addSdk<ug_gmpi>(u"Test New Probe");
    auto* sink = g.add<RecorderUnit>();
    g.connect(source->plugs[RecorderUnit::kAudioOut], unit->plugs[0]);
    g.connect(unit->plugs[2], sink->plugs[RecorderUnit::kAudioIn]);
    // The value output of the older module feeds the newer one, so the setPin() in the loop takes
    // an event through both adaptors.
    g.connect(unit->plugs[3], newer->plugs[2]);
    g.finish();
    // Four blocks run before the counting starts, so the work of the graph start is not measured.
    g.run(256, 64);
    // The message has a header of 8 bytes and 300 bytes of content. The id at the front stays 0.
    std::vector<uint8_t> sdk(8 + 300, 0);
    const int32_t size = 300;
    std::memcpy(sdk.data() + 4, &size, 4);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    int64_t allocations = 0;
    for (int block = 0; block < 200; ++block) {
        tavrix::test::ScopedAllocationCount count;
        const float gain = 0.5f + block * 0.01f;
        // The offsets stay below 50 here and below 60 in the next call, so the events fall inside
        // the block of 64 samples while their position keeps changing.
        unit->queuePinEvent(g.master->getSampleClock() + block % 50, 1, DT_FLOAT, &gain, 4);
        unit->mpHost()->setPin(block % 60, 3, 4, &gain);
        unit->mpHost()->sendMessageToGui(3, 40, sdk.data());
        gmpi::hosting::memory_input_stream in(sdk.data(), sdk.size());
        g.master->dispatchMessage(unit->handle, makeMessageId("sdk"), in);
        g.master->processBlock(64, ins, outs, 2, 2);
        allocations += count.count();
        // Nobody drains the queue in this loop, so it is emptied after each block; otherwise it
        // would fill up and later messages would take the refusing path.
        g.shell.toController.reset();
    }
    EXPECT_EQ(allocations, 0);
    // Dropped events would also cost no allocation, so the count of 0 above means something only
    // if none were lost.
    EXPECT_EQ(g.master->eventOverflows(), 0);
}

TEST(SdkHostingRealTime, AModulesFirstLatencyReportAllocatesNothing) {
    HostGraph g;
    auto* unit = g.addSdk<ug_plugin3_sdk>(u"Test Probe");
    auto* newer = g.addSdk<ug_gmpi>(u"Test New Probe");
    g.finish();
    g.run(64, 64);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    const float* ins[2] = {left.data(), right.data()};
    // Starts at -1, so the 0 below can only come from the counter.
    int64_t allocations = -1;
    {
        tavrix::test::ScopedAllocationCount count;
        // These are the first reports of both units. A new map entry would normally allocate, so
        // room for each unit has to exist before this point.
        unit->gmpiHost()->setLatency(24);
        newer->processorHost()->setLatency(48);
        g.master->processBlock(64, ins, outs, 2, 2); // the latency check runs here
        allocations = count.count();
    }
    EXPECT_EQ(allocations, 0);
    // The map is read after the counter has gone out of scope, because the index operator may
    // itself insert an entry.
    EXPECT_EQ(g.shell.latencyMap[unit->handle], 24);
    EXPECT_EQ(g.shell.latencyMap[newer->handle], 48);
}
