// The processor base of everything that runs inside a graph (the audio master and every
// unit generator): a handle, a sample clock, a time-sorted list of pending events and a
// sleeping flag, plus per-processor CPU counters. Audio thread only once the graph runs.
#pragma once
#include "engine/units/DspEvent.h"

#include <cstdint>

namespace gmpi::hosting {
class my_input_stream;
}
class IKvAudioMaster;
class EventProcessor;

// Root of every object that can receive a message from the controller side.
class dsp_msg_target {
public:
    virtual ~dsp_msg_target() = default;
    // Audio thread: a message addressed to this object's handle.
    virtual void receiveMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) {}

    int32_t handle = -1; // -1 until registered with an audio master
};

// A per-unit CPU measuring hook (attached on request by the unit's XML); runs the unit's
// processing in its place and keeps its own statistics.
class ICpuMonitor {
public:
    virtual ~ICpuMonitor() = default;
    // Audio thread: processes one span of the monitored processor.
    virtual void process(EventProcessor* processor, int offset, int count) = 0;
    virtual void addTotal(float nanoseconds) {}
    virtual void raisePeak(float nanoseconds) {}
};

class EventProcessor : public dsp_msg_target {
public:
    EventProcessor() = default;
    // Frees every pending event with its payload, then the CPU monitor.
    ~EventProcessor() override;
    EventProcessor(const EventProcessor&) = delete;
    EventProcessor& operator=(const EventProcessor&) = delete;

    // Audio thread: processes count samples at offset inside the current DSP block.
    virtual void doProcess(int offset, int count) {}
    // Audio thread: one due event.
    virtual void handleEvent(DspEvent* event) {}
    // Audio thread: asks the master to put this processor back into processing.
    virtual void wake();

    // Audio thread (called by the master when it wakes the processor): restamps every
    // pending event earlier than time to time; the clock becomes time.
    void advanceClock(int64_t time);
    void addCpuTime(float nanoseconds);

    // Event list. Sorted by time stamp; see insertSorted for the order of equal stamps.
    bool hasEvents() const { return events_.next != &events_; }
    DspEvent* firstEvent() const { return hasEvents() ? static_cast<DspEvent*>(events_.next) : nullptr; }
    DspEvent* lastEvent() const { return hasEvents() ? static_cast<DspEvent*>(events_.prev) : nullptr; }
    DspEvent* nextEvent(const DspEvent* e) const {
        return e->next == &events_ ? nullptr : static_cast<DspEvent*>(e->next);
    }
    DspEvent* previousEvent(const DspEvent* e) const {
        return e->prev == &events_ ? nullptr : static_cast<DspEvent*>(e->prev);
    }
    int eventCount() const;
    // Inserts an owned event by the ordering rules (no waking); a pin event it replaces is
    // freed (see freeEvent).
    void insertSorted(DspEvent* event);
    // Unlinks an event from this list (the caller then owns it).
    static void unlink(DspEvent* event);
    // Returns an unlinked event to its pool, first releasing the object it holds a
    // reference to (DspEvent::ownsObject: a data type 13 value).
    static void freeEvent(DspEvent* event);
    // Frees every pending event.
    void clearEvents();

    // The event pool of this processor's master, null before it has one.
    DspEventPool* eventPool() const;

    // Fields, as the engine uses them.
    int32_t flags = 0;     // unit-generator flag bits
    bool sleeping = false; // put to sleep by the master
    int64_t sampleClock = 0;
    IKvAudioMaster* audioMaster = nullptr;
    int32_t sortOrder = -1; // -1 not ordered, -2 being ordered, >= 0 rank
    int32_t activeIndex = -1;
    float cpuPeak = 0.0f; // nanoseconds
    float cpuSum = 0.0f;
    ICpuMonitor* cpuMonitor = nullptr; // owned

protected:
    DspEventLink events_; // sentinel: next is the head, prev the tail
};

// The objects that data type 13 values carry are reference counted (gmpi::IMpUnknown).
void retainSharedObject(void* object);
void releaseSharedObject(void* object);
