// The embedded module database: which entries complete registered SDK modules, which are
// skipped, the pins the product's modules receive, and the once-only load from several
// threads. Stand-in factories take the place of the modules' own registrations.
#include "sdk/ModuleDatabase.h"
#include "sdk/BundleInfo.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "tests/sdk/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using tavrix::test::DeveloperMessageCapture;
using tavrix::test::narrow;

namespace {

// The SDK modules whose pins come from the database.
const char16_t* const completedIds[] = {
    u"OM PDR",
    u"VX SignalPeakScroller",
    u"KV Hard Knee",
    u"KV Loudness",
    u"KV Peak",
    u"KV Peak Hold",
    u"KV PeakMeterHold",
    u"KV SmootherG",
    u"KV BoolToFloat",
    u"KV BoolToInt",
    u"KV BoolToText",
    u"KV Float64ToFloat",
    u"KV FloatToBool",
    u"KV FloatToFloat64",
    u"KV FloatToInt",
    u"KV FloatToText",
    u"KV Int64ToInt",
    u"KV IntToBool",
    u"KV IntToFloat",
    u"KV IntToInt64",
    u"KV IntToText",
    u"KV ListToInt",
    u"KV Text8ToText",
    u"KV TextToBool",
    u"KV TextToFloat",
    u"KV TextToInt",
    u"KV TextToText8",
    u"KV Blob2ToBlob",
    u"KV BlobToBlob2",
    u"KV BoolToVolts",
    u"KV IntToVolts",
    u"KV VoltsToBool",
    u"KV VoltsToInt",
    u"KV BPM Tempo",
    u"KV Oscillator (naive)",
    u"KV PatchMemory Bool",
    u"KV PatchMemory Float",
    u"KV PatchMemory Bool Out",
    u"KV PatchMemory Float Out",
    u"KV PatchMemory Text Out",
    u"KV Scope3 XP",
    u"KV Slider",
    u"KV Switch > (Float)",
    u"KV Switch > (Text)",
    u"KV Unit Converter (Volts)",
    u"KV Waveshaper2B",
    u"Korvane ADSR",
    u"Korvane Inverter2",
};

// GUI-side modules of module files of their own, which nothing registers.
const char16_t* const skippedIds[] = {
    u"Image3",
    u"KV Float Function GUI",
    u"KV Float64ToFloatGui",
    u"KV FloatToFloat64Gui",
    u"KV FloatToText GUI",
    u"KV GUI Bool Inverter",
    u"KV Int64ToIntGui",
    u"KV IntToInt64Gui",
    u"KV List Entry",
    u"KV Panel Group",
    u"KV Patch Info",
    u"KV Plain Image",
    u"KV Popup Menu XP",
    u"KV Text Entry4",
    u"KV Vector Bar",
    u"KV Vector Knob",
    u"Korvane Increment3",
};

// Atomic because factories are reached through a registry that is shared between threads.
std::atomic<int> standInCalls{0};
// Returns null instead of a module, so a caller can tell only by the counter that this factory was
// reached.
gmpi::IMpUnknown* standInFactory() {
    ++standInCalls;
    return nullptr;
}

// "Container": audio pins from a static record, GUI pins from callbacks.
const StaticPinDescription containerPins[] = {
    {u"Spare", 0, DT_AUDIO, u"0", u"", 0x8004C, u"Connection to a module inside"},
    {u"Polyphony", 0, DT_ENUM, u"6", u"range 1,128", 0x40100, u""},
    {u"MIDI Automation", 0, DT_BOOL, u"", u"", 0x40100, u""},
    {u"Show Controls", 0, DT_ENUM, u"0", u"Off,On Panel,On Module", 0x40100, u""},
};
// The final 4 is the length of containerPins and has to be changed together with the array.
const StaticModuleDescription containerRecord{"Container", 403, 0, nullptr, 0x100, containerPins, 4};

void containerInfo(ModuleInfoRecord& record) {
    // The same id as in containerRecord, so the GUI pins from the callback join the audio pins of
    // the static record in one module.
    record.id = "Container";
    record.text = u"Container";
    record.flags = 384;
}

// Registers the 48 completed ids and "Container". The ids in skippedIds are left out on purpose:
// their database entries must find no registered module.
void registerStandIns(ModuleFactory& registry) {
    for (const char16_t* id : completedIds)
        registry.setFactory(moduleSubTypeAudio, id, standInFactory);
    registry.registerStaticModule(containerRecord);
    registry.registerModuleCallbacks(containerInfo, tavrix::test::containerGuiPins);
}

// Counts the runs of the function below, so that a test can show it ran once for the whole
// process, however often it was added.
std::atomic<int> processRegistrationRuns{0};
void registerProcessStandIns() {
    ++processRegistrationRuns;
    registerStandIns(ModuleFactory::instance());
}

// The process-wide registry as the engine and controller see it after their first start.
ModuleFactory& loadedRegistry() {
    ModuleFactory& registry = ModuleFactory::instance();
    // Tests may call this in any order and repeatedly. Adding the same function again does not run
    // it again, and after the first load loadModuleDatabase returns false and leaves the registry
    // as it is.
    registry.addRegistrationFunction(registerProcessStandIns);
    registry.loadModuleDatabase();
    return registry;
}

// Names come out in the map's iteration order, which is by pin id, so comparing with a list checks
// the order as well as the names.
std::vector<std::u16string> pinNames(const Module_Info::PinMap& pins) {
    std::vector<std::u16string> names;
    for (const auto& [id, pin] : pins)
        names.push_back(pin->getName());
    return names;
}

} // namespace

TEST(ModuleDatabase, IsEmbedded) {
    const std::string document = BundleInfo::getResource(moduleDatabaseResourceName);
    ASSERT_FALSE(document.empty());
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test. The CR LF line ends are part of the expected text.
    EXPECT_EQ(
        document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Document>\r\n    <PluginList>", 0),
        0u);
}

TEST(ModuleDatabase, CompletesFortyEightRegisteredModulesAndSkipsSeventeen) {
    // A registry of its own instead of the process-wide one, so the counts do not depend on which
    // tests ran before.
    ModuleFactory registry;
    registerStandIns(registry);
    DeveloperMessageCapture capture;
    // Starts as false, so the check below passes only if the call sets it.
    bool parsed = false;
    const PluginListResult result =
        fileModuleDatabase(registry, BundleInfo::getResource(moduleDatabaseResourceName), &parsed);
    EXPECT_TRUE(parsed);
    // These totals match the lengths of completedIds and skippedIds. An entry added to the
    // document has to be added to one of the lists and to its total here. Nothing is created,
    // because each entry either completes a registered module or is skipped.
    EXPECT_EQ(result.completed, 48);
    EXPECT_EQ(result.skipped, 17);
    EXPECT_EQ(result.created, 0);
    // The shipped document reads without a single problem.
    for (const auto& message : capture.messages())
        ADD_FAILURE() << narrow(message.text);

    for (const char16_t* id : completedIds) {
        SCOPED_TRACE(narrow(id));
        const Module_Info* description = registry.getModuleInfo(id);
        ASSERT_NE(description, nullptr);
        EXPECT_TRUE(description->hasAudioSection());
        EXPECT_GT(description->getAudioPinCount(), 0);
        EXPECT_FALSE(description->getName().empty());
    }
    for (const char16_t* id : skippedIds)
        EXPECT_EQ(registry.getModuleInfo(id), nullptr) << narrow(id);
    // 48 completed modules and "Container" make 49; a skipped entry that left a description behind
    // would raise the number.
    EXPECT_EQ(registry.getModules().size(), std::size(completedIds) + 1); // and "Container"
}

TEST(ModuleDatabase, ConcurrentFirstLoadsParseOnce) {
    // The registry is shared by the whole process, so another test may have loaded it already. The
    // number of threads expected to do the load depends on this.
    const bool loadedBefore = ModuleFactory::instance().isDatabaseLoaded();
    std::atomic<bool> go{false};
    std::atomic<int> readers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            ModuleFactory& registry = ModuleFactory::instance();
            registry.addRegistrationFunction(registerProcessStandIns);
            // Threads wait here until all of them have been started, so that their loads overlap
            // as much as possible instead of running one after another.
            while (!go.load())
                std::this_thread::yield();
            // Returns true only to the caller that did the load. The others get false, but not
            // before the data is ready, as the lookup below requires.
            if (registry.loadModuleDatabase())
                ++readers;
            // Every caller may look up at once after its load returned.
            const Module_Info* peak = registry.getModuleInfo(u"KV Peak");
            // In a lambda, ASSERT only returns from the lambda: this thread ends early, while the
            // others and the joins below go on.
            ASSERT_NE(peak, nullptr);
            EXPECT_EQ(peak->getAudioPinCount(), 3);
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    // Exactly one of the six threads reads the document, or none if an earlier test had loaded it.
    EXPECT_EQ(readers.load(), loadedBefore ? 0 : 1);
    // Six threads added the same function, and earlier tests may have done so too, yet it must
    // have run only once.
    EXPECT_EQ(processRegistrationRuns.load(), 1);
    EXPECT_TRUE(ModuleFactory::instance().isDatabaseLoaded());
    EXPECT_FALSE(ModuleFactory::instance().loadModuleDatabase());
}

TEST(ModuleDatabase, LoadedModulesCarryTheirPinsAndKeepTheirFactories) {
    ModuleFactory& registry = loadedRegistry();

    struct Expected {
        const char16_t* id;
        std::vector<std::u16string> audio;
        // Only the number of GUI pins and parameters is compared, while audio pins are compared by
        // name and order.
        std::size_t guiPins;
        std::size_t parameters;
    };
    const Expected expected[] = {
        {u"KV Peak", {u"Left", u"Right", u"Peak"}, 0, 0},
        {u"KV Loudness",
         {u"Left In", u"Right In", u"Response", u"Reset", u"Momentary", u"Short Term", u"Integrated",
          u"Momentary Max", u"Short Term Max", u"LRA Min", u"LRA Max"},
         0,
         0},
        {u"VX SignalPeakScroller",
         {u"PM Value Out", u"Signal In", u"Compressor", u"Clipper", u"Signal Out"},
         5,
         1},
        {u"OM PDR", {u"Auto Release", u"Attack (ms)", u"Release (ms)", u"Gain In", u"Gain Out"}, 0, 0},
        {u"KV Slider", {u"S0", u"Signal Out"}, 11, 1},
        {u"KV Scope3 XP",
         {u"Capture Data A", u"Capture Data B", u"Signal A", u"Signal B", u"VoiceActive", u"polydetect"},
         4,
         3},
        {u"Container", {u"Spare", u"Polyphony", u"MIDI Automation", u"Show Controls"}, 4, 0},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(narrow(e.id));
        const Module_Info* description = registry.getModuleInfo(e.id);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(pinNames(description->getDspPins()), e.audio);
        EXPECT_EQ(description->getGuiPins().size(), e.guiPins);
        EXPECT_EQ(description->getParameters().size(), e.parameters);
        // For the other modules the audio pin ids must run 0, 1, 2 and so on without gaps. KV
        // Slider is exempt; two of its pins are looked up by id further down.
        if (std::u16string(e.id) != u"KV Slider") {
            int position = 0;
            for (const auto& [id, pin] : description->getDspPins())
                EXPECT_EQ(id, position++);
        }
    }

    // Used without a null check, since the loop above already stopped the test if this module was
    // absent.
    const Module_Info* peak = registry.getModuleInfo(u"KV Peak");
    EXPECT_EQ(peak->getPin(2)->getDirection(), 1);
    EXPECT_EQ(peak->getPin(2)->getDatatype(), DT_AUDIO);
    // Reset so that only the call on the next line is counted. The null result comes from
    // standInFactory itself; had loading the database replaced the factory, the counter would stay
    // at 0.
    standInCalls = 0;
    EXPECT_EQ(registry.createInstance(moduleSubTypeAudio, u"KV Peak"), nullptr);
    EXPECT_EQ(standInCalls.load(), 1); // the registered factory stayed

    const Module_Info* graph = registry.getModuleInfo(u"VX SignalPeakScroller");
    EXPECT_EQ(graph->getName(), u"Tavrix Graph");
    EXPECT_EQ(graph->getGraphicsApi(), 6);
    EXPECT_EQ(graph->getPin(0)->getParameterId(), 0);
    EXPECT_EQ(graph->getPin(0)->getDatatype(), DT_BLOB);
    EXPECT_EQ(graph->getParameter(0)->flags & 0x1000000u, 0u); // not persistent
    EXPECT_EQ(graph->getGuiPins().at(1)->getDefault(), u"0.1");

    const Module_Info* container = registry.getModuleInfo(u"Container");
    EXPECT_EQ(container->getKind(), 1);
    for (const auto& [id, pin] : container->getGuiPins())
        EXPECT_TRUE(pin->hasFlag(PF_GUI_PIN)) << id;
    // The highest id is 3 and the table expects four GUI pins, so their ids are 0 to 3.
    EXPECT_EQ(container->getGuiPins().rbegin()->first, 3);

    // Audio-rate defaults are ten times the document's; zero defaults are empty.
    EXPECT_EQ(registry.getModuleInfo(u"KV Oscillator (naive)")->getPin(0)->getDefault(), u"5");
    EXPECT_EQ(registry.getModuleInfo(u"Korvane ADSR")->getPin(4)->getDefault(), u"7");
    EXPECT_EQ(registry.getModuleInfo(u"OM PDR")->getPin(1)->getDefault(), u"");
    EXPECT_EQ(registry.getModuleInfo(u"OM PDR")->getPin(2)->getDefault(), u"0.4");

    // The cast is unchecked: it holds only while modules completed from the database are filed as
    // Module_Info3_internal.
    const auto* slider = static_cast<const Module_Info3_internal*>(registry.getModuleInfo(u"KV Slider"));
    EXPECT_NE(slider->getPin(6), nullptr);
    EXPECT_NE(slider->getGuiPins().count(13), 0u);
    const auto* volts =
        static_cast<const Module_Info3_internal*>(registry.getModuleInfo(u"KV Unit Converter (Volts)"));
    EXPECT_EQ(volts->getSdkFlags(), 0x800);

    // Skipped entries stay unknown in the process-wide registry as well, not only in the fresh one
    // used above.
    EXPECT_EQ(registry.getModuleInfo(u"KV List Entry"), nullptr);
}

TEST(ModuleDatabase, LoadingAgainChangesNothing) {
    ModuleFactory& registry = loadedRegistry();
    // Both numbers are taken before the second load, so modules or pins filed twice would show up
    // as a difference.
    const std::size_t modules = registry.getModules().size();
    const int loudnessPins = registry.getModuleInfo(u"KV Loudness")->getAudioPinCount();
    EXPECT_FALSE(registry.loadModuleDatabase());
    EXPECT_EQ(registry.getModules().size(), modules);
    EXPECT_EQ(registry.getModuleInfo(u"KV Loudness")->getAudioPinCount(), loudnessPins);
    EXPECT_EQ(loudnessPins, 11);
}

TEST(ModuleDatabase, UnreadableDocumentsFileNothing) {
    // Three ways to fail: no text at all, elements that are never closed, and well-formed XML
    // whose root is PluginList instead of Document.
    const char* documents[] = {"", "<Document><PluginList>",
                               "<PluginList><Plugin id=\"X\" imbeddedFilename=\"\"/></PluginList>"};
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        ModuleFactory registry;
        DeveloperMessageCapture capture;
        // Starts as true, the opposite of the expected result, so the call has to write false
        // itself.
        bool parsed = true;
        const PluginListResult result = fileModuleDatabase(registry, text, &parsed);
        EXPECT_FALSE(parsed);
        EXPECT_EQ(result.completed + result.created + result.skipped, 0);
        EXPECT_TRUE(registry.getModules().empty());
        // An unreadable document is reported through parsed alone; no developer message is sent.
        EXPECT_TRUE(capture.messages().empty());
    }
    // A Document without PluginList is its own list.
    ModuleFactory registry;
    const auto result =
        fileModuleDatabase(registry, R"(<Document><Plugin id="X" imbeddedFilename=""/></Document>)");
    // Nothing registered X beforehand, so its entry counts as created rather than completed.
    EXPECT_EQ(result.created, 1);
}

TEST(ModuleDatabase, SkipsAnEntryFiledAsABuiltInUnitGeneratorAndReadsOn) {
    ModuleFactory registry;
    // KV Peak is filed as a plain Module_Info, while KV Loudness below is known only by its
    // factory. This difference decides which of the two entries is refused.
    ASSERT_TRUE(registry.registerModule(std::make_unique<Module_Info>(u"KV Peak")));
    registry.setFactory(moduleSubTypeAudio, u"KV Loudness", standInFactory);
    DeveloperMessageCapture capture;
    // The refused entry comes first, so completing KV Loudness proves that reading goes on after
    // it.
    const PluginListResult result = fileModuleDatabase(registry, R"(<?xml version="1.0" encoding="UTF-8"?>
<Document>
    <PluginList>
        <Plugin id="KV Peak" name="Peak" imbeddedFilename="">
            <Audio><Pin name="Left" datatype="float" rate="audio" /></Audio>
        </Plugin>
        <Plugin id="KV Loudness" name="Loudness" imbeddedFilename="">
            <Audio><Pin name="Left In" datatype="float" rate="audio" /></Audio>
        </Plugin>
    </PluginList>
</Document>)");
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.completed, 1);
    // Exactly one message is expected, ending in the id of the refused module; the entry that
    // succeeds adds none.
    EXPECT_EQ(capture.texts(), std::vector<std::u16string>{u"RegisterModule Error. Module is a built-in unit "
                                                           u"generator, its XML entry is skipped. KV Peak"});
    // The "Left" pin of the refused entry must not reach the existing module, which was created
    // without pins.
    EXPECT_EQ(registry.getModuleInfo(u"KV Peak")->getAudioPinCount(), 0);
    EXPECT_EQ(registry.getModuleInfo(u"KV Loudness")->getAudioPinCount(), 1);
}
