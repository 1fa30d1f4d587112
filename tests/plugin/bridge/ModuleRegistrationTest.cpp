// Start-up registration of every module type, checked in a program linked against the static
// libraries: exactly the provided ids are registered, each can make its objects, the
// descriptions that registration itself supplies carry their pins, and registering again
// changes nothing.
#include "plugin/bridge/ModuleRegistrations.h"

#include "engine/patch/dsp_patch_parameter.h"
#include "engine/units/ug_base.h"
#include "modules/loudness/LoudnessRegistration.h"
#include "sdk/HostControls.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "tests/sdk/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using tavrix::test::CapturedMessage;
using tavrix::test::DeveloperMessageCapture;
using tavrix::test::narrow;

namespace {

// Selects the checks that EveryRegisteredTypeMakesItsObjects runs on a row. Sdk and Described rows
// must report getKind() 2 and UnitGenerator rows 1, so a type that moves from one form to the
// other needs its row changed too.
enum class Kind {
    Sdk,           // an SDK module with an audio-side factory
    UnitGenerator, // a built-in unit generator with a create function
    Described,     // a description without factory
};

// One row of the table below, which serves as both the list of allowed ids and the list of objects
// to create. A new registration without a row fails as unexpected, and a row without a
// registration fails as missing.
struct Expected {
    const char16_t* id;
    Kind kind;
    int audioPins; // -1: not fixed by the registration (the module database or the unit decides)
};

// Every module type id that the built libraries register, by library.
const Expected expectedIds[] = {
    // engine/ugens
    {u"Float Adder2", Kind::UnitGenerator, -1},
    {u"Divide", Kind::UnitGenerator, 3},
    {u"Multiply", Kind::UnitGenerator, 3},
    {u"Subtract", Kind::UnitGenerator, 3},
    {u"Ring Modulator", Kind::UnitGenerator, 3},
    {u"Level Adj", Kind::UnitGenerator, 3},
    {u"Quantiser", Kind::UnitGenerator, 3},
    {u"Clipper", Kind::UnitGenerator, 4},
    {u"Comparator", Kind::UnitGenerator, 5},
    {u"Rectifier", Kind::UnitGenerator, 2},
    {u"Sample and Hold", Kind::UnitGenerator, 3},
    {u"Peak Follower", Kind::UnitGenerator, 4},
    {u"Monostable", Kind::UnitGenerator, 3},
    {u"VCA", Kind::UnitGenerator, 4},
    {u"Pan", Kind::UnitGenerator, 6},
    {u"X-Mix", Kind::UnitGenerator, 5},
    {u"1 Pole LP", Kind::UnitGenerator, 4},
    {u"1 Pole HP", Kind::UnitGenerator, 4},
    {u"KV Default Setter", Kind::UnitGenerator, -1},
    {u"IO Mod", Kind::UnitGenerator, 1},
    {u"KV Snapshot Timer", Kind::UnitGenerator, 0},
    {u"Feedback Delay", Kind::UnitGenerator, -1},
    {u"Feedback Delay - MIDI", Kind::UnitGenerator, -1},
    {u"KV Feedback Delay - MIDI", Kind::UnitGenerator, -1},
    {u"KV Feedback Delay - Float", Kind::UnitGenerator, -1},
    {u"KV Feedback Delay - Int", Kind::UnitGenerator, -1},
    {u"KV Feedback Delay - Text", Kind::UnitGenerator, -1},
    {u"KV Feedback Delay - Double", Kind::UnitGenerator, -1},
    {u"KV Feedback Delay - Bool", Kind::UnitGenerator, -1},
    {u"KV Feedback Delay - Int64", Kind::UnitGenerator, -1},
    {u"KV Feedback Delay - Blob", Kind::UnitGenerator, -1},
    {u"FloatToVolts", Kind::UnitGenerator, 3},
    {u"VoltsToFloat2", Kind::UnitGenerator, 4},
    {u"VoltsToFloat", Kind::UnitGenerator, 4},
    // engine/ugens: delay lines and look-ahead
    {u"Delay", Kind::UnitGenerator, 6},
    {u"Delay2", Kind::UnitGenerator, 6},
    {u"Compensated Delay", Kind::UnitGenerator, 3},
    {u"Lookahead2", Kind::UnitGenerator, 3},
    {u"KV: Cancellation Helper", Kind::UnitGenerator, 0},
    // engine/ugens: wave files
    {u"Wave Player", Kind::UnitGenerator, 5},
    {u"Wave Recorder", Kind::UnitGenerator, 7},
    // engine/ugens: control values, lists, switches and random values
    {u"Fixed Values", Kind::UnitGenerator, 1},
    {u"KV:Fixed Values_Text", Kind::UnitGenerator, 1},
    {u"KV:Fixed Values_Float", Kind::UnitGenerator, 1},
    {u"KV:Fixed Values_Int", Kind::UnitGenerator, 1},
    {u"KV:Fixed Values_Bool", Kind::UnitGenerator, 1},
    {u"Slider", Kind::UnitGenerator, 13},
    {u"List Entry", Kind::UnitGenerator, 10},
    {u"Text Entry", Kind::UnitGenerator, 9},
    {u"Voltage To List", Kind::UnitGenerator, 2},
    {u"Voltage To List2", Kind::UnitGenerator, 2},
    {u"KV Int To List", Kind::UnitGenerator, 2},
    {u"Switch (1->Many)", Kind::UnitGenerator, 3},
    {u"Switch (Many->1)", Kind::UnitGenerator, 3},
    {u"random", Kind::UnitGenerator, 2},
    {u"KV Random Voltage", Kind::Sdk, 3},
    // engine/ugens: envelopes and oscillators
    {u"ADSR", Kind::UnitGenerator, 7},
    {u"Oscillator", Kind::UnitGenerator, 10},
    {u"Phase Dist Osc", Kind::UnitGenerator, 6},
    // engine/ugens: logic, counters and sequencers
    {u"AND Gate", Kind::UnitGenerator, 2},
    {u"NAND Gate", Kind::UnitGenerator, 2},
    {u"NOR Gate", Kind::UnitGenerator, 2},
    {u"OR Gate", Kind::UnitGenerator, 2},
    {u"XOR Gate", Kind::UnitGenerator, 2},
    {u"NOT Gate", Kind::UnitGenerator, 2},
    {u"Step Counter", Kind::UnitGenerator, 3},
    {u"Step Counter2", Kind::UnitGenerator, 3},
    {u"KV Integer Counter2", Kind::Sdk, 4},
    {u"KV StepSequencer2", Kind::Sdk, 4},
    {u"KV StepSequencer3", Kind::Sdk, 5},
    // engine/ugens: MIDI
    {u"Trigger to MIDI", Kind::UnitGenerator, 6},
    {u"Controllers", Kind::UnitGenerator, 12},
    {u"MIDI Filter", Kind::UnitGenerator, 10},
    {u"KeyBoard", Kind::UnitGenerator, 2},
    {u"KV MIDI2 Converter", Kind::Sdk, 3},
    {u"KV MPE to MIDI2", Kind::Sdk, 3},
    {u"KV Blob2 Test", Kind::Sdk, 3},
    // engine/ugens: voices and MIDI to voltage
    {u"VoiceMonitor", Kind::UnitGenerator, 2},
    {u"Voice Combiner", Kind::UnitGenerator, 2},
    {u"KV Poly to Mono", Kind::UnitGenerator, 3},
    {u"VoiceSplitter", Kind::UnitGenerator, 2},
    {u"KV VoiceParameterWatcher", Kind::UnitGenerator, 3},
    {u"Midi to CV", Kind::UnitGenerator, 28},
    {u"KV MIDICVRedirect", Kind::UnitGenerator, 3},
    // engine
    {u"Container", Kind::UnitGenerator, 4},
    {u"VST Input", Kind::UnitGenerator, -1},
    {u"VST Output", Kind::UnitGenerator, -1},
    {u"KV LatencyAdjust-eventbased2", Kind::UnitGenerator, 0},
    {u"KV MIDI to CV 2", Kind::Sdk, 23},
    {u"KV Voice Mute", Kind::Sdk, 4},
    {u"KV LatencyAdjust", Kind::Sdk, 2},
    {u"KV LatencyAdjust-eventbased", Kind::Described, 0},
    {u"KV DAW Sample Rate", Kind::Sdk, 1},
    {u"KV Poly to MonoA", Kind::Sdk, 3},
    {u"KV Patch Automator", Kind::UnitGenerator, 5},
    {u"MIDI Automator", Kind::UnitGenerator, 5},
    {u"MIDI Automator Output", Kind::UnitGenerator, 5},
    {u"KV Patch Parameter Setter", Kind::UnitGenerator, 2},
    {u"KV Patch Parameter Watcher", Kind::UnitGenerator, 3},
    {u"KV Voice Host Control Fanout", Kind::UnitGenerator, 2},
    // modules/stock
    {u"KV BoolToFloat", Kind::Sdk, -1},
    {u"KV BoolToInt", Kind::Sdk, -1},
    {u"KV BoolToText", Kind::Sdk, -1},
    {u"KV BoolToText8", Kind::Sdk, -1},
    {u"KV Float64ToFloat", Kind::Sdk, -1},
    {u"KV FloatToBool", Kind::Sdk, -1},
    {u"KV FloatToFloat64", Kind::Sdk, -1},
    {u"KV FloatToInt", Kind::Sdk, -1},
    {u"KV FloatToText", Kind::Sdk, -1},
    {u"KV FloatToText8", Kind::Sdk, -1},
    {u"KV Int64ToInt", Kind::Sdk, -1},
    {u"KV IntToBool", Kind::Sdk, -1},
    {u"KV IntToFloat", Kind::Sdk, -1},
    {u"KV IntToInt64", Kind::Sdk, -1},
    {u"KV IntToText", Kind::Sdk, -1},
    {u"KV IntToText8", Kind::Sdk, -1},
    {u"KV ListToInt", Kind::Sdk, -1},
    {u"KV TextToText8", Kind::Sdk, -1},
    {u"KV Text8ToBool", Kind::Sdk, -1},
    {u"KV Text8ToText", Kind::Sdk, -1},
    {u"KV TextToBool", Kind::Sdk, -1},
    {u"KV TextToFloat", Kind::Sdk, -1},
    {u"KV TextToInt", Kind::Sdk, -1},
    {u"KV BoolToVolts", Kind::Sdk, -1},
    {u"KV IntToVolts", Kind::Sdk, -1},
    {u"KV VoltsToBool", Kind::Sdk, -1},
    {u"KV VoltsToInt", Kind::Sdk, -1},
    {u"KV PatchMemory Bool", Kind::Sdk, -1},
    {u"KV PatchMemory Bool Out", Kind::Sdk, -1},
    {u"KV PatchMemory Float", Kind::Sdk, -1},
    {u"KV PatchMemory Float Out", Kind::Sdk, -1},
    {u"KV PatchMemory Float Out B2", Kind::Sdk, -1},
    {u"KV PatchMemory Float Latchable", Kind::Sdk, -1},
    {u"KV PatchMemory Int", Kind::Sdk, -1},
    {u"KV PatchMemory Int Out", Kind::Sdk, -1},
    {u"KV PatchMemory List3", Kind::Sdk, -1},
    {u"KV PatchMemory Text2", Kind::Sdk, -1},
    {u"KV PatchMemory Text Out", Kind::Sdk, -1},
    {u"KV Switch > (Float)", Kind::Sdk, -1},
    {u"KV Switch > (Text)", Kind::Sdk, -1},
    {u"KV Switch > (Blob)", Kind::Sdk, -1},
    {u"KV Switch > (Bool)", Kind::Sdk, -1},
    {u"KV Switch > (Int)", Kind::Sdk, -1},
    {u"KV Switch < (Blob)", Kind::Sdk, -1},
    {u"KV Switch < (Bool)", Kind::Sdk, -1},
    {u"KV Switch < (Float)", Kind::Sdk, -1},
    {u"KV Switch < (Int)", Kind::Sdk, -1},
    {u"KV Switch < (Text)", Kind::Sdk, -1},
    {u"KV Switch > (MIDI)", Kind::Sdk, -1},
    {u"KV Switch < (MIDI)", Kind::Sdk, -1},
    {u"KV Slider", Kind::Sdk, -1},
    {u"Korvane Inverter2", Kind::Sdk, -1},
    {u"KV Unit Converter (Volts)", Kind::Sdk, -1},
    {u"KV Unit Converter", Kind::Sdk, -1},
    {u"KV Silence Gate", Kind::Sdk, -1},
    {u"KV Lookahead", Kind::Sdk, -1},
    {u"KV CancellationFolder", Kind::Sdk, -1},
    {u"KV IDE Logger", Kind::Sdk, -1},
    {u"KV UserSettingText", Kind::Sdk, -1},
    {u"KV BPM Tempo", Kind::Sdk, -1},
    {u"KV BlobToBlob2", Kind::Sdk, -1},
    {u"KV Blob2ToBlob", Kind::Sdk, -1},
    {u"KV BlobSize", Kind::Sdk, -1},
    {u"KV StringConcat", Kind::Sdk, -1},
    {u"KV Float to Volts2", Kind::Sdk, 3},
    {u"KV Waveshaper2B", Kind::Sdk, -1},
    {u"KV Waveshaper2 XP", Kind::Sdk, -1},
    {u"KV Waveshaper3 XP", Kind::Sdk, -1},
    {u"KV Oscillator (naive)", Kind::Sdk, -1},
    {u"Korvane ADSR", Kind::Sdk, -1},
    // modules/stock filters
    {u"KV Butterworth LP", Kind::Sdk, -1},
    {u"KV Butterworth HP", Kind::Sdk, -1},
    {u"KV Butterworth BP", Kind::Sdk, -1},
    {u"KV Butterworth BR", Kind::Sdk, -1},
    {u"KV Butterworth LS", Kind::Sdk, -1},
    {u"KV Butterworth HS", Kind::Sdk, -1},
    {u"KV Butterworth BS", Kind::Sdk, -1},
    {u"KV Butterworth LP2", Kind::Sdk, -1},
    {u"KV Butterworth HP2", Kind::Sdk, -1},
    {u"KV Butterworth BP2", Kind::Sdk, -1},
    {u"KV Butterworth BR2", Kind::Sdk, -1},
    {u"KV Butterworth LS2", Kind::Sdk, -1},
    {u"KV Butterworth HS2", Kind::Sdk, -1},
    {u"KV Butterworth BS2", Kind::Sdk, -1},
    {u"KV Octaves to Hz (Passband)", Kind::Sdk, -1},
    {u"KV Octaves to Hz (Passband)2", Kind::Sdk, -1},
    {u"KV SV Filter4", Kind::Sdk, -1},
    {u"KV SV Filter4B", Kind::Sdk, -1},
    {u"MIDI In", Kind::Sdk, 3},
    {u"KV MIDItoGate", Kind::Sdk, -1},
    {u"KV MIDItoGate2", Kind::Sdk, -1},
    {u"KV Note Expression", Kind::Sdk, -1},
    {u"KV Note Expression2", Kind::Sdk, -1},
    {u"KV Volts to MIDI CC", Kind::Sdk, -1},
    {u"KV Freq Analyser2", Kind::Sdk, -1},
    {u"KV Freq Analyser3", Kind::Sdk, -1},
    {u"KV Impulse Response", Kind::Sdk, -1},
    {u"KV Impulse Response2", Kind::Sdk, -1},
    {u"KV Scope3 XP", Kind::Sdk, -1},
    {u"KV BPM Clock3", Kind::Sdk, -1},
    {u"Brelwin BW_SoftDist 1.2J", Kind::Sdk, -1},
    // modules/loudness
    {u"KV Peak", Kind::Sdk, -1},
    {u"KV Hard Knee", Kind::Sdk, -1},
    {u"KV Peak Hold", Kind::Sdk, -1},
    {u"KV SmootherG", Kind::Sdk, -1},
    {u"KV Integrator", Kind::Sdk, -1},
    {u"KV ms2factor", Kind::Sdk, -1},
    {u"KV factor2ms", Kind::Sdk, -1},
    {u"KV Loudness", Kind::Sdk, -1},
    {u"OM PDR", Kind::Sdk, -1},
    {u"VX SignalPeakScroller", Kind::Sdk, -1},
    {u"KV PeakMeterHold", Kind::Sdk, -1},
    // modules/loudness/maximiser
    {u"VX Clip Limit", Kind::Sdk, -1},
    {u"VX True Peak Limiter", Kind::Sdk, -1},
    {u"VX Enum Memory", Kind::Sdk, -1},
    {u"VX Level Meter", Kind::Sdk, -1},
    {u"VX Gain Meter", Kind::Sdk, -1},
    {u"VX Drive Contour", Kind::Sdk, -1},
    {u"VX AI Control", Kind::Sdk, -1},
    {u"VX Unity", Kind::Sdk, -1},
    {u"VX Dither", Kind::Sdk, -1},
    {u"VX Bypass", Kind::Sdk, -1},
};

// The ids of registrations that supply descriptions without factories.
bool isDescribedId(const std::u16string& id) {
    // A kind 2 description without factories looks the same whether a registration or the database
    // supplied it, so the expectation table decides. The comparison is by text, since id is a
    // string and row.id a plain pointer.
    for (const Expected& row : expectedIds)
        if (row.kind == Kind::Described && id == row.id)
            return true;
    return false;
}

// Whether the description came from a registration rather than from the module database
// alone (which files descriptions without factories for the types it lists).
bool registeredByCode(const Module_Info& description) {
    // Kind 1 has to be settled before the cast below, which is meant for SDK descriptions. For a
    // unit generator, the create function is the mark of a registration.
    if (description.getKind() == 1)
        return description.getCreateFunction() != nullptr;
    // The static_cast does no check at run time. It relies on each description that is not kind 1
    // being a Module_Info3_internal.
    const auto& sdk = static_cast<const Module_Info3_internal&>(description);
    // One factory of any of the three sub-types is enough. The table lookup comes last, for ids
    // such as "KV LatencyAdjust-eventbased" that are expected to have no factory at all.
    return sdk.hasFactory(moduleSubTypeAudio) || sdk.hasFactory(moduleSubTypeGui) ||
           sdk.hasFactory(moduleSubTypeController) || isDescribedId(description.getId());
}

// Keeps the messages of the two start-up phases apart, so that a failure shows whether a
// registration or the database load reported the problem.
struct StartUp {
    std::vector<CapturedMessage> registrationMessages;
    std::vector<CapturedMessage> databaseMessages;
};

// The plug-in's start-up, once per test program: every registration, then the database.
const StartUp& startUp() {
    // A function-local static runs the lambda on the first call and hands the same result to later
    // callers. Each test calls startUp() first, so the tests work in any order and also when one
    // is run alone.
    static const StartUp result = [] {
        StartUp s;
        // The capture has to exist before the first registration, or early messages would be
        // missed. It ends with the lambda, so later tests set up their own.
        DeveloperMessageCapture capture;
        registerAllModules();
        s.registrationMessages = capture.messages();
        // Emptied between the phases; otherwise the registration messages would show up again
        // among the database messages.
        capture.clear();
        // The database is loaded after the registrations, so an entry that collides with a
        // registered id is reported in this phase. The result is not needed here;
        // RegisteringTwiceRegistersOnce checks what a later call answers.
        ModuleFactory::instance().loadModuleDatabase();
        s.databaseMessages = capture.messages();
        return s;
    }();
    return result;
}

// Maps each id to the address of its description, so comparing two snapshots reveals added,
// removed and replaced descriptions. A description changed in place keeps its address and compares
// equal, which is why the caller compares pin counts as well. The pointers do not own anything;
// the registry keeps the objects.
std::map<std::u16string, const Module_Info*> snapshot() {
    std::map<std::u16string, const Module_Info*> result;
    for (const auto& [id, description] : ModuleFactory::instance().getModules())
        result.emplace(id, description.get());
    return result;
}

// ADD_FAILURE does not stop the test, so every captured message is listed in one run. An empty
// list passes.
void expectNoMessages(const std::vector<CapturedMessage>& messages) {
    for (const auto& message : messages)
        ADD_FAILURE() << narrow(message.text);
}

} // namespace

// Compares the registry with the table in both directions, after checking that start-up reported
// nothing. Both sides are gathered into sets first, so the order of registration has no influence.
TEST(ModuleRegistration, RegistersExactlyTheProvidedIdsWithoutProblems) {
    const StartUp& s = startUp();
    expectNoMessages(s.registrationMessages); // every text reads cleanly, nothing registers twice
    expectNoMessages(s.databaseMessages);     // no database entry collides with a registration

    std::set<std::u16string> expected;
    // insert() answers false in second when the id is already there, which catches a row pasted
    // twice. Without this check the set would silently merge the two rows.
    for (const Expected& row : expectedIds)
        EXPECT_TRUE(expected.insert(row.id).second) << "listed twice: " << narrow(row.id);
    // The registry also holds descriptions that came from the database alone. They are filtered
    // out here, since they would otherwise be reported as unexpected.
    std::set<std::u16string> registered;
    for (const auto& [id, description] : ModuleFactory::instance().getModules())
        if (registeredByCode(*description))
            registered.insert(id);
    // Two loops instead of one comparison of the sets, so that a failure names each id at fault
    // and says on which side it is absent.
    for (const auto& id : expected)
        EXPECT_TRUE(registered.count(id)) << "missing: " << narrow(id);
    for (const auto& id : registered)
        EXPECT_TRUE(expected.count(id)) << "unexpected: " << narrow(id);
}

// Walks the whole table and creates, then gives back, the objects each kind of row promises. An
// ASSERT that fails inside the loop ends the test, so the rows after it are not examined in that
// run.
TEST(ModuleRegistration, EveryRegisteredTypeMakesItsObjects) {
    // Called for its effect on the shared registry; the recorded messages are judged by the first
    // test.
    startUp();
    const ModuleFactory& registry = ModuleFactory::instance();
    const UnitGeneratorSupport support = getUnitGeneratorSupport();
    // Checked once before the loop, because every unit created below is handed back through this
    // function pointer.
    ASSERT_NE(support.destroy, nullptr);
    for (const Expected& row : expectedIds) {
        SCOPED_TRACE(narrow(row.id));
        Module_Info* description = registry.getModuleInfo(row.id);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->getId(), row.id);
        // Only -1 skips the check. A 0 is a real expectation: "KV Snapshot Timer" must have
        // exactly no audio pins, while "Float Adder2" with -1 may have any number.
        if (row.audioPins >= 0) {
            EXPECT_EQ(description->getAudioPinCount(), row.audioPins);
        }
        switch (row.kind) {
        case Kind::Sdk: {
            ASSERT_EQ(description->getKind(), 2);
            gmpi::IMpUnknown* object = description->createInstance(moduleSubTypeAudio);
            ASSERT_NE(object, nullptr);
            // Gives up the reference that createInstance handed out. The unit generator made
            // further down is a different kind of object and goes back through support.destroy
            // instead.
            object->release();
            // The GUI side is requested for every SDK row, so an editor factory registered by
            // mistake shows up as an object where null is expected.
            gmpi::IMpUnknown* gui = description->createInstance(moduleSubTypeGui);
            // The view makes this a comparison of characters. Comparing the two char16_t pointers
            // directly would compare addresses, which need not match even for equal literals.
            if (std::u16string_view(row.id) == u"MIDI In") { // the one with an editor side
                ASSERT_NE(gui, nullptr);
                // A count of 0 after release means that the test held the last reference, so
                // creating the object left no other reference behind.
                EXPECT_EQ(gui->release(), 0);
            } else {
                EXPECT_EQ(gui, nullptr);
            }
            // The same description must also yield an engine unit, so an SDK row is tried by both
            // routes: the bare module object above and the hosted one here.
            ug_base* host = description->createUnitGenerator(); // the module inside the engine's host
            ASSERT_NE(host, nullptr);
            support.destroy(host);
            break;
        }
        case Kind::UnitGenerator: {
            // Kind 1 has no createInstance check here; the unit comes straight from the
            // description's create function and is the only object to give back.
            ASSERT_EQ(description->getKind(), 1);
            ug_base* unit = description->createUnitGenerator();
            ASSERT_NE(unit, nullptr);
            support.destroy(unit);
            break;
        }
        case Kind::Described:
            ASSERT_EQ(description->getKind(), 2);
            // The description still declares an audio section, although both ways of making an
            // object answer null. As nothing is created, this case has nothing to release or
            // destroy.
            EXPECT_TRUE(description->hasAudioSection());
            EXPECT_EQ(description->createInstance(moduleSubTypeAudio), nullptr);
            EXPECT_EQ(description->createUnitGenerator(), nullptr);
            break;
        }
    }
    // Listed only by the database, as a module file of its own: never registered.
    EXPECT_EQ(registry.getModuleInfo(u"KV List Entry"), nullptr);
}

// Repeats each start-up entry point after start-up is complete and expects the same ids, the same
// description objects and the same pin counts, with no messages.
TEST(ModuleRegistration, RegisteringTwiceRegistersOnce) {
    startUp();
    const auto before = snapshot();
    // Packs both pin counts into one number: audio pins plus 100 times GUI pins. Container, with 4
    // of each, gives 4 + 400 = 404. The two parts stay distinct as long as a module has fewer than
    // 100 audio pins.
    std::map<std::u16string, int> pinsBefore;
    for (const auto& [id, description] : before)
        pinsBefore[id] =
            description->getAudioPinCount() + 100 * static_cast<int>(description->getGuiPins().size());

    // Created after startUp(), so it holds only what the repeated calls below report.
    DeveloperMessageCapture capture;
    registerAllModules();
    addModuleRegistrations();
    ModuleFactory::instance().ensureModulesRegistered();
    // False says that this call did not load the database, because startUp() had already done so.
    EXPECT_FALSE(ModuleFactory::instance().loadModuleDatabase());
    expectNoMessages(capture.messages());

    // Equal maps mean equal ids and equal addresses, so a description that was rebuilt under its
    // old id would fail here even with identical contents.
    EXPECT_EQ(snapshot(), before);
    // Covers what the address comparison cannot see: pins appended to an existing description. If
    // Container received its audio pins a second time, its value would go from 404 to 408.
    for (const auto& [id, description] : snapshot())
        EXPECT_EQ(description->getAudioPinCount() + 100 * static_cast<int>(description->getGuiPins().size()),
                  pinsBefore[id])
            << narrow(id);

    // A library's registration files each factory once, whoever calls it again.
    EXPECT_EQ(registerLoudnessModulesIn(ModuleFactory::instance()), 0);
    // A registry of its own, untouched by start-up, shows that "already registered" is judged for
    // each registry and not once for the whole process.
    ModuleFactory separate;
    // 21 is the sum of the table's two loudness groups: 11 rows under modules/loudness and 10
    // under modules/loudness/maximiser. Adding a module there changes this number, the size check
    // below and the table together.
    EXPECT_EQ(registerLoudnessModulesIn(separate), 21);
    EXPECT_EQ(registerLoudnessModulesIn(separate), 0);
    EXPECT_EQ(separate.getModules().size(), 21u);
}

// Container has pins on both the audio and the GUI side. The test checks that one description
// holds both lists, each with its own positions starting at 0.
TEST(ModuleRegistration, ContainerIsOneDescriptionWithAudioAndGuiPins) {
    startUp();
    const Module_Info* container = ModuleFactory::instance().getModuleInfo(u"Container");
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->getKind(), 1);
    EXPECT_EQ(container->getName(), u"Container");
    EXPECT_EQ(container->getNumber1(), 403);
    EXPECT_EQ(container->getNumber2(), 0);
    // Both bits of the mask must be set; 0x100 or 0x80 alone would fail. Other flags may be
    // present without affecting the result.
    EXPECT_EQ(container->getFlags() & 0x180, 0x180);

    struct PinRow {
        const char16_t* name;
        int direction;
        int datatype;
        const char16_t* metadata;
    };
    // The rows stand in pin order, because the loop below uses the array index as the pin
    // position. Swapping two rows would compare each with the wrong pin.
    const PinRow audio[] = {
        {u"Spare", 0, DT_AUDIO, u""},
        {u"Polyphony", 0, DT_ENUM, u"range 1,128"},
        {u"MIDI Automation", 0, DT_BOOL, u""},
        {u"Show Controls", 0, DT_ENUM, u"Off,On Panel,On Module"},
    };
    const PinRow gui[] = {
        {u"Controls on Parent", 1, DT_BOOL, u""},
        {u"Controls on Module", 0, DT_BOOL, u""},
        {u"Visible", 0, DT_BOOL, u""},
        {u"Ignore Program Change", 0, DT_BOOL, u""},
    };
    // The sizes are asserted before the loop, which looks up positions 0 to 3 in both lists and
    // dereferences what it finds. The fixed bound of 4 has to follow if a row is added to either
    // array.
    ASSERT_EQ(container->getDspPins().size(), std::size(audio));
    ASSERT_EQ(container->getGuiPins().size(), std::size(gui));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const InterfaceObject& a = *container->getDspPins().at(i);
        EXPECT_EQ(a.getName(), audio[i].name);
        EXPECT_EQ(a.getDirection(), audio[i].direction);
        EXPECT_EQ(a.getDatatype(), audio[i].datatype);
        EXPECT_EQ(a.getMetadata(), audio[i].metadata);
        // The GUI flag must agree with the list a pin sits in: clear for the audio side, set for
        // the GUI side.
        EXPECT_FALSE(a.hasFlag(PF_GUI_PIN));
        const InterfaceObject& g = *container->getGuiPins().at(i);
        EXPECT_EQ(g.getName(), gui[i].name);
        EXPECT_EQ(g.getDirection(), gui[i].direction);
        EXPECT_EQ(g.getDatatype(), gui[i].datatype);
        EXPECT_TRUE(g.hasFlag(PF_GUI_PIN));
    }
    EXPECT_TRUE(container->getDspPins().at(0)->hasFlag(PF_CONTAINER_IO_PLUG));
    // The default is held as text, not as a number. "6" lies within the 1 to 128 range given by
    // this pin's metadata.
    EXPECT_EQ(container->getDspPins().at(1)->getDefault(), u"6");
}

// Checks pins one by one, then the host control pins of "KV MIDI to CV 2" as a group, then names,
// categories and flags of the whole modules.
TEST(ModuleRegistration, HelperDescriptionsCarryTheirPins) {
    startUp();
    struct PinRow {
        const char16_t* module;
        int pinId;
        const char16_t* name;
        int direction;
        int datatype;
        std::uint32_t flags; // each of these bits set
        int hostControl;     // -1: none
    };
    // Host control ids are looked up by name, so the rows do not depend on their numbering. The
    // result must not be negative, since -1 in a row means "no host control" and a failed lookup
    // could then match an unbound pin.
    const int voiceActive = getHostControlId(u"Voice/Active");
    ASSERT_GE(voiceActive, 0);
    // A selection, not a full listing: "KV MIDI to CV 2" has 23 pins but only some of them appear
    // here. The loop after this one covers its host control pins without gaps.
    const PinRow rows[] = {
        {u"KV Voice Mute", 0, u"Input1", 0, DT_AUDIO, 0, -1},
        {u"KV Voice Mute", 1, u"VoiceActive", 0, DT_FLOAT, PF_HOST_CONTROL | PF_POLYPHONIC, voiceActive},
        {u"KV Voice Mute", 2, u"Output", 1, DT_AUDIO, 0, -1},
        {u"KV Voice Mute", 3, u"legacyMode", 0, DT_BOOL, 0, -1},
        {u"KV Poly to MonoA", 0, u"Input", 0, DT_AUDIO, PF_NONLINEAR_AUDIO_INPUT, -1},
        {u"KV Poly to MonoA", 1, u"LastVoice", 1, DT_MIDI, PF_PRIVATE, -1},
        {u"KV Poly to MonoA", 2, u"VoiceActive", 0, DT_FLOAT, PF_HOST_CONTROL | PF_POLYPHONIC, voiceActive},
        {u"KV LatencyAdjust", 0, u"In", 0, DT_AUDIO, PF_LINEAR_INPUT, -1},
        {u"KV LatencyAdjust", 1, u"Out", 1, DT_AUDIO, 0, -1},
        {u"KV DAW Sample Rate", 0, u"DAW Sample Rate", 1, DT_FLOAT, 0, -1},
        {u"KV MIDI to CV 2", 0, u"MIDI In", 0, DT_MIDI, 0, -1},
        {u"KV MIDI to CV 2", 1, u"Channel", 0, DT_ENUM, PF_IGNORE_PATCH_CHANGE, -1},
        {u"KV MIDI to CV 2", 6, u"Aftertouch", 1, DT_AUDIO, 0, -1},
        {u"KV MIDI to CV 2", 7, u"Voice/Active", 0, DT_FLOAT, PF_PRIVATE | PF_HOST_CONTROL | PF_POLYPHONIC,
         voiceActive},
        {u"KV MIDI to CV 2", 12, u"Voice/VirtualVoiceId", 0, DT_INT,
         PF_PRIVATE | PF_HOST_CONTROL | PF_POLYPHONIC, getHostControlId(u"Voice/VirtualVoiceId")},
        {u"KV MIDI to CV 2", 21, u"ChannelPressure", 0, DT_FLOAT,
         PF_PRIVATE | PF_HOST_CONTROL | PF_POLYPHONIC, getHostControlId(u"Channel Pressure")},
        {u"KV MIDI to CV 2", 22, u"Voice/Bender", 0, DT_FLOAT, PF_PRIVATE | PF_HOST_CONTROL | PF_POLYPHONIC,
         getHostControlId(u"Voice/Bender")},
    };
    for (const PinRow& row : rows) {
        SCOPED_TRACE(narrow(row.module) + " pin " + std::to_string(row.pinId));
        const Module_Info* description = ModuleFactory::instance().getModuleInfo(row.module);
        ASSERT_NE(description, nullptr);
        // Looks the pin up by its id, so a row stays valid wherever it stands in the table.
        const InterfaceObject* pin = description->getPin(row.pinId);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->getName(), row.name);
        EXPECT_EQ(pin->getDirection(), row.direction);
        EXPECT_EQ(pin->getDatatype(), row.datatype);
        // Tests only the bits named in the row, and extra flags are accepted. A row with 0
        // therefore says nothing about flags, since anything masked with 0 equals 0.
        EXPECT_EQ(pin->getFlags() & row.flags, row.flags);
        // Compared exactly, so -1 also proves that a plain pin such as "Output" is not bound to a
        // host control.
        EXPECT_EQ(pin->getHostConnect(), row.hostControl);
    }

    // Every input after the five outputs of "KV MIDI to CV 2" is private and bound to a host control.
    const Module_Info* midiToCv = ModuleFactory::instance().getModuleInfo(u"KV MIDI to CV 2");
    ASSERT_NE(midiToCv, nullptr);
    // Runs over ids 7 to 22, sixteen pins; the bound is the 23 audio pins given for this module in
    // the table. It also guards the lookups written directly into the rows for pins 12, 21 and 22,
    // as a negative id fails here.
    for (int id = 7; id < 23; ++id) {
        const InterfaceObject* pin = midiToCv->getPin(id);
        ASSERT_NE(pin, nullptr) << id;
        EXPECT_TRUE(pin->hasFlag(PF_PRIVATE) && pin->hasFlag(PF_HOST_CONTROL)) << id;
        EXPECT_GE(pin->getHostConnect(), 0) << id;
    }

    // The two flag fields are compared differently: moduleFlags lists bits that must be present,
    // while sdkFlags is the complete expected value.
    struct FlagRow {
        const char16_t* module;
        const char16_t* name;
        const char16_t* category;
        std::int32_t moduleFlags;
        std::int32_t sdkFlags;
    };
    const FlagRow flagRows[] = {
        {u"KV MIDI to CV 2", u"MIDI-CV 2", u"MIDI", 0x60, SDK_FLAG_POLYPHONIC_SOURCE | SDK_FLAG_CLONED},
        {u"KV Voice Mute", u"Voice Mute", u"Debug", MODULE_FLAG_ALWAYS_EXPORT,
         SDK_FLAG_SIMD_OVERWRITES_BUFFER_END},
        {u"KV LatencyAdjust", u"LA", u"Debug", 0, 0},
        {u"KV LatencyAdjust-eventbased", u"LA", u"Debug", 0, 0},
        {u"KV DAW Sample Rate", u"DAW Sample Rate", u"Diagnostic", 0, 0},
        {u"KV Poly to MonoA", u"Poly to Mono helper", u"Debug", 0, 0},
    };
    for (const FlagRow& row : flagRows) {
        SCOPED_TRACE(narrow(row.module));
        const Module_Info* description = ModuleFactory::instance().getModuleInfo(row.module);
        ASSERT_NE(description, nullptr);
        // Has to come before the cast to Module_Info3_internal below, which is valid for kind 2
        // only.
        ASSERT_EQ(description->getKind(), 2);
        EXPECT_EQ(description->getName(), row.name);
        EXPECT_EQ(description->getCategory(), row.category);
        // A row with 0 passes whatever the module flags are. For 0x60 both bits, 0x40 and 0x20,
        // have to be set.
        EXPECT_EQ(description->getFlags() & row.moduleFlags, row.moduleFlags);
        // An exact comparison, unlike the line above: 0 here means that no SDK flag may be set,
        // and a new flag on one of these modules needs its row updated.
        EXPECT_EQ(static_cast<const Module_Info3_internal*>(description)->getSdkFlags(), row.sdkFlags);
    }
}

// Two ids that differ only by a final "2" are registered in different forms. The test keeps them
// from being confused: one must make nothing, the other a working unit.
TEST(ModuleRegistration, EventBasedLatencyAdjusterDeclaresNoPins) {
    startUp();
    // The described one makes nothing; the registered record makes a unit without declared pins.
    Module_Info* described = ModuleFactory::instance().getModuleInfo(u"KV LatencyAdjust-eventbased");
    ASSERT_NE(described, nullptr);
    EXPECT_EQ(described->createUnitGenerator(), nullptr);

    Module_Info* record = ModuleFactory::instance().getModuleInfo(u"KV LatencyAdjust-eventbased2");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getNumber1(), 474);
    EXPECT_EQ(record->getNumber2(), 32829);
    // The description must count no pins, and the unit's own list is checked separately below, so
    // neither can gain a pin unnoticed.
    EXPECT_EQ(record->getAudioPinCount(), 0);
    ug_base* unit = record->createUnitGenerator();
    ASSERT_NE(unit, nullptr);
    // Starts empty, so any entry found after listPins was put there by the unit.
    ug_pin_list pins;
    unit->listPins(pins);
    EXPECT_TRUE(pins.empty());
    // The unit belongs to the test and goes back through the engine's destroy function once its
    // pins have been listed.
    getUnitGeneratorSupport().destroy(unit);
}

// Pins down the two numbers stored for each of these descriptions. The second is the same for
// both, 32829, so the first, 494 or 495, is what tells them apart.
TEST(ModuleRegistration, HostInputAndOutputKeepTheirNumbers) {
    startUp();
    struct Row {
        const char16_t* id;
        std::int32_t number1;
        std::int32_t number2;
    };
    for (const Row& row : {Row{u"VST Input", 494, 32829}, Row{u"VST Output", 495, 32829}}) {
        SCOPED_TRACE(narrow(row.id));
        const Module_Info* description = ModuleFactory::instance().getModuleInfo(row.id);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->getNumber1(), row.number1);
        EXPECT_EQ(description->getNumber2(), row.number2);
        // The table gives -1 for both ids, so the exact count is left open. Zero would mean that
        // no pins had been taken over from the unit.
        EXPECT_GT(description->getAudioPinCount(), 0); // learnt from the unit's own pin list
    }
}

// Checks the accepted numbers and their neighbours, so both a lost type and an unplanned extra one
// are noticed.
TEST(ModuleRegistration, PatchParameterTypesAreRegistered) {
    startUp();
    const ParameterTypeRegistry& types = getParameterTypeRegistry();
    // The numbers are not contiguous: 19 to 24, then 28 and 30.
    for (int number : {19, 20, 21, 22, 23, 24, 28, 30}) {
        EXPECT_TRUE(types.has(number)) << number;
        // create() hands over a new object that the caller must delete. Calling it for each number
        // also exercises the creation itself, not just the entry that has() finds.
        delete types.create(number);
    }
    // Values just outside the accepted ones: 18 below the first run, 25 above it, 29 between 28
    // and 30, and 31 past the end. 0 covers a number that was left unset.
    for (int number : {0, 18, 25, 29, 31})
        EXPECT_FALSE(types.has(number)) << number;
}
