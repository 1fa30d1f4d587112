/*
 * Lets a signal pass round a loop by splitting one module into two halves that point to each
 * other. The input half copies audio straight into the output half's buffer, or moves events into
 * its queue, and the output half sends on stream changes and events from there. A private MIDI
 * link joins the halves for sorting; if the order cut it, the pair stays, otherwise
 * removeUnneededFeedbackPair joins sources and destinations directly and deletes both. When the
 * output half comes earlier in the sort order, everything arrives one block late.
 */
#include "engine/ugens/ug_feedback_delay.h"

#include "engine/units/FeedbackTrace.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/containers/ug_container.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>

namespace {
// Gives a newly made output half the input half's setup and links the pair.
template <typename In, typename Out> void attachOutputHalf(In* in, Out* out) {
    // The setup is copied before createPlugs, and the plugs must exist before the last step, which
    // connects the input half's last plug to the output half's first. Both pin lists therefore
    // have to keep the link pin at that end.
    out->moduleType = in->moduleType;
    out->audioMaster = in->audioMaster;
    out->parent = in->parent;
    out->patchManagerContainer = in->patchManagerContainer;
    if (in->container)
        in->container->addUg(out);
    out->createPlugs();
    out->voiceGroup = in->voiceGroup;
    out->flags |= in->flags & UGF_POLYPHONIC;
    in->partner = out;
    out->partner = in;
    in->connect(in->plugs.back(), out->plugs.front());
}

// Links the clones of a pair made for one voice, whichever half is cloned second.
template <typename Self> void linkClones(Self* self, ug_base* copy, CloneMap& cloneMap) {
    auto* typedCopy = static_cast<Self*>(copy);
    // The map leads from an original to its copy. The half cloned first finds no partner there and
    // changes nothing; the second finds it and sets both pointers.
    auto it = cloneMap.find(self->partner);
    if (it != cloneMap.end() && it->second) {
        using PartnerType = std::remove_pointer_t<decltype(self->partner)>;
        auto* partnerCopy = static_cast<PartnerType*>(it->second);
        typedCopy->partner = partnerCopy;
        partnerCopy->partner = typedCopy;
    }
}

// Bytes of a zero value of a data type as plugs send it: texts and blobs are empty, doubles
// and int64s eight bytes, the rest (bool and enum travel as 4-byte ints) four.
int32_t typedZeroSize(int dataType) {
    switch (dataType) {
    case DT_TEXT:
    case DT_BLOB:
    case DT_TEXT8:
        return 0;
    case DT_DOUBLE:
    case DT_INT64:
    case DT_BLOB2:
        return 8;
    default:
        return 4;
    }
}

float blockMilliseconds(const ug_base& unit) {
    const float rate = unit.getSampleRate();
    // 64 samples at 48000 Hz give 1.33 ms; a rate of zero gives 0 instead of a division by zero.
    return rate > 0.0f ? static_cast<float>(unit.getBlockSize()) * 1000.0f / rate : 0.0f;
}
} // namespace

// Returns true once both halves are deleted, after which neither pointer may be used; false leaves
// the graph as it was. The check on the plug count covers the fixed indexes 1 and 2 used below.
bool removeUnneededFeedbackPair(ug_base* in, ug_base* out, int voiceIndex) {
    if (!in || !out || in->plugs.empty() || out->plugs.size() < 3)
        return false;
    if (in->plugs.back()->connections.empty())
        return false; // the order cut the link to break a loop: keep the pair
    UPlug* inPlug = in->plugs.front();
    // A copy, because disconnect changes the list it came from; the lists below are copied for the
    // same reason.
    const std::vector<UPlug*> sources = inPlug->connections;
    for (UPlug* source : sources)
        source->disconnect(inPlug);
    const std::vector<UPlug*> destinations = out->plugs[1]->connections;
    // Every source is joined to every destination: 2 sources and 3 destinations become 6 direct
    // connections.
    for (UPlug* destination : destinations) {
        out->plugs[1]->disconnect(destination);
        for (UPlug* source : sources)
            in->connect(source, destination);
    }
    // In the audio pair plug 2 is the delay time. Without the pair there is no delay, so a
    // destination left with no other connection gets a default of 0.
    const std::vector<UPlug*> extra = out->plugs[2]->connections;
    for (UPlug* destination : extra) {
        out->plugs[2]->disconnect(destination);
        if (destination->connections.empty())
            destination->setDefault(u"0");
    }
    KvAudioMaster* master = in->getKvAudioMaster();
    for (ug_base* half : {in, out}) {
        if (half->container)
            half->container->removeUg(half, voiceIndex);
        if (master) {
            if (half->cloneOrigin == half) // clones share their prototype's handle
                master->unregisterHandle(half->handle);
            for (UPlug* plug : half->plugs)
                if (plug->direction == DR_OUT)
                    master->unlistPlug(plug);
        }
        // Connections are cut before the delete, or plugs elsewhere would keep pointers into the
        // deleted halves.
        for (UPlug* plug : half->plugs)
            plug->disconnectAll();
    }
    delete out;
    delete in;
    return true;
}

// ---- Audio input half --------------------------------------------------------------------

void ug_feedback_delay::listPins(ug_pin_list& pins) {
    // The order is relied on: index 0 is the input, 1 and 2 match the same indexes of the output
    // half, and the private link comes last.
    listPin(pins, nullptr, u"Audio In", DR_IN, DT_AUDIO, u"0", u"", PF_LINEAR_INPUT, u"", &in_);
    listPin(pins, nullptr, u"Audio Out", DR_OUT, DT_AUDIO, u"5", u"", 0, u"", nullptr);
    listPin(pins, &delayMs, u"Delay Time Out", DR_OUT, DT_FLOAT, u"", u"", 0,
            u"The delay in milliseconds that this module adds to the signal (OUTPUT ONLY).", nullptr);
    listPin(pins, nullptr, u"", DR_OUT, DT_MIDI, u"", u"", PF_PRIVATE, u"", nullptr);
}

void ug_feedback_delay::createFeedbackPartner() {
    auto* out = new ug_feedback_delay_out();
    attachOutputHalf(this, out);
    plugs[1]->proxy = out->plugs[1];
    plugs[2]->proxy = out->plugs[2];
    if (KvAudioMaster* master = getKvAudioMaster())
        master->registerFeedbackDelay(this);
}

ug_base* ug_feedback_delay::createClone(CloneMap& cloneMap) {
    ug_base* copy = ug_base::createClone(cloneMap);
    if (copy)
        linkClones(this, copy, cloneMap);
    return copy;
}

void ug_feedback_delay::doProcess(int bufferOffset, int sampleFrames) {
    callEndClock = sampleClock + sampleFrames;
    ug_base::doProcess(bufferOffset, sampleFrames);
}

int ug_feedback_delay::open() {
    ug_midi_device::open();
    // The copy routines write straight into the partner's output block; without a partner the
    // pointer is null and they do nothing.
    outBuffer_ = partner && partner->plugs.size() > 1 ? partner->plugs[1]->getSampleBlock() : nullptr;
    setSubProcess(&ug_feedback_delay::processCopy);
    plugs[1]->setStreaming(0, ST_ONE_OFF);
    // If the output half has already run in this block, what is copied now is read in the next
    // one, hence a delay of one block; otherwise it is 0.
    delaySamples = partner && partner->sortOrder < sortOrder ? getBlockSize() : 0;
    const float rate = getSampleRate();
    delayMs = rate > 0.0f ? static_cast<float>(delaySamples) * 1000.0f / rate : 0.0f;
    postDeferredCall(sampleClock, [](EventProcessor* target, const DspEvent* e) {
        static_cast<ug_feedback_delay*>(target)->plugs[2]->transmitCurrentValue(e->timeStamp);
    });
    snapshot = audioMaster && audioMaster->isSnapshotEnabled();
    return 0;
}

void ug_feedback_delay::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (plug->index != 0)
        return;
    const float sample = plug->getCurrentSample();
    bool passOn = true;
    if (state != ST_RUN) {
        // A repeated static value is dropped, while the end of a stream is passed on even if the
        // value is unchanged. NaN is compared apart because it is not equal to itself and would
        // pass each time.
        const bool same = sample == lastStaticValue || (std::isnan(sample) && std::isnan(lastStaticValue));
        passOn = previousState == ST_RUN || !same;
    }
    lastStaticValue = sample;
    previousState = static_cast<uint8_t>(state);
    if (passOn && partner) {
        const int64_t at = delaySamples != 0 ? time + delaySamples : time;
        if (partner->sleeping)
            partner->wake();
        partner->queueStreamChange(at, state);
    }
    if (snapshot) {
        setSubProcess(&ug_feedback_delay::processZeros);
    } else if (state == ST_RUN) {
        setSubProcess(&ug_feedback_delay::processCopy);
    } else {
        // The constant goes on being copied until the countdown ends, so that the partner's buffer
        // is filled with it before this half sleeps.
        armSleepCountdown();
        setSubProcess(&ug_feedback_delay::processCopyCounting);
    }
}

void ug_feedback_delay::processCopy(int start, int count) {
    if (outBuffer_ && in_)
        std::copy(in_ + start, in_ + start + count, outBuffer_ + start);
}

void ug_feedback_delay::processCopyCounting(int start, int count) {
    processCopy(start, count);
    sleepCount -= count;
    if (sleepCount < 1)
        setSubProcess(&ug_base::sleepIfIdle);
}

void ug_feedback_delay::processZeros(int start, int count) {
    if (outBuffer_)
        std::fill(outBuffer_ + start, outBuffer_ + start + count, 0.0f);
}

FeedbackTrace* ug_feedback_delay::checkFeedback() {
    if (FeedbackTrace* trace = ug_base::checkFeedback())
        return trace;
    if (!partner)
        return nullptr;
    // The link may be cut, so the search goes on through the partner pointer once the ordinary
    // connections gave no trace. The partner's UGF_POLYPHONIC_PATH_ENDS flag is taken over whether
    // or not its search finds one.
    FeedbackTrace* trace = partner->checkFeedback();
    if (partner->flags & UGF_POLYPHONIC_PATH_ENDS)
        flags |= UGF_POLYPHONIC_PATH_ENDS;
    return trace;
}

void ug_feedback_delay::propagateGroupDownstream(int group) {
    ug_base::propagateGroupDownstream(group);
    if (partner)
        partner->propagateGroupDownstream(group);
}

void ug_feedback_delay::removeFeedbackPair(int voiceIndex) {
    // This half may have been deleted when the call returns, so no member may be touched after it.
    removeUnneededFeedbackPair(this, partner, voiceIndex);
}

// ---- Audio output half -------------------------------------------------------------------

void ug_feedback_delay_out::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"Audio Out", DR_OUT, DT_AUDIO, u"5", u"", 0, u"", &out_);
    listPin(pins, &delayMs, u"Delay Time Out", DR_OUT, DT_FLOAT, u"", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"", DR_OUT, DT_MIDI, u"", u"", PF_PRIVATE, u"", nullptr);
}

ug_base* ug_feedback_delay_out::createClone(CloneMap& cloneMap) {
    ug_base* copy = ug_base::createClone(cloneMap);
    if (copy)
        linkClones(this, copy, cloneMap);
    return copy;
}

void ug_feedback_delay_out::markPolyphonicUpstream() {
    ug_base::markPolyphonicUpstream();
    if (partner)
        partner->markPolyphonicUpstream();
}

void ug_feedback_delay_out::propagateGroupUpstream(int group) {
    ug_base::propagateGroupUpstream(group);
    if (partner)
        partner->propagateGroupUpstream(group);
}

void ug_feedback_delay_out::sendDelayTime(int64_t time) {
    // An empty link means that the order cut it, and the signal then arrives one block late.
    if (plugs[0]->connections.empty())
        delayMs = blockMilliseconds(*this);
    plugs[2]->transmitCurrentValue(time);
}

int ug_feedback_delay_out::open() {
    ug_base::open();
    plugs[1]->setStreaming(0, ST_ONE_OFF);
    postDeferredCall(sampleClock, [](EventProcessor* target, const DspEvent* e) {
        static_cast<ug_feedback_delay_out*>(target)->sendDelayTime(e->timeStamp);
    });
    setSubProcess(&ug_feedback_delay_out::processReplay);
    return 0;
}

void ug_feedback_delay_out::queueStreamChange(int64_t time, int state) {
    // When the queue is full the newest change replaces the last entry: the change it overwrites
    // is lost, but the latest state still gets through.
    if (pendingCount < kMaxPending) {
        pending[static_cast<size_t>(pendingCount++)] = Pending{time, state};
    } else {
        pending[kMaxPending - 1] = Pending{time, state};
    }
}

void ug_feedback_delay_out::processReplay(int start, int count) {
    const int64_t spanEnd = sampleClock + count;
    int kept = 0;
    for (int i = 0; i < pendingCount; ++i) {
        const Pending p = pending[static_cast<size_t>(i)];
        // With sampleClock 1000 and a count of 64, a change at 1010 is sent now and one at 1064 is
        // kept for the next span. Late entries are stamped no earlier than the present clock, and
        // the kept ones move to the front in order.
        if (p.time < spanEnd)
            plugs[1]->setStreaming(std::max(p.time, sampleClock), p.state);
        else
            pending[static_cast<size_t>(kept++)] = p;
    }
    pendingCount = kept;
    // Called directly and not set as the routine, so that processReplay is still in place after a
    // wake.
    if (pendingCount == 0)
        sleepIfIdle(start, count);
}

// ---- Event halves ------------------------------------------------------------------------

template <int DT, int Half> void ug_feedback_delay_base<DT, Half>::listPins(ug_pin_list& pins) {
    // Both halves put the output at index 1 and the private pin last, which attachOutputHalf and
    // the removal rely on; plug 0 is the typed input in one half and the link in the other.
    if constexpr (Half == 0)
        listPin(pins, nullptr, u"In", DR_IN, DT, u"", u"", 0, u"", nullptr);
    else
        listPin(pins, nullptr, u"", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"Out", DR_OUT, DT, u"", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"", DR_OUT, DT_MIDI, u"", u"", PF_PRIVATE, u"", nullptr);
}

template <int DT, int Half> void ug_feedback_delay_base<DT, Half>::createFeedbackPartner() {
    if constexpr (Half == 0) {
        auto* out = new Partner();
        attachOutputHalf(this, out);
        plugs[1]->proxy = out->plugs[1];
        if (KvAudioMaster* master = getKvAudioMaster())
            master->registerFeedbackDelay(this);
    }
}

template <int DT, int Half> ug_base* ug_feedback_delay_base<DT, Half>::createClone(CloneMap& cloneMap) {
    ug_base* copy = ug_base::createClone(cloneMap);
    if (copy)
        linkClones(this, copy, cloneMap);
    return copy;
}

template <int DT, int Half> int ug_feedback_delay_base<DT, Half>::open() {
    ug_base::open();
    setSubProcess(&ug_base::sleepIfIdle);
    // MIDI carries messages and has no resting value, so no first value is sent for it.
    if constexpr (DT != DT_MIDI) {
        // The first value is the zero of the data type in its wire form, so a receiver of a
        // wider or variable-length type never takes part of it from what it held before.
        const uint8_t zeros[8] = {};
        plugs[1]->transmitRaw(sampleClock, typedZeroSize(DT), zeros);
    }
    snapshot = audioMaster && audioMaster->isSnapshotEnabled();
    if constexpr (Half == 0)
        delaySamples = partner && partner->sortOrder < sortOrder ? getBlockSize() : 0;
    return 0;
}

template <int DT, int Half> void ug_feedback_delay_base<DT, Half>::handleEvent(DspEvent* e) {
    if (e->eventType != kEventPinValue && e->eventType != kEventMidi) {
        ug_base::handleEvent(e);
        return;
    }
    if constexpr (Half == 0) {
        if (snapshot || !partner)
            return;
        DspEventPool* pool = eventPool();
        DspEvent* copy = pool ? pool->allocate() : nullptr;
        // With no event to be had from the pool, the incoming one is dropped.
        if (!copy)
            return;
        // With a block of 64 and the output half sorted first, an event at 1000 is queued at 1064;
        // the output half then sends it with that stamp unchanged.
        copy->timeStamp = e->timeStamp + delaySamples;
        copy->eventType = e->eventType;
        copy->pinIndex = e->pinIndex;
        copy->payloadSize = e->payloadSize;
        copy->inlinePayload = e->inlinePayload;
        // The copy takes over the payload.
        copy->heapPayload = e->heapPayload;
        copy->heapClass = e->heapClass;
        copy->ownsObject = e->ownsObject;
        // The source gives up the payload, so that one event alone owns it from here on.
        e->heapPayload = nullptr;
        e->heapClass = -1;
        e->ownsObject = false;
        partner->insertEvent(copy, DT);
    } else {
        plugs[1]->transmitRaw(e->timeStamp, e->payloadSize, e->data());
    }
}

template <int DT, int Half> void ug_feedback_delay_base<DT, Half>::markPolyphonicUpstream() {
    ug_base::markPolyphonicUpstream();
    if (partner)
        partner->markPolyphonicUpstream();
}

template <int DT, int Half> void ug_feedback_delay_base<DT, Half>::propagateGroupUpstream(int group) {
    ug_base::propagateGroupUpstream(group);
    if (partner)
        partner->propagateGroupUpstream(group);
}

template <int DT, int Half> void ug_feedback_delay_base<DT, Half>::removeFeedbackPair(int voiceIndex) {
    if constexpr (Half == 0)
        removeUnneededFeedbackPair(this, partner, voiceIndex);
}

// The member templates are defined in this source, so each data type needs both halves
// instantiated here; a type left out fails at link time when it is used.
#define TAVRIX_FEEDBACK_DELAY_TYPE(dt)                                                                       \
    template class ug_feedback_delay_base<dt, 0>;                                                            \
    template class ug_feedback_delay_base<dt, 1>;
TAVRIX_FEEDBACK_DELAY_TYPE(DT_MIDI)
TAVRIX_FEEDBACK_DELAY_TYPE(DT_TEXT)
TAVRIX_FEEDBACK_DELAY_TYPE(DT_DOUBLE)
TAVRIX_FEEDBACK_DELAY_TYPE(DT_BOOL)
TAVRIX_FEEDBACK_DELAY_TYPE(DT_FLOAT)
TAVRIX_FEEDBACK_DELAY_TYPE(DT_INT)
TAVRIX_FEEDBACK_DELAY_TYPE(DT_INT64)
TAVRIX_FEEDBACK_DELAY_TYPE(DT_BLOB)
#undef TAVRIX_FEEDBACK_DELAY_TYPE
