/*
 * Sends the outermost master's sample rate from the output pin at graph start, and registers the
 * factory that creates the module.
 */
#include "engine/oversampler/DawSampleRate.h"

#include "engine/hosting/ug_plugin3.h"
#include "engine/master/KvAudioMaster.h"
#include "sdk/ModuleFactory.h"

#include <mutex>
#include <new>

namespace {
gmpi::IMpUnknown* createDawSampleRate() {
    auto* module = new (std::nothrow) DawSampleRate();
    return module ? static_cast<gmpi::IMpPlugin2*>(module) : nullptr;
}
} // namespace

DawSampleRate::DawSampleRate() {
    addPin(out_);
}

void DawSampleRate::onGraphStart() {
    MpBase2::onGraphStart();
    float rate = 0.0f;
    using Host = ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>;
    // Through every enclosing oversampler to the outermost master.
    if (Host* unit = Host::fromHost(getHost())) {
        if (KvAudioMaster* top = unit->getKvAudioMaster())
            rate = top->getSampleRate();
    }
    // Reached with 0 when the host is not a ug_plugin3 or has no outermost master; the module then
    // settles for its own host's rate.
    if (rate == 0.0f && getHost())
        getHost()->getSampleRate(&rate);
    if (rate != last_) {
        last_ = rate;
        out_.setValue(rate, getBlockPosition());
    }
}

void registerDawSampleRateModule() {
    static std::once_flag once;
    std::call_once(once, [] {
        ModuleFactory& registry = ModuleFactory::instance();
        Module_Info* info = registry.getModuleInfo(u"KV DAW Sample Rate");
        // The factory is attached only to a description that is already registered with DSP pins,
        // so descriptions must be loaded before the first call.
        if (info && !info->getDspPins().empty())
            registry.setFactory(0, u"KV DAW Sample Rate", &createDawSampleRate);
    });
}
