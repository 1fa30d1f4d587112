// The oversampler: a unit of the enclosing graph that runs a container's graph at F times the
// enclosing rate. It owns the inner container and the inner master (an AudioMasterBase with
// its own active list and clock: inner time = outer time x F + offset), creates the input and
// output resampling units, carries every container plug across the boundary as a plug of its
// own, re-times events on the way in and out, and reports the latency the resampling adds.
//
// Threads: created, set up and finished by the graph loader on the build thread; opened there;
// doProcess and everything it reaches run on the audio thread of the enclosing master without
// allocating, locking or waiting.
#pragma once
#include "engine/graph/ConnectionInserter.h"
#include "engine/graph/PatchLoader.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/patch/DspPatchManager.h"
#include "engine/units/ug_base.h"

#include <memory>
#include <vector>

class ug_oversampler;
class ug_oversampler_in;
class ug_oversampler_out;

// The audio master of the inner graph. Timing and the active list are its own; handles,
// shared tables, the shell, the event pool and the other graph-wide services are the outer
// master's.
class OversamplerInnerMaster : public AudioMasterBase, public IOversamplerBoundary {
public:
    explicit OversamplerInnerMaster(ug_oversampler& owner) : owner_(owner) {}

    // Build thread: the master of the enclosing graph (before anything registers here).
    void setOuter(IKvAudioMaster* outer) { outer_ = outer; }
    IKvAudioMaster* outer() const { return outer_; }

    float getSampleRate() override;
    int32_t getBlockSize() override { return outer_ ? outer_->getBlockSize() : 0; }
    int64_t getSampleClock() override { return clock_; }
    int32_t getBlockPosition() override { return static_cast<int32_t>(clock_ - blockStart_); }
    int64_t getSpanEndClock() override { return spanEnd_; }
    int64_t getBlockStartClock() override { return blockStart_; }
    int32_t getMaxLatency() override;
    bool isSilenceOptimisation() override { return outer_ && outer_->isSilenceOptimisation(); }
    bool isSnapshotEnabled() override { return outer_ && outer_->isSnapshotEnabled(); }
    void registerHandle(dsp_msg_target* target, int32_t handle) override;
    void unregisterHandle(int32_t handle) override;
    void assignDynamicHandle(dsp_msg_target* target) override;
    dsp_msg_target* findByHandle(int32_t handle) override;
    IKvShellDsp* getShell() override { return outer_ ? outer_->getShell() : nullptr; }
    void allocateSharedMemory(const char16_t* name, void** table, float sampleRate, int32_t size,
                              bool integerKind, bool create, bool global) override;
    void pumpControllerMessages() override;
    void registerPatchAutomator(ug_base* automator) override;
    // An outer time in inner time.
    int64_t mapTimeToParent(ug_container* container, int64_t time) override;
    int32_t reservedQuery() override { return outer_ ? outer_->reservedQuery() : -1; }
    void onStopComplete() override;
    void setLatency(int32_t handle, int32_t samples) override;
    // Host input and output modules cannot run oversampled: refused.
    void registerSpecialIoModule(ISpecialIoModule*) override {}
    DspEventPool* getEventPool() override;
    KvAudioMaster* getKvAudioMaster() override;

    // IOversamplerBoundary
    ug_base* getOversamplerUnit() override;
    UPlug* addBoundaryPlug(UPlug* innerPlug) override;

    // Build thread: sizes and orders the active list after the inner graph opened.
    void prepareActiveList(int unitCount);
    void beginOpen();
    // Audio thread: folds the CPU counters of every inner unit into their containers, then
    // the registered inner containers' into theirs.
    void gatherCpuStatistics(float factor);
    // Audio thread: runs inner samples [clock, clock + count) in spans inside inner blocks.
    void run(int64_t count, bool timed);
    void setClock(int64_t clock) { clock_ = clock; }

private:
    ug_oversampler& owner_;
    IKvAudioMaster* outer_ = nullptr;
    int64_t clock_ = 0;
    int64_t blockStart_ = 0;
    int64_t spanEnd_ = 0;
};

class ug_oversampler : public ug_base, public IOversamplerBuild, public IPatchManagerProxyOwner {
public:
    ug_oversampler();
    ~ug_oversampler() override; // deletes the inner graph

    // ---- IOversamplerBuild (build thread) ------------------------------------------------
    ug_base* getUnit() override { return this; }
    ug_container* getInnerContainer() override { return inner_; }
    AudioMasterBase* getInnerMaster() override { return &innerMaster_; }
    void setInnerContainer(ug_container* container) override;
    // Stores factor and filter, creates the resampling units and one plug per container plug
    // from index 3 on. An unsupported factor throws KvException: such a graph is never run.
    void setup(int factor, int filterSetting) override;
    void giveProxyPatchManager() override;
    // Moves the container's inner connections onto the resampling units and its outer ones
    // onto the oversampler's plugs, then finishes the inner container.
    void finishBuild(bool applyDefaults) override;

    // ---- IPatchManagerProxyOwner ---------------------------------------------------------
    IDspPatchManagerExtension* getEnclosingPatchManager() override;
    int64_t getClockOffset() override { return offset_; }
    int32_t getOversamplingFactor() override { return factor_; }

    // ---- ug_base -------------------------------------------------------------------------
    ug_base* clone(CloneMap&) override { return new ug_oversampler(); }
    // Build thread: a copy for a voice with a copy of the inner graph (its own inner master,
    // the same factor and filter, the boundary mapped onto the copied resampling units).
    ug_base* createClone(CloneMap& cloneMap) override;
    ug_base* cloneForVoice(IKvAudioMaster* voiceMaster, CloneMap& cloneMap) override;
    void doProcess(int bufferOffset, int sampleFrames) override;
    void handleEvent(DspEvent* event) override;
    void wake() override;
    void resume() override;
    int compensateLatency() override;
    int getCumulativeLatency() override;
    int open() override;
    void close() override;
    void setVoiceGroup(int group) override;
    void forEachNestedContainer(const std::function<void(ug_container*)>& visit) override;
    // Build thread: when a unit inside asked to run after the enclosing patch automator
    // (UGF_NEVER_SUSPEND, set by ug_container::connectToParent), a MIDI input of the
    // oversampler is driven by that automator instead: the whole inner graph runs after it.
    void onPostBuild() override;
    // Audio thread: the inner graph's CPU counters (the outer master asks registered
    // containers, which the oversampler is one of once open).
    void gatherCpuStatistics(float factor) override;

    // Build thread: a new outer plug carrying innerPlug across the boundary (see
    // IOversamplerBoundary).
    UPlug* addBoundaryPlug(UPlug* innerPlug);

    // Audio thread: an inner event time in outer time.
    int64_t toOuterTime(int64_t innerTime) const;
    int64_t toInnerTime(int64_t outerTime) const { return outerTime * factor_ + offset_; }
    // Audio thread: the outer time of an index into the outer buffers of the current span.
    int64_t outerTimeAt(int outerIndex) const;
    // Audio thread: an outer plug's stream state, at an outer buffer index of this span.
    void setOuterStreamState(UPlug* outer, int outerIndex, int state);

    int factor() const { return factor_; }
    int filterSetting() const { return filterSetting_; }
    ug_oversampler_in* inputUnit() const { return input_; }
    ug_oversampler_out* outputUnit() const { return output_; }
    // Outer plug -> the resampling-unit plug that carries it (parallel to plugs).
    const std::vector<UPlug*>& boundaryMap() const { return boundary_; }
    int64_t innerClock() { return innerMaster_.getSampleClock(); }

private:
    friend class OversamplerInnerMaster;
    UPlug* addOuterPlug(int direction, int dataType, int flags);
    // The clone's factor, filter, resampling units and boundary, against the copied graph.
    void setupClone(ug_oversampler& copy, CloneMap& innerMap);

    OversamplerInnerMaster innerMaster_;
    std::unique_ptr<DspPatchManagerProxy> proxy_;
    ug_container* inner_ = nullptr;
    ug_oversampler_in* input_ = nullptr;
    ug_oversampler_out* output_ = nullptr;
    std::vector<UPlug*> boundary_;
    int32_t factor_ = 1;
    int32_t filterSetting_ = 7;
    int64_t offset_ = 0;
    int64_t spanStartClock_ = 0; // own clock at the start of the current span
    int32_t spanStartIndex_ = 0; // its index into the outer buffers
    int32_t latencyCache_ = -1;
    int32_t cumulativeCache_ = -1;
};

// Installs the oversampler with the graph loader; later calls do nothing.
void registerOversampler();
