// The newer module interface and the host views that go with it: `gmpi::api::IProcessor`
// (a signal-processing module of the newer kind), `gmpi::api::IProcessorHost` (the host as
// such a module sees it), the event record that its process call receives, and the extra
// host views `korvane::IEmbeddedFileSupport`, `korvane::IPinCount` and
// `korvane::IElapsedTime` with the receiver of the pin listing.
//
// Plain interface declarations (see mp_api.h for ids, result codes and the older
// interfaces). The host calls open and setBuffer on the thread that builds the graph; process
// and every host call a module makes from it run on the audio thread.
#pragma once

#include "sdk/mp_api.h"

#include <cstdint>

namespace gmpi::api {

// {23835D7E-DCEB-4B08-A9E7-B43F8465939E}
inline constexpr MpGuid IID_PROCESSOR = {
    0x23835D7E, 0xDCEB, 0x4B08, {0xA9, 0xE7, 0xB4, 0x3F, 0x84, 0x65, 0x93, 0x9E}};
// The processor host shares its id with gmpi::IGmpiHost.
inline constexpr MpGuid IID_PROCESSOR_HOST = MP_IID_GMPI_HOST;

enum EventType : int32_t {
    EVENT_PIN_SET = 0,
    EVENT_PIN_STREAMING_START = 1,
    EVENT_PIN_STREAMING_STOP = 2,
    EVENT_MIDI = 3,
    EVENT_GRAPH_START = 4,
};

// One event of the list that IProcessor::process receives, sorted by timeDelta.
struct Event {
    Event* next; // null ends the list
    int32_t timeDelta;
    int32_t eventType; // EventType
    int32_t pinIdx;
    int32_t size_; // bytes of data
    union {
        uint8_t data_[8];             // the data when size_ <= 8
        const uint8_t* oversizeData_; // else a pointer to it
    };

    const uint8_t* data() const { return size_ > 8 ? oversizeData_ : data_; }
    int32_t size() const { return size_ < 0 ? 0 : size_; }
};
static_assert(sizeof(Event) == 32);

class IProcessor : public IMpUnknown {
public:
    // Hands the module its host (asked for IProcessorHost). Graph-building thread.
    virtual int32_t open(IMpUnknown* host) = 0;
    virtual int32_t setBuffer(int32_t pinIndex, float* buffer) = 0;
    // Audio thread.
    virtual void process(int32_t count, const Event* events) = 0;

protected:
    ~IProcessor() = default;
};

class IProcessorHost : public IMpUnknown {
public:
    // A value (or MIDI) out of output pin pinIndex at timestamp (offset in the block).
    virtual int32_t setPin(int32_t timestamp, int32_t pinIndex, int32_t size, const void* data) = 0;
    // state 0: one change of value (static from here); 1: streaming.
    virtual int32_t setPinStreaming(int32_t timestamp, int32_t pinIndex, int32_t state) = 0;
    virtual int32_t setLatency(int32_t latencySamples) = 0;
    // Asks to be suspended until an event arrives.
    virtual int32_t sleep() = 0;
    virtual int32_t getBlockSize() = 0;
    virtual float getSampleRate() = 0;
    virtual int32_t getHandle() = 0;

protected:
    ~IProcessorHost() = default;
};

} // namespace gmpi::api

namespace korvane {

inline constexpr gmpi::MpGuid IID_EMBEDDED_FILE_SUPPORT = gmpi::MP_IID_EMBEDDED_FILE_SUPPORT;
// {B766D3F6-4CC2-49BC-9C89-87065CD19470}
inline constexpr gmpi::MpGuid IID_PIN_COUNT = {
    0xB766D3F6, 0x4CC2, 0x49BC, {0x9C, 0x89, 0x87, 0x06, 0x5C, 0xD1, 0x94, 0x70}};
// {09B9DABB-2AF3-473E-B044-A98DE3B16B58}
inline constexpr gmpi::MpGuid IID_ELAPSED_TIME = {
    0x09B9DABB, 0x2AF3, 0x473E, {0xB0, 0x44, 0xA9, 0x8D, 0xE3, 0xB1, 0x6B, 0x58}};
// {D3A5F4C1-6C2E-4D2E-8F1C-3C8D1B6F4E2A}
inline constexpr gmpi::MpGuid IID_PIN_RECEIVER = {
    0xD3A5F4C1, 0x6C2E, 0x4D2E, {0x8F, 0x1C, 0x3C, 0x8D, 0x1B, 0x6F, 0x4E, 0x2A}};

class IEmbeddedFileSupport : public gmpi::IMpUnknown {
public:
    // The full path of a (UTF-8) file name, handed to the receiver's setData.
    virtual int32_t resolveFilename(const char* fileName, gmpi::IMpTextReceiver* receiver) = 0;
    virtual int32_t reserved1() = 0; // answers MP_NOSUPPORT
    // Opens exactly that (UTF-8) path for reading.
    virtual int32_t openUri(const char* fullUri, gmpi::IProtectedFile2** returnFile) = 0;
    virtual int32_t reserved2() = 0; // answers MP_NOSUPPORT

protected:
    ~IEmbeddedFileSupport() = default;
};

// Told about each pin by IPinCount::listPins.
class IPinReceiver : public gmpi::IMpUnknown {
public:
    virtual int32_t onPin(bool isOutput, int32_t datatype) = 0;

protected:
    ~IPinReceiver() = default;
};

class IPinCount : public gmpi::IMpUnknown {
public:
    // Pins made from the description's auto-duplicating last pin; 0 when it has none.
    virtual int32_t getAutoduplicatePinCount() = 0;
    // Calls the receiver's onPin once per pin, in pin order.
    virtual int32_t listPins(gmpi::IMpUnknown* receiver) = 0;

protected:
    ~IPinCount() = default;
};

class IElapsedTime : public gmpi::IMpUnknown {
public:
    // Samples processed since the graph started.
    virtual int64_t getElapsedTime() = 0;

protected:
    ~IElapsedTime() = default;
};

} // namespace korvane
