/*
 * Lists the module classes with their create functions in two tables and files them all under the
 * audio sub-type. Entries of the first table are filed by type id, those of the second by the XML
 * text that the class carries. A refused entry is left out of the count and does not stop the
 * rest.
 */
#include "modules/loudness/LoudnessRegistration.h"

#include "modules/loudness/LoudnessModules.h"
#include "modules/loudness/maximiser/ChainModules.h"
#include "modules/loudness/maximiser/LimiterModules.h"
#include "modules/loudness/maximiser/MeterModules.h"
#include "sdk/ModuleFactory.h"

#include <span>

namespace {

struct LoudnessFactory {
    const char16_t* id;
    ModuleFactoryFunction factory;
};

// Builds a row from the class alone, so an id cannot be paired with another class's create. Module
// needs a typeId usable in a constant expression, since the table is constexpr.
template <class Module> constexpr LoudnessFactory entryOf() {
    return {Module::typeId, &Module::create};
}

// Kept inside a function so that nothing depends on when this file's statics are initialised.
std::span<const LoudnessFactory> loudnessFactories() {
    static constexpr LoudnessFactory table[] = {
        entryOf<Peak>(),          entryOf<HardKnee>(),
        entryOf<PeakHold>(),      entryOf<SmootherGausian>(),
        entryOf<Integrator>(),    entryOf<Ms2Factor>(),
        entryOf<Factor2Ms>(),     entryOf<Ebu128LoudnessMeter>(),
        entryOf<OM_PDR>(),        entryOf<TavrixGraph>(),
        entryOf<PeakMeterHold>(),
    };
    // The span points into a static table, so it stays valid after the return.
    return table;
}

struct LoudnessXmlFactory {
    const char* xml;
    ModuleFactoryFunction factory;
};

std::span<const LoudnessXmlFactory> maximiserFactories() {
    static const LoudnessXmlFactory table[] = {
        {VxClipLimit::moduleXml, &VxClipLimit::create},
        {VxTruePeakLimiter::moduleXml, &VxTruePeakLimiter::create},
        {VxEnumMemory::moduleXml, &VxEnumMemory::create},
        {VxLevelMeter::moduleXml, &VxLevelMeter::create},
        {VxGainMeter::moduleXml, &VxGainMeter::create},
        {VxDriveContour::moduleXml, &VxDriveContour::create},
        {VxAiControl::moduleXml, &VxAiControl::create},
        {VxUnity::moduleXml, &VxUnity::create},
        {VxDither::moduleXml, &VxDither::create},
        {VxBypass::moduleXml, &VxBypass::create},
    };
    return table;
}

} // namespace

// Only a result of 0 counts as newly filed, so a registry that accepts every entry of both tables
// gives 21 (11 by id, 10 by XML).
int registerLoudnessModulesIn(ModuleFactory& registry) {
    int filed = 0;
    for (const LoudnessFactory& entry : loudnessFactories())
        if (registry.setFactory(moduleSubTypeAudio, entry.id, entry.factory) == 0)
            ++filed;
    // The maximiser's stages carry their pin lists with them.
    for (const LoudnessXmlFactory& entry : maximiserFactories())
        if (registry.registerXmlFactory(moduleSubTypeAudio, entry.xml, entry.factory) == 0)
            ++filed;
    return filed;
}

void registerLoudnessModules() {
    registerLoudnessModulesIn(ModuleFactory::instance());
}
