/*
 * Ties stock type ids to the functions that create the modules. addStockModules only hands the
 * process-wide registry a function pointer; when the registry runs it, registerStockModules passes
 * that same registry to registerStockModulesIn, where the entries are made. A constant table
 * supplies pairs of id and factory, two further audio modules bring their own XML description, one
 * factory serves the GUI side, and the value and utility modules come from a registration routine
 * of their own. The table constructs no modules: it holds addresses of createStockModule
 * instantiations, which do their work when called.
 */
#include "modules/stock/StockModules.h"

#include "modules/stock/Adsr.h"
#include "modules/stock/Analysers.h"
#include "modules/stock/BlobConverters.h"
#include "modules/stock/BpmClock3.h"
#include "modules/stock/ButterworthFilters.h"
#include "modules/stock/FloatToVolts2.h"
#include "modules/stock/MidiIn.h"
#include "modules/stock/MidiInGui.h"
#include "modules/stock/MidiModules.h"
#include "modules/stock/MidiToCv2.h"
#include "modules/stock/OscillatorNaive.h"
#include "modules/stock/SimpleConverter.h"
#include "modules/stock/SoftDistortion.h"
#include "modules/stock/StateVariableFilters.h"
#include "modules/stock/StockModuleFactory.h"
#include "modules/stock/StringConcat.h"
#include "modules/stock/ValueAndUtilityRegistration.h"
#include "modules/stock/VoltsConverters.h"
#include "modules/stock/Waveshapers.h"
#include "sdk/ModuleFactory.h"

namespace {
// One row of the table. Both members are constants, so the whole array can be constexpr: it needs
// no run-time initialisation and is ready however early registration runs.
struct FactoryRegistration {
    // The id a module is created by, a literal that lives as long as the program. It need not
    // match the class name: "KV BlobToBlob2" creates a BlobToObject and "KV SV Filter4" a
    // StateVariableFilter3, so do not derive one from the other.
    const char16_t* id;
    // The createStockModule instantiation for the class. Naming it here instantiates the template,
    // so a new row also needs the class's header among the includes above.
    ModuleFactoryFunction factory;
};

// Audio-side modules registered by id and factory alone; their pins come from the module
// database where it describes the id.
constexpr FactoryRegistration audioFactories[] = {
    {u"KV BoolToFloat", &createStockModule<BoolToFloat>},
    {u"KV BoolToInt", &createStockModule<BoolToInt>},
    {u"KV BoolToText", &createStockModule<BoolToText>},
    {u"KV BoolToText8", &createStockModule<BoolToText8>},
    {u"KV Float64ToFloat", &createStockModule<Float64ToFloat>},
    {u"KV FloatToBool", &createStockModule<FloatToBool>},
    {u"KV FloatToFloat64", &createStockModule<FloatToFloat64>},
    {u"KV FloatToInt", &createStockModule<FloatToInt>},
    {u"KV FloatToText", &createStockModule<FloatToText>},
    {u"KV FloatToText8", &createStockModule<FloatToText8>},
    {u"KV Int64ToInt", &createStockModule<Int64ToInt>},
    {u"KV IntToBool", &createStockModule<IntToBool>},
    {u"KV IntToFloat", &createStockModule<IntToFloat>},
    {u"KV IntToInt64", &createStockModule<IntToInt64>},
    {u"KV IntToText", &createStockModule<IntToText>},
    {u"KV IntToText8", &createStockModule<IntToText8>},
    {u"KV ListToInt", &createStockModule<ListToInt>},
    {u"KV TextToText8", &createStockModule<TextToText8>},
    {u"KV Text8ToBool", &createStockModule<Text8ToBool>},
    {u"KV Text8ToText", &createStockModule<Text8ToText>},
    {u"KV TextToBool", &createStockModule<TextToBool>},
    {u"KV TextToFloat", &createStockModule<TextToFloat>},
    {u"KV TextToInt", &createStockModule<TextToInt>},
    {u"KV BoolToVolts", &createStockModule<BoolToVolts>},
    {u"KV IntToVolts", &createStockModule<IntToVolts>},
    {u"KV VoltsToBool", &createStockModule<VoltsToBool>},
    {u"KV VoltsToInt", &createStockModule<VoltsToInt>},
    {u"KV BlobToBlob2", &createStockModule<BlobToObject>},
    {u"KV Blob2ToBlob", &createStockModule<ObjectToBlob>},
    {u"KV BlobSize", &createStockModule<BlobSize>},
    {u"KV StringConcat", &createStockModule<StringConcat>},
    {u"KV Waveshaper2B", &createStockModule<Waveshaper2b>},
    {u"KV Waveshaper2 XP", &createStockModule<KvWaveshaper2Xp>},
    {u"KV Waveshaper3 XP", &createStockModule<KvWaveshaper3Xp>},
    {u"KV Oscillator (naive)", &createStockModule<OscillatorNaive>},
    {u"Korvane ADSR", &createStockModule<Adsr>},
    // Filters
    {u"KV Butterworth LP", &createStockModule<ButterworthLp>},
    {u"KV Butterworth HP", &createStockModule<ButterworthHp>},
    {u"KV Butterworth BP", &createStockModule<ButterworthBp>},
    {u"KV Butterworth BR", &createStockModule<ButterworthBr>},
    {u"KV Butterworth LS", &createStockModule<ButterworthLowShelf>},
    {u"KV Butterworth HS", &createStockModule<ButterworthHighShelf>},
    {u"KV Butterworth BS", &createStockModule<ButterworthBandShelf>},
    {u"KV Butterworth LP2", &createStockModule<ButterworthLp2>},
    {u"KV Butterworth HP2", &createStockModule<ButterworthHp2>},
    {u"KV Butterworth BP2", &createStockModule<ButterworthBp2>},
    {u"KV Butterworth BR2", &createStockModule<ButterworthBr2>},
    {u"KV Butterworth LS2", &createStockModule<ButterworthLowShelf2>},
    {u"KV Butterworth HS2", &createStockModule<ButterworthHighShelf2>},
    {u"KV Butterworth BS2", &createStockModule<ButterworthBandShelf2>},
    {u"KV Octaves to Hz (Passband)", &createStockModule<OctavesToHzPassband>},
    {u"KV Octaves to Hz (Passband)2", &createStockModule<OctavesToHzPassband2>},
    {u"KV SV Filter4", &createStockModule<StateVariableFilter3>},
    {u"KV SV Filter4B", &createStockModule<StateVariableFilter3B>},
    // MIDI
    {u"KV MIDItoGate", &createStockModule<MidiToGate>},
    {u"KV MIDItoGate2", &createStockModule<MidiToGate2>},
    {u"KV Note Expression", &createStockModule<NoteExpression>},
    {u"KV Note Expression2", &createStockModule<NoteExpression2>},
    {u"KV Volts to MIDI CC", &createStockModule<VoltsToMidiCc>},
    {u"KV MIDI to CV 2", &createStockModule<MidiToCv2>}, // described by the engine
    // Analysers and scope
    {u"KV Freq Analyser2", &createStockModule<FreqAnalyser>},
    {u"KV Freq Analyser3", &createStockModule<FreqAnalyser3>},
    {u"KV Impulse Response", &createStockModule<ImpulseResponse>},
    {u"KV Impulse Response2", &createStockModule<ImpulseResponse2>},
    {u"KV Scope3 XP", &createStockModule<Scope3>},
    // Tempo and clock
    {u"KV BPM Clock3", &createStockModule<BpmClock3>},
    // Distortion
    {u"Brelwin BW_SoftDist 1.2J", &createStockModule<SoftDistortion>},
};
} // namespace

// Works through the reference it is given rather than ModuleFactory::instance(), so a separate
// registry can be filled with the same set.
void registerStockModulesIn(ModuleFactory& registry) {
    // The sub-type is fixed for the whole loop, so a GUI class does not belong in the table: it
    // would be entered as an audio module.
    for (const auto& r : audioFactories)
        registry.setFactory(moduleSubTypeAudio, r.id, r.factory);
    // The description travels with the factory here. No separate id is passed, so the id has to
    // come from the XML itself.
    registry.registerXmlFactory(moduleSubTypeAudio, FloatToVolts2::moduleXml,
                                &createStockModule<FloatToVolts2>);
    registry.registerXmlFactory(moduleSubTypeAudio, MidiIn::moduleXml, &createStockModule<MidiIn>);
    // Entered under the GUI sub-type with its own creation function, not a createStockModule
    // instantiation. This call passes no XML, so the id is spelled out.
    registry.setFactory(moduleSubTypeGui, u"MIDI In", &createMidiInGui);
    registerValueAndUtilityModulesIn(registry);
}

// Takes no argument because its address is what addStockModules hands over; it supplies the
// registry that registerStockModulesIn needs.
void registerStockModules() {
    registerStockModulesIn(ModuleFactory::instance());
}

// Enters no module itself: the stock ids appear only once the registry has run the function, so
// call this before anything looks them up.
void addStockModules() {
    ModuleFactory::instance().addRegistrationFunction(&registerStockModules);
}
