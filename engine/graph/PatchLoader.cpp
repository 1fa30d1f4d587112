/*
 * Builds a runnable graph from a parsed patch document. KvAudioMaster::buildGraph creates the top
 * container, and loadModules then fills it, creating the units of one level before connecting them
 * by handle and recursing through loadContainer for nested containers. Each nested container is
 * loaded inline, as a processed container or inside an oversampler, and the patch manager that
 * serves it decides which. The checks and the removal of container boundaries wait until the
 * outermost container finishes, because they walk the whole tree. PostBuildStuff_pass2 comes last,
 * as latency, voices and sort order depend on the final links.
 */
#include "engine/graph/PatchLoader.h"

#include "engine/patch/DspPatchManager.h"
#include "engine/patch/DspPatchManagerHooks.h"
#include "engine/patch/IDspPatchManager.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/oversampler/ug_oversampler.h"
#include "engine/graph/LatencyCompensation.h"
#include "engine/patch/dsp_patch_parameter.h"
#include "engine/containers/ug_container.h"
#include "engine/containers/ug_voice_host_control_fanout.h"
#include "engine/units/FeedbackTrace.h"
#include "engine/hosting/ug_vst_io.h"
#include "sdk/HostControls.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <tinyxml.h>

#include <atomic>
#include <functional>
#include <new>

namespace {
// A function-local static is constructed on first use, so a factory can be installed during static
// initialisation of another source file without depending on initialisation order.
std::atomic<OversamplerFactory>& oversamplerFactory() {
    static std::atomic<OversamplerFactory> factory{nullptr};
    return factory;
}

// The fallback covers only a null element or an absent attribute; text that is present goes
// through strtolText whatever it holds.
int readInt(const TiXmlElement* element, const char* name, int fallback) {
    const char* text = element ? element->Attribute(name) : nullptr;
    return text ? strtolText(text) : fallback;
}

// Answers null for an id the registry does not know, so callers test the result before using it.
ug_base* createById(const std::u16string& id) {
    Module_Info* info = ModuleFactory::instance().getModuleInfo(id);
    return info ? info->createUnitGenerator() : nullptr;
}

// Every unit of a container and of the containers inside it, depth first.
void forEachUnit(ug_container& container, const std::function<void(ug_base*)>& visit) {
    // The list is copied so that a visit may add units to the container or remove them without
    // disturbing the loop. The unit itself must survive its visit, since it is cast and possibly
    // descended into afterwards.
    const std::vector<ug_base*> units = container.getUnits();
    for (ug_base* unit : units) {
        visit(unit);
        if (auto* inner = dynamic_cast<ug_container*>(unit))
            forEachUnit(*inner, visit);
    }
}

// The container and every container inside it, children first.
void visitContainers(ug_container& container, const std::function<void(ug_container*)>& visit) {
    const std::vector<ug_base*> units = container.getUnits();
    for (ug_base* unit : units)
        if (auto* inner = dynamic_cast<ug_container*>(unit))
            visitContainers(*inner, visit);
    visit(&container);
}

// An allocation failure yields null instead of an exception, the same answer createById gives for
// an unknown id.
template <typename T> ug_base* create() {
    return new (std::nothrow) T();
}

// The row count is stated again where "Container" is registered, so a new pin means changing both
// places.
const StaticPinDescription containerPins[4] = {
    {u"Spare", DR_IN, DT_AUDIO, u"0", nullptr, 0x8004C, u"Connection to a module inside"},
    {u"Polyphony", DR_IN, DT_ENUM, u"6", u"range 1,128", 0x40100, nullptr},
    {u"MIDI Automation", DR_IN, DT_BOOL, nullptr, nullptr, 0x40100, nullptr},
    {u"Show Controls", DR_IN, DT_ENUM, u"0", u"Off,On Panel,On Module", 0x40100, nullptr},
};
} // namespace

// ---- Shared pieces -----------------------------------------------------------------------

int decideOversamplingFactor(int requested, float masterRate, float enclosingRate) {
    if (requested < 1)
        return 0;
    if (masterRate != enclosingRate)
        return requested;
    // The rate loses its fraction before the comparison. Requesting 4 at 44100 gives 176400
    // against a limit of 200000 and stays 4; at 96000, 384000 is too high, so the factor becomes
    // 2; at 192000 it falls to 1, which is answered as 0. Halving is integer division, so a 3 that
    // is too high goes straight to 1.
    const double rate = static_cast<int32_t>(enclosingRate);
    int factor = requested;
    while (factor > 1 && rate * factor > 50000.0 * requested)
        factor /= 2;
    return factor >= 2 ? factor : 0;
}

int32_t readHostControlInt(IDspPatchManager* manager, int32_t hostControl, int32_t moduleHandle,
                           int32_t fallback) {
    if (!manager)
        return fallback;
    dsp_patch_parameter_base* parameter = manager->findByHostControl(hostControl, moduleHandle);
    if (!parameter)
        return fallback;
    return parameter->integerValue(0, fallback);
}

void setOversamplerFactory(OversamplerFactory factory) {
    // The release store pairs with the acquire load in loadContainer, so whatever the installing
    // thread wrote before this call is visible to the thread that uses the factory.
    oversamplerFactory().store(factory, std::memory_order_release);
}

void registerGraphLoadingUnits() {
    installUnitGeneratorSupport();
    registerOversampler();
    ModuleFactory& registry = ModuleFactory::instance();
    // The ids registered from here on are the ones createById is asked for by name when the top
    // container and the host modules are made, so they must match letter for letter.
    if (!registry.getModuleInfo(u"Container"))
        registry.registerStaticModule(
            StaticModuleDescription{"Container", 403, 0, &create<ug_container>, 0x100, containerPins, 4});
    if (!registry.getModuleInfo(u"VST Input"))
        registerLegacyModule(u"VST Input", 494, 32829, nullptr, &create<ug_vst_in>, 0);
    if (!registry.getModuleInfo(u"VST Output"))
        registerLegacyModule(u"VST Output", 495, 32829, nullptr, &create<ug_vst_out>, 0);
    if (!registry.getModuleInfo(u"KV LatencyAdjust-eventbased2"))
        registerLegacyModule(u"KV LatencyAdjust-eventbased2", 474, 32829, nullptr,
                             &create<LatencyAdjustEventBased2>, 0x100);
}

void addGraphLoadingUnits(ModuleFactory& registry) {
    registry.addRegistrationFunction(&registerGraphLoadingUnits);
}

// ---- Container build steps ---------------------------------------------------------------

void ug_container::readPatchManager(TiXmlElement* element, const SavedPatchStates* saved) {
    // Set before the read, so the container refers to itself as the holder of its patch manager
    // even when the element is null or no manager results.
    patchManagerContainer = this;
    IDspPatchManager* manager = element ? readDspPatchManager(this, element, saved) : nullptr;
    if (manager) {
        // ownPatchManager holds the ownership while patchManager is the plain pointer in use,
        // which can also point to a manager owned elsewhere. A filled ownPatchManager later tells
        // loadContainer that this container needs its own automator.
        ownPatchManager.reset(manager);
        patchManager = manager;
    }
}

void ug_container::applyVoiceCounts(IDspPatchManager* manager, int32_t moduleHandle) {
    // The container's own parameters first, then any of the patch.
    auto read = [&](int32_t hostControl, int32_t fallback) {
        // INT32_MIN stands for "no such parameter", so a stored value of 0 still counts as found.
        // Only then is the lookup repeated with handle -1, and only that second lookup can end in
        // the real fallback.
        const int32_t own = readHostControlInt(manager, hostControl, moduleHandle, INT32_MIN);
        return own != INT32_MIN ? own : readHostControlInt(manager, hostControl, -1, fallback);
    };
    setReserveVoices(read(hostControlReserveVoices, 3));
    setPolyphony(read(hostControlPolyphony, 6));
}

void ug_container::finishBuild(bool applyDefaults) {
    applyPatchManagerSettings();
    if (applyDefaults) {
        // The copy keeps the loop valid if applying defaults changes the container's unit list.
        const std::vector<ug_base*> list = getUnits();
        for (ug_base* unit : list)
            unit->applyDescriptionDefaults();
    }
    // A nested container stops here. The passes below descend into all inner containers
    // themselves, and they need the connections of the outer levels to be in place.
    if (!container) {
        postBuildCheck();
        propagateAutomationFlag();
    }
}

// The order matters: every unit gets onPostBuild first, then the feedback checks run while the
// container boundaries still exist, and the boundaries are dissolved last. A check that throws
// therefore leaves them intact.
void ug_container::postBuildCheck() {
    forEachUnit(*this, [](ug_base* unit) { unit->onPostBuild(); });
    visitContainers(*this, [](ug_container* c) {
        if (!c->isPolyphonic())
            return;
        // The trace is thrown as a pointer, so a handler has to catch FeedbackTrace*. buildGraph
        // does not catch it, which means a feedback loop reaches the caller as an exception and
        // not as a false result.
        if (IDspPatchManager* manager = c->getPatchManager())
            if (FeedbackTrace* trace = manager->tracePolyphonicParameters(c))
                throw trace;
        if (ug_voice_host_control_fanout* fanout = c->getExistingFanout())
            if (FeedbackTrace* trace = fanout->findFeedback())
                throw trace;
        c->prepareVoiceMonitoring();
    });
    // The plugs of containers carry no signal while running: every boundary is replaced by
    // direct links between the units on both sides.
    visitContainers(*this, [](ug_container* c) { c->dissolveBoundaries(); });
}

void ug_container::dissolveBoundaries() {
    for (size_t i = plugs.size(); i-- > 0;) {
        UPlug* plug = plugs[i];
        UPlug* counterpart = plug->getTiedPlug();
        // A plug whose other side has no links is left as it is, including the links it has on its
        // own side.
        if (!counterpart || !counterpart->isConnected())
            continue;
        // Inputs: the outer drivers feed the inner receivers; outputs the other way round.
        const bool input = plug->direction == DR_IN;
        // Both lists must be copied now, because disconnectAll empties the originals that the new
        // links are made from.
        const std::vector<UPlug*> outer = plug->connections;
        const std::vector<UPlug*> inner = counterpart->connections;
        // Both plugs lose every link first, so no receiver still counts the boundary as a
        // driver when the direct links are made.
        plug->disconnectAll();
        counterpart->disconnectAll();
        const std::vector<UPlug*>& sources = input ? outer : inner;
        const std::vector<UPlug*>& destinations = input ? inner : outer;
        // Each source is linked to each destination: two outer drivers and three inner receivers
        // become six direct links. If one side is empty, no link is made and the boundary simply
        // ends up disconnected.
        for (UPlug* source : sources)
            for (UPlug* destination : destinations)
                connect(source, destination);
        // Later connections to a container input reach the units inside.
        if (input && !inner.empty())
            plug->proxy = inner.front();
    }
}

void ug_container::propagateAutomationFlag() {
    forEachUnit(*this, [](ug_base* unit) {
        if (unit->flags & (UGF_MIDI_CV_REDIRECT | UGF_PATCH_AUTOMATOR))
            unit->propagateFlagUpstream(UGF_AUTOMATION_PATH);
    });
}

void ug_container::PostBuildStuff_pass2() {
    IKvAudioMaster* master = audioMaster;
    // With a maximum latency of 0 the whole step is skipped, both the reported latencies and the
    // insertion of delay units.
    if (master && master->getMaxLatency() != 0) {
        if (IKvShellDsp* shell = master->getShell()) {
            // Latencies known to the shell are written into the units before any compensation
            // starts, since compensateLatency works from these values. Entries of 0 do not
            // overwrite what a unit already declares, and handles that no longer lead to a unit
            // are ignored.
            for (const auto& [h, samples] : shell->getLatencyMap()) {
                if (samples == 0)
                    continue;
                if (auto* unit = dynamic_cast<ug_base*>(master->findByHandle(h)))
                    unit->latency = samples;
            }
        }
        forEachUnit(*this, [](ug_base* unit) { unit->compensateLatency(); });
    }
    // Voices are expanded after compensation, so the delay units are already part of the graph at
    // that point. Sorting follows the expansion because the order has to cover the units it adds,
    // and assignSortOrder must precede sortUnitsByOrder, which uses its result.
    forEachContainer([](ug_container* c) { c->expandVoices(); });
    forEachContainer([](ug_container* c) { c->pruneWatcherInputs(); });
    assignSortOrder();
    forEachContainer([](ug_container* c) { c->sortUnitsByOrder(); });
    if (KvAudioMaster* top = getKvAudioMaster())
        top->pairFeedbackDelays();
}

// ---- Loading -----------------------------------------------------------------------------

void AudioMasterBase::loadModules(ug_container* c, ug_container* pmContainer, TiXmlElement* element,
                                  ug_base* parent, const SavedPatchStates* saved) {
    if (!c || !element)
        return;
    if (TiXmlElement* modules = element->FirstChildElement("Modules")) {
        for (TiXmlElement* m = modules->FirstChildElement("Module"); m; m = m->NextSiblingElement("Module")) {
            const char* typeText = m->Attribute("Type");
            if (!typeText)
                continue;
            // A module of unknown type is skipped without failing the load. Lines that name its
            // handle then find no unit and are skipped as well, so the rest of the patch still
            // builds.
            const std::u16string type = utf8ToWide(typeText);
            ug_base* unit = createById(type);
            if (!unit)
                continue;
            unit->patchManagerContainer = pmContainer;
            // For an inline group the parent is the placeholder container, while `c`, which
            // receives the units, is the enclosing one; the two must not be assumed equal.
            unit->parent = parent;
            // Both the id and the cast have to agree: a unit derived from ug_container but
            // registered under another id is set up as an ordinary unit, and its contents are not
            // loaded here.
            auto* sub = type == u"Container" ? dynamic_cast<ug_container*>(unit) : nullptr;
            if (!sub) {
                c->addUg(unit);
                unit->setupFromXml(this, m);
                continue;
            }
            // The container is not added to `c` at this point, because loadContainer may put an
            // oversampler there in its place.
            loadContainer(c, pmContainer, sub, m, parent, saved);
        }
    }
    // Lines are read after the whole module list, since either end may be declared later than the
    // other. Nested containers have already resolved their own lines by then.
    if (TiXmlElement* lines = element->FirstChildElement("Lines")) {
        for (TiXmlElement* l = lines->FirstChildElement("Line"); l; l = l->NextSiblingElement("Line")) {
            auto* from = dynamic_cast<ug_base*>(findByHandle(readInt(l, "From", -1)));
            auto* to = dynamic_cast<ug_base*>(findByHandle(readInt(l, "To", -1)));
            if (!from || !to)
                continue;
            // A missing pin attribute means plug 0, whereas a missing "From" or "To" becomes
            // handle -1 and normally drops the line.
            const int fromPin = readInt(l, "FromPin", 0);
            const int toPin = readInt(l, "ToPin", 0);
            // Pin indices come from the document: only existing plugs are connected.
            if (fromPin < 0 || fromPin >= static_cast<int>(from->plugs.size()) || toPin < 0 ||
                toPin >= static_cast<int>(to->plugs.size()))
                continue;
            from->connect(from->plugs[static_cast<size_t>(fromPin)], to->plugs[static_cast<size_t>(toPin)]);
        }
    }
}

void AudioMasterBase::loadContainer(ug_container* c, ug_container* pmContainer, ug_container* sub,
                                    TiXmlElement* element, ug_base* parent, const SavedPatchStates* saved) {
    const int32_t id = readInt(element, "Id", 0);
    ug_container* contentsOwner = pmContainer;
    TiXmlElement* patchManagerElement = element->FirstChildElement("PatchManager");
    if (patchManagerElement) {
        // The handle is assigned ahead of setupFromXml because saved patch states are keyed by
        // container handle and the patch manager is read right away.
        sub->handle = id;
        sub->readPatchManager(patchManagerElement, saved);
        contentsOwner = sub;
    }
    // The serving manager is the container's own if it has one, otherwise that of the enclosing
    // patch-manager container. Every setting read below comes from it.
    IDspPatchManager* serving = contentsOwner ? contentsOwner->getPatchManager() : nullptr;
    bool expandInline = readInt(element, "ExpandInline", 1) != 0;
    const int requested = readHostControlInt(serving, hostControlOversamplingRate, id, 0);
    // The enclosing container may already run under an oversampler, so its own master's rate is
    // preferred to the rate of the master doing the loading.
    const float enclosingRate = c->audioMaster ? c->audioMaster->getSampleRate() : getSampleRate();
    const int factor = decideOversamplingFactor(requested, getSampleRate(), enclosingRate);
    OversamplerFactory makeOversampler = oversamplerFactory().load(std::memory_order_acquire);
    // A factor of 1 can only come from differing master rates, and it still leads to an
    // oversampler.
    IOversamplerBuild* oversampler = factor >= 1 && makeOversampler ? makeOversampler() : nullptr;
    auto attachToManager = [&] {
        if (auto* extension = dynamic_cast<IDspPatchManagerExtension*>(serving))
            extension->attachVoiceContainer(sub);
    };

    // From here the oversampler takes the container's place in `c`, and the container becomes its
    // inner one.
    if (oversampler && oversampler->getUnit() && oversampler->getInnerMaster()) {
        ug_base* unit = oversampler->getUnit();
        c->addUg(unit);
        // The document's "Id" belongs to the inner container, so the oversampler unit needs a
        // different handle.
        assignDynamicHandle(unit);
        unit->audioMaster = c->audioMaster ? c->audioMaster : this;
        oversampler->setInnerContainer(sub);
        AudioMasterBase* inner = oversampler->getInnerMaster();
        sub->setupFromXml(inner, element);
        oversampler->setup(factor, readHostControlInt(serving, hostControlOversamplingFilter, id,
                                                      kDefaultOversamplingFilter));
        if (TiXmlElement* plugList = element->FirstChildElement("Plugs")) {
            // The position counts only plugs that state a direction. With a first plug that has
            // one, a second that has none and a third that has one, the default of the third goes
            // to index 1.
            size_t position = 0;
            for (TiXmlElement* p = plugList->FirstChildElement("Plug"); p;
                 p = p->NextSiblingElement("Plug")) {
                if (!p->Attribute("Direction"))
                    continue;
                const char* defaultText = p->Attribute("Default");
                if (defaultText && position < unit->plugs.size())
                    unit->plugs[position]->setDefault(utf8ToWide(defaultText));
                ++position;
            }
        }
        unit->parent = c;
        // Done before the contents are loaded, because without a "PatchManager" element the inner
        // container has no manager of its own to serve them.
        if (!patchManagerElement)
            oversampler->giveProxyPatchManager();
        attachToManager();
        // Loading goes through the inner master, so the contents are set up under it. The whole
        // subtree must exist before the oversampler's finishBuild.
        inner->loadModules(sub, contentsOwner, element, sub, saved);
        oversampler->finishBuild(true);
        return;
    }
    if (oversampler)
        delete oversampler; // unusable: built without oversampling below
    if (factor >= 1)
        expandInline = false; // a container meant to be oversampled keeps its own level
    // A container with a patch manager of its own keeps its own level too: inline, its units
    // would be served by the enclosing container's setters and automator, which know nothing
    // of its parameters, so its automation would be lost.
    if (patchManagerElement)
        expandInline = false;

    c->addUg(sub);
    sub->setupFromXml(this, element);
    sub->applyVoiceCounts(serving, id);
    if (expandInline) {
        // The sub-container only marks a group in the document: its units join the
        // enclosing container, and it stays as a placeholder that is never processed.
        sub->flags |= UGF_EXPANDED_CONTAINER;
        // Units and lines go to `c`; the placeholder serves only as their parent. contentsOwner
        // still equals pmContainer here, since a container with its own patch manager never gets
        // this far.
        loadModules(c, contentsOwner, element, sub, saved);
        return;
    }
    attachToManager();
    loadModules(sub, contentsOwner, element, sub, saved);
    // Only patch settings and defaults are applied now, because the container already sits inside
    // another one.
    sub->finishBuild(true);
    // A container without its own manager gets no automator, as the enclosing patch manager serves
    // it.
    if (sub->ownPatchManager)
        sub->insertPatchAutomator();
}

bool KvAudioMaster::buildGraph(TiXmlDocument& document, const SavedPatchStates* saved) {
    TiXmlElement* root = document.FirstChildElement("Document");
    TiXmlElement* dsp = root ? root->FirstChildElement("DSP") : nullptr;
    // The element's name is not checked: the first child of "DSP" is taken as the top container.
    TiXmlElement* element = dsp ? dsp->FirstChildElement() : nullptr;
    if (!element)
        return false;
    auto* top = dynamic_cast<ug_container*>(createById(u"Container"));
    if (!top)
        return false;
    // insertHostIo finds the graph through this registration, so it has to precede that call.
    setTopContainer(top);
    top->parent = nullptr;
    top->patchManagerContainer = top;
    top->setupFromXml(this, element);
    if (TiXmlElement* patchManagerElement = element->FirstChildElement("PatchManager"))
        top->readPatchManager(patchManagerElement, saved);
    top->applyVoiceCounts(top->getPatchManager(), top->handle);
    if (auto* extension = dynamic_cast<IDspPatchManagerExtension*>(top->getPatchManager()))
        extension->attachVoiceContainer(top);
    loadModules(top, top, element, top, saved);
    // The automator, the snapshot timer and the host modules all join before finishBuild, which is
    // how they receive their defaults and take part in the post-build passes.
    top->insertPatchAutomator();
    if (isSnapshotEnabled())
        top->createUnitById(u"KV Snapshot Timer");
    // Without a shell the host modules are inserted as well; only authoring mode leaves them out.
    if (!shell_ || !shell_->isAuthoringMode())
        insertHostIo();
    top->finishBuild(true);
    // This needs the direct links that finishBuild made when it dissolved the container
    // boundaries.
    top->PostBuildStuff_pass2();
    return true;
}

bool KvAudioMaster::buildGraphFromText(const std::string& xml, const SavedPatchStates* saved) {
    // The document lives only for this call, so nothing in the graph may keep pointers into its
    // elements.
    TiXmlDocument document;
    document.Parse(xml.c_str());
    if (document.Error())
        return false;
    return buildGraph(document, saved);
}

void KvAudioMaster::insertHostIo() {
    ug_container* top = topContainer_;
    if (!top)
        return;
    // The patch is the first container found among the top units, either directly or inside an
    // oversampler. An oversampler without an inner container does not end the search.
    ug_container* patch = nullptr;
    for (ug_base* unit : top->getUnits()) {
        if (auto* oversampler = dynamic_cast<IOversamplerBuild*>(unit)) {
            if ((patch = oversampler->getInnerContainer()))
                break;
        } else if ((patch = dynamic_cast<ug_container*>(unit))) {
            break;
        }
    }
    // Redirects only the plain pointer: the top container keeps owning any manager of its own,
    // while lookups through it now reach the patch's manager.
    if (patch)
        if (IDspPatchManager* manager = patch->getPatchManager())
            top->patchManager = manager;

    auto* out = dynamic_cast<ug_vst_out*>(createById(u"VST Output"));
    auto* in = dynamic_cast<ug_vst_in*>(createById(u"VST Input"));
    if (out) {
        top->addUg(out);
        // The fixed plugs must exist before the loop below, which looks up the MIDI plugs by index
        // and appends audio plugs behind them.
        out->createPlugs();
        registerSpecialIoModule(static_cast<ISpecialIoModuleAudioOut*>(out));
    }
    if (in) {
        top->addUg(in);
        in->createPlugs();
        registerSpecialIoModule(static_cast<ISpecialIoModuleAudioIn*>(in));
    }
    if (!patch)
        return;
    // Iterates over a copy, so the connections made in the loop cannot invalidate it.
    for (UPlug* plug : std::vector<UPlug*>(patch->plugs)) {
        UPlug* driver = nullptr;
        UPlug* receiver = nullptr;
        if (plug->dataType == DT_AUDIO) {
            ug_base* io = plug->direction == DR_OUT ? static_cast<ug_base*>(out) : static_cast<ug_base*>(in);
            if (!io)
                continue;
            // The new plug has the opposite direction to the patch plug. A patch with two audio
            // inputs and two audio outputs gives "VST Input" two new outputs and "VST Output" two
            // new inputs, in the order of the patch's plugs.
            auto* created = new UPlug(io, plug->direction == DR_OUT ? DR_IN : DR_OUT, DT_AUDIO);
            io->addPlug(created);
            created->allocateValue();
            driver = plug->direction == DR_OUT ? plug : created;
            receiver = plug->direction == DR_OUT ? created : plug;
        } else if (plug->dataType == DT_MIDI) {
            // Unlike audio, MIDI creates no plugs: all MIDI plugs of one direction share the host
            // module's single fixed plug.
            if (plug->direction == DR_OUT && out) {
                driver = plug;
                receiver = out->plugs.empty() ? nullptr : out->plugs[ug_vst_out::kMidiIn];
            } else if (plug->direction == DR_IN && in) {
                driver = in->plugs.empty() ? nullptr : in->plugs[ug_vst_in::kMidiOut];
                receiver = plug;
            }
        }
        if (!driver || !receiver)
            continue;
        // A patch input loses an existing driver before the host is connected. The loop has to
        // stop after the disconnect, because that call changes the list being walked.
        if (receiver == plug) {
            for (UPlug* other : plug->connections) {
                if (other->direction == DR_OUT) {
                    other->disconnect(plug);
                    break;
                }
            }
        }
        receiver->owner->connect(driver, receiver);
    }
}
