// The container's auxiliary units and the passes that connect its graph to patch
// parameters, host controls, MIDI and the host transport: creation of the parameter routing
// units, the patch automator and its output, host-control routing, exposing plugs to the
// enclosing levels, cable delays, and the hooks through which patch parameters reach the
// container. Graph-build thread, except where a function says audio thread.
#include "engine/graph/CableList.h"
#include "engine/graph/ConnectionInserter.h"
#include "engine/patch/DspPatchManager.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/units/KvException.h"
#include "engine/patch/dsp_patch_parameter.h"
#include "engine/containers/ug_container.h"
#include "engine/containers/ug_patch_automator.h"
#include "engine/containers/ug_patch_automator_out.h"
#include "engine/containers/ug_patch_param_watcher.h"
#include "engine/containers/ug_voice_host_control_fanout.h"
#include "engine/ugens/ug_default_setter.h"
#include "sdk/HostControls.h"
#include "sdk/InterfaceObject.h"
#include "sdk/MessageIds.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "sdk/QueStreams.h"
#include "sdk/StringUtils.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

namespace {

// Set while a host control is handed to the patch manager, which hands what it cannot
// serve back to a container: the second visit ends there.
thread_local bool routingToPatchManager = false;

// The container of the graph that an oversampler runs, when the master is an oversampler's
// inner master: the oversampler unit; else null.
ug_base* oversamplerOf(IKvAudioMaster* master) {
    // The cast accepts a null master and then yields null, so callers may pass the master of a
    // container that has none yet.
    auto* boundary = dynamic_cast<IOversamplerBoundary*>(master);
    return boundary ? boundary->getOversamplerUnit() : nullptr;
}

// The id of the feedback delay for a cable of a pin data type; empty when none.
std::u16string feedbackDelayId(int dataType) {
    // The table is indexed directly by the pin data type, so the order of its entries must follow
    // the numbering of the types: type 2 gives "KV Feedback Delay - MIDI".
    static const char16_t* const names[] = {u"Enum", u"Text",  u"MIDI",  u"Double", u"Bool",
                                            u"",     u"Float", u"",      u"Int",    u"Int64",
                                            u"Blob", u"",      u"Text8", u"Object"};
    if (dataType == DT_AUDIO)
        return u"Feedback Delay";
    // The range is tested before the table is read, so a negative or too large type gives an empty
    // id instead of an access outside the table. insertCableDelays skips such a cable.
    if (dataType < 0 || dataType > DT_BLOB2 || names[dataType][0] == 0)
        return {};
    return std::u16string(u"KV Feedback Delay - ") + names[dataType];
}

// Reads the first value of a parameter as a T. The fallback counts only when the parameter holds
// no bytes at all; a stored zero is returned as zero. A value longer than T is cut to its first
// sizeof(T) bytes.
template <typename T> T readRaw(const dsp_patch_parameter_base& parameter, T fallback) {
    const PatchValueView value = parameter.rawValue(0);
    T result = fallback;
    if (value.data && value.size > 0) {
        // Clearing first keeps bytes of the fallback out of a short value. One stored byte 1 read
        // as a 32-bit integer gives 1 on a little-endian machine, whatever the fallback was.
        result = T{};
        std::memcpy(&result, value.data, std::min<size_t>(sizeof(T), static_cast<size_t>(value.size)));
    }
    return result;
}
} // namespace

// ---- Flags of added units ------------------------------------------------------------------

void ug_container::noteUnitFlags(ug_base* unit) {
    if (unit->flags & UGF_PATCH_AUTOMATOR) // a legacy "MIDI Automator" clears it
        patchAutomator_ = dynamic_cast<ug_patch_automator*>(unit);
    if (!(unit->flags & UGF_VOICE_SOURCE))
        return;
    // The walk starts at the parent, so a second source of cloned voices in this same container is
    // accepted; only an enclosing container that clones voices is refused. The throw comes before
    // any flag of this container is set, so a refused unit leaves it neither polyphonic nor
    // cloning.
    if (unit->flags & UGF_CLONED_VOICES) {
        for (ug_container* c = container; c; c = c->container)
            if (c->hasClonedVoices_)
                throw KvException(KvException::kNestedPolyphony);
        hasClonedVoices_ = true;
    }
    if (unit->flags & UGF_LEGACY_VOICE_MUTE)
        legacyVoiceMute = true;
    polyphonic_ = true;
}

// The getters and the audio-thread hooks use these cached pointers without looking into the unit
// list, so a pointer to a removed unit would dangle once that unit is deleted. After clearing, the
// next call of a getter creates a new unit.
void ug_container::forgetAuxiliaryUnit(ug_base* unit) {
    if (unit == patchAutomator_)
        patchAutomator_ = nullptr;
    if (unit == automatorOutput_)
        automatorOutput_ = nullptr;
    if (unit == parameterSetter_)
        parameterSetter_ = nullptr;
    if (unit == parameterSetterPoly_)
        parameterSetterPoly_ = nullptr;
    if (unit == voiceHostControlFanout_)
        voiceHostControlFanout_ = nullptr;
    if (unit == parameterWatcher_)
        parameterWatcher_ = nullptr;
}

// The attribute can only switch polyphony on. A missing element, a missing attribute or a value
// other than 1 leaves the flag as it is, so polyphony that came from a voice source is kept.
void ug_container::setupFromXml(IKvAudioMaster* master, TiXmlElement* element) {
    ug_base::setupFromXml(master, element);
    const char* text = element ? element->Attribute("Polyphonic") : nullptr;
    if (text && strtolText(text) == 1)
        polyphonic_ = true;
}

// ---- Auxiliary units -----------------------------------------------------------------------

ug_base* ug_container::createAuxiliaryUnit(const char16_t* moduleId, ug_container* owner) {
    // Owner and parent are set before addUg and the plugs are created last, so plug creation
    // already finds the unit placed in its container. The owner may differ from this container, as
    // with the voice parameter watcher, which can use the patch manager of an enclosing level.
    Module_Info* info = ModuleFactory::instance().getModuleInfo(moduleId);
    ug_base* unit = info ? info->createUnitGenerator() : nullptr;
    if (!unit)
        return nullptr;
    unit->patchManagerContainer = owner;
    unit->container = this;
    addUg(unit);
    unit->createPlugs();
    return unit;
}

// Created on demand, so a container without parameter or host-control inputs gets no setter. The
// call can add a unit; code on the audio thread uses getExistingParameterSetter instead.
ug_patch_param_setter* ug_container::getParameterSetter() {
    if (!parameterSetter_)
        parameterSetter_ = dynamic_cast<ug_patch_param_setter*>(createUnitById(u"KV Patch Parameter Setter"));
    return parameterSetter_;
}

// The same module as the main setter but a second instance, because the two need different places
// in the processing order and one unit can have only one.
ug_patch_param_setter* ug_container::getParameterSetterPoly() {
    if (!parameterSetterPoly_)
        parameterSetterPoly_ =
            dynamic_cast<ug_patch_param_setter*>(createUnitById(u"KV Patch Parameter Setter"));
    return parameterSetterPoly_;
}

ug_voice_host_control_fanout* ug_container::getVoiceHostControlFanout() {
    if (!voiceHostControlFanout_)
        voiceHostControlFanout_ =
            dynamic_cast<ug_voice_host_control_fanout*>(createUnitById(u"KV Voice Host Control Fanout"));
    return voiceHostControlFanout_;
}

ug_patch_param_watcher* ug_container::getParameterWatcher() {
    if (!parameterWatcher_)
        parameterWatcher_ =
            dynamic_cast<ug_patch_param_watcher*>(createUnitById(u"KV Patch Parameter Watcher"));
    return parameterWatcher_;
}

// Meant to run once per container: an existing automator is reused, but each call creates an
// output unit.
void ug_container::insertPatchAutomator() {
    if (!patchAutomator_)
        createAuxiliaryUnit(u"KV Patch Automator", this); // filed by addUg
    if (!patchAutomator_)
        return;
    auto* output = dynamic_cast<ug_patch_automator_out*>(createAuxiliaryUnit(u"MIDI Automator Output", this));
    if (!output)
        return;
    automatorOutput_ = output;
    output->automator = patchAutomator_;
    // The output is already registered at this point, so parameter and program changes still reach
    // it when one of the units lacks its MIDI plug; only the rewiring is left out.
    if (patchAutomator_->plugs.size() <= ug_patch_automator::kMidiOut ||
        output->plugs.size() <= ug_patch_automator_out::kMidiOut)
        return;
    // The automator's MIDI leaves through its output from now on.
    UPlug* automatorMidi = patchAutomator_->plugs[ug_patch_automator::kMidiOut];
    UPlug* outputMidi = output->plugs[ug_patch_automator_out::kMidiOut];
    automatorMidi->proxy = outputMidi;
    // The receivers are copied because the list is emptied before the loop. Each receiver drops
    // its link to the automator before it gets the new one, so it is never driven by both plugs.
    // With two receivers, the output ends up driving both and the automator none.
    const std::vector<UPlug*> receivers = automatorMidi->connections;
    automatorMidi->connections.clear();
    for (UPlug* to : receivers) {
        to->removeConnection(automatorMidi);
        connect(outputMidi, to);
    }
}

// ---- Host controls and parameters ----------------------------------------------------------

void ug_container::connectPinToParameter(ug_base* unit, UPlug* plug, const InterfaceObject& pin) {
    if (!unit || !plug)
        return;
    // The host-control flag is tested first and ends the function, so a pin that carries both
    // flags is bound to the host control and not to a parameter.
    if (pin.getFlags() & PF_HOST_CONTROL) {
        const int32_t hostControl = pin.getHostConnect();
        if (hostControl < 0)
            return;
        if (plug->direction == DR_OUT) {
            if (ug_patch_param_watcher* watcher = getParameterWatcher())
                watcher->watchHostControl(hostControl, plug);
        } else {
            connectHostControl(hostControl, plug);
        }
        return;
    }
    if (!(pin.getFlags() & PF_PARAMETER))
        return;
    // A pin with a negative parameter id is bound to parameter 0 of its module. The module handle
    // and this id together select the parameter.
    const int32_t parameterId = std::max(pin.getParameterId(), 0);
    if (plug->direction == DR_OUT) {
        if (ug_patch_param_watcher* watcher = getParameterWatcher())
            watcher->watchModuleParameter(unit->handle, parameterId, plug);
    } else if (ug_patch_param_setter* setter = getParameterSetter()) {
        setter->connectModuleParameter(unit->handle, parameterId, plug);
    }
}

// The result tells the caller whether to look elsewhere for a destination. Ignored controls count
// as taken, so that nobody goes on searching for them.
bool ug_container::connectHostControl(int32_t hostControl, UPlug* plug) {
    if (!plug)
        return false;
    if (hostControl == hostControlSnapModulation)
        return true; // ignored
    // These controls differ from voice to voice, so they must come from the container that owns
    // the voices, which may lie several levels above the plug. An auxiliary unit of a monophonic
    // container in between would know nothing of them.
    if (hostControl == hostControlVirtualVoiceId || isVoiceStateHostControl(hostControl)) {
        ug_container* ancestor = polyphonicAncestor();
        if (!ancestor)
            return false;
        if (hostControl == hostControlVirtualVoiceId) {
            if (ug_patch_param_setter* setter = ancestor->getParameterSetter())
                setter->connectHostControl(ancestor, hostControl, plug);
        } else if (ug_voice_host_control_fanout* fanout = ancestor->getVoiceHostControlFanout()) {
            fanout->connectHostControl(ancestor, hostControl, plug);
        }
        return true;
    }
    // The guard stands behind the voice controls, so a control handed back by the patch manager
    // can still be served by a voice container. Anything else ends here: container to manager,
    // manager back to a container, then false, instead of endless recursion. The flag is per
    // thread, so graphs built on different threads do not disturb each other.
    if (routingToPatchManager)
        return false; // the patch manager has no parameter for it either
    IDspPatchManager* manager = getPatchManager();
    if (!manager)
        return false;
    routingToPatchManager = true;
    manager->routeHostControl(hostControl, plug);
    routingToPatchManager = false;
    // True says that a manager received the request, not that it found a parameter for it.
    return true;
}

void ug_container::connectParameter(dsp_patch_parameter_base* parameter, UPlug* plug) {
    if (ug_patch_param_setter* setter = getParameterSetter())
        setter->connectParameter(parameter, plug);
}

// The result is never null: without any polyphonic level it is the outermost container reached. A
// caller that needs real voices must therefore check isPolyphonic on the result. insertCableDelays
// only compares two results, for which the outermost container serves as the shared monophonic
// scope.
ug_container* ug_container::polyphonicAncestor() {
    ug_container* c = this;
    for (;;) {
        if (c->polyphonic_)
            return c;
        ug_container* up = c->container;
        if (!up) {
            // At the top of an oversampled graph the walk goes on outside the oversampler.
            ug_base* oversampler = oversamplerOf(c->audioMaster);
            up = oversampler ? oversampler->container : nullptr;
        }
        if (!up)
            return c;
        c = up;
    }
}

int64_t ug_container::toLocalTime(ug_container* destination, ug_container* source, int64_t time) {
    // Both clocks run together unless an oversampler lies between them; the oversampler
    // converts times when it hands events across its boundary.
    for (ug_container* c = destination; c; c = c->container)
        if (c == source)
            return time;
    return time;
}

// Climbs one level per round, adding a pair of tied MIDI plugs to each level without an automator.
// For a plug in container C inside B inside A, where only A has an automator, C and B each get a
// pair; the automator of A then drives the outer plug of B, B's inner plug drives the outer plug
// of C, and C's inner plug drives the original one.
void ug_container::connectToParent(UPlug* plug) {
    ug_container* level = this;
    while (plug && level && !level->patchAutomator_) {
        if (ug_base* oversampler = oversamplerOf(level->audioMaster)) {
            // The oversampler carries the plug across its boundary itself.
            oversampler->flags |= UGF_NEVER_SUSPEND;
            return;
        }
        if (!level->container)
            return; // no patch automator above
        ug_base* io = nullptr;
        // The first IO Mod of the level is reused; one is created only when the level has none.
        for (ug_base* unit : level->units_) {
            if (dynamic_cast<ug_io_mod*>(unit)) {
                io = unit;
                break;
            }
        }
        if (!io)
            io = level->createUnitById(u"IO Mod");
        if (!io)
            return;
        // The directions are mirrored: seen from inside, the IO Mod drives the plug, so its side
        // is an output; seen from the enclosing level, the container receives, so its side is an
        // input.
        auto* inner = new UPlug(io, DR_OUT, DT_MIDI);
        io->addPlug(inner);
        inner->allocateValue();
        connect(inner, plug);
        auto* outer = new UPlug(level, DR_IN, DT_MIDI);
        level->addPlug(outer);
        // The tie must be set on both plugs. cloneForVoice follows it to pair the plugs of a copy,
        // and dissolveBoundaries uses such pairs to replace the boundary with direct links.
        outer->tiedTo = inner;
        inner->tiedTo = outer;
        // From here the new outer plug is what the next level has to feed.
        plug = outer;
        level = level->container;
    }
    if (plug && level && level->patchAutomator_->plugs.size() > ug_patch_automator::kHiddenOutput)
        connect(level->patchAutomator_->plugs[ug_patch_automator::kHiddenOutput], plug);
}

// ---- Build completion ----------------------------------------------------------------------

void ug_container::applyPatchManagerSettings() {
    // This comes before the test for an own patch manager, so a polyphonic container that uses the
    // manager of another level gets its watcher too.
    if (isPolyphonic())
        createAuxiliaryUnit(u"KV VoiceParameterWatcher",
                            patchManagerContainer ? patchManagerContainer : this);
    if (!ownPatchManager)
        return;
    if (dynamic_cast<DspPatchManager*>(ownPatchManager.get()))
        insertCableDelays();
    KvAudioMaster* top = getKvAudioMaster();
    // True only when this container runs directly under the top master. Inside an oversampler the
    // container has the inner master, and its patch must not change silence optimisation for the
    // whole graph; the MPE mode below has no such condition.
    const bool underTop = top && audioMaster == static_cast<IKvAudioMaster*>(top);
    if (dsp_patch_parameter_base* p =
            ownPatchManager->findByHostControl(hostControlSilenceOptimisation, -1)) {
        // Without a stored value the optimisation is on.
        if (underTop)
            top->setSilenceOptimisation(readRaw<uint8_t>(*p, 1) != 0);
    }
    if (dsp_patch_parameter_base* p = ownPatchManager->findByHostControl(hostControlMpeMode, -1)) {
        if (top)
            top->setMpeMode(readRaw<int32_t>(*p, 0));
    }
}

void ug_container::insertCableDelays() {
    IDspPatchManager* manager = ownPatchManager.get();
    dsp_patch_parameter_base* cables =
        manager ? manager->findByHostControl(hostControlPatchCables, -1) : nullptr;
    IKvAudioMaster* master = audioMaster;
    if (!cables || !master)
        return;
    const PatchValueView list = cables->rawValue(0);
    // The cable list is the raw value of one parameter. A record that cannot be used is skipped
    // alone, and the remaining cables are still connected.
    for (const CableRecord& cable : readCableList(list.data, static_cast<int32_t>(list.size))) {
        auto* from = dynamic_cast<ug_base*>(master->findByHandle(cable.fromModule));
        auto* to = dynamic_cast<ug_base*>(master->findByHandle(cable.toModule));
        // The null tests must precede isUsableCable and the container accesses, and the pin
        // numbers of the record index the plug lists only after this line.
        if (!from || !to || !from->container || !to->container || !isUsableCable(cable, from, to))
            continue;
        if (from->container->polyphonicAncestor() != to->container->polyphonicAncestor())
            continue; // the two ends lie in different polyphonic scopes
        UPlug* fromPlug = from->plugs[static_cast<size_t>(cable.fromPin)];
        UPlug* toPlug = to->plugs[static_cast<size_t>(cable.toPin)];
        const std::u16string id = feedbackDelayId(fromPlug->dataType);
        if (id.empty())
            continue;
        // The delay is placed beside the source unit, so it belongs to the same polyphonic scope
        // as the signal it takes.
        ug_base* delay = from->container->createUnitById(id.c_str());
        if (!delay)
            continue; // no feedback delay for that data type
        delay->onPlugsCreated();
        // Plug 0 is the input of the delay and plug 1 its output.
        if (delay->plugs.size() < 2)
            continue;
        // A single constant source is the default value of an unconnected pin, and the cable takes
        // its place. With two or more links, or one from an ordinary unit, the existing links stay
        // and the cable is added.
        if (toPlug->connections.size() == 1 &&
            (toPlug->connections.front()->owner->flags & UGF_CONSTANT_SOURCE))
            toPlug->connections.front()->disconnect(toPlug);
        connect(fromPlug, delay->plugs[0]);
        // The scope test above walks through oversamplers, so both ends may share a scope and
        // still lie on different sides of one. The delay is on the source side, which leaves the
        // crossing to this second link.
        connectThroughOversamplers(delay->plugs[1], toPlug);
    }
}

void ug_container::forEachContainer(const std::function<void(ug_container*)>& visit) {
    // The list is a snapshot, so a visitor may add units to this container without upsetting the
    // loop.
    const std::vector<ug_base*> list = unitsOfEveryVoice();
    for (ug_base* unit : list) {
        if (auto* inner = dynamic_cast<ug_container*>(unit)) {
            // An oversampler is not a container itself, so its inner container has to be asked
            // for; otherwise everything inside it would be missed.
            inner->forEachContainer(visit);
        } else if (auto* oversampler = dynamic_cast<IOversamplerBuild*>(unit)) {
            if (ug_container* inside = oversampler->getInnerContainer())
                inside->forEachContainer(visit);
        }
    }
    visit(this);
}

void ug_container::pruneWatcherInputs() {
    // The chain starts at this container's watcher and follows its voice clones. Without a watcher
    // the loop does not run.
    for (ug_base* unit = parameterWatcher_; unit; unit = unit->nextClone)
        if (auto* watcher = dynamic_cast<ug_patch_param_watcher*>(unit))
            watcher->pruneInputs();
}

void ug_container::sortUnitsByOrder() {
    // Each voice is sorted by itself and units never move between voices. The sort is stable, so
    // units with equal order keep their present sequence. The numbers must have been assigned
    // before.
    for (Voice* v : voices)
        std::stable_sort(v->units.begin(), v->units.end(),
                         [](const ug_base* a, const ug_base* b) { return a->sortOrder < b->sortOrder; });
}

ug_base* ug_container::findClone(ug_base* unit, CloneMap& cloneMap) {
    // An entry in the map decides, even if it holds null; the polyphonic flag is looked at only
    // when there is none.
    auto it = cloneMap.find(unit);
    if (it != cloneMap.end())
        return it->second;
    return (unit->flags & UGF_POLYPHONIC) ? nullptr : unit;
}

// ---- Cloning and passes over the units -----------------------------------------------------

ug_base* ug_container::cloneForVoice(IKvAudioMaster* voiceMaster, CloneMap& cloneMap) {
    // Works in two passes because a unit can drive another that comes later in the list: all
    // copies must exist before any is connected. The local map restricts the inner wiring to units
    // of this container.
    auto* copy = static_cast<ug_container*>(ug_base::cloneForVoice(voiceMaster, cloneMap));
    if (!copy)
        return nullptr;
    // The copies are put into the unit list directly, not through addUg, so no unit flags are read
    // and the polyphony mark has to be carried over here.
    copy->polyphonic_ = polyphonic_;
    copy->patchManager = patchManager;
    CloneMap local;
    const std::vector<ug_base*> list = units_;
    for (ug_base* unit : list) {
        ug_base* unitCopy = unit->cloneForVoice(voiceMaster, local);
        if (!unitCopy)
            continue;
        unitCopy->container = copy;
        copy->units_.push_back(unitCopy);
    }
    // Units that gave no copy are passed over.
    for (ug_base* unit : list) {
        auto it = local.find(unit);
        if (it != local.end() && it->second)
            it->second->connectClone(unit, local);
    }
    // The caller needs the inner copies for links that cross the container boundary, and the loop
    // below looks up the tied units in this map. Entries already present are not overwritten.
    for (const auto& entry : local)
        cloneMap.insert(entry);
    // Ties each plug of the copy to the same plug position on the copied counterpart. If plug 2 is
    // tied to plug 3 of an inner unit, plug 2 of the copy is tied to plug 3 of that unit's copy,
    // in both directions. A counterpart without a copy leaves the plug as the base class made it.
    for (size_t i = 0; i < plugs.size() && i < copy->plugs.size(); ++i) {
        UPlug* counterpart = plugs[i]->tiedTo;
        if (!counterpart || !counterpart->owner)
            continue;
        auto it = cloneMap.find(counterpart->owner);
        if (it == cloneMap.end() || !it->second)
            continue;
        const auto at = static_cast<size_t>(counterpart->index);
        if (at < it->second->plugs.size()) {
            copy->plugs[i]->tiedTo = it->second->plugs[at];
            it->second->plugs[at]->tiedTo = copy->plugs[i];
        }
    }
    return copy;
}

// The container's own latency is settled before its units work out theirs, and only its own value
// is returned; the results of the units are not added to it.
int ug_container::compensateLatency() {
    const int latencyHere = ug_base::compensateLatency();
    const std::vector<ug_base*> list = unitsOfEveryVoice();
    for (ug_base* unit : list)
        unit->compensateLatency();
    return latencyHere;
}

void ug_container::setVoiceGroup(int group) {
    ug_base::setVoiceGroup(group);
    for (ug_base* unit : unitsOfEveryVoice())
        unit->setVoiceGroup(group);
}

// ---- Voices --------------------------------------------------------------------------------

// ---- Patch automation hooks (audio thread) -------------------------------------------------

void ug_container::sendParameterAsMidi(float normalised, int32_t channelOrVoice, int32_t midiCode,
                                       const std::u16string& sysexTemplate, int32_t& lastSent) {
    // Without an output unit nothing is sent and lastSent stays unchanged.
    if (automatorOutput_)
        automatorOutput_->sendParameterAsMidi(normalised, channelOrVoice, midiCode, sysexTemplate, lastSent);
}

void ug_container::sendProgramChange(int32_t program) {
    if (automatorOutput_)
        automatorOutput_->sendProgramChange(program);
}

void ug_container::enablePatchAutomator() {
    if (patchAutomator_)
        patchAutomator_->enable();
}

void ug_container::setPatchAutomatorMidiChannel(int32_t channel) {
    if (patchAutomator_)
        patchAutomator_->setMidiChannel(channel);
}

// Without a patch manager both units keep the channel they have. The output takes a 16-bit
// channel, hence the cast.
void ug_container::giveMidiChannelToAutomator() {
    IDspPatchManager* manager = getPatchManager();
    if (!manager)
        return;
    const int32_t channel = manager->getMidiChannel();
    if (patchAutomator_)
        patchAutomator_->setMidiChannel(channel);
    if (automatorOutput_)
        automatorOutput_->setMidiChannel(static_cast<int16_t>(channel));
}

void ug_container::handleGuiMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) {
    ug_base::handleGuiMessage(id, stream, length);
    if (id != setChannelMessageId)
        return;
    int32_t channel = 0;
    // A message too short for the channel changes nothing.
    if (!stream.readValue(channel))
        return;
    // Both units are set together, as at opening, so that incoming and outgoing automation stay on
    // the same channel.
    if (patchAutomator_)
        patchAutomator_->setMidiChannel(channel);
    if (automatorOutput_)
        automatorOutput_->setMidiChannel(static_cast<int16_t>(channel));
}
