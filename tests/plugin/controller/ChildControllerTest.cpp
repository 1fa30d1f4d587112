// Child controllers and parameter observers, through a fake child controller registered under
// its own module type: which document entries become children (and with which pin defaults),
// the router as the controller's first GUI client forwarding each change to the children of
// the parameter's module in list order, the host's writes and initial values, and the
// references every object takes and gives back.
#include "plugin/controller/ChildControllers.h"
#include "plugin/controller/MpController.h"
#include "sdk/ModuleFactory.h"
#include "sdk/ModuleInfo.h"
#include "tests/plugin/ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using plugintest::raw;

// One log for every participant, so that order across them shows.
std::vector<std::string>& eventLog() {
    // Constructed on the first call and shared by every test in the process, so entries stay until
    // SetUp or a test clears them.
    static std::vector<std::string> log;
    return log;
}
// Counts FakeChild and NotAController objects together: both constructors add one and both
// destructors take one away. A reference that is not given back leaves the count above zero, which
// TearDown reports.
int& liveChildren() {
    static int live = 0;
    return live;
}

// Scales by ten and truncates, so a log entry stays free of decimals: 2.0 becomes "20" and a
// normalized 0.2 becomes "2". Null data or a size other than four bytes gives "?" and is not read.
std::string floatText(const void* data, int32_t size) {
    if (size != 4 || !data)
        return "?";
    float f;
    // The pointer is untyped and may be unaligned, so the bytes are copied rather than read
    // through a float pointer.
    std::memcpy(&f, data, 4);
    return std::to_string(static_cast<int>(f * 10.0f));
}

// Logs as "<name> <handle>/<field>/<voice>=<value x 10>" and "<name> pin <type>/<index>=<text>".
class FakeChild final : public gmpi::IMpController {
public:
    FakeChild() { ++liveChildren(); }
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override {
        *returnInterface = nullptr;
        // Only the controller interface and the base interface are granted; for another id the
        // output stays null and no reference is added.
        if (!gmpi::sameGuid(iid, gmpi::MP_IID_CONTROLLER) && !gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN))
            return gmpi::MP_NOSUPPORT;
        *returnInterface = this;
        // The caller receives a reference of its own and has to release it, on top of the one the
        // object was created with.
        addRef();
        return gmpi::MP_OK;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override {
        // The new count is kept in a local because the member is gone once the object has deleted
        // itself.
        const int32_t count = --refs;
        if (count == 0)
            delete this;
        return count;
    }
    // Data comes before size here, the reverse of LoggingClient's callback. Only the value and
    // normalized fields of handles 10 to 13 are logged, so updates of other fields or parameters
    // cannot disturb the exact lists the tests compare.
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, const void* data, int32_t size) override {
        if ((field == gmpi::FieldValue || field == gmpi::FieldNormalized) && handle >= 10 && handle <= 13)
            eventLog().push_back(name + " " + std::to_string(handle) + "/" + std::to_string(field) + "/" +
                                 std::to_string(voice) + "=" + floatText(data, size));
        return gmpi::MP_OK;
    }
    // Must succeed before anything is logged, since the name is built here from the module handle
    // the host reports and a running number: the first child made for module 7 is "child7#1". A
    // null host or one without the controller host interface is refused.
    int32_t setHost(gmpi::IMpUnknown* h) override {
        void* view = nullptr;
        if (!h || h->queryInterface(gmpi::MP_IID_CONTROLLER_HOST, &view) != gmpi::MP_OK)
            return gmpi::MP_NOSUPPORT;
        host = static_cast<gmpi::IMpControllerHost*>(view);
        int32_t handle = 0;
        host->getHandle(&handle);
        name = "child" + std::to_string(handle) + "#" + std::to_string(++serial());
        return gmpi::MP_OK;
    }
    int32_t notify1() override { return 0; }
    int32_t notify2() override { return 0; }
    // The text must not be null, as it is appended to a string; a pin without a default arrives as
    // an empty text and logs "pin 0/6=".
    int32_t setPinDefault(int32_t type, int32_t index, const char* text) override {
        eventLog().push_back(name + " pin " + std::to_string(type) + "/" + std::to_string(index) + "=" + text);
        return gmpi::MP_OK;
    }
    int32_t notify3() override { return 0; }
    int32_t notify4() override { return 0; }
    int32_t notify5() override { return 0; }

    // Advanced by setHost, not by the constructor, and set back by SetUp, so the numbers start at
    // 1 in each test and follow the order in which children get their host.
    static int& serial() {
        static int n = 0;
        return n;
    }
    gmpi::IMpControllerHost* host = nullptr;
    std::string name;
    // Starts at one, the reference that belongs to whoever called the factory.
    int32_t refs = 1;

private:
    // Private, so that the object can end only through release(); a stack instance or a delete
    // from outside does not compile.
    ~FakeChild() { --liveChildren(); }
};

// An object that is no child controller.
class NotAController final : public gmpi::IMpUnknown {
public:
    // Uses the same counter as FakeChild, so an entry that is rejected but not released also fails
    // the tests.
    NotAController() { ++liveChildren(); }
    // Refuses every id, so a caller that asks for the controller interface gets null and is left
    // with only the creation reference to give back.
    int32_t queryInterface(const gmpi::MpGuid&, void** r) override {
        *r = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override {
        const int32_t count = --refs;
        if (count == 0)
            delete this;
        return count;
    }
    int32_t refs = 1;

private:
    ~NotAController() { --liveChildren(); }
};

void registerFakeTypes() {
    // The initializer of a static runs once per process, so the registrations happen for the first
    // test and later calls do nothing.
    static bool done = [] {
        auto& registry = ModuleFactory::instance();
        registry.setFactory(moduleSubTypeController, u"Test Child",
                            [] { return static_cast<gmpi::IMpUnknown*>(new FakeChild()); });
        registry.setFactory(moduleSubTypeController, u"Test NotAController",
                            [] { return static_cast<gmpi::IMpUnknown*>(new NotAController()); });
        // A registered controller type whose factory yields no object, as opposed to a type that
        // is not registered at all.
        registry.setFactory(moduleSubTypeController, u"Test NullController", []() -> gmpi::IMpUnknown* { return nullptr; });
        // Registered under the audio subtype only, so the type name is known but has no controller
        // factory.
        registry.setFactory(moduleSubTypeAudio, u"Test AudioOnly", []() -> gmpi::IMpUnknown* { return nullptr; });
        return true;
    }();
    (void)done;
}

// Parameters 10 and 11 belong to module 7, 12 to module 8, 13 to none.
std::string document(const std::string& children) {
    // Parameter 11 is polyphonic with values 1, 2 and 3 for voices 0 to 2, which the initial
    // values test reads back. No parameter gives a range, so the expected normalized values rest
    // on the default one, where 2 maps to 0.2.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Controller><PatchManager><Parameters>
<Parameter Handle="10" Name="A" Module="7" ModuleParamId="0"><patch-list><s>1</s></patch-list></Parameter>
<Parameter Handle="11" Name="B" Module="7" ModuleParamId="1" Private="1" isPolyphonic="1"><patch-list><s>1</s><s>2</s><s>3</s></patch-list></Parameter>
<Parameter Handle="12" Name="C" Module="8" ModuleParamId="0"><patch-list><s>1</s></patch-list></Parameter>
<Parameter Handle="13" Name="D"><patch-list><s>1</s></patch-list></Parameter>
</Parameters></PatchManager>)" +
           children + "</Controller>";
}

// Seven entries, of which the first, the sixth and the last become children. Two of them share
// module 7 with module 8 between them, so list order and selection by module can both be checked.
const char* const threeChildren = R"(<ChildControllers>
<ChildController Type="Test Child" Handle="7"><Pins><Pin default="a"/><Pin type="1" default="b"/></Pins></ChildController>
<ChildController Type="Unknown Type" Handle="7"/>
<ChildController Type="Test NotAController" Handle="7"/>
<ChildController Type="Test NullController" Handle="7"/>
<ChildController Type="Test AudioOnly" Handle="7"/>
<ChildController Type="Test Child" Handle="8"><Pins><Pin idx="5" default="x"/><Pin/><Pin idx="2" type="3"/></Pins></ChildController>
<ChildController Type="Test Child" Handle="7"/>
</ChildControllers>)";

// A GUI client that logs value changes as "gui <handle>/<field>/<voice>=<value>".
class LoggingClient final : public gmpi::api::IParameterObserver {
public:
    explicit LoggingClient(std::string name) : name_(std::move(name)) {}
    int32_t queryInterface(const gmpi::MpGuid&, void** r) override {
        *r = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    // Not counted: the tests keep these clients on the stack, so the reference calls must not
    // delete anything.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    // Size comes before data here, unlike in FakeChild, while the filter and the log format are
    // the same so that entries of both can be compared in one list.
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size, const void* data) override {
        if ((field == gmpi::FieldValue || field == gmpi::FieldNormalized) && handle >= 10 && handle <= 13)
            eventLog().push_back(name_ + " " + std::to_string(handle) + "/" + std::to_string(field) + "/" +
                                 std::to_string(voice) + "=" + floatText(data, size));
        return 0;
    }

private:
    std::string name_;
};

struct ChildControllers : ::testing::Test {
    void SetUp() override {
        registerFakeTypes();
        eventLog().clear();
        // Without this the "#" numbers would go on from the previous test and the expected names
        // would depend on the order of the tests.
        FakeChild::serial() = 0;
    }
    // Runs after the test body has returned, when its local controller is already destroyed, so a
    // child still alive here was leaked.
    void TearDown() override { EXPECT_EQ(liveChildren(), 0) << "every child released"; }

    static void write(MpController& controller, int32_t handle, float value) {
        controller.setParameterFieldFromGui(RawView{&value, sizeof value}, handle, gmpi::FieldValue, 0);
    }
    // Returns null for a module without a child, because the lookup then leaves its output as it
    // was. The pointer is borrowed: callers do not release it. The cast holds since FakeChild is
    // the only controller type registered here.
    static FakeChild* child(MpController& controller, int32_t moduleHandle) {
        gmpi::IMpController* found = nullptr;
        controller.getChildController(moduleHandle, &found);
        return static_cast<FakeChild*>(found);
    }
};

TEST_F(ChildControllers, DocumentEntriesBecomeChildrenWithTheirPinDefaults) {
    {
        MpController controller(nullptr, 4096);
        // Pin defaults are delivered during this call. For the child of module 8 the pins read idx
        // 5, none, then 2, so they arrive as 5, 6 and 2.
        controller.Initialize(document(threeChildren));
        const auto& hosts = controller.childControllerRouter().childControllers();
        // An assertion that stops the test, because the next lines index the first three entries.
        ASSERT_EQ(hosts.size(), 3u) << "unknown, non-controller and factory-less types are skipped";
        EXPECT_EQ(hosts[0]->moduleHandle(), 7);
        EXPECT_EQ(hosts[1]->moduleHandle(), 8);
        EXPECT_EQ(hosts[2]->moduleHandle(), 7);
        EXPECT_EQ(liveChildren(), 3) << "the skipped objects were released";
        // Pins without "idx" follow the previous index (the first is 0); "type" defaults to 0.
        EXPECT_EQ(eventLog(), (std::vector<std::string>{"child7#1 pin 0/0=a", "child7#1 pin 1/1=b",
                                                        "child8#2 pin 0/5=x", "child8#2 pin 0/6=",
                                                        "child8#2 pin 3/2="}));
        // The host holds the one reference left.
        EXPECT_EQ(static_cast<FakeChild*>(hosts[0]->child())->refs, 1);
        // The first child of a module handle; an unknown one leaves the output alone.
        EXPECT_EQ(child(controller, 7)->name, "child7#1");
        EXPECT_EQ(child(controller, 8)->name, "child8#2");
        // A marker address that is compared but not dereferenced; starting from null could not
        // tell "left alone" from "set to null".
        gmpi::IMpController* untouched = reinterpret_cast<gmpi::IMpController*>(0x1234);
        EXPECT_EQ(controller.getChildController(99, &untouched), 0);
        EXPECT_EQ(untouched, reinterpret_cast<gmpi::IMpController*>(0x1234));
    }
    EXPECT_EQ(liveChildren(), 0) << "destroying the controller released every child";
}

TEST_F(ChildControllers, TheRouterComesFirstAndForwardsToTheModulesChildrenInListOrder) {
    MpController controller(nullptr, 4096);
    LoggingClient early("gui");
    controller.addGuiClient(&early); // before Initialize: the router is still first
    controller.Initialize(document(threeChildren));
    // Drops the pin defaults logged by Initialize, so that only the write below is compared.
    eventLog().clear();

    // One write makes two updates, field 0 with the value and field 15 with the normalized one:
    // 2.0 logs as "20" and 0.2 as "2". Both children of module 7 get the first before either gets
    // the second.
    write(controller, 10, 2.0f);
    // Each call of the fan-out reaches the children in list order, before any later client.
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"child7#1 10/0/0=20", "child7#3 10/0/0=20",
                                                    "child7#1 10/15/0=2", "child7#3 10/15/0=2",
                                                    "gui 10/0/0=20", "gui 10/15/0=2"}));
    eventLog().clear();
    write(controller, 12, 5.0f);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"child8#2 12/0/0=50", "child8#2 12/15/0=5",
                                                    "gui 12/0/0=50", "gui 12/15/0=5"}));
    eventLog().clear();
    write(controller, 13, 3.0f); // no module: no child hears of it
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"gui 13/0/0=30", "gui 13/15/0=3"}));
}

TEST_F(ChildControllers, WithoutChildrenTheRouterForwardsNothingAndClientsSeeChangesInOrder) {
    // A missing element and an empty one must behave alike: no children and no error.
    for (const char* children : {"", "<ChildControllers/>"}) {
        SCOPED_TRACE(children);
        MpController controller(nullptr, 4096);
        controller.Initialize(document(children));
        EXPECT_TRUE(controller.childControllerRouter().childControllers().empty());
        LoggingClient first("first"), second("second");
        controller.addGuiClient(&first);
        controller.addGuiClient(&second);
        // A per-handle observer comes after every GUI client.
        auto* attachment = new ParameterAttachment([](int32_t handle, gmpi::Field field, int32_t voice, RawView v) {
            eventLog().push_back("observer " + std::to_string(handle) + "/" + std::to_string(field) + "/" +
                                 std::to_string(voice) + "=" + floatText(v.data, static_cast<int32_t>(v.size)));
        });
        // The controller takes its own reference, so the test can give up the one from the
        // creation right after and the attachment stays alive.
        controller.setParameterObserver(10, attachment);
        attachment->release();
        eventLog().clear();
        write(controller, 10, 2.0f);
        // The second write shows that a change reaches both clients and the observer completely
        // before the next one starts.
        write(controller, 10, 4.0f);
        EXPECT_EQ(eventLog(), (std::vector<std::string>{
                                  "first 10/0/0=20", "first 10/15/0=2", "second 10/0/0=20", "second 10/15/0=2",
                                  "observer 10/0/0=20", "observer 10/15/0=2", "first 10/0/0=40", "first 10/15/0=4",
                                  "second 10/0/0=40", "second 10/15/0=4", "observer 10/0/0=40", "observer 10/15/0=4"}));
    }
}

TEST_F(ChildControllers, TheHostWritesLikeTheEditorAndSendsInitialValuesToItsChildOnly) {
    MpController controller(nullptr, 4096);
    controller.Initialize(document(threeChildren));
    FakeChild* first = child(controller, 7);
    gmpi::IMpControllerHost* host = first->host;
    ASSERT_NE(host, nullptr);
    int32_t moduleHandle = 0;
    EXPECT_EQ(host->getHandle(&moduleHandle), 0);
    EXPECT_EQ(moduleHandle, 7);
    // Parameter 11 is declared with module 7 and ModuleParamId 1; the call below makes the reverse
    // lookup for parameter 12, and an unknown handle gives -1.
    EXPECT_EQ(host->handleForModuleParameter(7, 1), 11);
    int32_t m = 0, id = 0;
    EXPECT_EQ(host->moduleParameterForHandle(12, &m, &id), 0);
    EXPECT_EQ(m, 8);
    EXPECT_EQ(host->moduleParameterForHandle(99, &m, &id), -1);

    eventLog().clear();
    const float value = 6.0f;
    // Goes through the controller like an edit: the stored value changes and the children of the
    // module are told, the writing child first as it heads the list.
    EXPECT_EQ(host->setParameter(10, gmpi::FieldValue, 0, &value, sizeof value), 0);
    EXPECT_EQ(controller.findParameter(10)->value0(), raw(6.0f));
    EXPECT_EQ(eventLog().front(), "child7#1 10/0/0=60") << "the writer hears of its own change too";

    eventLog().clear();
    // One update per voice, for the requested field only. The second child of module 7 and the GUI
    // clients get nothing.
    EXPECT_EQ(host->requestInitialValues(11, gmpi::FieldValue), 0);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"child7#1 11/0/0=10", "child7#1 11/0/1=20", "child7#1 11/0/2=30"}));
    eventLog().clear();
    // An unknown handle is no error: the call returns 0 and sends nothing.
    EXPECT_EQ(host->requestInitialValues(99, gmpi::FieldValue), 0);
    EXPECT_TRUE(eventLog().empty());
}

TEST_F(ChildControllers, ObjectsAnswerTheirInterfacesAndCountReferences) {
    MpController controller(nullptr, 4096);
    controller.Initialize(document(threeChildren));
    gmpi::IMpControllerHost* host = child(controller, 7)->host;
    void* view = nullptr;
    EXPECT_EQ(host->queryInterface(gmpi::MP_IID_CONTROLLER_HOST, &view), 0);
    EXPECT_EQ(view, host);
    EXPECT_EQ(host->queryInterface(gmpi::MP_IID_UNKNOWN, &view), 0);
    EXPECT_EQ(host->queryInterface(gmpi::api::IParameterObserverId, &view), -2);
    EXPECT_EQ(view, nullptr);
    // A real count would drop by one between these two calls; the same answer twice shows that the
    // host is not reference counted.
    EXPECT_EQ(host->addRef(), 1);
    EXPECT_EQ(host->release(), 1);

    gmpi::IMpControllerIterator* iterator = nullptr;
    // The iterator is counted: creation gives one reference, the query below a second and addRef a
    // third, so three releases are needed and the pointer must not be used after the last.
    EXPECT_EQ(host->createControllerIterator(&iterator), 0);
    ASSERT_NE(iterator, nullptr);
    EXPECT_EQ(iterator->queryInterface(gmpi::MP_IID_CONTROLLER_ITERATOR, &view), 0);
    EXPECT_EQ(iterator->addRef(), 3);
    EXPECT_EQ(iterator->release(), 2);
    EXPECT_EQ(iterator->release(), 1);
    EXPECT_EQ(iterator->release(), 0); // deleted (AddressSanitizer shows a leak or a double free)

    // The router as a GUI client and the temporary adapter.
    auto& router = const_cast<ControllerManager&>(controller.childControllerRouter());
    EXPECT_EQ(router.queryInterface(gmpi::api::IParameterObserverId, &view), 0);
    // The cast matters because the interface may sit at another address inside the router than the
    // object itself.
    EXPECT_EQ(view, static_cast<gmpi::api::IParameterObserver*>(&router));
    EXPECT_EQ(router.addRef(), 1);
    LegacyObserverAdapter adapter(child(controller, 7));
    EXPECT_EQ(adapter.queryInterface(gmpi::MP_IID_UNKNOWN, &view), -2);
    EXPECT_EQ(view, nullptr);

    // An attachment lives while somebody holds it; the controller holds one per observer.
    bool destroyed = false;
    // A shared_ptr with a deleter runs it even for a null pointer, once the last copy is gone. The
    // attachment's callback captures a copy, so "destroyed" turns true when the attachment and its
    // callback are deleted.
    std::shared_ptr<void> flag(nullptr, [&destroyed](void*) { destroyed = true; });
    auto* attachment = new ParameterAttachment([flag](int32_t, gmpi::Field, int32_t, RawView) {});
    // Leaves the copy inside the callback as the only one; otherwise the test's own would keep the
    // deleter from running.
    flag.reset();
    EXPECT_EQ(attachment->queryInterface(gmpi::api::IParameterObserverId, &view), 0);
    // The query raised the count to two, so this returns to the creation reference.
    EXPECT_EQ(attachment->release(), 1);
    controller.setParameterObserver(10, attachment);
    EXPECT_EQ(attachment->release(), 1) << "the controller's reference";
    EXPECT_FALSE(destroyed);
    // Setting null removes the observer and gives back the controller's reference, the last one,
    // which deletes the attachment at once.
    controller.setParameterObserver(10, nullptr);
    EXPECT_TRUE(destroyed);
}

} // namespace
