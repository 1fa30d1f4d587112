// Requests raised on the audio master and serviced at the next block, the messages the
// master answers, and its services for patch automators.
#include "engine/patch/DspPatchManager.h"
#include "engine/patch/DawPreset.h"
#include "sdk/QueStreams.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>

using namespace enginetest;

namespace {
// Records what the master hands to the top patch manager.
class RecordingPatchManager : public NullPatchManager {
public:
    // Only the id is kept and the stream is left unread, so these tests can check which messages
    // arrive but not what they carry.
    void receiveMessage(int32_t messageId, gmpi::hosting::my_input_stream&) override {
        messages.push_back(messageId);
    }
    void applyPreset(const DawPreset& preset) override { applied.push_back(preset.name); }

    std::vector<std::string> applied;
    std::vector<int32_t> messages;
};

class CountingShell : public TestShell {
public:
    void enableIgnoreProgramChange() override { ++ignoreProgramChange; }
    int ignoreProgramChange = 0;
};

// A one-container engine without a document. The shell and the manager are declared before the
// master, so they are destroyed after it and the pointers it works with stay valid through its
// teardown. Units go in through add(), then open() runs once, then block() and message() drive the
// engine.
struct Engine {
    Engine() {
        ensureBuiltIns();
        master = std::make_unique<KvAudioMaster>(48000.0f, &shell, 1);
        master->setBlockSize(64);
        top = new ug_container();
        master->setTopContainer(top);
        // Replaces the container's patch manager with the recorder, so what the master passes on
        // ends up in the two lists.
        top->patchManager = &manager;
    }
    // The unit joins the container before its plugs are created. Call this before open(), because
    // the sort order is assigned there and a unit added later would have no place in it.
    template <typename T> T* add() {
        auto* unit = new T();
        top->addUg(unit);
        unit->createPlugs();
        return unit;
    }
    void open() {
        top->assignSortOrder();
        master->open();
    }
    // Plays 64 frames, the block size set in the constructor. One zeroed buffer serves as both
    // input and output.
    void block() {
        std::vector<float> buffer(64);
        float* outs[1] = {buffer.data()};
        const float* ins[1] = {buffer.data()};
        master->processBlock(64, ins, outs, 1, 1);
    }
    // The payload is a run of 32-bit words, hence four bytes for each element. The result is the
    // master's own answer, which the tests read as "somebody has this handle".
    bool message(int32_t handle, const char* id, const std::vector<int32_t>& payload) {
        gmpi::hosting::memory_input_stream stream(payload.data(), payload.size() * 4);
        return master->dispatchMessage(handle, gmpi::hosting::makeMessageId(id), stream);
    }
    CountingShell shell;
    RecordingPatchManager manager;
    std::unique_ptr<KvAudioMaster> master;
    ug_container* top = nullptr;
};
} // namespace

TEST(MasterRequests, OnlyTheLastPresetQueuedBeforeABlockIsApplied) {
    Engine e;
    e.add<RecorderUnit>();
    e.open();
    DawPreset first, second, third;
    first.name = "first";
    second.name = "second";
    third.name = "third";
    // The queue is handed a pointer, so the three presets are locals that outlive the blocks. The
    // second request replaces the first, which is then not applied at all.
    e.master->queuePreset(&first);
    e.master->queuePreset(&second);
    EXPECT_TRUE(e.manager.applied.empty()); // nothing before the block
    e.block();
    EXPECT_EQ(e.manager.applied, std::vector<std::string>{"second"});
    // A block without a new request must not apply the old preset again: the count stays at 1.
    e.block();
    EXPECT_EQ(e.manager.applied.size(), 1u);
    e.master->queuePreset(&third);
    e.block();
    EXPECT_EQ(e.manager.applied, (std::vector<std::string>{"second", "third"}));
}

TEST(MasterMessages, IgnoreProgramChangeGoesToThePatchManagerAndTheShell) {
    Engine e;
    e.open();
    EXPECT_TRUE(e.message(KvAudioMaster::kHandle, "EIPC", {1}));
    EXPECT_EQ(e.manager.messages, std::vector<int32_t>{gmpi::hosting::makeMessageId("EIPC")});
    EXPECT_EQ(e.shell.ignoreProgramChange, 1);
    // An unknown id under the master's handle still returns true, yet nothing new reaches the
    // patch manager. The result speaks of the handle, not of the id.
    EXPECT_TRUE(e.message(KvAudioMaster::kHandle, "xyzw", {}));
    EXPECT_EQ(e.manager.messages.size(), 1u);
    EXPECT_FALSE(e.message(12345, "EIPC", {})); // nobody under that handle
}

TEST(MasterMessages, ProbeRequestAttachesOnlyToAnExistingAudioPlug) {
    Engine e;
    auto* unit = e.add<RecorderUnit>();
    e.open();
    const struct {
        int32_t handle;
        int32_t plug;
        bool attached;
    } cases[] = {
        {unit->handle, RecorderUnit::kAudioOut, true},
        {unit->handle, RecorderUnit::kFloatOut, false}, // not audio
        {unit->handle, -1, false},                      // clears
        {unit->handle, RecorderUnit::kPinCount, false}, // beyond the plugs
        {4711, 0, false},                               // no such unit
    };
    for (const auto& c : cases) {
        // Each case first attaches a valid probe. A null probe afterwards therefore proves that
        // the second request removed it, not that there was none to begin with.
        e.message(KvAudioMaster::kHandle, "hvsc", {unit->handle, 9, RecorderUnit::kAudioOut});
        ASSERT_NE(e.master->getProbe(), nullptr);
        e.message(KvAudioMaster::kHandle, "hvsc", {c.handle, 9, c.plug});
        EXPECT_EQ(e.master->getProbe() != nullptr, c.attached) << c.handle << " plug " << c.plug;
    }
}

TEST(MasterMessages, MessageBoxTextIsFramedOrDroppedWhole) {
    // The first queue, 4096 bytes, has ample room; the second, 24 bytes, cannot take the framed
    // message, so nothing at all may be written to it.
    for (int32_t queueBytes : {1 << 12, 24}) {
        TestShell shell(queueBytes);
        KvAudioMaster master(48000.0f, &shell, 1);
        const std::u16string text = u"Hello";
        master.showMessage(text.data(), static_cast<int32_t>(text.size()), 0x30);
        const auto messages = shell.drain();
        if (queueBytes < 40) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].handle, -4);
        EXPECT_EQ(messages[0].id, gmpi::hosting::makeMessageId("mbox"));
        // Five UTF-16 units take 10 bytes, with a 4-byte count before them and a 4-byte type after
        // them: 18 in all. The type thus starts at 4 + 10 = 14, which is not a multiple of four,
        // so it is copied out with memcpy.
        ASSERT_EQ(messages[0].payload.size(), 2u * 5 + 8);
        int32_t count = 0, type = 0;
        std::memcpy(&count, messages[0].payload.data(), 4);
        std::memcpy(&type, messages[0].payload.data() + 14, 4);
        EXPECT_EQ(count, 5);
        EXPECT_EQ(type, 0x30);
        EXPECT_EQ(std::memcmp(messages[0].payload.data() + 4, text.data(), 10), 0);
    }
}

namespace {
// A patch manager with an int parameter that carries host control 44.
std::unique_ptr<DspPatchManager> managerWithHostControl(ug_container* container) {
    auto manager = std::make_unique<DspPatchManager>(container);
    TiXmlDocument document;
    document.Parse("<PatchManager><Parameters><Parameter DataType=\"24\" Handle=\"77\" HostControl=\"44\">"
                   "<patch-list><s>0</s></patch-list></Parameter></Parameters></PatchManager>");
    manager->readFromXml(document.RootElement());
    return manager;
}
} // namespace

TEST(MasterServices, HostControlValuesAndPatchStatesReachEveryAutomatorsManager) {
    Engine e;
    // The handle is set on the container and also registered with the master, because saved states
    // are labelled with it and restoring looks the container up by it.
    e.top->handle = 3;
    e.master->registerHandle(e.top, 3);
    auto manager = managerWithHostControl(e.top);
    e.top->patchManager = manager.get();
    auto* automator = e.add<RecorderUnit>();
    // The automator leads the master to the manager through this container, so the link is set
    // before the automator is registered.
    automator->patchManagerContainer = e.top;
    e.master->registerPatchAutomator(automator);
    dsp_patch_parameter_base* parameter = manager->findByHostControl(44, -1);
    ASSERT_NE(parameter, nullptr);

    e.master->setHostControlValue(44, 2);
    EXPECT_EQ(parameter->numericValue(0), 2.0);
    e.master->setHostControlValue(45, 7); // no parameter carries it
    EXPECT_EQ(parameter->numericValue(0), 2.0);

    SavedPatchStates states;
    e.master->savePatchStates(states, true);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].first, 3);
    EXPECT_FALSE(states[0].second.empty());

    // Moves the value away from the saved 2, so that the restore below has a visible effect.
    e.master->setHostControlValue(44, 5);
    EXPECT_EQ(parameter->numericValue(0), 5.0);
    e.master->restorePatchStates(states);
    EXPECT_EQ(parameter->numericValue(0), 2.0);
    e.master->restorePatchStates({{999, states[0].second}}); // no container of that handle
    EXPECT_EQ(parameter->numericValue(0), 2.0);
    // The local manager is destroyed before the engine, which was declared earlier. Putting the
    // recorder back keeps the container from holding a dangling pointer during teardown.
    e.top->patchManager = &e.manager;
}
