/*
 * Fills the process-wide module registry by tying each module id to a function that builds one new
 * unit. A single pass first installs the engine's unit-generator support, then registers some
 * units directly and leaves the others to one function per family. Code that builds a graph later
 * asks for a unit by its id string, so the ids here must match the strings used there exactly. The
 * pass itself is handed to a registry as a function pointer and is not run at that moment.
 */
#include "engine/ugens/BuiltInUnitGenerators.h"

#include "engine/master/SnapshotTimer.h"
#include "engine/ugens/Midi2Modules.h"
#include "engine/ugens/ug_adder2.h"
#include "engine/ugens/ug_control.h"
#include "engine/ugens/ug_default_setter.h"
#include "engine/ugens/ug_delay.h"
#include "engine/ugens/ug_envelope.h"
#include "engine/ugens/ug_oscillator.h"
#include "engine/ugens/ug_feedback_delay.h"
#include "engine/ugens/ug_level.h"
#include "engine/ugens/ug_logic.h"
#include "engine/ugens/ug_math.h"
#include "engine/ugens/ug_midi_units.h"
#include "engine/ugens/ug_vca.h"
#include "engine/ugens/ug_volts_converters.h"
#include "engine/ugens/ug_voice.h"
#include "engine/ugens/ug_midi_to_cv.h"
#include "engine/ugens/ug_wave_player.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <new>

namespace {
// Turns a type into a plain function pointer the registry can store. When memory for the unit runs
// out it returns null instead of throwing, but an exception from the constructor of T still passes
// through.
template <typename T> ug_base* create() {
    return new (std::nothrow) T();
}

constexpr int32_t kFeedbackDelayFlags = 0x20100;
constexpr const char16_t* kFeedbackCategory = u"Special/Feedback";

// Each DT instantiates its own create function, so the id alone decides which data type the delay
// carries; category and flags are the same for all of them.
template <int DT> void registerEventFeedbackDelay(const char16_t* id, const char16_t* name) {
    registerNamedLegacyModule(id, name, kFeedbackCategory, nullptr, &create<ug_feedback_delay_base<DT, 0>>,
                              kFeedbackDelayFlags);
}
} // namespace

void registerBuiltInUnitGenerators() {
    installUnitGeneratorSupport();

    // ug_container::createAudioAdder relies on this unit to sum audio (data type 5).
    registerLegacyModule(u"Float Adder2", 155, 32829, nullptr, &create<ug_adder2>, 0);
    registerArithmeticUnitGenerators();
    registerLevelUnitGenerators();
    registerGainPanFilterUnitGenerators();
    // ug_container::getDefaultSetter creates its unit by this id and returns null when the
    // registry does not know it, so renaming the id here would leave containers without a default
    // setter.
    registerLegacyModule(u"KV Default Setter", 151, 32829, nullptr, &create<ug_default_setter>, 256);
    registerLegacyModule(u"IO Mod", 404, 0, nullptr, &create<ug_io_mod>, 260);
    registerSnapshotTimer();

    // The volts delay has a class of its own, so it bypasses the template helper but keeps the
    // same category and flags.
    registerNamedLegacyModule(u"Feedback Delay", u"Feedback - Volts", kFeedbackCategory, nullptr,
                              &create<ug_feedback_delay>, kFeedbackDelayFlags);
    registerEventFeedbackDelay<DT_MIDI>(u"Feedback Delay - MIDI", u"Feedback - MIDI");
    // The engine names the delay of a MIDI cable like every other typed one.
    registerEventFeedbackDelay<DT_MIDI>(u"KV Feedback Delay - MIDI", u"Feedback - MIDI");
    registerEventFeedbackDelay<DT_FLOAT>(u"KV Feedback Delay - Float", u"Feedback - Float");
    registerEventFeedbackDelay<DT_INT>(u"KV Feedback Delay - Int", u"Feedback - Int");
    registerEventFeedbackDelay<DT_TEXT>(u"KV Feedback Delay - Text", u"Feedback - Text");
    registerEventFeedbackDelay<DT_DOUBLE>(u"KV Feedback Delay - Double", u"Feedback - Double");
    registerEventFeedbackDelay<DT_BOOL>(u"KV Feedback Delay - Bool", u"Feedback - Bool");
    registerEventFeedbackDelay<DT_INT64>(u"KV Feedback Delay - Int64", u"Feedback - Int64");
    registerEventFeedbackDelay<DT_BLOB>(u"KV Feedback Delay - Blob", u"Feedback - Blob");

    ModuleFactory& registry = ModuleFactory::instance();
    registry.registerStaticModule(StaticModuleDescription{
        "FloatToVolts", 141, 299, &create<ug_float_to_volts>, 0x100, ug_float_to_volts::pinTable, 3});
    // Borrows the pin table of ug_volts_to_float while creating its own class, so an edit to that
    // table changes both modules.
    registry.registerStaticModule(StaticModuleDescription{
        "VoltsToFloat2", 156, 299, &create<ug_volts_to_float2>, 0x100, ug_volts_to_float::pinTable, 4});
    registry.registerStaticModule(StaticModuleDescription{
        "VoltsToFloat", 142, 144, &create<ug_volts_to_float>, 0x100, ug_volts_to_float::pinTable, 4});

    registerDelayLineUnitGenerators();
    registerControlValueUnitGenerators();
    registerWaveFileUnitGenerators();
    registerEnvelopeUnitGenerators();
    registerOscillatorUnitGenerators();
    registerLogicUnitGenerators();
    registerMidiUnitGenerators();
    registerMidi2ConverterModules();
    registerVoiceUnitGenerators();
    registerMidiToCvUnitGenerators();
}

// The argument only receives the callback. The callback writes its direct entries to
// ModuleFactory::instance(), whichever registry was passed here.
void addBuiltInUnitGenerators(ModuleFactory& registry) {
    registry.addRegistrationFunction(&registerBuiltInUnitGenerators);
}
