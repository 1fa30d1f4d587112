/*
 * Runs one unit generator from setup through processing. Pin descriptions become plugs, audio
 * plugs get buffers, and connect() links plugs across units, slipping in a converter for unequal
 * data types or an adder for a second source. While running, doProcess cuts the block at event
 * timestamps, so subProcess renders the samples in between and a value change lands on its exact
 * sample. Events enter through insertEvent, which wakes a sleeping unit unless it is suspended.
 * Buffers must exist before audio plugs are connected, and open() must follow the wiring, because
 * it hands the final buffer addresses to the module's variables.
 */
#include "engine/units/ug_base.h"

#include "engine/master/CpuMonitor.h"

#include "engine/graph/ConnectionInserter.h"
#include "engine/units/FeedbackTrace.h"
#include "engine/patch/IDspPatchManager.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/master/SharedLookupTables.h"
#include "engine/containers/ug_container.h"
#include "engine/ugens/ug_adder2.h"
#include "sdk/InterThreadQue.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

namespace {
constexpr int32_t kSetdId = gmpi::hosting::makeMessageId("setd");

// Lets callers of listPin pass null for any of the four texts.
const char16_t* orEmpty(const char16_t* text) {
    return text ? text : u"";
}

int readIntAttribute(const TiXmlElement* element, const char* name, int fallback) {
    const char* text = element->Attribute(name);
    return text ? strtolText(text) : fallback;
}

// True for the exact text "true" or a number other than zero; a missing attribute counts as false.
bool readFlagAttribute(const TiXmlElement* element, const char* name) {
    const char* text = element->Attribute(name);
    if (!text)
        return false;
    return std::strcmp(text, "true") == 0 || strtolText(text) != 0;
}
} // namespace

// Appends one description. The order of calls matters: a pin without an id of its own later takes
// its position in this list as its id.
void listPin(ug_pin_list& pins, void* valueVariable, const char16_t* name, int direction, int dataType,
             const char16_t* defaultText, const char16_t* metadata, uint32_t flags, const char16_t* helpText,
             void* bufferVariable) {
    pins.push_back(newInterfaceObject(valueVariable, orEmpty(name), direction, dataType, orEmpty(defaultText),
                                      orEmpty(metadata), flags, orEmpty(helpText), bufferVariable));
}

ug_base::ug_base() = default;

// The unit owns its plugs through raw pointers: addPlug takes them over and they are deleted here.
ug_base::~ug_base() {
    for (UPlug* plug : plugs)
        delete plug;
    plugs.clear();
}

// ---- Messages ----------------------------------------------------------------------------

void ug_base::receiveMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) {
    if (sleeping && !(flags & UGF_SUSPENDED))
        wake();
    handleGuiMessage(id, stream, length);
}

// Handles "setd" only: the stream holds a plug index, then the value as text, and must be read in
// that order.
void ug_base::handleGuiMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) {
    if (id != kSetdId)
        return;
    int32_t plugIndex = -1;
    // The text goes into the room the top master keeps for it; a longer one is dropped.
    KvAudioMaster* top = getKvAudioMaster();
    std::u16string own;
    // Binds to the top master's reusable text when there is one, which spares the audio thread an
    // allocation; the local string serves only a unit without a top master.
    std::u16string& text = top ? top->messageText() : own;
    const bool read = stream.readValue(plugIndex) &&
                      (top ? stream.readWideStringWithin(text) : stream.readWideString(text));
    if (!read)
        return;
    // The index comes from the stream and is a position in plugs, not a pin id.
    if (plugIndex < 0 || plugIndex >= static_cast<int32_t>(plugs.size()))
        return;
    if (IKvAudioMaster* master = audioMaster) {
        if (IKvShellDsp* shell = master->getShell()) {
            if (auto* texts = shell->getPinTextMap()) {
                // Handle in the upper 32 bits, plug index in the lower: handle 5 and plug 2 give
                // 0x0000000500000002. The unsigned cast keeps sign extension out of the handle's
                // half.
                const int64_t key = (static_cast<int64_t>(handle) << 32) | static_cast<uint32_t>(plugIndex);
                (*texts)[key] = wideToUtf8(text);
            }
        }
    }
    plugs[static_cast<size_t>(plugIndex)]->applyTextValue(text);
}

// ---- Processing --------------------------------------------------------------------------

void ug_base::doProcess(int bufferOffset, int sampleFrames) {
    // Example: clock 1000, 64 frames and an event at 1020. The first pass renders 20 samples, the
    // event is handled with the clock at 1020, and the last pass renders 44 samples up to 1064.
    const int64_t end = sampleClock + sampleFrames;
    for (;;) {
        DspEvent* e = firstEvent();
        if (!e) {
            // The clock moves on only after subProcess returns, so during the call
            // getBlockPosition() still answers the start of the chunk.
            const int64_t start = sampleClock;
            (this->*subProcess)(bufferOffset, static_cast<int>(end - start));
            sampleClock = end;
            return;
        }
        if (e->timeStamp > sampleClock) {
            const int64_t start = sampleClock;
            const int chunk = static_cast<int>(std::min(e->timeStamp, end) - start);
            (this->*subProcess)(bufferOffset, chunk);
            sampleClock = start + chunk;
            bufferOffset += chunk;
            // An event stamped exactly at the end stays queued; the next block handles it before
            // rendering its first sample.
            if (sampleClock >= end)
                return;
        }
        // Due now (an event stamped before the clock, sent after this unit ran, is late and
        // handled at once): values first, then every event in list order.
        for (DspEvent* v = firstEvent(); v && v->timeStamp <= sampleClock; v = nextEvent(v)) {
            // Storing the values ahead of the handlers means that when two pins change at the same
            // time, the handler for the first already sees the new value of the second. With
            // several values for one pin, the last in the list wins.
            if (v->eventType == kEventPinValue && v->pinIndex >= 0 &&
                v->pinIndex < static_cast<int32_t>(plugs.size()))
                plugs[static_cast<size_t>(v->pinIndex)]->applyEventValue(*v);
        }
        // The head is read afresh each round because a handler may change the list. The event is
        // unlinked before its handler runs and freed only afterwards, since the handler still
        // reads it.
        while ((e = firstEvent()) && e->timeStamp <= sampleClock) {
            unlink(e);
            handleEvent(e);
            freeEvent(e);
        }
    }
}

// Turns pin events into stream states. A start leaves the plug in ST_RUN; a value or a stop shows
// ST_ONE_OFF just while onPlugStateChange runs.
void ug_base::handleEvent(DspEvent* e) {
    switch (e->eventType) {
    case kEventPinValue:
    case kEventPinStreamingStart:
    case kEventPinStreamingStop: {
        if (e->pinIndex < 0 || e->pinIndex >= static_cast<int32_t>(plugs.size()))
            return;
        UPlug* plug = plugs[static_cast<size_t>(e->pinIndex)];
        const bool starts = e->eventType == kEventPinStreamingStart;
        const int state = starts ? ST_RUN : ST_ONE_OFF;
        plug->streamState = static_cast<uint8_t>(state);
        onPlugStateChange(e->timeStamp, plug, state);
        // Set after the notification, so the callback can still tell a single change from a plug
        // at rest.
        if (!starts)
            plug->streamState = ST_STATIC;
        break;
    }
    case kEventDeferredCall:
        if (e->inlinePayload.function)
            e->inlinePayload.function(this, e);
        break;
    case kEventVoice:
    case kEventVoiceTimeStamp:
    case kEventVoiceActivity:
    case kEventVoiceRefresh:
        // Voice events are the container's business; a unit without a container drops them.
        if (container)
            container->handleVoiceEvent(this, e);
        break;
    default:
        break;
    }
}

// Suspends the unit only while its queue is empty. An event still waiting later in the block keeps
// it awake, so doProcess can reach it. The sleeping flag prevents a second suspension.
void ug_base::sleepIfIdle(int, int) {
    if (!hasEvents() && !sleeping && audioMaster) {
        audioMaster->suspendUg(this);
        sleeping = true;
    }
}

// ---- Events ------------------------------------------------------------------------------

void ug_base::insertEvent(DspEvent* event, int /*dataType*/) {
    // A suspended unit is left asleep and merely collects the event; resume() wakes it if anything
    // is queued by then.
    if (sleeping && !(flags & UGF_SUSPENDED))
        wake();
    insertSorted(event);
}

// Queues a value for a pin. If there is no pool, no free event or no room for the payload, the
// value is dropped without notice.
void ug_base::queuePinEvent(int64_t time, int pinIndex, int dataType, const void* data, int length) {
    DspEventPool* pool = eventPool();
    if (!pool)
        return;
    // A suspended unit does not work through its queue, so outdated values are thinned out before
    // another is added. MIDI is exempt because every message counts, not just the latest.
    if ((flags & UGF_SUSPENDED) && dataType != DT_MIDI)
        removeSupersededPinEvents(pinIndex, dataType);
    DspEvent* e = pool->allocate();
    if (!e)
        return;
    e->timeStamp = time;
    e->eventType = dataType == DT_MIDI ? kEventMidi : kEventPinValue;
    e->pinIndex = pinIndex;
    // No shared object has been retained at this point, so the event can go straight back to the
    // pool.
    if (!pool->setPayload(e, data, length)) {
        pool->release(e);
        return;
    }
    // The event takes its own reference, so the object outlives the sender's interest in it until
    // the event is done; ownsObject records that the reference is held.
    if (dataType == DT_BLOB2 && e->inlinePayload.object) {
        retainSharedObject(e->inlinePayload.object);
        e->ownsObject = true;
    }
    insertEvent(e, dataType);
}

// For events without payload, such as the graph start sent by open().
void ug_base::queueEvent(int64_t time, int eventType, int pinIndex, int dataType) {
    DspEventPool* pool = eventPool();
    DspEvent* e = pool ? pool->allocate() : nullptr;
    if (!e)
        return;
    e->timeStamp = time;
    e->eventType = eventType;
    e->pinIndex = pinIndex;
    insertEvent(e, dataType);
}

// Has handleEvent call the function with this unit and the event once the clock reaches the given
// time, between two chunks of samples.
void ug_base::postDeferredCall(int64_t time, DeferredFunction function) {
    DspEventPool* pool = eventPool();
    DspEvent* e = pool ? pool->allocate() : nullptr;
    if (!e)
        return;
    e->timeStamp = time;
    e->eventType = kEventDeferredCall;
    e->inlinePayload.function = function;
    insertEvent(e, -1);
}

// Keeps the newest event of the pin that is due by the block start and removes the older ones.
// With events at 10, 20 and 90 and a block start of 64, only the one at 10 goes: 20 is the value
// in force and 90 is still to come.
void ug_base::removeSupersededPinEvents(int pinIndex, int /*dataType*/) {
    const int64_t t = audioMaster ? audioMaster->getBlockStartClock() : sampleClock;
    DspEvent* latest = nullptr;
    for (DspEvent* e = lastEvent(); e; e = previousEvent(e)) {
        if (isPinEvent(e->eventType) && e->pinIndex == pinIndex && e->timeStamp <= t) {
            latest = e;
            break;
        }
    }
    if (!latest)
        return;
    for (DspEvent* e = previousEvent(latest); e;) {
        // Fetched first, because the event may be unlinked and freed before the loop moves on.
        DspEvent* before = previousEvent(e);
        if (isPinEvent(e->eventType) && e->pinIndex == pinIndex) {
            unlink(e);
            freeEvent(e);
        }
        e = before;
    }
}

// Hands the time gathered since the last call to the container and clears it, so nothing is
// counted twice. Children should be folded before their container, or their share reaches its sum
// only for the next round. The peak is not passed to the container.
float ug_base::foldCpuStatistics() {
    const float sum = cpuSum;
    if (cpuPeak != 0.0f || cpuSum != 0.0f) {
        if (container)
            container->cpuSum += sum;
        if (cpuMonitor) {
            // A clone reports to the monitor of the unit it was cloned from, so the figures of
            // several voices add up in one place.
            if (ICpuMonitor* originMonitor = cloneOrigin ? cloneOrigin->cpuMonitor : nullptr) {
                originMonitor->addTotal(sum);
                originMonitor->raisePeak(cpuPeak);
            }
        }
        cpuPeak = 0.0f;
        cpuSum = 0.0f;
    }
    return sum;
}

float ug_base::getSampleRate() const {
    return audioMaster ? audioMaster->getSampleRate() : 0.0f;
}

// Offset of the clock within the current block: clock 1020 in a block that began at 1000 gives 20.
int ug_base::getBlockPosition() const {
    return audioMaster ? static_cast<int>(sampleClock - audioMaster->getBlockStartClock()) : 0;
}

int ug_base::getBlockSize() const {
    return audioMaster ? audioMaster->getBlockSize() : 0;
}

// ---- Plugs and setup ---------------------------------------------------------------------

namespace {
// The pin descriptions of a unit in pin order: its own list, or its description's pin map.
struct PinDescriptions {
    // Holds the descriptions that pins points to when the unit lists its own; otherwise it stays
    // empty and the pointers refer to the module description. Pointers taken from pins must not
    // outlive this struct in the first case.
    ug_pin_list own;
    std::vector<const InterfaceObject*> pins;

    explicit PinDescriptions(ug_base& unit) {
        if (!unit.moduleType || (unit.moduleType->getFlags() & MODULE_FLAG_OWN_PIN_LIST)) {
            unit.listPins(own);
            int position = 0;
            for (auto& pin : own) {
                // The position also advances for pins that have an id: ids -1, 7, -1 become 0, 7,
                // 2.
                if (pin->getPinId() < 0)
                    pin->setPinId(position);
                ++position;
                pins.push_back(pin.get());
            }
        } else {
            for (const auto& [id, pin] : unit.moduleType->getDspPins())
                pins.push_back(pin.get());
        }
    }
    // Whether the pin has a plug of its own from createDeclaredPlugs: GUI pins have none, and
    // a repeatable pin gets its plugs later (one per copy, after the declared ones).
    static bool makesDeclaredPlug(const InterfaceObject& pin) {
        return !(pin.getFlags() & (PF_GUI_PIN | PF_AUTO_DUPLICATE));
    }
    const InterfaceObject* byPinId(int pinId) const {
        for (const InterfaceObject* pin : pins)
            if (pin->getPinId() == pinId)
                return pin;
        return nullptr;
    }
};
} // namespace

void ug_base::createDeclaredPlugs() {
    PinDescriptions descriptions(*this);
    const bool fromMap = moduleType && !(moduleType->getFlags() & MODULE_FLAG_OWN_PIN_LIST);
    for (const InterfaceObject* pin : descriptions.pins) {
        if (!PinDescriptions::makesDeclaredPlug(*pin))
            continue;
        auto* plug = new UPlug(this, pin);
        addPlug(plug);
        // Units with their own list pass variable addresses in listPin; the others are bound here
        // by pin id. It has to follow addPlug, which settles a negative pin id.
        if (fromMap)
            attachPlugVariable(plug->pinId, plug);
    }
}

// Takes its surroundings from the container first, because the handle comes from the master and
// the parameter links go through the container. A master or patch manager container that is
// already set is kept.
void ug_base::createPlugs() {
    if (container) {
        parent = container;
        if (!audioMaster)
            audioMaster = container->audioMaster;
        if (!patchManagerContainer)
            patchManagerContainer =
                container->patchManagerContainer ? container->patchManagerContainer : container;
    }
    // A handle of -1 means none has been assigned yet.
    if (audioMaster && handle == -1)
        audioMaster->assignDynamicHandle(this);
    createDeclaredPlugs();
    setupAudioPlugBuffers();
    connectPinsToParameters();
}

// Takes ownership and appends. The index must stay equal to the position in plugs, since events
// and messages address plugs by it.
void ug_base::addPlug(UPlug* plug) {
    plug->owner = this;
    plug->index = static_cast<int16_t>(plugs.size());
    if (plug->pinId < 0)
        plug->pinId = plug->index;
    plugs.push_back(plug);
}

UPlug* ug_base::findPlugByName(const std::u16string& name) {
    ug_pin_list pins;
    listPins(pins);
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i]->getName() != name)
            continue;
        // The position in the fresh list is compared with the pin id, so a name is found only
        // where the two agree. A matching pin without a plug is passed over and the search goes
        // on.
        for (UPlug* plug : plugs)
            if (plug->pinId == static_cast<int32_t>(i))
                return plug;
    }
    return nullptr;
}

void ug_base::allocatePlugValues() {
    for (UPlug* plug : plugs)
        plug->allocateValue();
}

// Gives defaults to free inputs only; a connected or proxied input takes its value from its
// source.
void ug_base::applyDescriptionDefaults() {
    PinDescriptions descriptions(*this);
    // Walks a copy of the pointers, so a change to plugs during setDefault cannot invalidate the
    // loop.
    for (UPlug* plug : std::vector<UPlug*>(plugs)) {
        if (plug->direction != DR_IN || plug->isConnected() || plug->proxy || plug->dataType == DT_MIDI)
            continue;
        const InterfaceObject* pin = descriptions.byPinId(plug->pinId);
        plug->setDefault(pin ? pin->getDefault() : std::u16string());
    }
}

std::u16string ug_base::getDescription(bool withHandle) const {
    std::u16string text;
    if (moduleType) {
        text = moduleType->getName().empty() ? moduleType->getId() : moduleType->getName();
    } else {
        const char* mangled = typeid(*this).name();
        int status = 0;
        // The demangled text is allocated with malloc and must be freed here; after a failure the
        // pointer is null, which free accepts, and the mangled name is used.
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : mangled;
        std::free(demangled);
        if (name.rfind("class ", 0) == 0)
            name.erase(0, 6);
        text = utf8ToWide(name);
    }
    // Handle 12 adds "[12]" to the name.
    if (withHandle) {
        text += u'[';
        text += intToWideString(handle);
        text += u']';
    }
    return text;
}

void ug_base::showMessage(const std::u16string& text, int type) {
    if (KvAudioMaster* master = getKvAudioMaster()) {
        const std::u16string message = getDescription() + u" : " + text;
        master->showMessage(message.data(), static_cast<int32_t>(message.size()), type);
    }
}

KvAudioMaster* ug_base::getKvAudioMaster() const {
    return audioMaster ? audioMaster->getKvAudioMaster() : nullptr;
}

void ug_base::connectPinsToParameters() {
    if (!container)
        return;
    PinDescriptions descriptions(*this);
    size_t plugIndex = 0;
    // The plugs follow the pins that createDeclaredPlugs made plugs for, in the same order.
    for (const InterfaceObject* pin : descriptions.pins) {
        if (!PinDescriptions::makesDeclaredPlug(*pin))
            continue;
        if (plugIndex >= plugs.size())
            break;
        if (pin->getFlags() & (PF_HOST_CONTROL | PF_PARAMETER))
            container->connectPinToParameter(this, plugs[plugIndex], *pin);
        // Advances for unbound pins too, as they have plugs as well. Plugs added later from XML do
        // not disturb the match, because they come after the declared ones.
        ++plugIndex;
    }
}

// Builds the unit from its saved element. Declared plugs come first so that they keep the lowest
// indexes; plugs from the "Plugs" list are appended behind them.
void ug_base::setupFromXml(IKvAudioMaster* master, TiXmlElement* element) {
    audioMaster = master;
    if (!element)
        return;
    const int id = readIntAttribute(element, "Id", 0);
    // The handle is registered early so that units set up later can find this one through
    // "TiedTo".
    if (master)
        master->registerHandle(this, id);

    createDeclaredPlugs();
    onPlugsCreated();

    // Collected first and applied after the loop, when all plugs exist and the audio buffers are
    // allocated.
    std::vector<std::pair<int, std::u16string>> defaults;
    if (const TiXmlElement* plugList = element->FirstChildElement("Plugs")) {
        for (const TiXmlElement* p = plugList->FirstChildElement(); p; p = p->NextSiblingElement()) {
            const char* direction = p->Attribute("Direction");
            const char* defaultText = p->Attribute("Default");
            // Without a direction the entry describes no new kind of plug: it asks for another
            // copy of a described pin, gives a default for the plug at "Idx", or both.
            if (!direction) {
                if (p->Attribute("AutoCopy")) {
                    const int pinId = readIntAttribute(p, "AutoCopy", 0);
                    PinDescriptions descriptions(*this);
                    if (const InterfaceObject* pin = descriptions.byPinId(pinId)) {
                        auto* plug = new UPlug(this, pin);
                        addPlug(plug);
                        if (pin->getPinId() < 0)
                            plug->pinId = plug->index;
                    }
                }
                if (defaultText)
                    defaults.emplace_back(readIntAttribute(p, "Idx", 0), utf8ToWide(defaultText));
                continue;
            }
            auto* plug = new UPlug(this, strtolText(direction), readIntAttribute(p, "Datatype", -1));
            // Set before addPlug, which would otherwise replace a negative id with the index.
            // These plugs therefore share pin id 0 and are told apart by index.
            plug->pinId = 0;
            addPlug(plug);
            if (defaultText && container)
                plug->setDefault(utf8ToWide(defaultText));
            if (flags & UGF_TIED_PLUGS) {
                const char* tiedTo = p->Attribute("TiedTo");
                if (tiedTo && master) {
                    // The partner must already be registered. If it is not, nothing is tied now,
                    // and the link can be made when the partner's own entry names this unit.
                    auto* other = dynamic_cast<ug_base*>(master->findByHandle(strtolText(tiedTo)));
                    const int tiedIndex = readIntAttribute(p, "TiedToPinIdx", -1);
                    if (other && tiedIndex >= 0 && tiedIndex < static_cast<int>(other->plugs.size())) {
                        UPlug* partner = other->plugs[static_cast<size_t>(tiedIndex)];
                        plug->tiedTo = partner;
                        partner->tiedTo = plug;
                    }
                }
            } else if (readFlagAttribute(p, "CV")) {
                plug->flags |= UPF_CV;
            }
        }
    }
    setupAudioPlugBuffers();
    if (container) {
        for (const auto& [idx, text] : defaults)
            if (idx >= 0 && idx < static_cast<int>(plugs.size()))
                plugs[static_cast<size_t>(idx)]->setDefault(text);
    }
    connectPinsToParameters();
    // The mere presence of the attribute attaches a monitor; its value is not looked at.
    if (element->Attribute("Debugger"))
        CpuMonitor::attach(this);
}

void ug_base::onPlugsCreated() {
    createFeedbackPartner();
}

void ug_base::attachPlugVariable(int pinId, UPlug* plug) {
    bindPinValue(pinId, plug);
}

void ug_base::pairFeedbackDelay(int voiceIndex) {
    removeFeedbackPair(voiceIndex);
}

// Only audio plugs are handled here. It must run before connect(), which copies the source's
// buffer pointer to the receiver.
void ug_base::setupAudioPlugBuffers() {
    for (UPlug* plug : plugs)
        if (plug->dataType == DT_AUDIO)
            plug->allocateValue();
}

// Makes the plug use the source's buffer. For audio the value pointer addresses the slot holding
// the buffer pointer, not the samples. The ownership flags are left as they are.
void ug_base::setPlugBuffer(UPlug* source, UPlug* plug) {
    plug->storage.buffer = source->storage.buffer;
    plug->valuePtr = &plug->storage.buffer;
    if (plug->bufferVariable)
        *static_cast<float**>(plug->bufferVariable) = plug->storage.buffer;
}

IDspPatchManager* ug_base::getPatchManager() {
    if (container)
        return container->getPatchManager();
    return nullptr;
}

// compensateLatency and getCumulativeLatency: LatencyCompensation.cpp

// ---- Opening and sleeping ----------------------------------------------------------------

int ug_base::open() {
    sleepCount = getBlockSize();
    if (audioMaster)
        audioMaster->wakeUg(this);
    KvAudioMaster* top = getKvAudioMaster();
    for (UPlug* plug : plugs) {
        if (plug->dataType == DT_AUDIO) {
            // A plug left without a buffer reads silence or writes where nobody reads,
            // instead of through a null pointer.
            if (!plug->storage.buffer && top)
                plug->storage.buffer = plug->direction == DR_IN ? top->silenceBlock_ : top->discardBlock_;
            if (!plug->valuePtr)
                plug->valuePtr = &plug->storage.buffer;
            // connect() changes only the slot in the plug, so the module's own pointer is brought
            // up to date here, once the wiring is done.
            if (plug->bufferVariable)
                *static_cast<float**>(plug->bufferVariable) = plug->storage.buffer;
        } else if (plug->bufferVariable) {
            *static_cast<void**>(plug->bufferVariable) = plug->valuePtr;
        }
    }
    flags |= UGF_OPEN;
    // Stamped 0, so it is already due when doProcess first runs and is handled ahead of any
    // samples.
    queueEvent(0, kEventGraphStart, 0);
    return 0;
}

void ug_base::close() {
    flags &= ~UGF_OPEN;
}

// Does nothing unless suspended. A sleeping unit wakes only if events gathered meanwhile, while
// one that was awake goes back to the master directly.
void ug_base::resume() {
    if (!(flags & UGF_SUSPENDED))
        return;
    flags &= ~UGF_SUSPENDED;
    if (sleeping) {
        if (hasEvents())
            wake();
    } else if (audioMaster) {
        audioMaster->wakeUg(this);
    }
    // A countdown still in progress starts over with a full block; one that has run out stays at
    // zero.
    if (sleepCount > 0)
        sleepCount = getBlockSize();
}

void ug_base::setPolyphonic(bool on) {
    if (on)
        flags |= UGF_POLYPHONIC;
    else
        flags &= ~UGF_POLYPHONIC;
}

void ug_base::armSleepCountdown() {
    sleepCount = getBlockSize();
}

// Sends the pending initial values of outputs. Clearing the flag makes a second call harmless.
void ug_base::sendInitialOutputValues() {
    for (UPlug* plug : plugs) {
        if (plug->direction != DR_OUT || !(plug->flags & UPF_DEFAULT_PENDING))
            continue;
        // Audio receivers share the buffer, so they need only the change of state, not a value.
        if (plug->dataType == DT_AUDIO)
            plug->setStreaming(sampleClock, ST_ONE_OFF);
        else
            plug->transmitCurrentValue(sampleClock);
        plug->flags &= static_cast<uint16_t>(~UPF_DEFAULT_PENDING);
    }
}

// Static form that fits postDeferredCall. The unchecked cast holds because handleEvent passes the
// unit itself as target.
void ug_base::sendInitialOutputValuesCall(EventProcessor* target, const DspEvent*) {
    static_cast<ug_base*>(target)->sendInitialOutputValues();
}

// ---- Shared tables -----------------------------------------------------------------------

float* ug_base::getSharedTable(const char16_t* name, float sampleRate, int sizeInFloats,
                               const std::function<void(float*)>& fill) {
    // Rounds up to a multiple of four: 513 becomes 516, 512 stays 512.
    const int size = (sizeInFloats + 3) / 4 * 4;
    LookupTable* table =
        createSharedLookup(name, static_cast<int32_t>(sampleRate), size, true, sampleRate < 0.0f);
    // The table found may be smaller than requested, so callers must be ready for null.
    if (!table || table->getSize() < sizeInFloats)
        return nullptr;
    // The table is shared between units, so fill must give the same contents whichever unit asks
    // first.
    fillLookupOnce(table, [&](LookupTable& t) {
        if (fill)
            fill(t.data());
    });
    return table->data();
}

// Writes 33 rows of 8 weights for reading between samples, one row for each 1/32 step. The weights
// are a sinc under a squared cosine window that reaches zero at x = -128 and 128. Row 16 weighs
// its two middle neighbours equally, about 0.61 each before scaling.
void ug_base::fillInterpolationTable(float* table) {
    constexpr double pi = 3.14159265358979323846;
    double values[33][8];
    for (int i = 0; i < 32; ++i) {
        for (int j = -4; j <= 3; ++j) {
            const double x = j * 32 + i;
            const double y = x * pi / 32.0;
            // At x = 0 the quotient would be 0/0; its limit is 1.
            const double sinc = x == 0 ? 1.0 : std::sin(y) / y;
            const double window = std::cos(x * pi / 256.0);
            values[i][3 - j] = sinc * window * window;
        }
    }
    // Row 32 is row 0 moved along by one sample, so a reader can blend row 31 with the next row
    // without wrapping round.
    values[32][0] = 0.0;
    for (int k = 1; k < 8; ++k)
        values[32][k] = values[0][k - 1];
    for (int phase = 0; phase < 33; ++phase) {
        // Dividing by the sum makes the weights of a row add up to 1, so a constant signal keeps
        // its level.
        double sum = 0.0;
        for (double v : values[phase])
            sum += v;
        for (int k = 0; k < 8; ++k) {
            const float scaled = static_cast<float>(values[phase][k] / sum);
            // Subnormal weights become zero, as they can slow down arithmetic without adding
            // anything audible.
            table[phase * 8 + k] = std::fpclassify(scaled) == FP_SUBNORMAL ? 0.0f : scaled;
        }
    }
}

const float* ug_base::buildInterpolationTable() {
    // The fill needs 33 * 8 = 264 floats, which fit in the 320 requested.
    LookupTable* table = createSharedLookup(u"Sine-C Interpolation", -1, 320, true, true);
    if (!table)
        return nullptr;
    fillLookupOnce(table, [](LookupTable& t) { fillInterpolationTable(t.data()); });
    return table->data();
}

// ---- Connections -------------------------------------------------------------------------

UPlug* ug_base::insertConverter(UPlug* from, UPlug* to) {
    const ConverterChoice choice = chooseConverter(from->dataType, to->dataType);
    if (!choice.allowed)
        return nullptr;
    const std::u16string& id = choice.id;
    const int inPlug = choice.inputPlug;
    const int outPlug = choice.outputPlug;
    Module_Info* info = ModuleFactory::instance().getModuleInfo(id);
    // An SDK converter that the module database gives no pins makes no plugs: no converter.
    if (!info || (info->getKind() == 2 && info->getDspPins().empty()))
        return nullptr;
    // A source that already feeds a converter of this module reuses it, so one output driving
    // several inputs does not get one converter for each.
    for (UPlug* existing : from->connections) {
        ug_base* unit = existing->owner;
        if (unit->moduleType == info && outPlug < static_cast<int>(unit->plugs.size()))
            return unit->plugs[static_cast<size_t>(outPlug)];
    }
    ug_container* c = to->owner->container;
    if (!c)
        return nullptr;
    ug_base* converter = info->createUnitGenerator();
    if (!converter)
        return nullptr;
    converter->createDeclaredPlugs();
    // Checked before addUg, while the converter still belongs to nobody and can simply be deleted.
    if (std::max(inPlug, outPlug) >= static_cast<int>(converter->plugs.size())) {
        delete converter;
        return nullptr;
    }
    converter->audioMaster = c->audioMaster;
    if (converter->audioMaster)
        converter->audioMaster->assignDynamicHandle(converter);
    converter->patchManagerContainer = to->owner->patchManagerContainer;
    converter->parent = to->owner->parent;
    c->addUg(converter);
    // Buffers come before the links, as the caller copies the output's buffer pointer. Defaults
    // follow the link, so the wired input is skipped.
    converter->setupAudioPlugBuffers();
    connect(from, converter->plugs[static_cast<size_t>(inPlug)]);
    converter->applyDescriptionDefaults();
    return converter->plugs[static_cast<size_t>(outPlug)];
}

void ug_base::connect(UPlug* from, UPlug* to) {
    if (!from || !to)
        return;
    // An input that has been given an adder forwards later connections to that adder.
    while (to->proxy)
        to = to->proxy;
    while (from->proxy)
        from = from->proxy;
    if (from->dataType != to->dataType) {
        from = insertConverter(from, to);
        if (!from)
            return;
    }
    // A second source needs summing, except for MIDI, where several sources simply share the
    // input.
    if (!to->connections.empty() && to->dataType != DT_MIDI) {
        if (to->isAdderInput()) {
            if (auto* adder = dynamic_cast<ug_adder2*>(to->owner))
                adder->addInput(from);
            return;
        }
        ug_container* c = to->owner->container;
        auto* adder = dynamic_cast<ug_adder2*>(c ? c->createAudioAdder(to->dataType) : nullptr);
        if (!adder || adder->plugs.size() < 2)
            return;
        adder->patchManagerContainer = to->owner->patchManagerContainer;
        UPlug* first = to->connections.front();
        // The input must be free again before the adder is connected to it; otherwise the nested
        // connect() would find it occupied and create yet another adder.
        first->disconnect(to);
        adder->addInput(from);
        adder->addInput(first);
        connect(adder->plugs[0], to);
        // Set last, because connect() follows proxies and would lead the adder's output back into
        // its own input. After A and B, a third source C goes through here to the adder.
        to->proxy = adder->plugs[1];
        return;
    }
    to->connections.push_back(from);
    from->connections.push_back(to);
    // The value of a MIDI output is a plug pointer, through which the module reaches its own plug.
    if (from->dataType == DT_MIDI && from->direction == DR_OUT && from->valuePtr)
        *static_cast<UPlug**>(from->valuePtr) = from;
    // Audio is shared by pointer without copying samples; other types start with a copy of the
    // source's current value when both sides have storage.
    if (from->dataType == DT_AUDIO)
        to->storage.buffer = from->storage.buffer;
    else if (from->valuePtr && to->valuePtr)
        to->copyValueFrom(from);
}

// ---- Registry support --------------------------------------------------------------------

void installUnitGeneratorSupport() {
    // Repeated calls, even from several threads, install the callbacks only once.
    static std::once_flag once;
    std::call_once(once, [] {
        UnitGeneratorSupport support;
        support.attachDescription = [](ug_base* unit, Module_Info* description, std::int32_t latency) {
            unit->moduleType = description;
            unit->latency = latency;
        };
        support.listPins = [](ug_base* unit, std::vector<InterfaceObject*>& pins) {
            ug_pin_list own;
            unit->listPins(own);
            // Ownership passes to the caller, who receives raw pointers.
            for (auto& pin : own)
                pins.push_back(pin.release());
        };
        support.destroy = [](ug_base* unit) { delete unit; };
        setUnitGeneratorSupport(support);
    });
}
