// The audio master's bookkeeping services for patch automators and CPU gathering.
#include "engine/patch/IDspPatchManager.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/patch/dsp_patch_parameter.h"
#include "engine/units/ug_base.h"
#include "engine/containers/ug_container.h"

namespace {
// The patch manager that serves a patch automator: its container's.
IDspPatchManager* managerOf(ug_base* automator) {
    // A null automator gives null at each step, and so does one with neither container set. The
    // container set aside for patch management is preferred, and the enclosing one is the
    // fallback.
    ug_container* c = automator ? automator->patchManagerContainer : nullptr;
    if (!c && automator)
        c = automator->container;
    return c ? c->getPatchManager() : nullptr;
}

ug_container* containerOf(ug_base* automator) {
    ug_container* c = automator ? automator->patchManagerContainer : nullptr;
    return c ? c : (automator ? automator->container : nullptr);
}
} // namespace

void KvAudioMaster::setHostControlValue(int32_t hostControl, int32_t value) {
    for (ug_base* automator : patchAutomators_) {
        IDspPatchManager* manager = managerOf(automator);
        if (!manager)
            continue;
        // An automator whose manager has no parameter for this host control is passed over, so one
        // call can reach several parameters or none.
        if (dsp_patch_parameter_base* parameter = manager->findByHostControl(hostControl, -1))
            parameter->setRaw(sampleClock, 0, &value, 4, 0);
    }
}

void KvAudioMaster::savePatchStates(SavedPatchStates& states, bool all) {
    for (ug_base* automator : patchAutomators_) {
        ug_container* c = containerOf(automator);
        IDspPatchManager* manager = c ? c->getPatchManager() : nullptr;
        if (!manager)
            continue;
        std::string text;
        manager->writePresetXml(text, all);
        // The container's handle is the key restorePatchStates looks up later, so the text finds
        // its way back without a stored pointer.
        states.emplace_back(c->handle, std::move(text));
    }
}

void KvAudioMaster::restorePatchStates(const SavedPatchStates& states) {
    for (const auto& [h, text] : states) {
        // A handle that now belongs to nothing, or to a unit that is not a container, ends as null
        // here and its saved text is skipped.
        auto* c = dynamic_cast<ug_container*>(findByHandle(h));
        if (IDspPatchManager* manager = c ? c->getPatchManager() : nullptr)
            manager->readPresetXml(text, false);
    }
}

void KvAudioMaster::gatherCpuStatistics(float factor) {
    // The lowest bit of an active-list entry is not part of the address and has to be masked off
    // before the cast: 0x1001 becomes 0x1000. Entries of inactiveList_ are plain pointers.
    for (uintptr_t entry : activeList_)
        if (auto* unit = dynamic_cast<ug_base*>(reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1})))
            unit->foldCpuStatistics();
    for (EventProcessor* p : inactiveList_)
        if (auto* unit = dynamic_cast<ug_base*>(p))
            unit->foldCpuStatistics();
    for (ug_base* c : registeredContainers_)
        c->gatherCpuStatistics(factor);
}
