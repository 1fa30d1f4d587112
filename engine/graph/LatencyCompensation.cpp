/*
 * Lines up signals that reach a unit with different delays. A recursive walk from a unit to its
 * drivers finds the latest arrival, and an adjuster is spliced into the earlier links: a delay
 * line for audio, a time stamp shifter for other types. Results are cached in the units, with -1
 * meaning not yet visited, so a unit with many receivers is worked out once. At run time the
 * event-based adjuster adds its latency to pin values and MIDI and passes them on.
 */
#include "engine/graph/LatencyCompensation.h"

#include "engine/units/DspEvent.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/containers/ug_container.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

namespace {
std::atomic<LatencyAdjustDelayHook>& delayHook() {
    // A function-local static is initialised on first use, so the hook can be set whatever the
    // order of static initialisation.
    static std::atomic<LatencyAdjustDelayHook> hook{nullptr};
    return hook;
}

constexpr const char16_t* kAudioAdjusterId = u"KV LatencyAdjust";
constexpr const char16_t* kEventAdjusterId = u"KV LatencyAdjust-eventbased2";

// A new adjuster for a path of that data type, wired into the graph at the unit's place;
// null when the registry has none.
ug_base* createAdjuster(ug_base& unit, int dataType) {
    const bool audio = dataType == DT_AUDIO;
    Module_Info* info = ModuleFactory::instance().getModuleInfo(audio ? kAudioAdjusterId : kEventAdjusterId);
    ug_base* adjuster = info ? info->createUnitGenerator() : nullptr;
    if (!adjuster)
        return nullptr;
    if (unit.audioMaster)
        unit.audioMaster->assignDynamicHandle(adjuster);
    adjuster->audioMaster = unit.audioMaster;
    adjuster->patchManagerContainer = unit.patchManagerContainer;
    adjuster->parent = unit.parent;
    // The event-based adjuster serves many data types, so its pins can be made only once the type
    // is known; the audio one has them declared.
    if (auto* eventBased = dynamic_cast<LatencyAdjustEventBased2*>(adjuster))
        eventBased->setDataType(dataType);
    else
        adjuster->createDeclaredPlugs();
    // The caller wires plugs 0 and 1. Deleting is still possible here because no container has
    // received the unit yet.
    if (adjuster->plugs.size() < 2) {
        delete adjuster;
        return nullptr;
    }
    if (unit.container)
        unit.container->addUg(adjuster);
    adjuster->audioMaster = unit.audioMaster; // addUg keeps a master already set
    adjuster->setupAudioPlugBuffers();
    return adjuster;
}
} // namespace

void setLatencyAdjustDelayHook(LatencyAdjustDelayHook hook) {
    delayHook().store(hook, std::memory_order_release);
}

bool deliverAdjustDelay(ug_base* adjuster, int32_t samples) {
    // A unit that takes the delay itself is served directly; the hook is for a target hidden
    // inside a host unit.
    if (auto* target = dynamic_cast<ILatencyAdjustTarget*>(adjuster)) {
        target->setAdjustDelay(samples);
        return true;
    }
    if (LatencyAdjustDelayHook hook = delayHook().load(std::memory_order_acquire))
        return hook(adjuster, samples);
    return false;
}

// ---- The walk ----------------------------------------------------------------------------

int ug_base::compensateLatency() {
    if (inputLatency != -1)
        return inputLatency;
    // Provisional while the walk runs: a loop through a feedback delay ends here.
    inputLatency = 0;

    int latest = 0;
    int earliest = INT_MAX;
    for (UPlug* plug : plugs) {
        if (plug->direction != DR_IN)
            continue;
        for (UPlug* from : std::vector<UPlug*>(plug->connections)) {
            const int l = from->owner->compensateLatency();
            latest = std::max(latest, l);
            earliest = std::min(earliest, l);
        }
    }

    // INT_MAX means that no input has a driver. Drivers at 0 and 64 give a latest of 64, and the
    // first link gets a delay of 64.
    if (earliest != INT_MAX && earliest != latest) {
        // Copies of both lists are walked, because splicing in an adjuster changes the
        // connections.
        for (UPlug* plug : std::vector<UPlug*>(plugs)) {
            if (plug->direction != DR_IN)
                continue;
            for (UPlug* driver : std::vector<UPlug*>(plug->connections)) {
                const int l = driver->owner->compensateLatency();
                if (l >= latest)
                    continue;
                ug_base* adjuster = createAdjuster(*this, plug->dataType);
                if (!adjuster)
                    continue;
                // The old link is cut only once an adjuster exists, so a failed creation leaves
                // the signal connected, though uncompensated.
                driver->disconnect(plug);
                const int delay = latest - l;
                // Audio adjusters are told their delay here; event-based ones read it from the
                // latency field set below.
                if (plug->dataType == DT_AUDIO)
                    deliverAdjustDelay(adjuster, delay);
                connect(driver, adjuster->plugs[0]);
                // This link bypasses the input's proxy, which later connections still use.
                UPlug* keptProxy = plug->proxy;
                plug->proxy = nullptr;
                connect(adjuster->plugs[1], plug);
                plug->proxy = keptProxy;
                // The adjuster has to be polyphonic when separate voices pass through it, that is,
                // when the driver is polyphonic and the receiver still handles or sums voices.
                const bool polyphonicDriver =
                    (driver->owner->flags & UGF_POLYPHONIC) || (driver->flags & UPF_VOICE_HOST_CONTROL);
                if (polyphonicDriver && (flags & (UGF_POLYPHONIC | UGF_AGGREGATION_POINT)))
                    adjuster->flags |= UGF_POLYPHONIC;
                // Already marked as visited with its arrival time after the delay, so a later walk
                // neither enters the adjuster nor compensates it again.
                adjuster->inputLatency = latest;
                adjuster->latency = delay;
            }
        }
    }

    const int own = getLatency();
    int out = latest;
    if (own != 0) {
        // The sum is capped at the master's maximum: 100 arriving plus 50 of its own under a limit
        // of 120 gives 120. Without a master there is no cap.
        const int limit = audioMaster ? audioMaster->getMaxLatency() : latest + own;
        out = std::min(latest + own, limit);
    }
    // Despite the field's name, the stored value includes the unit's own latency, which is what
    // its receivers compare.
    inputLatency = out;
    return out;
}

// The same kind of walk with its own cache, but it just measures and inserts nothing.
int ug_base::getCumulativeLatency() {
    if (cumulativeLatency != -1)
        return cumulativeLatency;
    cumulativeLatency = 0; // provisional while the walk runs (loops end here)
    int m = 0;
    for (UPlug* plug : plugs)
        if (plug->direction == DR_IN)
            for (UPlug* from : plug->connections)
                m = std::max(m, from->owner->getCumulativeLatency());
    const int own = getLatency();
    if (own != 0)
        m += own;
    if (audioMaster)
        m = std::min(m, audioMaster->getMaxLatency());
    cumulativeLatency = m;
    return m;
}

// ---- The event-based adjuster ------------------------------------------------------------

void LatencyAdjustEventBased2::setDataType(int type) {
    dataType = type;
    // A repeated call changes the type but keeps the existing pins.
    if (!plugs.empty())
        return;
    auto* in = new UPlug(this, DR_IN, type);
    auto* out = new UPlug(this, DR_OUT, type);
    addPlug(in);
    addPlug(out);
    in->allocateValue();
    out->allocateValue();
}

ug_base* LatencyAdjustEventBased2::createClone(CloneMap& cloneMap) {
    auto* copy = static_cast<LatencyAdjustEventBased2*>(ug_base::createClone(cloneMap));
    if (copy) {
        // The clone needs both values: forward shifts by one and inserts events with the other.
        copy->dataType = dataType;
        copy->latency = latency;
    }
    return copy;
}

int LatencyAdjustEventBased2::open() {
    ug_base::open();
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

void LatencyAdjustEventBased2::forward(DspEvent* e) {
    // A stamp of 0 is passed on unshifted; with a latency of 64, an event at 100 leaves at 164.
    if (e->timeStamp != 0)
        e->timeStamp += latency;
    UPlug* output = plugs.size() > 1 ? plugs[1] : nullptr;
    // The event is already unlinked, so forward owns it and must free it when there is no
    // receiver.
    if (!output || output->connections.empty()) {
        freeEvent(e);
        return;
    }
    DspEventPool* pool = eventPool();
    const std::vector<UPlug*>& receivers = output->connections;
    // Copies first: the record itself goes to the first receiver last.
    for (size_t k = 1; k < receivers.size(); ++k) {
        // The original's payload is read for every copy, so it must not be handed over before this
        // loop ends. A failed allocation skips this receiver alone.
        DspEvent* copy = pool ? pool->allocate() : nullptr;
        if (!copy)
            continue;
        copy->timeStamp = e->timeStamp;
        copy->eventType = e->eventType;
        copy->pinIndex = receivers[k]->index;
        if (!pool->setPayload(copy, e->data(), e->payloadSize)) {
            pool->release(copy);
            continue;
        }
        // The copy holds the same shared object, so it takes a reference of its own and is marked
        // as an owner.
        if (dataType == DT_BLOB2 && copy->inlinePayload.object && e->ownsObject) {
            retainSharedObject(copy->inlinePayload.object);
            copy->ownsObject = true;
        }
        receivers[k]->owner->insertEvent(copy, dataType);
    }
    e->pinIndex = receivers[0]->index;
    receivers[0]->owner->insertEvent(e, dataType);
}

void LatencyAdjustEventBased2::doProcess(int bufferOffset, int sampleFrames) {
    // Queued events are taken at once, whatever their time; the delay lies in the later stamp, not
    // in waiting here.
    while (DspEvent* e = firstEvent()) {
        // Unlinked first, because forward may insert the same record into a receiver's queue.
        unlink(e);
        if (e->eventType == kEventPinValue || e->eventType == kEventMidi) {
            forward(e);
        } else {
            // Other events act on this unit and end here, so they are freed after handling, while
            // forward disposes of its own.
            handleEvent(e);
            freeEvent(e);
        }
    }
    sampleClock += sampleFrames;
    sleepIfIdle(bufferOffset, sampleFrames);
}
