// Time-stamped events that travel between the processors of one running graph (pin
// values, stream-state changes, MIDI, graph start, deferred calls, voice events), and
// the pool they come from. Events and their longer payloads are taken from storage that
// the audio master reserves when it opens, so sending an event never touches the heap.
// Everything here runs on the thread that owns the graph: the build thread before the
// graph opens, the audio thread afterwards (never both at once).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class EventProcessor;
struct DspEvent;
class DspEventPool;

// A function called when a deferred-call event falls due (target, the event).
using DeferredFunction = void (*)(EventProcessor* target, const DspEvent* event);

// Event types.
enum DspEventType : int32_t {
    kEventVoice = 1,               // voice-level event; voice number in the inline payload
    kEventVoiceWake = 12,          // periodic voice-wake cycle of a polyphonic container
    kEventVoiceTimeStamp = 13,     // sets a voice's time; pin index 2 means "never"
    kEventDeferredCall = 17,       // calls the stored function at its time
    kEventControllerPoll = 18,     // periodic controller-queue poll of the top patch automator
    kEventKeepAwake = 19,          // stamped at the largest time: never due, keeps a unit awake
    kEventVoiceMonitor = 20,       // voice-monitor notification / pending note allocation
    kEventVoiceActivity = 21,      // voice activity with state
    kEventVoiceRefresh = 22,       // voice re-evaluates its activity
    kEventPinValue = 100,          // new pin value (payload)
    kEventPinStreamingStart = 101, // pin starts streaming
    kEventPinStreamingStop = 102,  // pin becomes static
    kEventMidi = 103,              // MIDI bytes for a MIDI pin
    kEventGraphStart = 104,        // barrier queued once at sample 0 when a unit opens
};

inline bool isPinEvent(int32_t type) {
    return type >= kEventPinValue && type <= kEventPinStreamingStop;
}

// Links of the intrusive, circular, sentinel-headed event list.
struct DspEventLink {
    DspEventLink* prev = this;
    DspEventLink* next = this;
};

struct DspEvent : DspEventLink {
    static constexpr int kInlineBytes = 8;

    int64_t timeStamp = 0; // absolute sample clock of the receiver at which it takes effect
    int32_t eventType = 0;
    int32_t pinIndex = 0;    // receiving plug index; a sub-code for voice events
    int32_t payloadSize = 0; // bytes
    union {
        uint8_t bytes[kInlineBytes];
        int32_t i32[2];
        int64_t i64;
        float f;
        double d;
        void* object; // reference-counted object of data type 13
        DeferredFunction function;
    } inlinePayload{};
    uint8_t* heapPayload = nullptr; // pooled copy of payloads longer than 8 bytes
    DspEventPool* pool = nullptr;   // the pool the event (and its payload) belongs to
    int8_t heapClass = -1;          // size class of the heap payload, -1 none
    bool ownsObject = false;        // holds one reference to inlinePayload.object (data type 13)

    const uint8_t* data() const { return heapPayload ? heapPayload : inlinePayload.bytes; }
    uint8_t* data() { return heapPayload ? heapPayload : inlinePayload.bytes; }
};

// Fixed pools of events and payload blocks. Storage grows only in the reserve calls,
// which run off the audio thread; taking and returning never allocates. When a pool runs
// dry the request fails and is counted, so the caller drops that one event.
//
// Bounds: events: at least kMinEvents, or kEventsPerUnit for every unit generator of the
// graph, whichever is larger. Payloads longer than the 8 inline bytes come from size
// classes of 16 bytes up to kMaxPooledPayload bytes; a longer payload cannot be sent.
class DspEventPool {
public:
    static constexpr int kInitialEvents = 256;
    static constexpr int kMinEvents = 4096;
    static constexpr int kEventsPerUnit = 64;
    static constexpr int kPayloadClasses = 13; // 16, 32, ... 65536 bytes
    static constexpr int kMaxPooledPayload = 16 << (kPayloadClasses - 1);

    DspEventPool();
    ~DspEventPool();
    DspEventPool(const DspEventPool&) = delete;
    DspEventPool& operator=(const DspEventPool&) = delete;

    // Makes sure at least eventCount events exist and sizes the payload classes for a graph
    // of unitCount unit generators. Never call on the audio thread.
    void reserve(int eventCount, int unitCount = 0);

    // A cleared event, or null when the pool is exhausted (counted). Audio thread safe.
    DspEvent* allocate();
    // Gives the event a payload of size bytes (inline up to 8, else a pooled block) and
    // copies data into it when data is not null. False when no block is free (counted);
    // the event then has no payload. Audio thread safe.
    bool setPayload(DspEvent* event, const void* data, int size);
    // Returns an event and its payload block to the pool. Audio thread safe.
    void release(DspEvent* event);

    int capacity() const { return capacity_; }
    int available() const { return freeCount_; }
    int payloadBlocksAvailable(int sizeClass) const;
    // Requests that failed because the pool or the payload arena was empty.
    int64_t eventOverflows() const { return eventOverflows_.load(std::memory_order_relaxed); }
    int64_t payloadOverflows() const { return payloadOverflows_.load(std::memory_order_relaxed); }

    static int sizeClassFor(int size); // -1 when larger than kMaxPooledPayload

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    void addEvents(int count);
    void addPayloadBlocks(int sizeClass, int count);

    std::vector<std::unique_ptr<DspEvent[]>> eventChunks_;
    std::vector<std::unique_ptr<std::byte[]>> payloadChunks_;
    DspEvent* freeEvents_ = nullptr; // chained through DspEventLink::next
    int capacity_ = 0;
    int freeCount_ = 0;
    FreeBlock* freePayloads_[kPayloadClasses] = {};
    int payloadCapacity_[kPayloadClasses] = {};
    int payloadFree_[kPayloadClasses] = {};
    std::atomic<int64_t> eventOverflows_{0};
    std::atomic<int64_t> payloadOverflows_{0};
};
