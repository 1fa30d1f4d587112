// The module registry: factories per sub-type, legacy and XML registrations, filing of
// plug-in lists, lookups, and the once-only registration functions of the subsystems.
#include "sdk/ModuleDatabase.h"
#include "sdk/ModuleFactory.h"
#include "tests/sdk/ModuleTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <thread>
#include <vector>

using tavrix::test::DeveloperMessageCapture;
using tavrix::test::narrow;

namespace {

// Shared by several tests, so a test that checks a count sets it to 0 first.
int firstCalls = 0;
int secondCalls = 0;
// Serves only as a distinct address to return; nothing may call through the resulting interface
// pointer.
int firstObject = 0;

// Returns a non-null object while secondFactory returns null, so a test can tell them apart by
// result as well as by count.
gmpi::IMpUnknown* firstFactory() {
    ++firstCalls;
    return reinterpret_cast<gmpi::IMpUnknown*>(&firstObject);
}
gmpi::IMpUnknown* secondFactory() {
    ++secondCalls;
    return nullptr;
}

// The returned element belongs to the document, so the caller must keep the document alive while
// using it. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
const tinyxml2::XMLElement* parseList(tinyxml2::XMLDocument& document, const char* xml) {
    EXPECT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS);
    return document.FirstChildElement("PluginList");
}

} // namespace

TEST(ModuleRegistry, OneFactoryPerIdAndSubType) {
    ModuleFactory registry;
    firstCalls = secondCalls = 0;
    EXPECT_EQ(registry.setFactory(moduleSubTypeAudio, u"A", firstFactory), 0);
    // The first factory for an id and sub-type wins; a later one is refused and must never run, as
    // secondCalls shows below.
    EXPECT_EQ(registry.setFactory(moduleSubTypeAudio, u"A", secondFactory), -1);
    EXPECT_EQ(registry.createInstance(moduleSubTypeAudio, u"A"),
              reinterpret_cast<gmpi::IMpUnknown*>(&firstObject));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);

    EXPECT_EQ(registry.setFactory(moduleSubTypeController, u"A", secondFactory), 0);
    // Null because nothing is set for this sub-type. The next call is null because its factory
    // returned null, and secondCalls rising to 1 separates the two cases.
    EXPECT_EQ(registry.createInstance(moduleSubTypeGui, u"A"), nullptr);
    EXPECT_EQ(registry.createInstance(moduleSubTypeController, u"A"), nullptr);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(registry.createInstance(moduleSubTypeAudio, u"B"), nullptr);

    // Nobody registered "A" beforehand: setting a factory created its description, of kind 2.
    ASSERT_NE(registry.getModuleInfo(u"A"), nullptr);
    EXPECT_EQ(registry.getModuleInfo(u"A")->getKind(), 2);
    // Lookups are exact.
    EXPECT_EQ(registry.getModuleInfo(u""), nullptr);
    EXPECT_EQ(registry.getModuleInfo(u"a"), nullptr);
    EXPECT_EQ(registry.getModuleInfo(u"A "), nullptr);
    // An empty id takes no factory.
    EXPECT_EQ(registry.setFactory(moduleSubTypeAudio, u"", firstFactory), -1);
    // Neither the failed lookups nor the refused empty id left an entry behind; "A" is still
    // alone.
    EXPECT_EQ(registry.getModules().size(), 1u);
}

TEST(ModuleRegistry, LegacyRegistrationKeepsTheFirstDescription) {
    DeveloperMessageCapture capture;
    // These free functions file into the shared ModuleFactory::instance(), not a local registry,
    // so the ids used here must not be registered there by other tests.
    EXPECT_TRUE(registerLegacyModule(u"Dup", 1, 2, nullptr, nullptr, 256));
    // A duplicate still returns true; the only sign of the clash is the captured message.
    EXPECT_TRUE(registerNamedLegacyModule(u"Dup", u"Second", u"Debug", nullptr, nullptr, 0));
    EXPECT_EQ(capture.texts(), std::vector<std::u16string>{u"RegisterModule Error. Module found twice. Dup"});
    const Module_Info* kept = ModuleFactory::instance().getModuleInfo(u"Dup");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getNumber1(), 1);
    // An empty name shows that the second registration was dropped whole and not merged into the
    // first.
    EXPECT_EQ(kept->getName(), u"");
    // 256 is 0x100, and the legacy path adds 0x1000.
    EXPECT_EQ(kept->getFlags(), 0x1100);

    // Without an id a description is not filed.
    ModuleFactory registry;
    EXPECT_FALSE(registry.registerModule(std::make_unique<Module_Info>(u"")));
    EXPECT_FALSE(registry.registerModule(nullptr));
    // A list without a Plugin registers nothing and returns false.
    EXPECT_FALSE(registerLegacyModuleXml(nullptr, "<PluginList/>"));
    EXPECT_TRUE(registerLegacyModuleXml(
        nullptr, R"(<PluginList><Plugin id="LegacyXml"><Audio>)"
                 R"(<Pin name="Out" direction="out"/></Audio></Plugin></PluginList>)"));
    const Module_Info* fromXml = ModuleFactory::instance().getModuleInfo(u"LegacyXml");
    ASSERT_NE(fromXml, nullptr);
    // Registered through the legacy function, an XML module is of kind 1, whereas factory
    // registrations give kind 2.
    EXPECT_EQ(fromXml->getKind(), 1);
    EXPECT_EQ(fromXml->getAudioPinCount(), 1);
}

TEST(ModuleRegistry, XmlRegistrationsFileEveryOrOnlyTheFirstPlugin) {
    const char* three = R"(<PluginList><Plugin id="X1"><Audio><Pin name="a"/></Audio></Plugin>)"
                        R"(<Plugin id="X2"/><Plugin id="X3"/></PluginList>)";
    {
        ModuleFactory registry;
        // A list registration walks the whole list and files every Plugin, here all three, but
        // attaches no factory.
        registry.registerXml(three);
        EXPECT_EQ(registry.getModules().size(), 3u);
        ASSERT_NE(registry.getModuleInfo(u"X1"), nullptr);
        EXPECT_EQ(registry.getModuleInfo(u"X1")->getAudioPinCount(), 1);
        EXPECT_EQ(registry.createInstance(moduleSubTypeAudio, u"X1"), nullptr); // no factory
    }
    {
        ModuleFactory registry;
        firstCalls = 0;
        // One factory can serve one module, so only the first Plugin, "X1", is filed and the other
        // two are ignored.
        EXPECT_EQ(registry.registerXmlFactory(moduleSubTypeAudio, three, firstFactory), 0);
        EXPECT_EQ(registry.getModules().size(), 1u);
        EXPECT_NE(registry.createInstance(moduleSubTypeAudio, u"X1"), nullptr);
        EXPECT_EQ(firstCalls, 1);
        // The text is valid, but "X1" already has an audio factory, so the call is refused.
        EXPECT_EQ(registry.registerXmlFactory(moduleSubTypeAudio, three, secondFactory), -1);
    }
    {
        // A bare Plugin root serves a factory registration but not a list registration.
        const char* bare = R"(<Plugin id="KV Snapshot Timer" name="Snapshot Timer" category="Debug")"
                           R"( alwaysExport="true"><Audio/></Plugin>)";
        ModuleFactory registry;
        registry.registerXml(bare);
        // registerXml needs the PluginList root and files nothing here; registerXmlFactory then
        // accepts the very same text.
        EXPECT_TRUE(registry.getModules().empty());
        EXPECT_EQ(registry.registerXmlFactory(moduleSubTypeAudio, bare, firstFactory), 0);
        const Module_Info* timer = registry.getModuleInfo(u"KV Snapshot Timer");
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->getCategory(), u"Debug");
        // The mask tests that both bits are set and ignores the others.
        EXPECT_EQ(timer->getFlags() & 0x2000100, 0x2000100);
    }
}

TEST(ModuleRegistry, XmlWithoutAUsableModuleIsReportedAndRefused) {
    struct Case {
        const char* xml;
        const char* messagePrefix; // the whole message when it ends in "."
    };
    // The first two texts fail in the parser. The other three parse without error but offer no
    // module with an id, so the message carries the parser's status XML_SUCCESS even though the
    // registration is refused.
    const Case cases[] = {
        {"<PluginList><Plugin id=\"x\"></PluginList>", "Module XML Error: [Korvane.exe]XML_ERROR_"},
        {"", "Module XML Error: [Korvane.exe]XML_ERROR_EMPTY_DOCUMENT."},
        {"<PluginList/>", "Module XML Error: [Korvane.exe]XML_SUCCESS."},
        {"<PluginList><Plugin name=\"no id\"/></PluginList>", "Module XML Error: [Korvane.exe]XML_SUCCESS."},
        {"<PluginList><Plugin id=\"\"/></PluginList>", "Module XML Error: [Korvane.exe]XML_SUCCESS."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        // A fresh capture and registry for each case keep messages and entries from adding up, so
        // exactly one message can be demanded.
        DeveloperMessageCapture capture;
        ModuleFactory registry;
        EXPECT_EQ(registry.registerXmlFactory(moduleSubTypeAudio, c.xml, firstFactory), -1);
        EXPECT_TRUE(registry.getModules().empty());
        ASSERT_EQ(capture.messages().size(), 1u);
        const std::string text = narrow(capture.messages()[0].text);
        EXPECT_EQ(text.rfind(c.messagePrefix, 0), 0u) << text;
        EXPECT_EQ(text.back(), '.');
        EXPECT_EQ(capture.messages()[0].icon, 0x10);
    }
    DeveloperMessageCapture capture;
    // This entry point returns 0 even for broken XML, so the message is what reveals the failure.
    EXPECT_EQ(registerModuleXml("<PluginList><Plugin></PluginList>"), 0);
    EXPECT_EQ(capture.messages().size(), 1u);
}

TEST(ModuleRegistry, PluginListCompletesCreatesOrSkipsEachEntry) {
    ModuleFactory registry;
    firstCalls = 0;
    // The factory must come before the list: having a description already is what makes the "Reg"
    // entry count as completed instead of created.
    ASSERT_EQ(registry.setFactory(moduleSubTypeAudio, u"Reg", firstFactory), 0);
    DeveloperMessageCapture capture;
    tinyxml2::XMLDocument document;
    // "Reg" is completed despite its file name because it is already registered. "Elsewhere" is
    // unknown and names another file, so it is skipped. "New" has an empty file name and is
    // created. The first entry without an id is created under a placeholder id, and the second one
    // is skipped because that id is taken. NotAPlugin is not counted, so 1 + 2 + 2 covers the five
    // Plugin entries.
    const auto result = registry.registerPluginList(parseList(document, R"(<PluginList>
        <Plugin id="Reg" name="Registered" imbeddedFilename="Own.kvm"><Audio><Pin name="In"/><Pin name="Out" direction="out"/></Audio></Plugin>
        <Plugin id="Elsewhere" imbeddedFilename="Elsewhere.kvm"><GUI/></Plugin>
        <Plugin id="New" imbeddedFilename=""><Audio><Pin name="a"/></Audio></Plugin>
        <Plugin><Audio/></Plugin>
        <Plugin name="second blank"/>
        <NotAPlugin id="Ignored"/>
        </PluginList>)"));
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(result.completed, 1);
    EXPECT_EQ(result.created, 2);
    EXPECT_EQ(result.skipped, 2);

    // The registered description keeps its factory and gains the entry's pins.
    const Module_Info* reg = registry.getModuleInfo(u"Reg");
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->getName(), u"Registered");
    EXPECT_EQ(reg->getAudioPinCount(), 2);
    EXPECT_NE(registry.createInstance(moduleSubTypeAudio, u"Reg"), nullptr);
    EXPECT_EQ(firstCalls, 1);

    EXPECT_EQ(registry.getModuleInfo(u"Elsewhere"), nullptr);
    ASSERT_NE(registry.getModuleInfo(u"New"), nullptr);
    EXPECT_EQ(registry.getModuleInfo(u"New")->getKind(), 2);
    // The list supplies a description only; without a factory there is nothing to create.
    EXPECT_EQ(registry.createInstance(moduleSubTypeAudio, u"New"), nullptr);
    const Module_Info* blank = registry.getModuleInfo(u"<!!!BLANK-ID!!!>");
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->hasAudioSection()); // the first blank entry stays
    EXPECT_EQ(registry.getModuleInfo(u"Ignored"), nullptr);
    // The three are "Reg", "New" and the blank placeholder.
    EXPECT_EQ(registry.getModules().size(), 3u);
}

TEST(ModuleRegistry, PluginListSkipsABuiltInUnitGeneratorsEntryAndReadsOn) {
    ModuleFactory registry;
    // Registered directly as a Module_Info, this description is of kind 1, and XML from a plug-in
    // list must not complete it.
    ASSERT_TRUE(registry.registerModule(std::make_unique<Module_Info>(u"Plain")));
    DeveloperMessageCapture capture;
    tinyxml2::XMLDocument document;
    // The refused entry comes first, so "After" can only be filed if reading goes on past it.
    const auto result = registry.registerPluginList(parseList(document, R"(<PluginList>
        <Plugin id="Plain" imbeddedFilename=""><Audio><Pin name="a"/></Audio></Plugin>
        <Plugin id="After" imbeddedFilename=""><Audio><Pin name="b"/></Audio></Plugin>
        </PluginList>)"));
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.created, 1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(narrow(capture.messages()[0].text),
              "RegisterModule Error. Module is a built-in unit generator, its XML entry is skipped. Plain");
    // The built-in's description is untouched, and the list was read to its end.
    EXPECT_EQ(registry.getModuleInfo(u"Plain")->getKind(), 1);
    EXPECT_EQ(registry.getModuleInfo(u"Plain")->getAudioPinCount(), 0);
    ASSERT_NE(registry.getModuleInfo(u"After"), nullptr);
    EXPECT_EQ(registry.getModuleInfo(u"After")->getAudioPinCount(), 1);

    // A factory or factory XML for the built-in's id is refused the same way.
    capture.clear();
    // Both refusals return -1 and send one message each, which makes the two counted below.
    EXPECT_EQ(registry.setFactory(moduleSubTypeAudio, u"Plain", firstFactory), -1);
    EXPECT_EQ(registry.registerXmlFactory(moduleSubTypeAudio, R"(<Plugin id="Plain"/>)", firstFactory), -1);
    EXPECT_EQ(capture.messages().size(), 2u);
    // The refused factory was not stored either, so there is nothing to run.
    EXPECT_EQ(registry.createInstance(moduleSubTypeAudio, u"Plain"), nullptr);
}

TEST(ModuleRegistry, StaticRecordsAndCallbacksCompleteOneDescription) {
    // Two audio-side pins come from this table, while the callback below supplies one GUI pin. The
    // separate counts show that each source fills its own map.
    static const StaticPinDescription pins[] = {
        {u"In", 0, 5, u"", u"", 0, u""},
        {u"Out", 1, 5, u"", u"", 0, u""},
    };
    static const StaticModuleDescription record{"Both", 415, 292, nullptr, 0x40, pins, 2};
    ModuleFactory registry;
    EXPECT_TRUE(registry.registerModuleCallbacks(
        [](ModuleInfoRecord& info) {
            // The same id as in the static record; it is what makes the two registrations meet in
            // one description.
            info.id = "Both";
            info.text = u"Category/Both";
            info.flags = 0x80;
        },
        [](std::int32_t n, StaticPinDescription& pin) {
            // The callback is asked by index and ends the list by returning false, so only index 0
            // yields a pin.
            if (n > 0)
                return false;
            pin.name = u"Visible";
            pin.datatype = 4;
            return true;
        }));
    // The callback registration came first. The record adds pins and numbers to that description
    // and leaves the category in place.
    EXPECT_TRUE(registry.registerStaticModule(record));
    ASSERT_EQ(registry.getModules().size(), 1u);
    const Module_Info* both = registry.getModuleInfo(u"Both");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->getKind(), 1);
    EXPECT_EQ(both->getAudioPinCount(), 2);
    EXPECT_EQ(both->getGuiPins().size(), 1u);
    EXPECT_EQ(both->getCategory(), u"Category");
    // The flags of both sources are combined: 0x80 from the callback, 0x40 from the record and the
    // 0x100 that reading a record adds give 0x1C0.
    EXPECT_EQ(both->getFlags(), 0x1C0);
    EXPECT_EQ(both->getNumber1(), 415);
}

TEST(ModuleRegistry, IdsAreOrderedByUtf16CodeUnits) {
    ModuleFactory registry;
    // The ids are inserted unsorted, so the order read back comes from the map. U+1F600 is stored
    // as the pair D83D DE00 and sorts before U+FFFD because D83D is smaller, although its code
    // point is larger. "A" comes before "AB" as its prefix.
    const char16_t* ids[] = {u"\uFFFD", u"b", u"\U0001F600", u"AB", u"a", u"A", u"\u00e9"};
    for (const char16_t* id : ids)
        ASSERT_NE(registry.getOrCreateInfo(id), nullptr);
    std::vector<std::u16string> order;
    for (const auto& [id, description] : registry.getModules()) {
        EXPECT_EQ(id, description->getId());
        order.push_back(id);
    }
    EXPECT_EQ(order,
              (std::vector<std::u16string>{u"A", u"AB", u"a", u"b", u"\u00e9", u"\U0001F600", u"\uFFFD"}));
    // An empty id gets no description, even from the function that creates missing ones.
    EXPECT_EQ(registry.getOrCreateInfo(u""), nullptr);
}

namespace {

// Atomic because any of the eight threads may be the one that runs the registration functions.
std::atomic<int> alphaRuns{0};
std::atomic<int> betaRuns{0};
std::atomic<int> lateRuns{0};
// Registration functions take no arguments, so they reach the registry through this pointer. It
// must be set before any of them runs, and it points to a local of the test.
ModuleFactory* registrationTarget = nullptr;

void registerLate() {
    ++lateRuns;
}
// Calls back into the registry that is just running it, so both setFactory and
// addRegistrationFunction have to work from within a registration pass.
void registerAlpha() {
    ++alphaRuns;
    registrationTarget->setFactory(moduleSubTypeAudio, u"Alpha", firstFactory);
    registrationTarget->addRegistrationFunction(registerLate); // added while running: runs in this pass
}
void registerBeta() {
    ++betaRuns;
    registrationTarget->setFactory(moduleSubTypeAudio, u"Beta", secondFactory);
}

} // namespace

TEST(ModuleRegistry, ConcurrentCallersRunEachRegistrationFunctionOnce) {
    ModuleFactory registry;
    registrationTarget = &registry;
    alphaRuns = betaRuns = lateRuns = 0;
    registry.addRegistrationFunction(registerAlpha);
    registry.addRegistrationFunction(registerBeta);
    // Adding the same function twice must not make it run twice, and the null added next must be
    // ignored.
    registry.addRegistrationFunction(registerAlpha);
    registry.addRegistrationFunction(nullptr);

    // A starting gate: the threads wait until all eight exist, which makes it likelier that their
    // calls really overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            registry.ensureModulesRegistered();
            // Every caller returns only after all registrations are complete.
            EXPECT_NE(registry.getModuleInfo(u"Alpha"), nullptr);
            // "Beta" is found although its factory returns null, because filing a description does
            // not run the factory.
            EXPECT_NE(registry.getModuleInfo(u"Beta"), nullptr);
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    // A call after the pass is complete must run nothing again; the counts below include it.
    registry.ensureModulesRegistered();
    EXPECT_EQ(alphaRuns.load(), 1);
    EXPECT_EQ(betaRuns.load(), 1);
    EXPECT_EQ(lateRuns.load(), 1);
    // "Alpha" and "Beta" only, since registerLate counts its run but files no module.
    EXPECT_EQ(registry.getModules().size(), 2u);
}
