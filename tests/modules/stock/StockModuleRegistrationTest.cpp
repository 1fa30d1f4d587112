// Registration of the converters: every id has its factory and the pins its converter
// expects, the module database agrees with the modules it describes, and the set of
// registered ids is exactly the converters the engine can find by the naming rule.
#include "tests/modules/stock/StockTestSupport.h"

#include "sdk/BundleInfo.h"
#include "sdk/ControllerModule.h"
#include "sdk/ModuleDatabase.h"

#include <set>

using namespace tavrix::test;

namespace {

// Converts each UTF-16 unit to one char, which keeps the text only while every unit is ASCII. The
// ids passed here are ASCII, and the result is used just to label failures through SCOPED_TRACE,
// never to look a module up.
std::string narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// The part of a pin that these tests compare. Two pins count as equal when direction and data type
// match; names, defaults and ids are not held here, so the position in a vector stands for the pin
// id.
struct PinShape {
    int32_t direction;
    int32_t datatype;
    // The defaulted comparison compares member by member, and std::vector needs it to compare
    // whole pin lists in one EXPECT_EQ.
    bool operator==(const PinShape&) const = default;
};

// One row of the expected registrations. The rows are aggregates filled by position, so a new
// field belongs at the end with a default; put elsewhere it would shift the meaning of the values
// in existing rows.
struct RegisteredModule {
    // Points at a string literal, so it stays valid for the whole run and the row owns nothing.
    const char16_t* id;
    // The pins the object has straight after its factory made it, in id order: the entry at index
    // 0 is pin 0. Swapping two entries of different shape makes the comparison fail.
    std::vector<PinShape> pins;
    // When false, the database test expects the entry to have no pins at all, except for the two
    // ids it names, whose pins come from their own description.
    bool inDatabase; // the module database gives its pins
    // The pin the patch repeats (the module makes its copies in open, after `pins`).
    std::vector<PinShape> duplicated = {};
    // Checked in both directions: a row left at false fails if a controller factory is registered
    // for its id. A row that sets it must also give `duplicated`, if only as {}, because the
    // values are positional, as "KV UserSettingText" does.
    bool controllerSide = false; // a controller-side factory (sub-type 4) too
};

// These two helpers keep a row readable as a pin list: {in(DT_BOOL), out(DT_FLOAT)} is pin 0
// receiving a bool and pin 1 sending a float. The direction is seen from the module.
constexpr PinShape in(int32_t type) {
    return {MP_IN, type};
}
constexpr PinShape out(int32_t type) {
    return {MP_OUT, type};
}

// The single expected list that both the factory test and the database test walk. A module added
// to the stock registrations needs a row here, since the first test also compares the totals; a
// row without a registration fails at the lookup.
const std::vector<RegisteredModule>& registeredModules() {
    // Built once, on the first call, and kept until the process ends, so the returned reference
    // and the id pointers can be held by callers.
    static const std::vector<RegisteredModule> modules = {
        {u"KV BoolToFloat", {in(DT_BOOL), out(DT_FLOAT)}, true},
        {u"KV BoolToInt", {in(DT_BOOL), out(DT_INT)}, true},
        {u"KV BoolToText", {in(DT_BOOL), out(DT_TEXT)}, true},
        {u"KV BoolToText8", {in(DT_BOOL), out(DT_TEXT8)}, false},
        {u"KV Float64ToFloat", {in(DT_DOUBLE), out(DT_FLOAT)}, true},
        {u"KV FloatToBool", {in(DT_FLOAT), out(DT_BOOL)}, true},
        {u"KV FloatToFloat64", {in(DT_FLOAT), out(DT_DOUBLE)}, true},
        {u"KV FloatToInt", {in(DT_FLOAT), out(DT_INT)}, true},
        {u"KV FloatToText", {in(DT_FLOAT), out(DT_TEXT)}, true},
        {u"KV FloatToText8", {in(DT_FLOAT), out(DT_TEXT8)}, false},
        {u"KV Int64ToInt", {in(DT_INT64), out(DT_INT)}, true},
        {u"KV IntToBool", {in(DT_INT), out(DT_BOOL)}, true},
        {u"KV IntToFloat", {in(DT_INT), out(DT_FLOAT)}, true},
        {u"KV IntToInt64", {in(DT_INT), out(DT_INT64)}, true},
        {u"KV IntToText", {in(DT_INT), out(DT_TEXT)}, true},
        {u"KV IntToText8", {in(DT_INT), out(DT_TEXT8)}, false},
        {u"KV ListToInt", {in(DT_ENUM), out(DT_INT)}, true},
        {u"KV TextToText8", {in(DT_TEXT), out(DT_TEXT8)}, true},
        {u"KV Text8ToBool", {in(DT_TEXT8), out(DT_BOOL)}, false},
        {u"KV Text8ToText", {in(DT_TEXT8), out(DT_TEXT)}, true},
        {u"KV TextToBool", {in(DT_TEXT), out(DT_BOOL)}, true},
        {u"KV TextToFloat", {in(DT_TEXT), out(DT_FLOAT)}, true},
        {u"KV TextToInt", {in(DT_TEXT), out(DT_INT)}, true},
        {u"KV BoolToVolts", {in(DT_BOOL), out(DT_AUDIO)}, true},
        {u"KV IntToVolts", {in(DT_INT), out(DT_AUDIO)}, true},
        {u"KV VoltsToBool", {in(DT_AUDIO), out(DT_BOOL)}, true},
        {u"KV VoltsToInt", {in(DT_AUDIO), out(DT_INT)}, true},
        // Patch memories, switches and utility modules.
        {u"KV PatchMemory Bool", {in(DT_BOOL), out(DT_BOOL)}, true},
        {u"KV PatchMemory Bool Out", {in(DT_BOOL), out(DT_BOOL)}, true},
        {u"KV PatchMemory Float", {in(DT_FLOAT), out(DT_FLOAT)}, true},
        {u"KV PatchMemory Float Out", {in(DT_FLOAT), out(DT_FLOAT)}, true},
        {u"KV PatchMemory Float Out B2", {in(DT_FLOAT), out(DT_FLOAT)}, false},
        {u"KV PatchMemory Float Latchable",
         {in(DT_FLOAT), out(DT_FLOAT), in(DT_BOOL), in(DT_FLOAT), out(DT_FLOAT)},
         false},
        {u"KV PatchMemory Int", {in(DT_INT), out(DT_INT)}, false},
        {u"KV PatchMemory Int Out", {in(DT_INT), out(DT_INT)}, false},
        {u"KV PatchMemory List3", {in(DT_INT), out(DT_ENUM)}, false},
        {u"KV PatchMemory Text2", {in(DT_TEXT), out(DT_TEXT)}, false},
        {u"KV PatchMemory Text Out", {in(DT_TEXT), out(DT_TEXT)}, true},
        {u"KV Switch > (Float)", {in(DT_ENUM), out(DT_FLOAT)}, true, {in(DT_FLOAT)}},
        {u"KV Switch > (Text)", {in(DT_ENUM), out(DT_TEXT)}, true, {in(DT_TEXT)}},
        {u"KV Switch > (Blob)", {in(DT_ENUM), out(DT_BLOB)}, false, {in(DT_BLOB)}},
        {u"KV Switch > (Bool)", {in(DT_ENUM), out(DT_BOOL)}, false, {in(DT_BOOL)}},
        {u"KV Switch > (Int)", {in(DT_ENUM), out(DT_INT)}, false, {in(DT_INT)}},
        {u"KV Switch < (Blob)", {in(DT_ENUM), in(DT_BLOB)}, false, {out(DT_BLOB)}},
        {u"KV Switch < (Bool)", {in(DT_ENUM), in(DT_BOOL)}, false, {out(DT_BOOL)}},
        {u"KV Switch < (Float)", {in(DT_ENUM), in(DT_FLOAT)}, false, {out(DT_FLOAT)}},
        {u"KV Switch < (Int)", {in(DT_ENUM), in(DT_INT)}, false, {out(DT_INT)}},
        {u"KV Switch < (Text)", {in(DT_ENUM), in(DT_TEXT)}, false, {out(DT_TEXT)}},
        {u"KV Switch > (MIDI)", {in(DT_ENUM), out(DT_MIDI)}, false, {in(DT_MIDI)}},
        {u"KV Switch < (MIDI)", {in(DT_ENUM), in(DT_MIDI)}, false, {out(DT_MIDI)}},
        {u"KV Slider", {in(DT_FLOAT), out(DT_AUDIO)}, true},
        {u"Korvane Inverter2", {in(DT_AUDIO), out(DT_AUDIO)}, true},
        {u"KV Unit Converter (Volts)", {in(DT_AUDIO), out(DT_AUDIO), in(DT_ENUM)}, true},
        {u"KV Unit Converter", {in(DT_FLOAT), out(DT_FLOAT), in(DT_ENUM)}, false},
        {u"KV Silence Gate", {in(DT_AUDIO), out(DT_AUDIO)}, false},
        {u"KV Lookahead", {in(DT_FLOAT), in(DT_AUDIO), out(DT_AUDIO)}, false},
        {u"KV CancellationFolder", {out(DT_TEXT)}, false},
        {u"KV IDE Logger", {in(DT_TEXT)}, false},
        {u"KV UserSettingText", {in(DT_TEXT), out(DT_TEXT)}, false, {}, true},
        {u"KV BPM Tempo",
         {in(DT_FLOAT), in(DT_BOOL), out(DT_AUDIO), out(DT_AUDIO), in(DT_INT), out(DT_BOOL)},
         true},
        {u"KV BlobToBlob2", {in(DT_BLOB), out(DT_BLOB2)}, true},
        {u"KV Blob2ToBlob", {in(DT_BLOB2), out(DT_BLOB)}, true},
        {u"KV BlobSize", {in(DT_BLOB), out(DT_INT)}, false},
        {u"KV StringConcat", {in(DT_TEXT), in(DT_TEXT), out(DT_TEXT)}, false},
        {u"KV Float to Volts2", {in(DT_ENUM), in(DT_FLOAT), out(DT_AUDIO)}, false}, // its own description
        {u"KV Waveshaper2B", {in(DT_TEXT), in(DT_AUDIO), out(DT_AUDIO)}, true},
        {u"KV Waveshaper2 XP", {in(DT_TEXT), in(DT_AUDIO), out(DT_AUDIO)}, false},
        {u"KV Waveshaper3 XP", {in(DT_AUDIO), out(DT_AUDIO), in(DT_TEXT)}, false},
        // Envelopes and oscillators
        {u"KV Oscillator (naive)",
         {in(DT_AUDIO), in(DT_AUDIO), in(DT_ENUM), in(DT_AUDIO), in(DT_AUDIO), out(DT_AUDIO)},
         true},
        {u"Korvane ADSR",
         {in(DT_AUDIO), in(DT_AUDIO), in(DT_AUDIO), in(DT_AUDIO), in(DT_AUDIO), in(DT_AUDIO), in(DT_AUDIO),
          out(DT_AUDIO), in(DT_FLOAT)},
         true},
        // Filters
        {u"KV Butterworth LP", {in(DT_AUDIO), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth HP", {in(DT_AUDIO), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth BP", {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth BR", {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth LS", {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth HS", {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth BS",
         {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)},
         false},
        {u"KV Butterworth LP2", {in(DT_AUDIO), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth HP2", {in(DT_AUDIO), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth BP2", {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth BR2", {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth LS2", {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth HS2", {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV Butterworth BS2",
         {in(DT_AUDIO), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO)},
         false},
        {u"KV Octaves to Hz (Passband)", {in(DT_FLOAT), in(DT_FLOAT), out(DT_FLOAT)}, false},
        {u"KV Octaves to Hz (Passband)2", {in(DT_FLOAT), in(DT_FLOAT), out(DT_FLOAT), out(DT_FLOAT)}, false},
        {u"KV SV Filter4", {in(DT_AUDIO), in(DT_AUDIO), in(DT_AUDIO), in(DT_INT), in(DT_INT), out(DT_AUDIO)}, false},
        {u"KV SV Filter4B",
         {in(DT_AUDIO), in(DT_AUDIO), in(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO)},
         false},
        // MIDI
        {u"MIDI In", {out(DT_MIDI), out(DT_INT), in(DT_BOOL)}, false}, // its own description
        {u"KV MIDItoGate", {in(DT_MIDI), in(DT_BOOL), out(DT_BOOL)}, false},
        {u"KV MIDItoGate2", {in(DT_MIDI), out(DT_BOOL), out(DT_BOOL)}, false},
        {u"KV Note Expression",
         {in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT),
          in(DT_FLOAT), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO),
          out(DT_AUDIO), out(DT_AUDIO)},
         false},
        {u"KV Note Expression2",
         {in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), out(DT_FLOAT), out(DT_FLOAT), out(DT_FLOAT),
          out(DT_FLOAT)},
         false},
        {u"KV Volts to MIDI CC", {in(DT_AUDIO), in(DT_INT), in(DT_INT), out(DT_MIDI)}, false},
        {u"KV MIDI to CV 2",
         {in(DT_MIDI), in(DT_ENUM), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO), out(DT_AUDIO),
          in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), in(DT_FLOAT),
          in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), in(DT_FLOAT), in(DT_FLOAT), in(DT_FLOAT),
          in(DT_FLOAT), in(DT_FLOAT)},
         false}, // its description is the engine's
        // Analysers and scope
        {u"KV Freq Analyser2", {out(DT_BLOB), in(DT_AUDIO), in(DT_INT), in(DT_INT)}, false},
        {u"KV Freq Analyser3", {out(DT_BLOB), in(DT_AUDIO), in(DT_INT), in(DT_INT)}, false},
        {u"KV Impulse Response", {in(DT_AUDIO), in(DT_AUDIO), in(DT_INT), out(DT_BLOB), out(DT_FLOAT)}, false},
        {u"KV Impulse Response2", {in(DT_AUDIO), in(DT_AUDIO), in(DT_INT), out(DT_BLOB), out(DT_FLOAT)}, false},
        {u"KV Scope3 XP", {out(DT_BLOB), out(DT_BLOB), in(DT_AUDIO), in(DT_AUDIO), in(DT_FLOAT), out(DT_BOOL)}, true},
        // Tempo and clock
        {u"KV BPM Clock3",
         {in(DT_FLOAT), in(DT_FLOAT), in(DT_INT), out(DT_AUDIO), in(DT_BOOL), in(DT_INT), in(DT_INT), in(DT_FLOAT)},
         false},
        // Distortion
        {u"Brelwin BW_SoftDist 1.2J", {in(DT_AUDIO), in(DT_AUDIO), in(DT_AUDIO), out(DT_AUDIO)}, false},
    };
    return modules;
}

// The pins a module object registers, in id order.
std::vector<PinShape> modulePins(gmpi::IMpUnknown* object) {
    std::vector<PinShape> pins;
    void* plugin = nullptr;
    // No reference was gained when the query fails, so there is nothing to release. The empty list
    // then fails the caller's comparison, as every row has at least one pin. An ASSERT cannot be
    // used here because it needs a function returning void.
    if (object->queryInterface(gmpi::MP_IID_PLUGIN, &plugin) != gmpi::MP_OK)
        return pins;
    // The void pointer holds an IMpPlugin address, so it has to become that type first. The second
    // cast then steps down to the implementing class and applies any base offset; casting straight
    // from void would skip that adjustment.
    auto* module = static_cast<MpPluginBase*>(static_cast<gmpi::IMpPlugin*>(plugin));
    int32_t expectedId = 0;
    for (const auto& [id, pin] : module->getPins()) {
        // Ids must run 0, 1, 2 without gaps, or a position in the result would no longer be the
        // pin id. With ids 0, 1, 3 the third pin is reported as 3 against 2. The check does not
        // stop the loop, so the shapes are still collected.
        EXPECT_EQ(id, expectedId++);
        pins.push_back({pin->getDirection(), pin->getDatatype()});
    }
    // Gives back the reference the query added. Without it the caller's final release would not
    // reach 0. The pin pointers are not kept, only their two values are copied out.
    module->release();
    return pins;
}

// The counterpart of modulePins for a registry entry: it reads the described DSP pins without
// making a module, and yields the same shape so that the two lists can be compared directly.
std::vector<PinShape> describedPins(const Module_Info& info) {
    std::vector<PinShape> pins;
    for (const auto& [id, pin] : info.getDspPins())
        pins.push_back({pin->getDirection(), pin->getDatatype()});
    return pins;
}

TEST(StockModuleRegistration, EveryIdMakesItsModuleWithItsPins) {
    for (const auto& m : registeredModules()) {
        SCOPED_TRACE(narrow(m.id));
        // hasFactory is reached through the internal class, hence the cast. A dynamic_cast of null
        // gives null, so the one assertion below covers both an unknown id and an entry of another
        // class. Being an ASSERT, it ends the whole test, and the trace names the row that stopped
        // it.
        const auto* info = dynamic_cast<const Module_Info3_internal*>(stockRegistry().getModuleInfo(m.id));
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->hasFactory(moduleSubTypeAudio));
        // Equality rather than a plain true check, so an unexpected controller factory is reported
        // as well as an absent one.
        EXPECT_EQ(info->hasFactory(moduleSubTypeController), m.controllerSide);
        if (m.controllerSide) {
            gmpi::IMpUnknown* controller = stockRegistry().createInstance(moduleSubTypeController, m.id);
            ASSERT_NE(controller, nullptr);
            void* view = nullptr;
            EXPECT_EQ(controller->queryInterface(gmpi::MP_IID_CONTROLLER, &view), gmpi::MP_OK); // as the controller asks
            // Releases the reference added by the query, leaving the one from createInstance,
            // which the next line expects to be the last.
            static_cast<gmpi::IMpUnknown*>(view)->release();
            EXPECT_EQ(controller->release(), 0);
        }
        gmpi::IMpUnknown* object = stockRegistry().createInstance(moduleSubTypeAudio, m.id);
        ASSERT_NE(object, nullptr);
        void* plugin2 = nullptr;
        EXPECT_EQ(object->queryInterface(gmpi::MP_IID_PLUGIN2, &plugin2), gmpi::MP_OK); // as the engine asks
        // The query added a second reference; it must go before the count is checked at the end of
        // the loop body. modulePins likewise returns the one it takes.
        static_cast<gmpi::IMpPlugin2*>(plugin2)->release();
        // The module has not been opened, so the repeated pins are absent and `duplicated` is left
        // out. "KV Switch > (Float)" shows two pins here, the enum input and the float output; its
        // repeated float input appears only in the database comparison.
        EXPECT_EQ(modulePins(object), m.pins);
        EXPECT_EQ(object->release(), 0); // the factory's one reference was the last
    }
    // The loop has shown that every listed id is registered. With distinct ids in the table, equal
    // totals then mean that nothing is registered beyond the list.
    EXPECT_EQ(stockRegistry().getModules().size(), registeredModules().size());
}

// The engine builds a converter's plugs from the database entry, and the module addresses its
// pins by those ids: the two must agree. Converters the database leaves without pins are
// skipped by the engine's converter insertion.
TEST(StockModuleRegistration, DatabaseEntriesMatchTheModules) {
    // A local registry, because filing the database adds descriptions to the entries. The one from
    // stockRegistry() is shared by the tests of the process and keeps its bare registrations.
    ModuleFactory registry;
    registerStockModulesIn(registry);
    fileModuleDatabase(registry, BundleInfo::getResource(moduleDatabaseResourceName));
    for (const auto& m : registeredModules()) {
        SCOPED_TRACE(narrow(m.id));
        const Module_Info* info = registry.getModuleInfo(m.id);
        ASSERT_NE(info, nullptr);
        const std::u16string_view id = m.id;
        // Decides by where pins should be found, not by whether the object has any: a row outside
        // this condition must have an entry with zero pins even though its module registers some.
        // "KV BoolToText8" is such a case, with two pins on the object and none in the entry.
        if (m.inDatabase || id == u"KV Float to Volts2" || id == u"MIDI In") { // the last two: their own
            auto expected = m.pins;
            // The description lists the repeated pin once, after the fixed ones. For "KV Switch <
            // (Int)" the expected list becomes enum in, int in, int out. The append works on a
            // copy, as the shared table is const.
            expected.insert(expected.end(), m.duplicated.begin(), m.duplicated.end());
            EXPECT_EQ(describedPins(*info), expected);
        }
        else
            EXPECT_EQ(info->getAudioPinCount(), 0);
    }
}

// Every pair of different data types, named as the engine names a converter: exactly the
// pairs with a converter of their own are registered.
TEST(StockModuleRegistration, RegisteredConvertersAreExactlyTheNamedPairs) {
    // Indexed by the numeric data type, so the order must follow the DT_ values. The loops below
    // run up to and including DT_BLOB2, which therefore has to stay within the last index, 13. A
    // new data type needs its name at the matching position.
    const char16_t* const typeNames[] = {u"Enum",  u"Text",          u"Midi",  u"Double", u"Bool",
                                         u"Volts", u"Float",         u"",      u"Int",    u"Int64",
                                         u"Blob",  u"struct-unused", u"Text8", u"Blob2"};
    // Direction matters: {DT_BOOL, DT_AUDIO} and {DT_AUDIO, DT_BOOL} are separate entries. Double
    // and enum pairs are left out because a name such as "KV DoubleToFloat" must not be found,
    // although a converter between those types is registered under another name.
    const std::set<std::pair<int, int>> converters = {
        {DT_TEXT, DT_BOOL},  {DT_TEXT, DT_FLOAT}, {DT_TEXT, DT_INT},    {DT_TEXT, DT_TEXT8},
        {DT_BOOL, DT_TEXT},  {DT_BOOL, DT_AUDIO}, {DT_BOOL, DT_FLOAT},  {DT_BOOL, DT_INT},
        {DT_BOOL, DT_TEXT8}, {DT_AUDIO, DT_BOOL}, {DT_AUDIO, DT_INT},   {DT_FLOAT, DT_TEXT},
        {DT_FLOAT, DT_BOOL}, {DT_FLOAT, DT_INT},  {DT_FLOAT, DT_TEXT8}, {DT_INT, DT_TEXT},
        {DT_INT, DT_BOOL},   {DT_INT, DT_AUDIO},  {DT_INT, DT_FLOAT},   {DT_INT, DT_INT64},
        {DT_INT, DT_TEXT8},  {DT_INT64, DT_INT},  {DT_BLOB, DT_BLOB2},  {DT_TEXT8, DT_TEXT},
        {DT_TEXT8, DT_BOOL}, {DT_BLOB2, DT_BLOB},
    };
    for (int from = 0; from <= DT_BLOB2; ++from) {
        for (int to = 0; to <= DT_BLOB2; ++to) {
            // A type needs no converter to itself, and value 7 is excluded on both sides, so its
            // slot in the name table is never used. Value 11 does take part, and each id built
            // from it must be absent.
            if (from == to || from == 7 || to == 7)
                continue;
            // From DT_BOOL to DT_AUDIO this gives "KV BoolToVolts". The first operand has to be a
            // std::u16string, since two plain literals cannot be added.
            const std::u16string id = std::u16string(u"KV ") + typeNames[from] + u"To" + typeNames[to];
            SCOPED_TRACE(narrow(id));
            // Tests presence and absence alike. Bool to audio is in the set and must be found;
            // audio to float is not, so finding "KV VoltsToFloat" would fail. An extra converter
            // that follows the naming rule is therefore caught as well as one that is gone.
            EXPECT_EQ(stockRegistry().getModuleInfo(id) != nullptr, converters.count({from, to}) == 1);
        }
    }
    // The double and enumeration converters exist only under names the rule never builds.
    for (const char16_t* id : {u"KV Float64ToFloat", u"KV FloatToFloat64", u"KV ListToInt"})
        EXPECT_NE(stockRegistry().getModuleInfo(id), nullptr);
}

// Works on the process-wide registry, unlike the tests above, so what it registers remains for
// tests that run later in the same process.
TEST(StockModuleRegistration, JoinsTheProcessRegistryOnce) {
    addStockModules();
    // The repeated call must leave the registry usable: the lookup and the creation below run only
    // after both calls.
    addStockModules();
    ModuleFactory::instance().ensureModulesRegistered();
    const auto* info = dynamic_cast<const Module_Info3_internal*>(
        ModuleFactory::instance().getModuleInfo(u"KV FloatToText"));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->hasFactory(moduleSubTypeAudio));
    gmpi::IMpUnknown* object = ModuleFactory::instance().createInstance(moduleSubTypeAudio, u"KV VoltsToInt");
    ASSERT_NE(object, nullptr);
    // Returns the reference that createInstance handed over; the test needs the object only to
    // show that the process registry can make one.
    object->release();
}

} // namespace
