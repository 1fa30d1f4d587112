/*
 * Registers the container-related unit generators, such as the patch automators and the parameter
 * setter and watcher, with the module factory. addContainerUnits hands the factory a callback, and
 * the registration itself happens when that callback runs. Each entry pairs an id with a creation
 * function made from one template, and an id already known to the factory is left alone, so
 * running the callback again adds no duplicates.
 */
#include "engine/containers/ContainerUnits.h"

#include "engine/containers/ug_patch_automator.h"
#include "engine/containers/ug_patch_automator_out.h"
#include "engine/containers/ug_patch_param_setter.h"
#include "engine/containers/ug_patch_param_watcher.h"
#include "engine/containers/ug_voice_host_control_fanout.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <new>

namespace {
// Gives each unit type a plain function whose address can be registered. When memory runs out it
// returns null instead of throwing.
template <typename T> ug_base* create() {
    return new (std::nothrow) T();
}

// Inside a function: registration never depends on the order of static initialisation.
const StaticPinDescription* patchAutomatorPins() {
    // Static storage keeps the returned pointer valid for the whole process. The array size must
    // agree with the pin count of 5 passed at registration.
    static const StaticPinDescription pins[5] = {
        {u"Channel", DR_IN, DT_ENUM, nullptr, u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 0x103,
         nullptr},
        {u"MIDI In", DR_IN, DT_MIDI, u"0", nullptr, 0, nullptr},
        {u"MIDI Out", DR_OUT, DT_MIDI, nullptr, nullptr, 0, nullptr},
        {u"Hidden Output", DR_OUT, DT_MIDI, u"0", nullptr, 0x100, nullptr},
        {u"Send All On Patch Change", DR_IN, DT_BOOL, u"0", nullptr, 0x40100, nullptr},
    };
    return pins;
}

void registerLegacyOnce(const char16_t* id, int32_t number1, CreateUnitGeneratorFunction create,
                        int32_t flags) {
    // The first registration of an id wins; a later one is skipped silently.
    if (!ModuleFactory::instance().getModuleInfo(id))
        registerLegacyModule(id, number1, 32829, nullptr, create, flags);
}
} // namespace

void registerContainerUnits() {
    installUnitGeneratorSupport();
    ModuleFactory& registry = ModuleFactory::instance();
    if (!registry.getModuleInfo(u"KV Patch Automator"))
        registry.registerStaticModule(StaticModuleDescription{
            "KV Patch Automator", 415, 292, &create<ug_patch_automator>, 0x140, patchAutomatorPins(), 5});
    // These flags, 320, equal the 0x140 given to the patch automator above.
    registerLegacyOnce(u"MIDI Automator", 490, &create<ug_midi_automator>, 320);
    registerLegacyOnce(u"MIDI Automator Output", 491, &create<ug_patch_automator_out>, 0);
    registerLegacyOnce(u"KV Patch Parameter Setter", 146, &create<ug_patch_param_setter>, 256);
    registerLegacyOnce(u"KV Patch Parameter Watcher", 153, &create<ug_patch_param_watcher>, 256);
    registerLegacyOnce(u"KV Voice Host Control Fanout", 146, &create<ug_voice_host_control_fanout>, 256);
}

void addContainerUnits(ModuleFactory& registry) {
    // The callback registers into ModuleFactory::instance(), whichever registry is passed here.
    registry.addRegistrationFunction(&registerContainerUnits);
}
