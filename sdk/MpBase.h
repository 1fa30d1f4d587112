// Module base: MpPluginBase is the base of every signal-processing module written against
// the module SDK; MpBase2 and MpBase are its two flavours (sub-process routines that take
// the sample count, or the start offset and the sample count).
//
// The base answers the module interfaces (mp_api.h) and turns the host's one process call
// per block into the module-facing model: the block is split at event time stamps; between
// them the current sub-process routine renders; at each time stamp the events reach their
// pins in three passes (pre, process, post) with one onSetPins between the second and third
// when a value or streaming event was among them; a module whose pins have all gone static
// renders a short count-down and then asks the host to sleep.
//
// Threads: the host calls setHost, setBuffer and open on the thread that builds the graph;
// process and everything it reaches (pins, routines, onSetPins, the host calls) run on the
// audio thread, allocate nothing and take no lock.
//
// Usage (an MpBase2 module with one audio input, one gain input and one audio output):
//
//   class Gain : public MpBase2 {
//   public:
//       Gain() {
//           addPin(in_);   // pin 0, in the order of the module's pin list
//           addPin(gain_); // pin 1
//           addPin(out_);  // pin 2
//       }
//       int32_t open() override {              // graph-building thread: read the sample
//           sampleRate_ = getSampleRate();     // rate and block size, allocate here
//           return MpBase2::open();
//       }
//       void onSetPins() override {            // once per time stamp with new values
//           if (gain_.isUpdated())
//               g_ = gain_.getValue();
//           if (in_.isStreaming())              // choose the routine, never branch per sample
//               setSubProcess(&Gain::subProcess);
//           else
//               setSubProcess(&Gain::subProcessStatic);
//           out_.setStreaming(in_.isStreaming()); // static inputs: static output, then sleep
//       }
//       void subProcess(int sampleFrames) {     // audio thread
//           const float* in = in_.getBuffer() + getBlockPosition();
//           float* out = out_.getBuffer() + getBlockPosition();
//           for (int i = 0; i < sampleFrames; ++i)
//               out[i] = in[i] * g_;
//       }
//       void subProcessStatic(int sampleFrames) { ... }
//   private:
//       AudioInPin in_;
//       FloatInPin gain_;
//       AudioOutPin out_;
//       float g_ = 0.0f;
//   };
//
// A factory returns the module's IMpPlugin2 view: `return static_cast<gmpi::IMpPlugin2*>(new Gain);`
// (one reference; the host's last release deletes the module).
#pragma once

#include "sdk/MpPin.h"
#include "sdk/mp_api.h"

#include <cstdint>
#include <map>

// Keeps one reference to an interface that a module asked for (a host iterator, a shared
// object) and releases it when reset or destroyed.
template <class T> class MpInterfacePtr {
public:
    MpInterfacePtr() = default;
    // Takes over a reference the caller already holds.
    explicit MpInterfacePtr(T* p) : p_(p) {}
    ~MpInterfacePtr() { reset(); }
    MpInterfacePtr(const MpInterfacePtr&) = delete;
    MpInterfacePtr& operator=(const MpInterfacePtr&) = delete;

    void reset(T* p = nullptr) {
        if (p_)
            p_->release();
        p_ = p;
    }
    // For out-arguments: releases the held interface and gives the slot to fill.
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class MpPluginBase : public gmpi::IMpPlugin,
                     public gmpi::IMpPlugin2,
                     public IoldSchoolInitialisation,
                     public gmpi::IMpLegacyInitialization {
public:
    using PinMap = std::map<int32_t, MpPinBase*>;

    MpPluginBase() = default;
    MpPluginBase(const MpPluginBase&) = delete;
    MpPluginBase& operator=(const MpPluginBase&) = delete;

    // ---- Engine-facing operations (one implementation serves every view) ----
    // The primary view for IMpUnknown and IMpPlugin, the IMpPlugin2 and
    // IMpLegacyInitialization views for theirs (one added reference); anything else -2.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override;
    // The last release deletes the module.
    int32_t release() override;
    // Asks host for IGmpiHost, then IMpHost; answers the second request's result.
    int32_t setHost(gmpi::IMpUnknown* host) override;
    // 0 by default; modules read the sample rate and block size and allocate here.
    int32_t open() override;
    // -1 when no pin has that id.
    int32_t setBuffer(int32_t pinId, float* buffer) override;
    // Answered with 0 unless the module overrides it (both views reach the same routine).
    int32_t receiveGuiMessage(int32_t id, int32_t size, const void* data) override;

    // The host releases a module through release; deleting it directly is for modules
    // that never left the test that made them.
    virtual ~MpPluginBase();

    // ---- Module-facing operations (audio thread unless noted) ----
    // Called by the default MIDI handler's onMidiMessage; empty.
    virtual void handleMidi(int32_t pinId, const uint8_t* midiMessage, int32_t size) {}
    // MIDI from a MIDI input pin; passes the arguments to handleMidi.
    virtual void onMidiMessage(int32_t pinId, const uint8_t* midiMessage, int32_t size) {
        handleMidi(pinId, midiMessage, size);
    }
    // Once per event time stamp at which a pin value or streaming state arrived.
    virtual void onSetPins() {}
    // Counts streaming pins and makes the saved or the pre-sleep routine current.
    virtual void onStreamingPinsChanged(bool isStreaming) = 0;
    // Every output pin, in id order, sends its first value or stream state.
    virtual void onGraphStart();

    // Registers a pin under the next free id (one more than the largest, 0 for the first).
    // Constructors call it once per pin in pin-list order. Graph-building thread.
    void addPin(MpPinBase& pin);
    // Registers a pin under id with a handler (none: the pin's default handler, if any).
    // A taken id keeps its earlier pin. Graph-building thread (allocates a map node).
    void addPinWithId(int32_t id, MpPinBase& pin, MpEventHandler handler = nullptr);
    template <class M>
    void addPinWithId(int32_t id, MpPinBase& pin, void (M::*handler)(const gmpi::MpEvent*)) {
        addPinWithId(id, pin, static_cast<MpEventHandler>(handler));
    }

    // The count-down before sleeping: one host block size, or at least 1.
    void resetSleepCountdown();
    void ensureSleepCountdown();

    // The default handler of MIDI inputs: the event's bytes to onMidiMessage.
    void onMidiEvent(const gmpi::MpEvent* event);

    gmpi::IMpHost* getHost() const { return host_; }
    gmpi::IGmpiHost* getGmpiHost() const { return gmpiHost_; }
    // The host's sample rate and block size (0 without a host).
    float getSampleRate() const;
    int32_t getBlockSize() const;
    // Sample offset in the block at which the running segment starts (or, while events are
    // delivered, their time stamp).
    int32_t getBlockPosition() const { return blockPosition_; }
    int32_t getSleepCountdown() const { return sleepCountdown_; }
    int32_t getStreamingPinCount() const { return streamingPinCount_; }
    // -1 automatic, 1 sleeping allowed, 0 never sleeps.
    int32_t getSleepMode() const { return sleepMode_; }
    int32_t getRefCount() const { return refCount_; }
    const PinMap& getPins() const { return pins_; }
    MpPinBase* getPin(int32_t id) const;

protected:
    // The shared block loop: render(offset, count) runs the current routine for one
    // segment; at each time stamp the events are delivered in three passes. An event
    // stamped at the block's end is still delivered, followed by a call for 0 samples.
    template <class Render> int32_t splitBlock(int32_t count, const gmpi::MpEvent* events, Render render);
    // The shared pre-sleep loop over n samples from offset: runSaved(offset, m) renders with
    // the saved routine, handOver() makes it current when the module may not sleep.
    template <class RunSaved, class HandOver>
    void preSleep(int32_t offset, int32_t n, RunSaved runSaved, HandOver handOver);
    // Delivers the run of events at time stamp t (from first); returns the event after it.
    const gmpi::MpEvent* deliverEvents(const gmpi::MpEvent* first, int32_t t, int32_t count);
    bool maySleep() const { return (sleepMode_ == -1 && streamingPinCount_ == 0) || sleepMode_ == 1; }

    int32_t refCount_ = 1;
    gmpi::IMpHost* host_ = nullptr;
    gmpi::IGmpiHost* gmpiHost_ = nullptr;
    PinMap pins_;
    int32_t blockPosition_ = 0;
    int32_t sleepCountdown_ = 0;
    int32_t streamingPinCount_ = 0;
    int32_t sleepMode_ = -1;
    bool endOfBlock_ = true;          // the running segment reaches the end of the block
    bool countdownRestarted_ = false; // set by the count-down operations, read by pre-sleep
};

// Routines take the sample count and find their place through getBlockPosition().
class MpBase2 : public MpPluginBase {
public:
    using SubProcess_ptr2 = void (MpBase2::*)(int sampleFrames);

    MpBase2();

    // Audio thread.
    int32_t process(int32_t count, const gmpi::MpEvent* events) override;

    // Makes routine current, unless the pre-sleep routine is current: then it only becomes
    // the routine that pre-sleep hands over to.
    template <class M> void setSubProcess(void (M::*routine)(int)) {
        setSubProcessRoutine(static_cast<SubProcess_ptr2>(routine));
    }
    void setSubProcessRoutine(SubProcess_ptr2 routine);
    // true: sleep as soon as the count-down runs out; false: never sleep.
    void allowSleep(bool allowed);
    void onStreamingPinsChanged(bool isStreaming) override;

    // Renders with the saved routine until the module may sleep and the count-down ran out.
    void subProcessPreSleep(int sampleFrames);
    void subProcessNothing(int sampleFrames) {}

    SubProcess_ptr2 getSubProcess() const { return curSubProcess_; }
    SubProcess_ptr2 getSavedSubProcess() const { return saveSubProcess_; }
    bool isPreSleepCurrent() const { return curSubProcess_ == &MpBase2::subProcessPreSleep; }

protected:
    SubProcess_ptr2 curSubProcess_;
    SubProcess_ptr2 saveSubProcess_;
};

// Routines take the start offset in the block and the sample count.
class MpBase : public MpPluginBase {
public:
    using SubProcess_ptr = void (MpBase::*)(int bufferOffset, int sampleFrames);

    MpBase();

    // Audio thread.
    int32_t process(int32_t count, const gmpi::MpEvent* events) override;

    template <class M> void setSubProcess(void (M::*routine)(int, int)) {
        setSubProcessRoutine(static_cast<SubProcess_ptr>(routine));
    }
    void setSubProcessRoutine(SubProcess_ptr routine);
    void allowSleep(bool allowed);
    void onStreamingPinsChanged(bool isStreaming) override;

    void subProcessPreSleep(int bufferOffset, int sampleFrames);
    void subProcessNothing(int bufferOffset, int sampleFrames) {}

    SubProcess_ptr getSubProcess() const { return curSubProcess_; }
    SubProcess_ptr getSavedSubProcess() const { return saveSubProcess_; }
    bool isPreSleepCurrent() const { return curSubProcess_ == &MpBase::subProcessPreSleep; }

protected:
    SubProcess_ptr curSubProcess_;
    SubProcess_ptr saveSubProcess_;
};
