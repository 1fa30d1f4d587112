// The controller's traffic: the bytes it writes towards the processor, the order in which GUI
// clients hear of changes, host gestures around edits and engine updates, one undo step per
// drag, the watchdog, the ignoreProgramChange switch, the full-queue wait, and preset
// hand-overs with ignoreProgramChange.
#include "plugin/controller/ControllerMessaging.h"
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpController.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "sdk/PinDatatypes.h"
#include "tests/plugin/ControllerTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using plugintest::raw;
using plugintest::raw16;
using plugintest::view;

std::string i32(int32_t v) {
    return raw(v);
}

// Everything committed to a queue so far, read as its consumer.
std::string drain(gmpi::hosting::interThreadQue& queue) {
    std::string bytes(static_cast<std::size_t>(queue.readableBytes()), '\0');
    if (!bytes.empty())
        queue.pop(static_cast<int32_t>(bytes.size()), bytes.data());
    return bytes;
}

// A message from the processor, as the engine frames it.
void post(gmpi::hosting::interThreadQue& queue, int32_t handle, int32_t id, const std::string& payload) {
    gmpi::hosting::my_msg_que_output_stream stream(&queue);
    gmpi::hosting::writeMessageHeader(stream, handle, id, static_cast<int32_t>(payload.size()));
    stream.write(payload.data(), static_cast<uint32_t>(payload.size()));
    queue.commit();
}

constexpr int32_t ppcId = gmpi::hosting::makeMessageId("ppc");

const char* const parametersXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Controller><PatchManager><Parameters>
<Parameter Handle="1" Name="Ceiling" RangeMinimum="-12" RangeMaximum="0"><patch-list><s>0</s></patch-list></Parameter>
<Parameter Handle="2" Name="Oversampling" ValueType="8" MetaData="Off=0,2x=2,4x=4"><patch-list><s>0</s></patch-list></Parameter>
<Parameter Handle="3" Name="Label" ValueType="1" Private="1" isPolyphonic="1"/>
<Parameter Handle="4" Name="Meter" Private="1" persistant="0" RangeMinimum="-70" RangeMaximum="0"/>
<Parameter Handle="5" Name="Offline" ValueType="4" Private="1" persistant="0" HostControl="59"/>
<Parameter Handle="6" Name="Modified" ValueType="4" Private="1" persistant="0" HostControl="54"/>
<Parameter Handle="7" Name="Keep" ignoreProgramChange="1" RangeMinimum="0" RangeMaximum="10"><patch-list><s>1</s></patch-list></Parameter>
<Parameter Handle="8" Name="Inverted" RangeMinimum="10" RangeMaximum="0"><patch-list><s>10</s></patch-list></Parameter>
</Parameters></PatchManager><ChildControllers/></Controller>)";

// Records what reaches the host parameter of a public parameter.
class FakeHostParameter : public IHostParameter {
public:
    void beginChangeGesture() override { add("begin"); }
    void endChangeGesture() override { add("end"); }
    void setValueNotifyingHost(float v) override {
        std::lock_guard lock(mutex);
        values.push_back(v);
        log.push_back("set");
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(log, {});
    }
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<float> values;

private:
    void add(const char* what) {
        std::lock_guard lock(mutex);
        log.push_back(what);
    }
};

// A GUI client that writes what it hears into a shared log.
class LoggingClient : public gmpi::api::IParameterObserver {
public:
    struct Entry {
        char who;
        int32_t handle, field, voice;
        std::string bytes;
        bool operator==(const Entry&) const = default;
    };
    LoggingClient(char who, std::vector<Entry>& log) : who_(who), log_(log) {}
    int32_t queryInterface(const gmpi::MpGuid&, void** out) override {
        *out = nullptr;
        return -2;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                              const void* data) override {
        log_.push_back({who_, handle, field, voice, std::string(static_cast<const char*>(data), size)});
        if (onUpdate)
            onUpdate();
        return 0;
    }
    std::function<void()> onUpdate;
    int32_t refs = 1;

private:
    char who_;
    std::vector<Entry>& log_;
};

class TestController : public MpController {
public:
    using MpController::MpController;
    std::vector<std::string> undoSteps;

protected:
    void addUndoStep(const std::string& description) override { undoSteps.push_back(description); }
};

class ModuleGuiHost : public IModuleGuiHost {
public:
    void receiveModuleMessage(const ModuleMessage& m) override {
        received.push_back({m.messageId, m.handle, std::string(static_cast<const char*>(m.data), m.size)});
    }
    void onControllerDestroyed() override { destroyed = true; }
    struct Message {
        int32_t id, handle;
        std::string bytes;
    };
    std::vector<Message> received;
    bool destroyed = false;
};

// The controller on the fixture document, a state manager built from the same document, and
// queues small enough to fill.
class ControllerMessaging : public ::testing::Test {
protected:
    explicit ControllerMessaging(int32_t queueSize = 4096) : controller(&stateManager, queueSize) {
        plugintest::wireStateManager(stateManager, controller, parametersXml);
        controller.Initialize(parametersXml);
        // The product's own checks and pause; only the sleeping is recorded instead of done.
        QueueWaitPolicy policy;
        policy.sleep = [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); };
        controller.setQueueWaitPolicy(policy);
        drain(*controller.getQueueToProcessor());
    }
    MpParameter& parameter(int32_t handle) { return *controller.findParameter(handle); }
    void write(int32_t handle, int32_t field, const std::string& bytes, int32_t voice = 0) {
        controller.setParameterFieldFromGui(view(bytes), handle, field, voice);
    }
    std::string toProcessor() { return drain(*controller.getQueueToProcessor()); }

    ProcessorStateMgrVst3 stateManager;
    TestController controller;
    std::vector<std::chrono::milliseconds> sleeps;
};

// ---- Bytes written towards the processor ------------------------------------------------------

TEST_F(ControllerMessaging, ExactBytesOfEveryMessage) {
    // "ppc" of a monophonic float: handle, id, length 4, the value; the id is "ppc" packed
    // first character highest, so its bytes run 00 'c' 'p' 'p'.
    write(1, gmpi::FieldValue, raw(-6.0f));
    const std::string ppc = toProcessor();
    EXPECT_EQ(ppc, i32(1) + std::string("\x00\x63\x70\x70", 4) + i32(4) + raw(-6.0f));

    // A polyphonic text's voice 3: voice, byte count, the UTF-16 bytes, -1.
    write(3, gmpi::FieldValue, raw16(u"ab"), 3);
    EXPECT_EQ(toProcessor(), i32(3) + i32(ppcId) + i32(16) + i32(3) + i32(4) + raw16(u"ab") + i32(-1));

    // "CCID": learn (-2) and forget (-1).
    write(1, gmpi::FieldMenuSelection, i32(1));
    EXPECT_EQ(toProcessor(), i32(1) + std::string("DICC", 4) + i32(4) + i32(-2));
    parameter(1).midiController = 0x200004A;
    write(1, gmpi::FieldMenuSelection, i32(2));
    EXPECT_EQ(toProcessor(), i32(1) + i32(0x43434944) + i32(4) + i32(-1));
    EXPECT_EQ(parameter(1).midiController, -1);

    // "EIPC" to the audio master, no payload.
    controller.sendIgnoreProgramChangeEnable();
    EXPECT_EQ(toProcessor(), i32(-4) + std::string("CPIE", 4) + i32(0));

    // "sdk": the module's handle, the inner id, the byte count, the bytes.
    EXPECT_EQ(controller.sendModuleMessageToDsp(40, 0x12345678, 3, "xyz"), 0);
    EXPECT_EQ(toProcessor(),
              i32(40) + std::string("\x00kds", 4) + i32(11) + i32(0x12345678) + i32(3) + "xyz");
}

TEST_F(ControllerMessaging, StateManagerLearnsPersistentChangesOnly) {
    write(1, gmpi::FieldValue, raw(-3.0f));
    write(4, gmpi::FieldValue, raw(-20.0f)); // a meter: not persistent
    auto& fromController = stateManager.queueFromController();
    EXPECT_EQ(fromController.readableBytes(), 24 + 4);
    const auto preset = stateManager.getPreset();
    EXPECT_EQ(preset->parameters.at(1).values.at(0), raw(-3.0f));
}

TEST_F(ControllerMessaging, MidiLearnMenuCommands) {
    std::vector<LoggingClient::Entry> log;
    LoggingClient client('A', log);
    controller.addGuiClient(&client);
    parameter(1).midiController = 5;

    write(1, gmpi::FieldMenuSelection, i32(3)); // no such command
    EXPECT_TRUE(toProcessor().empty());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(parameter(1).midiController, 5);

    write(1, gmpi::FieldMenuSelection, i32(2));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (LoggingClient::Entry{'A', 1, gmpi::FieldAutomation, 0, i32(-1)}));
    EXPECT_EQ(toProcessor(), i32(1) + i32(0x43434944) + i32(4) + i32(-1));

    write(1, gmpi::FieldMenuSelection, std::string("\x01", 1)); // too short to be a command
    write(999, gmpi::FieldMenuSelection, i32(1));               // no such parameter
    EXPECT_TRUE(toProcessor().empty());
    controller.removeGuiClient(&client);
}

// ---- GUI clients ---------------------------------------------------------------------------

TEST_F(ControllerMessaging, ClientsHearChangesInRegistrationOrderThenTheHandlesObserver) {
    std::vector<LoggingClient::Entry> log;
    LoggingClient a('A', log), b('B', log), observer('O', log);
    controller.addGuiClient(&a);
    controller.addGuiClient(&b);
    controller.setParameterObserver(1, &observer);
    EXPECT_EQ(observer.refs, 2);

    write(1, gmpi::FieldValue, raw(-6.0f));
    // The edit also sets ProgramModified (handle 6); here only the edited handle counts.
    std::erase_if(log, [](const LoggingClient::Entry& e) { return e.handle != 1; });
    const std::vector<LoggingClient::Entry> expected = {
        {'A', 1, 0, 0, raw(-6.0f)}, {'A', 1, 15, 0, raw(0.5f)}, {'B', 1, 0, 0, raw(-6.0f)},
        {'B', 1, 15, 0, raw(0.5f)}, {'O', 1, 0, 0, raw(-6.0f)}, {'O', 1, 15, 0, raw(0.5f)},
    };
    EXPECT_EQ(log, expected);

    // Unchanged bytes: nobody hears anything, nothing is sent.
    log.clear();
    toProcessor();
    write(1, gmpi::FieldValue, raw(-6.0f));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(toProcessor().empty());

    // A grab is field 14 to everyone; the observer of another handle hears nothing of it.
    write(1, gmpi::FieldGrab, std::string(1, '\1'));
    EXPECT_EQ(log, (std::vector<LoggingClient::Entry>{
                       {'A', 1, 14, 0, "\x01"}, {'B', 1, 14, 0, "\x01"}, {'O', 1, 14, 0, "\x01"}}));
    log.clear();
    write(4, gmpi::FieldValue, raw(-1.0f));
    EXPECT_EQ(log.size(), 4u);

    controller.setParameterObserver(1, nullptr);
    EXPECT_EQ(observer.refs, 1);
    controller.removeGuiClient(&a);
    controller.removeGuiClient(&b);
}

TEST_F(ControllerMessaging, ClientsMayUnregisterDuringAFanOut) {
    std::vector<LoggingClient::Entry> log;
    LoggingClient a('A', log), b('B', log);
    controller.addGuiClient(&a);
    controller.addGuiClient(&b);
    controller.addGuiClient(&a); // registered twice: hears twice
    a.onUpdate = [&] { controller.removeGuiClient(&b); };

    write(4, gmpi::FieldValue, raw(-1.0f));
    // A hears both fields, removes B (harmlessly again on the second field), B is skipped, and
    // A's second registration still hears.
    ASSERT_EQ(log.size(), 4u);
    for (const auto& e : log)
        EXPECT_EQ(e.who, 'A');

    log.clear();
    a.onUpdate = nullptr;
    controller.removeGuiClient(&a); // removes both registrations
    write(4, gmpi::FieldValue, raw(-2.0f));
    EXPECT_TRUE(log.empty());
}

TEST_F(ControllerMessaging, InitialValuesForEveryVoice) {
    write(3, gmpi::FieldValue, raw16(u"v2"), 2);
    std::vector<LoggingClient::Entry> log;
    LoggingClient client('C', log);
    controller.sendInitialValuesToGui(&client, 3, gmpi::FieldValue);
    EXPECT_EQ(log, (std::vector<LoggingClient::Entry>{
                       {'C', 3, 0, 0, ""}, {'C', 3, 0, 1, ""}, {'C', 3, 0, 2, raw16(u"v2")}}));
    log.clear();
    controller.sendInitialValuesToGui(&client, 999, gmpi::FieldValue);
    controller.sendInitialValuesToGui(nullptr, 3, gmpi::FieldValue);
    EXPECT_TRUE(log.empty());
}

// ---- Gestures and undo -----------------------------------------------------------------

TEST_F(ControllerMessaging, OneUndoStepPerDrag) {
    write(1, gmpi::FieldGrab, std::string(1, '\1'));
    for (float v : {-1.0f, -2.0f, -3.0f})
        write(1, gmpi::FieldValue, raw(v));
    EXPECT_TRUE(controller.undoSteps.empty()); // nothing while held
    write(1, gmpi::FieldGrab, std::string(1, '\0'));
    EXPECT_EQ(controller.undoSteps, (std::vector<std::string>{"Changed parameter: Ceiling"}));
    EXPECT_EQ(parameter(6).value0(), std::string(1, '\1')); // ProgramModified

    // An edit outside a grab is a step of its own; a normalised write counts as an edit.
    write(1, gmpi::FieldValue, raw(-4.0f));
    write(2, gmpi::FieldNormalized, raw(1.0f));
    EXPECT_EQ(controller.undoSteps.size(), 3u);
    EXPECT_EQ(controller.undoSteps.back(), "Changed parameter: Oversampling");

    // Not persistent, unchanged, or a field that is no value: no step.
    write(4, gmpi::FieldValue, raw(-5.0f));
    write(1, gmpi::FieldValue, raw(-4.0f));
    write(1, gmpi::FieldDefault, raw(-7.0f));
    write(4, gmpi::FieldGrab, std::string(1, '\0'));
    EXPECT_EQ(controller.undoSteps.size(), 3u);
}

TEST_F(ControllerMessaging, HostGesturesAroundEditsDragsAndEngineUpdates) {
    FakeHostParameter host;
    auto& ceiling = *controller.hostMirroredParameters().at(0);
    ceiling.hostParameter = &host;

    // An edit outside any window: a gesture of its own around the move.
    write(1, gmpi::FieldValue, raw(-3.0f));
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "set", "end"}));
    EXPECT_FLOAT_EQ(host.values.back(), 0.75f);

    // A drag: the grab opens the gesture, the moves happen inside it, the release closes it.
    write(1, gmpi::FieldGrab, std::string(1, '\1'));
    write(1, gmpi::FieldValue, raw(-2.0f));
    write(1, gmpi::FieldValue, raw(-1.0f));
    write(1, gmpi::FieldGrab, std::string(1, '\0'));
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "set", "set", "end"}));
    controller.undoSteps.clear();

    // The engine moves the parameter: a gesture opens for the update window.
    toProcessor();
    post(*controller.getQueueFromProcessor(), 1, ppcId, std::string(1, '\1') + i32(0) + raw(-9.0f) + i32(-1));
    controller.serviceQueue();
    EXPECT_EQ(parameter(1).value0(), raw(-9.0f));
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin"}));
    EXPECT_TRUE(toProcessor().empty()); // never echoed back

    // An edit inside the window: no gesture of its own, and no undo step.
    write(1, gmpi::FieldValue, raw(-8.0f));
    EXPECT_EQ(host.take(), (std::vector<std::string>{"set"}));
    EXPECT_TRUE(controller.undoSteps.empty());

    // The window closes on the fifth 50 ms tick after the update.
    for (int tick = 1; tick <= 4; ++tick) {
        EXPECT_TRUE(parameter(1).onTimer());
        EXPECT_TRUE(host.take().empty()) << tick;
    }
    EXPECT_FALSE(parameter(1).onTimer());
    EXPECT_EQ(host.take(), (std::vector<std::string>{"end"}));

    write(1, gmpi::FieldValue, raw(-7.0f));
    EXPECT_EQ(host.take(), (std::vector<std::string>{"begin", "set", "end"}));
    EXPECT_EQ(controller.undoSteps.size(), 1u);
}

// ---- Watchdog and the ignoreProgramChange switch ------------------------------------------

TEST_F(ControllerMessaging, WatchdogTurnsOfflineAfter28SilentTicks) {
    const std::string on(1, '\1'), off(1, '\0');
    EXPECT_EQ(parameter(5).value0(), on); // offline until the first message

    post(*controller.getQueueFromProcessor(), -4, gmpi::hosting::makeMessageId("wdog"), "");
    controller.serviceQueue();
    EXPECT_EQ(parameter(5).value0(), off);
    for (int tick = 1; tick < 28; ++tick) {
        controller.onTimer();
        ASSERT_EQ(parameter(5).value0(), off) << tick;
    }
    controller.onTimer();
    EXPECT_EQ(parameter(5).value0(), on);
    for (int tick = 0; tick < 40; ++tick)
        controller.onTimer(); // fires once per silence
    EXPECT_EQ(parameter(5).value0(), on);

    // Any message counts, also one nobody takes.
    post(*controller.getQueueFromProcessor(), 12345, 0x6C746E63, "");
    controller.onTimer();
    EXPECT_EQ(parameter(5).value0(), off);
}

TEST_F(ControllerMessaging, IgnoreProgramChangeSwitchesOnThe58thTick) {
    for (int tick = 1; tick <= 57; ++tick) {
        controller.onTimer();
        ASSERT_TRUE(toProcessor().empty()) << tick;
        ASSERT_FALSE(stateManager.isIgnoreProgramChangeRespected()) << tick;
    }
    controller.onTimer();
    EXPECT_EQ(toProcessor(), i32(-4) + i32(0x45495043) + i32(0));
    EXPECT_TRUE(stateManager.isIgnoreProgramChangeRespected());
    for (int tick = 0; tick < 100; ++tick)
        controller.onTimer();
    EXPECT_TRUE(toProcessor().empty());           // once only
    controller.restartIgnoreProgramChangeDelay(); // too late: no effect
    EXPECT_LT(controller.ignoreProgramChangeCountdown(), 0);
}

TEST_F(ControllerMessaging, RestartingTheDelayPostponesTheSwitch) {
    for (int tick = 0; tick < 10; ++tick)
        controller.onTimer();
    controller.restartIgnoreProgramChangeDelay();
    for (int tick = 0; tick < 57; ++tick)
        controller.onTimer();
    EXPECT_FALSE(stateManager.isIgnoreProgramChangeRespected());
    controller.onTimer();
    EXPECT_TRUE(stateManager.isIgnoreProgramChangeRespected());
}

// ---- Messages from the processor ------------------------------------------------------------

TEST_F(ControllerMessaging, DispatchOfMessagesFromTheProcessor) {
    ModuleGuiHost guiHost;
    controller.setGuiHost(&guiHost);
    std::vector<LoggingClient::Entry> log;
    LoggingClient client('A', log);
    controller.addGuiClient(&client);

    auto stream = [](const std::string& bytes) {
        return gmpi::hosting::memory_input_stream(bytes.data(), bytes.size());
    };
    std::string ppc = std::string(1, '\1') + i32(0) + raw(-35.0f) + i32(-1);
    auto s1 = stream(ppc);
    EXPECT_TRUE(controller.onQueueMessage(4, ppcId, s1));
    EXPECT_EQ(parameter(4).value0(), raw(-35.0f));
    ASSERT_EQ(log.size(), 4u); // the first message turns the offline flag off, then the meter moves
    EXPECT_EQ(log[0].handle, 5);
    EXPECT_EQ(log[2].handle, 4);

    const std::string control;
    auto s2 = stream(control);
    EXPECT_FALSE(controller.onQueueMessage(777, 0x6C746E63, s2));

    const std::string sdk = i32(99) + i32(3) + "abc";
    auto s3 = stream(sdk);
    EXPECT_TRUE(controller.onQueueMessage(40, gmpi::hosting::makeMessageId("sdk"), s3));
    ASSERT_EQ(guiHost.received.size(), 1u);
    EXPECT_EQ(guiHost.received[0].id, 99);
    EXPECT_EQ(guiHost.received[0].handle, 40);
    EXPECT_EQ(guiHost.received[0].bytes, "abc");

    const std::string badSdk = i32(99) + i32(1000) + "abc"; // count past the payload
    auto s4 = stream(badSdk);
    EXPECT_TRUE(controller.onQueueMessage(40, gmpi::hosting::makeMessageId("sdk"), s4));
    EXPECT_EQ(guiHost.received.size(), 1u);

    auto s5 = stream(control);
    EXPECT_FALSE(controller.onQueueMessage(777, gmpi::hosting::makeMessageId("cpu"), s5));
    EXPECT_EQ(log.size(), 4u);
    controller.removeGuiClient(&client);
    controller.setGuiHost(nullptr);
}

TEST(ControllerDestruction, TellsTheModuleGuiHost) {
    ModuleGuiHost guiHost;
    {
        MpController controller(nullptr, 1024);
        controller.setGuiHost(&guiHost);
    }
    EXPECT_TRUE(guiHost.destroyed);
}

TEST_F(ControllerMessaging, LookupsByModuleAndHostControl) {
    EXPECT_EQ(controller.handleForModuleParameter(-1, -60), 5);  // Processor/Offline
    EXPECT_EQ(controller.handleForModuleParameter(-1, -55), 6);  // Presets/ProgramModified
    // Not found for that module: a host-control parameter is created for the request.
    const int32_t otherModule = controller.handleForModuleParameter(40, -60);
    EXPECT_GE(otherModule, 0);
    EXPECT_NE(otherModule, 5);
    const int32_t program = controller.handleForModuleParameter(-1, -4); // Program has a creator
    EXPECT_GE(program, 0);
    EXPECT_EQ(controller.handleForModuleParameter(-1, -4), program);
    EXPECT_EQ(controller.handleForModuleParameter(-1, -2), -1); // no creator for this control
    EXPECT_EQ(controller.findHostControlParameter(59), &parameter(5));

    char16_t buffer[32];
    EXPECT_EQ(controller.resolveResourcePath(u"res://power.svg", 32, buffer), 0);
    EXPECT_EQ(std::u16string(buffer), u"res://power.svg");
    EXPECT_EQ(controller.resolveResourcePath(u"/icons/a.svg", 32, buffer), 0);
    EXPECT_EQ(std::u16string(buffer), u"/icons/a.svg"); // an absolute path stays absolute
    EXPECT_EQ(controller.resolveResourcePath(u"icons/a.svg", 32, buffer), 0);
    EXPECT_EQ(std::u16string(buffer), u"icons/a.svg");
    EXPECT_EQ(controller.resolveResourcePath(u"icons/a.svg", 11, buffer), -1); // no room for the terminator
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(controller.resolveResourcePath(u"x", 0, buffer), -1);

    EXPECT_EQ(controller.getParameterField(999, gmpi::FieldValue).data, nullptr);
    controller.setParameterFieldFromGui(view(raw(1.0f)), 999, gmpi::FieldValue, 0); // ignored
    EXPECT_TRUE(toProcessor().empty());
}

// ---- A full queue ---------------------------------------------------------------------------

class ControllerFullQueue : public ControllerMessaging {
protected:
    ControllerFullQueue() : ControllerMessaging(64) {}
    // Empties the queue towards the processor, then leaves exactly `room` bytes free in it.
    void fillLeaving(int32_t room) {
        auto& queue = *controller.getQueueToProcessor();
        drain(queue);
        const std::string filler(static_cast<std::size_t>(queue.freeSpace() - room), 'f');
        queue.push(static_cast<int32_t>(filler.size()), filler.data());
        queue.commit();
        ASSERT_EQ(queue.freeSpace(), room);
    }
};

TEST_F(ControllerFullQueue, RetriedTwentyTimesTwentyMillisecondsApartThenDropped) {
    fillLeaving(15); // a float "ppc" needs 16
    write(1, gmpi::FieldValue, raw(-6.0f));
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(20, 20ms));
    EXPECT_EQ(toProcessor(), std::string(48, 'f')); // dropped
    EXPECT_EQ(parameter(1).value0(), raw(-6.0f));   // the controller keeps the value
}

TEST_F(ControllerFullQueue, RoomOnTheTwentiethCheckSends) {
    fillLeaving(15);
    auto& queue = *controller.getQueueToProcessor();
    controller.setQueueWaitPolicy({20, 20ms, [&](std::chrono::milliseconds pause) {
                                       sleeps.push_back(pause);
                                       if (sleeps.size() == 19) {
                                           char byte;
                                           queue.pop(1, &byte); // the reader takes one byte
                                       }
                                   }});
    write(1, gmpi::FieldValue, raw(-6.0f));
    EXPECT_EQ(sleeps.size(), 19u);
    EXPECT_EQ(toProcessor(), std::string(47, 'f') + i32(1) + i32(ppcId) + i32(4) + raw(-6.0f));
}

TEST_F(ControllerFullQueue, OversizedAndUnwaitedMessagesAreDroppedAtOnce) {
    write(3, gmpi::FieldValue, raw16(u"a text far longer than this queue could ever hold"));
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(toProcessor().empty());

    fillLeaving(15);
    write(1, gmpi::FieldMenuSelection, i32(1)); // "CCID" needs 16
    controller.sendIgnoreProgramChangeEnable(); // "EIPC" needs 12: fits
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(toProcessor(), std::string(48, 'f') + i32(-4) + i32(0x45495043) + i32(0));

    fillLeaving(23);
    EXPECT_EQ(controller.sendModuleMessageToDsp(40, 1, 3, "abc"), -1); // needs more than 3 + 20
    fillLeaving(24);
    EXPECT_EQ(controller.sendModuleMessageToDsp(40, 1, 3, "abc"), 0);
}

// ---- Presets and ignoreProgramChange ----------------------------------------------------------

DawPreset presetWith(float ceiling, float keep) {
    DawPreset preset;
    preset.name = "P";
    preset.parameters[1] = ParamState{{raw(ceiling)}, DT_FLOAT, -1, {}};
    preset.parameters[7] = ParamState{{raw(keep)}, DT_FLOAT, -1, {}};
    return preset;
}

TEST_F(ControllerMessaging, PresetHandOverRespectsIgnoreProgramChangeUnlessItResetsAll) {
    struct Case {
        bool respect;
        bool resetAll;
        bool keepChanges;
    };
    for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}}) {
        write(7, gmpi::FieldValue, raw(1.0f));
        DawPreset preset = presetWith(-6.0f, 9.0f);
        preset.respectIgnoreProgramChange = c.respect;
        preset.resetAll = c.resetAll;
        controller.applyPresetToParameters(std::make_shared<const DawPreset>(preset));
        EXPECT_EQ(parameter(1).value0(), raw(0.0f)) << "applied on the next tick, not before";
        controller.timerCallback();
        EXPECT_EQ(parameter(1).value0(), raw(-6.0f));
        EXPECT_EQ(parameter(7).value0(), c.keepChanges ? raw(9.0f) : raw(1.0f)) << c.respect << c.resetAll;
        write(1, gmpi::FieldValue, raw(0.0f));
    }
}

TEST_F(ControllerMessaging, PresetChosenInTheEditorKeepsIgnoreProgramChangeParameters) {
    const std::string xml =
        R"(<Preset name="Chosen"><Param id="1" val="-6"/><Param id="7" val="9"/></Preset>)";
    // Before the switch, a chosen preset sets everything.
    controller.setPresetFromXml(xml);
    controller.timerCallback();
    EXPECT_EQ(parameter(1).value0(), raw(-6.0f));
    EXPECT_EQ(parameter(7).value0(), raw(9.0f));

    write(1, gmpi::FieldValue, raw(0.0f));
    write(7, gmpi::FieldValue, raw(1.0f));
    controller.sendIgnoreProgramChangeEnable();
    controller.setPresetFromXml(xml);
    controller.timerCallback();
    EXPECT_EQ(parameter(1).value0(), raw(-6.0f));
    EXPECT_EQ(parameter(7).value0(), raw(1.0f));
    const auto current = stateManager.getPreset();
    EXPECT_FALSE(current->resetAll);
    EXPECT_EQ(current->parameters.at(7).values.at(0), raw(1.0f));

    // Empty text loads nothing.
    write(1, gmpi::FieldValue, raw(-2.0f));
    controller.setPresetFromXml("");
    controller.timerCallback();
    EXPECT_EQ(parameter(1).value0(), raw(-2.0f));
}

TEST_F(ControllerMessaging, PresetWithAHandleListedTwiceKeepsTheLastForEverySide) {
    controller.setPresetFromXml(
        R"(<Preset name="Twice"><Param id="1" val="-6"/><Param id="7" val="9"/><Param id="1" val="-3"/></Preset>)");
    controller.timerCallback();
    EXPECT_EQ(parameter(1).value0(), raw(-3.0f));
    // The state manager's preset, which the engine receives, holds the same single value.
    const auto current = stateManager.getPreset();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->parameters.at(1).values, std::vector<std::string>{raw(-3.0f)});
}

TEST_F(ControllerMessaging, PresetFromTheControllersHistoryIsHandedOver) {
    controller.setPresetFromDaw(presetWith(-4.0f, 5.0f));
    controller.timerCallback();
    EXPECT_EQ(parameter(1).value0(), raw(-4.0f));
    EXPECT_EQ(parameter(7).value0(), raw(5.0f));
}

TEST_F(ControllerMessaging, EnumeratedAndInvertedHostValuesGoThroughPositions) {
    FakeHostParameter oversampling, inverted;
    controller.hostMirroredParameters().at(1)->hostParameter = &oversampling;
    static_cast<MpParameterJuce*>(controller.findParameter(8))->hostParameter = &inverted;

    // Preset values to the host: the item's position, not its value.
    DawPreset preset;
    preset.parameters[2] = ParamState{{raw(int32_t{4})}, DT_INT, -1, {}};
    preset.parameters[8] = ParamState{{raw(10.0f)}, DT_FLOAT, -1, {}};
    controller.applyPresetToParameters(std::make_shared<const DawPreset>(preset));
    ASSERT_EQ(oversampling.values.size(), 1u);
    EXPECT_FLOAT_EQ(oversampling.values[0], 1.0f);
    preset.parameters[2].values[0] = raw(int32_t{2});
    controller.applyPresetToParameters(std::make_shared<const DawPreset>(preset));
    EXPECT_FLOAT_EQ(oversampling.values[1], 0.5f);
    ASSERT_FALSE(inverted.values.empty());
    EXPECT_FLOAT_EQ(inverted.values[0], 1.0f); // 10 on a 10..0 range is position 0, the host's 1
    controller.timerCallback();

    // Host values to the controller: a position becomes the item's value.
    auto& mode = *controller.hostMirroredParameters().at(1);
    mode.storeHostValue(0.5f);
    controller.timerCallback();
    EXPECT_EQ(mode.value0(), raw(int32_t{2}));
    mode.storeHostValue(1.0f);
    controller.timerCallback();
    EXPECT_EQ(mode.value0(), raw(int32_t{4}));

    auto& down = *static_cast<MpParameterJuce*>(controller.findParameter(8));
    down.storeHostValue(0.25f);
    controller.timerCallback();
    EXPECT_EQ(down.value0(), raw(2.5f)); // position 0.75 of 10..0
    // A host's NaN or infinity changes nothing.
    for (float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
        down.storeHostValue(x);
        EXPECT_FALSE(down.hostValueDirty.load());
        controller.timerCallback();
        EXPECT_EQ(down.value0(), raw(2.5f));
    }
    // Host values are not echoed to the processor by the controller.
    EXPECT_TRUE(toProcessor().empty());
}

TEST_F(ControllerMessaging, HostValuesAndPresetsArriveFromAnotherThread) {
    FakeHostParameter host;
    auto& ceiling = *controller.hostMirroredParameters().at(0);
    ceiling.hostParameter = &host;
    const auto preset = std::make_shared<const DawPreset>(presetWith(-6.0f, 2.0f));

    std::thread hostThread([&] {
        for (int i = 0; i <= 200; ++i) {
            ceiling.storeHostValue(static_cast<float>(i) / 200.0f);
            if (i % 50 == 0)
                controller.applyPresetToParameters(preset);
        }
    });
    for (int i = 0; i < 200; ++i)
        controller.timerCallback();
    hostThread.join();
    controller.timerCallback();
    EXPECT_EQ(parameter(7).value0(), raw(2.0f));
    ceiling.storeHostValue(1.0f);
    controller.timerCallback();
    EXPECT_EQ(ceiling.value0(), raw(0.0f));
}

} // namespace
