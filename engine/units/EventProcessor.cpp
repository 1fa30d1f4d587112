/*
 * Keeps a processor's pending events in a circular list sorted by time stamp, with a sentinel as
 * both ends. Whoever takes an event out owns it until freeEvent returns it to its pool, so
 * unlinking comes before freeing. Waking goes through the master, and advanceClock then lifts late
 * events to the new clock.
 */
#include "engine/units/EventProcessor.h"

#include "engine/master/IKvAudioMaster.h"
#include "sdk/mp_api.h"

void retainSharedObject(void* object) {
    if (object)
        static_cast<gmpi::IMpUnknown*>(object)->addRef();
}

void releaseSharedObject(void* object) {
    if (object)
        static_cast<gmpi::IMpUnknown*>(object)->release();
}

EventProcessor::~EventProcessor() {
    clearEvents();
    delete cpuMonitor;
}

void EventProcessor::clearEvents() {
    while (hasEvents()) {
        auto* e = static_cast<DspEvent*>(events_.next);
        unlink(e);
        freeEvent(e);
    }
}

void EventProcessor::wake() {
    if (audioMaster)
        audioMaster->wakeUg(this);
    sleeping = false;
}

void EventProcessor::advanceClock(int64_t time) {
    // The list is sorted, so late events form its front and the walk can stop early. With stamps
    // 10, 20, 50 and time 30 they become 30, 30, 50, still in order.
    for (DspEvent* e = firstEvent(); e && e->timeStamp < time; e = nextEvent(e))
        e->timeStamp = time;
    sampleClock = time;
}

void EventProcessor::addCpuTime(float nanoseconds) {
    if (nanoseconds > cpuPeak)
        cpuPeak = nanoseconds;
    cpuSum += nanoseconds;
}

int EventProcessor::eventCount() const {
    int n = 0;
    for (const DspEventLink* l = events_.next; l != &events_; l = l->next)
        ++n;
    return n;
}

DspEventPool* EventProcessor::eventPool() const {
    return audioMaster ? audioMaster->getEventPool() : nullptr;
}

void EventProcessor::unlink(DspEvent* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    // Self links make a repeated unlink harmless to the list it came from.
    e->prev = e;
    e->next = e;
}

void EventProcessor::freeEvent(DspEvent* e) {
    if (!e)
        return;
    if (e->ownsObject) {
        releaseSharedObject(e->inlinePayload.object);
        // Cleared so that a reused event does not release the object a second time.
        e->ownsObject = false;
    }
    if (e->pool)
        e->pool->release(e);
}

namespace {
void linkAfter(DspEventLink* where, DspEvent* e) {
    e->prev = where;
    e->next = where->next;
    where->next->prev = e;
    where->next = e;
}
} // namespace

void EventProcessor::insertSorted(DspEvent* e) {
    // From the tail: the first event not later than the new one.
    DspEventLink* found = events_.prev;
    while (found != &events_ && static_cast<DspEvent*>(found)->timeStamp > e->timeStamp)
        found = found->prev;
    if (found == &events_) {
        linkAfter(&events_, e);
        return;
    }
    auto* f = static_cast<DspEvent*>(found);
    // Events other than pin events go behind everything with the same stamp.
    if (!isPinEvent(e->eventType) || f->timeStamp < e->timeStamp) {
        linkAfter(found, e);
        return;
    }
    // A pin event among events of its own time stamp: behind the latest barrier, ordered by
    // pin index, replacing an event for the same pin.
    for (DspEventLink* l = found;; l = l->prev) {
        if (l == &events_) {
            linkAfter(&events_, e);
            return;
        }
        auto* other = static_cast<DspEvent*>(l);
        if (other->timeStamp < e->timeStamp || other->eventType == kEventGraphStart) {
            linkAfter(l, e);
            return;
        }
        if (isPinEvent(other->eventType) && other->pinIndex <= e->pinIndex) {
            linkAfter(l, e);
            // The new event is linked first, so it takes the place of the one removed.
            if (other->pinIndex == e->pinIndex) {
                unlink(other);
                freeEvent(other);
            }
            return;
        }
    }
}
