/*
 * Connects module type ids to the functions that create the modules. A constant table pairs each
 * audio id with an instance of createStockModule, and registerValueAndUtilityModulesIn enters its
 * rows in the given registry, followed by the one controller factory. Several ids can lead to the
 * same class: "KV PatchMemory Bool" and "KV PatchMemory Bool Out" both create PatchMemoryBool.
 */
#include "modules/stock/ValueAndUtilityRegistration.h"

#include "modules/stock/BpmTempo.h"
#include "modules/stock/PatchMemory.h"
#include "modules/stock/StockModuleFactory.h"
#include "modules/stock/Switches.h"
#include "modules/stock/UnitConverters.h"
#include "modules/stock/UserSettingTextController.h"
#include "modules/stock/UtilityModules.h"
#include "sdk/ModuleFactory.h"

#include <new>

namespace {

// One table row. The id points to a string literal, which lives as long as the program, so a row
// owns nothing and the table can be constexpr. The compiler cannot check an id's spelling, so it
// has to match the text used to look the module up.
struct FactoryRegistration {
    const char16_t* id;
    ModuleFactoryFunction factory;
};

// Registered by id and factory alone; the module database gives the pins of the ids it
// describes.
constexpr FactoryRegistration audioFactories[] = {
    {u"KV PatchMemory Bool", &createStockModule<PatchMemoryBool>},
    {u"KV PatchMemory Bool Out", &createStockModule<PatchMemoryBool>},
    {u"KV PatchMemory Float", &createStockModule<PatchMemoryFloat>},
    {u"KV PatchMemory Float Out", &createStockModule<PatchMemoryFloat>},
    {u"KV PatchMemory Float Out B2", &createStockModule<PatchMemoryFloat>},
    {u"KV PatchMemory Float Latchable", &createStockModule<PatchMemoryFloatLatchable>},
    {u"KV PatchMemory Int", &createStockModule<PatchMemoryInt>},
    {u"KV PatchMemory Int Out", &createStockModule<PatchMemoryInt>},
    {u"KV PatchMemory List3", &createStockModule<PatchMemoryList>},
    {u"KV PatchMemory Text2", &createStockModule<PatchMemoryText>},
    {u"KV PatchMemory Text Out", &createStockModule<PatchMemoryText>},
    {u"KV Switch > (Float)", &createStockModule<SwitchManyToOne<float>>},
    {u"KV Switch > (Text)", &createStockModule<SwitchManyToOne<std::u16string>>},
    {u"KV Switch > (Blob)", &createStockModule<SwitchManyToOne<MpBlob>>},
    {u"KV Switch > (Bool)", &createStockModule<SwitchManyToOne<bool>>},
    {u"KV Switch > (Int)", &createStockModule<SwitchManyToOne<int32_t>>},
    {u"KV Switch < (Blob)", &createStockModule<SwitchOneToMany<MpBlob>>},
    {u"KV Switch < (Bool)", &createStockModule<SwitchOneToMany<bool>>},
    {u"KV Switch < (Float)", &createStockModule<SwitchOneToMany<float>>},
    {u"KV Switch < (Int)", &createStockModule<SwitchOneToMany<int32_t>>},
    {u"KV Switch < (Text)", &createStockModule<SwitchOneToMany<std::u16string>>},
    {u"KV Switch > (MIDI)", &createStockModule<SwitchMidiToOne>},
    {u"KV Switch < (MIDI)", &createStockModule<SwitchOneToMidi>},
    {u"KV Slider", &createStockModule<Slider>},
    {u"Korvane Inverter2", &createStockModule<Inverter>},
    {u"KV Unit Converter (Volts)", &createStockModule<UnitConverterVolts>},
    {u"KV Unit Converter", &createStockModule<UnitConverter>},
    {u"KV Silence Gate", &createStockModule<SilenceGate>},
    {u"KV Lookahead", &createStockModule<Lookahead>},
    {u"KV CancellationFolder", &createStockModule<CancellationFolder>},
    {u"KV IDE Logger", &createStockModule<IdeLogger>},
    {u"KV UserSettingText", &createStockModule<UserSettingText>},
    {u"KV BPM Tempo", &createStockModule<BpmTempo>},
};

// Gives null when memory runs out instead of throwing. The cast goes through IMpController first,
// which fixes the base path by which the IMpUnknown pointer is reached; the pointer is handed to
// the caller and not kept here.
gmpi::IMpUnknown* createUserSettingTextController() {
    auto* controller = new (std::nothrow) UserSettingTextController();
    return controller ? static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpController*>(controller)) : nullptr;
}

} // namespace

void registerValueAndUtilityModulesIn(ModuleFactory& registry) {
    // The loop takes its length from the array, so a new audio module needs only a new row.
    for (const auto& r : audioFactories)
        registry.setFactory(moduleSubTypeAudio, r.id, r.factory);
    // This id is also in the audio table; the sub-type keeps the two entries apart, so the text
    // module has both an audio and a controller side under one id.
    registry.setFactory(moduleSubTypeController, u"KV UserSettingText", &createUserSettingTextController);
}
