/*
 * Keeps a container's units, filed by voice, and gives them shared services such as the patch
 * manager and the default setter. Units enter through addUg, which links them to the container and
 * its audio master; the destructor deletes those still filed. Once the graph is connected,
 * assignSortOrder numbers the units here and in nested graphs, and throws when it meets a feedback
 * loop. open starts the voices before the patch manager.
 */
#include "engine/containers/ug_container.h"

#include "engine/graph/PatchLoader.h"
#include "engine/units/FeedbackTrace.h"
#include "engine/patch/IDspPatchManager.h"
#include "engine/master/IKvAudioMaster.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>

ug_container::ug_container()
    : midiConverter_(gmpi::midi::MessageSink([this](gmpi::midi::message_view packet, int) {
          // The packet arrives without a time, so midiTime_ must hold the message's time before
          // bytes are fed to the converter.
          handleMidi2(midiTime_, packet.data(), static_cast<int32_t>(packet.size()));
      })) {}

ug_container::~ug_container() {
    ownPatchManager.reset(); // its parameters refer to the units: it goes first
    for (Voice* v : voices) {
        // The units have to go here, because ~VoiceList, which runs later, deletes only the voice
        // records.
        for (ug_base* unit : v->units)
            delete unit;
        v->units.clear();
    }
}

void ug_container::addUg(ug_base* unit) {
    if (!unit)
        return;
    unit->container = this;
    if (!unit->audioMaster)
        unit->audioMaster = audioMaster;
    // Files the unit with the newest voice, which is voice 0 until further voices are added.
    voices.back()->addUg(unit);
    noteUnitFlags(unit);
}

// Unlinks the unit without deleting it. The cached setter is cleared too, or getDefaultSetter
// would hand out a unit no longer filed here.
void ug_container::removeUg(ug_base* unit, int voiceIndex) {
    if (Voice* v = voice(voiceIndex))
        v->removeUg(unit);
    if (unit == defaultSetter_)
        defaultSetter_ = nullptr;
    forgetAuxiliaryUnit(unit);
}

std::vector<ug_base*> ug_container::unitsOfEveryVoice() const {
    std::vector<ug_base*> all;
    for (const Voice* v : voices)
        all.insert(all.end(), v->units.begin(), v->units.end());
    return all;
}

ug_base* ug_container::createUnitById(const char16_t* moduleId) {
    Module_Info* info = ModuleFactory::instance().getModuleInfo(moduleId);
    ug_base* unit = info ? info->createUnitGenerator() : nullptr;
    if (!unit)
        return nullptr;
    unit->container = this;
    addUg(unit);
    // Plugs come last, when the unit already has its container and audio master.
    unit->createPlugs();
    return unit;
}

ug_base* ug_container::getDefaultSetter() {
    if (!defaultSetter_)
        defaultSetter_ = createUnitById(u"KV Default Setter");
    return defaultSetter_;
}

ug_base* ug_container::createAudioAdder(int dataType) {
    if (dataType != DT_AUDIO)
        return nullptr;
    return createUnitById(u"Float Adder2");
}

IDspPatchManager* ug_container::getPatchManager() {
    if (patchManager)
        return patchManager;
    // Climbs to the nearest container with a manager. The test against this stops endless
    // recursion in a container that is its own parent.
    return parent && parent != this ? parent->getPatchManager() : nullptr;
}

int ug_container::open() {
    ug_base::open();
    if (audioMaster)
        audioMaster->registerContainer(this);
    // The container itself carries no signal; it sleeps once its start-up events are done.
    setSubProcess(&ug_base::sleepIfIdle);
    giveMidiChannelToAutomator();
    openVoices(!(flags & UGF_POLYPHONIC));
    if (ownPatchManager)
        ownPatchManager->initialise();
    return 0;
}

void ug_container::close() {
    // Voices close before the container itself, the reverse of open.
    closeVoices();
    ug_base::close();
}

namespace {
// The container an oversampler runs, when the unit is one.
ug_container* innerContainerOf(const ug_base* unit) {
    auto* oversampler = dynamic_cast<IOversamplerBuild*>(const_cast<ug_base*>(unit));
    return oversampler ? oversampler->getInnerContainer() : nullptr;
}
} // namespace

int ug_container::countUnits() const {
    int n = 0;
    for (const ug_base* unit : unitsOfEveryVoice()) {
        ++n;
        if (auto* inner = dynamic_cast<const ug_container*>(unit))
            n += inner->countUnits();
        else if (const ug_container* oversampled = innerContainerOf(unit))
            n += 1 + oversampled->countUnits();
    }
    return n;
}

namespace {
// Lists each container before its contents, at any depth, so that one numbering covers the nested
// graphs.
void collectUnits(const ug_container& container, std::vector<ug_base*>& out) {
    for (ug_base* unit : container.unitsOfEveryVoice()) {
        out.push_back(unit);
        if (auto* inner = dynamic_cast<ug_container*>(unit)) {
            collectUnits(*inner, out);
        } else if (ug_container* oversampled = innerContainerOf(unit)) {
            // The graph an oversampler runs is ordered with the rest (its own active list).
            out.push_back(oversampled);
            collectUnits(*oversampled, out);
        }
    }
}

bool hasConnectedOutput(const ug_base& unit) {
    for (const UPlug* plug : unit.plugs)
        if (plug->direction == DR_OUT && plug->isConnected())
            return true;
    return false;
}
} // namespace

void ug_container::assignSortOrder() {
    std::vector<ug_base*> all;
    collectUnits(*this, all);
    int counter = -1;
    // Sinks first, so that everything upstream of them is numbered before them.
    for (ug_base* unit : all) {
        if (unit->sortOrder == -1 && !hasConnectedOutput(*unit)) {
            // The trace is thrown as a pointer, so a handler must catch FeedbackTrace*.
            if (FeedbackTrace* trace = unit->calcSortOrder(counter))
                throw trace;
        }
    }
    // A closed loop that feeds no sink has a connected output on each of its units, so the first
    // pass does not reach it; this one does.
    for (ug_base* unit : all) {
        if (unit->sortOrder == -1) {
            if (FeedbackTrace* trace = unit->calcSortOrder(counter))
                throw trace;
        }
    }
    sortUnitsByOrder();
}
