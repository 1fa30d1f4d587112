// The audio master as the processors of a graph see it: timing of the current block and
// span, waking and suspending, the handle table, shared memory, and the services that the
// top master offers to the whole graph. The top master (KvAudioMaster) and an oversampler's
// inner master implement it. Audio thread while the graph runs; the registration calls
// also run on the build thread while the graph is built.
#pragma once
#include <cstdint>

class EventProcessor;
class dsp_msg_target;
class DspEventPool;
class IKvShellDsp;
class ICpuMonitor;
class ISpecialIoModule;
class KvAudioMaster;
class ug_base;
class ug_container;

class IKvAudioMaster {
public:
    virtual float getSampleRate() = 0;
    virtual int32_t getBlockSize() = 0;
    // Clock at the start of the current span.
    virtual int64_t getSampleClock() = 0;
    virtual int32_t getBlockPosition() = 0;
    virtual int64_t getSpanEndClock() = 0;
    virtual int64_t getBlockStartClock() = 0;
    virtual int32_t getMaxLatency() = 0;
    virtual bool isSilenceOptimisation() = 0;
    virtual bool isSnapshotEnabled() = 0;
    // Audio thread: puts a processor into processing (never allocates while running).
    virtual void wakeUg(EventProcessor* processor) = 0;
    // Audio thread: skips the processor until it is woken.
    virtual void suspendUg(EventProcessor* processor) = 0;
    virtual void wakeIfSleeping(EventProcessor* processor) = 0;
    virtual void registerHandle(dsp_msg_target* target, int32_t handle) = 0;
    virtual void unregisterHandle(int32_t handle) = 0;
    virtual void assignDynamicHandle(dsp_msg_target* target) = 0;
    virtual dsp_msg_target* findByHandle(int32_t handle) = 0;
    virtual IKvShellDsp* getShell() = 0;
    // Finds or creates a shared table by name, sample rate and owner (see the shared
    // tables); answers the LookupTable (SharedLookupTables.h) through table, or null (also
    // when one of that name exists with another size and create is set).
    virtual void allocateSharedMemory(const char16_t* name, void** table, float sampleRate, int32_t size,
                                      bool integerKind, bool create, bool global) = 0;
    virtual void pumpControllerMessages() = 0;
    virtual void registerPatchAutomator(ug_base* automator) = 0;
    virtual int64_t mapTimeToParent(ug_container* container, int64_t time) = 0;
    virtual int32_t reservedQuery() = 0;
    virtual void onStopComplete() = 0;
    virtual void addCpuMonitor(ICpuMonitor* monitor) = 0;
    virtual void registerContainer(ug_base* container) = 0;
    virtual void setLatency(int32_t handle, int32_t samples) = 0;
    virtual void registerSpecialIoModule(ISpecialIoModule* module) = 0;
    virtual ~IKvAudioMaster() = default;

    // The event pool of the graph (the top master's); never null.
    virtual DspEventPool* getEventPool() = 0;
    // The top master above this one (itself for the top master).
    virtual KvAudioMaster* getKvAudioMaster() = 0;
};
