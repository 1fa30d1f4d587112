// gmpi::Processor: the newer base of signal-processing modules (interface
// gmpi::api::IProcessor, ProcessorApi.h). It follows the module base of MpBase.h (block split
// at event time stamps, three delivery passes per time stamp, one onSetPins, a pre-sleep
// count-down) with one difference in how pins are declared: a pin member registers itself.
// The processor's constructor puts the processor into a per-thread slot; every pin
// constructed while the slot holds it appends itself to its pin list, so pin indices follow
// the declaration order of the pin members. Factories clear the slot once the module is
// constructed (createProcessor does).
//
//   class Gain : public gmpi::Processor {
//       gmpi::ControlPin<float> gain_;  // pin 0
//       gmpi::AudioOutPin out_;         // pin 1
//   };
//   gmpi::api::IProcessor* p = gmpi::createProcessor<Gain>();
//
// Threads: construction, open (setHost) and setBuffer run on the graph-building thread;
// process and everything it reaches run on the audio thread, allocate nothing, lock nothing.
#pragma once

#include "sdk/PinDatatypes.h"
#include "sdk/ProcessorApi.h"

#include <cstdint>
#include <new>
#include <vector>

namespace gmpi {

class Processor;
class PinBase;

// A routine of the owning processor that receives one event (a pin's event handler).
using ProcessorEventHandler = void (Processor::*)(const api::Event*);

class PinBase {
public:
    // Registers with the processor under construction on this thread, if any.
    PinBase();
    PinBase(const PinBase&) = delete;
    PinBase& operator=(const PinBase&) = delete;
    virtual ~PinBase() = default;

    virtual void setBuffer(float* buffer) {}
    // The three passes of one time stamp (audio thread).
    virtual void preProcessEvent(const api::Event* event) {}
    virtual void processEvent(const api::Event* event);
    virtual void postProcessEvent(const api::Event* event) {}
    virtual int getDatatype() const = 0;
    virtual int getDirection() const = 0;
    virtual ProcessorEventHandler getDefaultEventHandler() { return nullptr; }
    // Graph start: outputs send their first value or stream state (audio thread).
    virtual void sendFirstUpdate() {}

    int32_t getIndex() const { return index_; }
    Processor* getProcessor() const { return processor_; }
    ProcessorEventHandler getEventHandler() const { return eventHandler_; }

    // Sends raw bytes to the host under this pin's index at blockPosition (-1: the
    // processor's block position). Audio thread.
    void sendPinUpdate(int32_t size, const void* data, int32_t blockPosition = -1);

protected:
    int32_t index_ = -1;
    Processor* processor_ = nullptr;
    ProcessorEventHandler eventHandler_ = nullptr;

    friend class Processor;
};

// An audio output: the buffer address and a streaming flag.
class AudioOutPin : public PinBase {
public:
    void setBuffer(float* buffer) override { buffer_ = buffer; }
    int getDatatype() const override { return DT_AUDIO; }
    int getDirection() const override { return 1; }
    void sendFirstUpdate() override { setStreaming(true); }

    // Declares the output streaming or static from blockPosition on (-1: the processor's
    // position). A change of flag moves the processor's streaming-pin count; a pin that is
    // now static restarts the sleep count-down at the host's block size, which is answered
    // (0 otherwise). The host is told in every case. Audio thread.
    int32_t setStreaming(bool isStreaming, int32_t blockPosition = -1);

    float* getBuffer() const { return buffer_; }
    bool isStreaming() const { return streaming_; }

private:
    float* buffer_ = nullptr;
    bool streaming_ = false;
};

// A control input holding a 4-byte value (int: DT_INT; float: DT_FLOAT).
template <class T> class ControlPin : public PinBase {
    static_assert(sizeof(T) == 4, "control pins hold 4-byte values");

public:
    ControlPin() = default;
    explicit ControlPin(T initialValue) : value_(initialValue) {}

    int getDatatype() const override;
    int getDirection() const override { return 0; }
    // A value event copies at most the 4 bytes of the value; a shorter value is zero-extended.
    void preProcessEvent(const api::Event* event) override;
    void postProcessEvent(const api::Event* event) override;
    void sendFirstUpdate() override { sendPinUpdate(sizeof(T), &value_); }

    T getValue() const { return value_; }
    operator T() const { return value_; }
    // True during the time stamp at which a new value arrived.
    bool isUpdated() const { return updated_; }

private:
    T value_{};
    bool updated_ = false;
};

extern template class ControlPin<int32_t>;
extern template class ControlPin<float>;

class Processor : public api::IProcessor {
public:
    using SubProcessPtr = void (Processor::*)(int sampleFrames);

    // Takes the per-thread construction slot, so the pins that follow register here.
    Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // ---- Host-facing operations, in slot order ----
    // api::IProcessor and IMpUnknown: this object (one added reference); else -2.
    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override;
    // The last release deletes the processor.
    int32_t release() override;
    // The IProcessor open: hands over to setHost.
    int32_t open(IMpUnknown* host) override { return setHost(host); }
    // Asks the host for api::IProcessorHost and keeps it (releasing an earlier one): 0 when
    // it got one, -1 otherwise. Modules override it to initialise after calling the base.
    virtual int32_t setHost(IMpUnknown* host);
    // -1 for an index outside the pin list.
    int32_t setBuffer(int32_t pinIndex, float* buffer) override;
    // Audio thread.
    void process(int32_t count, const api::Event* events) override;
    // Frees the pin list (not the pins) and releases the host.
    virtual ~Processor();
    // Every output pin's first update.
    virtual void onGraphStart();
    // Once per time stamp at which a value or streaming event arrived.
    virtual void onSetPins() {}
    virtual void reserved() {}

    // ---- Module-facing operations ----
    // Puts a pin at an explicit index (the list grows to index + 1) with a handler (none:
    // the pin's default). Graph-building thread.
    void addPin(int32_t index, PinBase& pin, ProcessorEventHandler handler = nullptr);
    // Makes routine current, unless the pre-sleep routine is current: then it only becomes
    // the routine that pre-sleep hands over to.
    template <class M> void setSubProcess(void (M::*routine)(int)) {
        setSubProcessRoutine(static_cast<SubProcessPtr>(routine));
    }
    void setSubProcessRoutine(SubProcessPtr routine);
    // true: sleep as soon as the count-down runs out; false: never sleep.
    void allowSleep(bool allowed);
    // Renders with the saved routine until the processor may sleep and the count-down ran out.
    void subProcessPreSleep(int sampleFrames);
    void subProcessNothing(int sampleFrames) {}

    api::IProcessorHost* getHost() const { return host_; }
    float getSampleRate() const { return host_ ? host_->getSampleRate() : 0.0f; }
    int32_t getBlockSize() const { return host_ ? host_->getBlockSize() : 0; }
    int32_t getBlockPosition() const { return blockPosition_; }
    int32_t getSleepCountdown() const { return sleepCountdown_; }
    int32_t getStreamingPinCount() const { return streamingPinCount_; }
    int32_t getSleepMode() const { return sleepMode_; }
    int32_t getRefCount() const { return refCount_; }
    const std::vector<PinBase*>& getPins() const { return pins_; }
    SubProcessPtr getSubProcess() const { return curSubProcess_; }
    bool isPreSleepCurrent() const { return curSubProcess_ == &Processor::subProcessPreSleep; }

    // The processor under construction on this thread (null when none).
    static Processor* constructing();
    // Empties this thread's slot; factories call it right after constructing a module.
    static void clearConstructing();

private:
    friend class PinBase;
    friend class AudioOutPin;

    void registerPin(PinBase& pin);
    void onStreamingPinsChanged(bool isStreaming);
    bool maySleep() const { return (sleepMode_ == -1 && streamingPinCount_ == 0) || sleepMode_ == 1; }
    const api::Event* deliverEvents(const api::Event* first, int32_t t, int32_t count);

    api::IProcessorHost* host_ = nullptr;
    int32_t refCount_ = 1;
    SubProcessPtr curSubProcess_ = &Processor::subProcessPreSleep;
    SubProcessPtr saveSubProcess_ = &Processor::subProcessNothing;
    std::vector<PinBase*> pins_;
    int32_t blockPosition_ = 0;
    int32_t sleepCountdown_ = 0;
    int32_t streamingPinCount_ = 0;
    int32_t sleepMode_ = -1;
    bool endOfBlock_ = true;
    bool countdownRestarted_ = false; // set by a pin that restarts the count-down mid-segment
};

// A module factory for a processor type: constructs it, clears the construction slot and
// answers its IProcessor view with one reference (null when allocation fails).
template <class M> api::IProcessor* createProcessor() {
    M* module = new (std::nothrow) M();
    Processor::clearConstructing();
    return module;
}

} // namespace gmpi
