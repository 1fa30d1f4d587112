// The processor's state manager: the authoritative copy of the host state. It holds the
// parameter table (data types and defaults, read from the parameters document at start-up)
// and the current preset, and learns every parameter change from two single-producer
// single-consumer byte queues of "ppc" state messages: the first written on the audio thread
// by the engine's parameter reports, the second on the message thread by the controller's
// copies of what it sends to the engine. A 177 ms engine-side timer, taking a snapshot for the
// host and handing a preset over fold both into the current preset.
//
// Threads: writeParameterMessage and requestControllerQueueDiscard run on the audio thread and
// take no lock; everything else runs on the message thread or the host's state threads under
// one mutex, which is never held while the preset-changed callback runs. Each queue has one
// consumer: whoever holds the mutex. Presets are handed out as std::shared_ptr<const DawPreset>
// and freed when their last holder lets go; this class never frees one on the audio thread.
#pragma once

#include "engine/patch/DawPreset.h"
#include "plugin/state/ParameterTable.h"
#include "sdk/RawView.h"
#include "sdk/EngineTimers.h"
#include "sdk/InterThreadQue.h"
#include "sdk/LockFreeFifo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace tinyxml2 {
class XMLElement;
}

// The only message either queue carries: handle, id "ppc", a length field of value size + 16,
// voice, field, value size n, then n raw bytes (all int32 little-endian); n + 24 bytes.
inline constexpr std::int32_t stateMessageId = gmpi::hosting::makeMessageId("ppc");
inline constexpr std::int32_t stateMessageHeaderSize = 24;

// Parameter fields the state messages carry.
inline constexpr std::int32_t stateFieldValue = 0;
inline constexpr std::int32_t stateFieldMidiController = 11;
inline constexpr std::int32_t stateFieldSysex = 12;

class ProcessorStateMgr {
public:
    using PresetPtr = std::shared_ptr<const DawPreset>;
    using PresetChangedCallback = std::function<void(const PresetPtr&)>;

    ProcessorStateMgr();
    virtual ~ProcessorStateMgr();
    ProcessorStateMgr(const ProcessorStateMgr&) = delete;
    ProcessorStateMgr& operator=(const ProcessorStateMgr&) = delete;

    // The controller's hand-over of a preset: marks it with the respect-ignoreProgramChange
    // flag (a marked copy when the mark differs) and passes it to the preset-changed callback.
    virtual void setPresetCallback(PresetPtr preset);
    // Builds the parameter table from the parameters element. Start-up only, before the audio
    // thread runs: the table is read-only afterwards, so a second call changes nothing.
    virtual void initParameterTable(const tinyxml2::XMLElement* parameters);
    // Restores a host state: parses the preset XML with this table and hands it over.
    virtual void setPresetXml(std::string_view xml);

    // Folds both queues into the current preset and answers a snapshot of it with its hash;
    // the same pointer as last time when nothing changed in between.
    PresetPtr getPreset();
    // Makes a preset shareable for a hand-over.
    PresetPtr retainPreset(DawPreset preset);

    // Audio thread (or the producer's thread of the queue): pushes and commits one state
    // message. Nothing for a handle the table lacks; dropped when the queue's free space is
    // not larger than the message. Answers whether it was written. Takes no lock, allocates
    // nothing.
    bool writeParameterMessage(gmpi::hosting::IWriteableQue& queue, std::int32_t handle, std::int32_t field,
                               RawView value, std::int32_t voice) const;

    // Called with every preset handed over (to the engine and the controller). Set at
    // start-up, before other threads use the manager.
    void setPresetChangedCallback(PresetChangedCallback callback);

    // From now on presets handed over are marked to leave ignoreProgramChange parameters alone.
    void enableIgnoreProgramChange() { respectIgnoreProgramChange_.store(true, std::memory_order_release); }
    bool isIgnoreProgramChangeRespected() const {
        return respectIgnoreProgramChange_.load(std::memory_order_acquire);
    }

    // Read-only after initParameterTable; any thread.
    const ParameterTable& parameterTable() const { return table_; }
    // A copy of the current preset, for inspection.
    DawPreset currentPresetCopy() const;

protected:
    // Folds the queues (none in the base) into the current preset.
    virtual void drainQueues() {}
    // Reads every message committed so far and applies it to the current preset. Caller holds
    // the mutex and is the queue's consumer.
    void drainQueueLocked(gmpi::hosting::lock_free_fifo& queue);
    // Drops the next n readable bytes of a queue unread. Caller holds the mutex.
    static void skipBytes(gmpi::hosting::lock_free_fifo& queue, std::int32_t n);
    void applyStateMessage(std::int32_t handle, std::int32_t field, const std::string& bytes);
    // The current preset's state for a table handle, created from the table's defaults.
    ParamState& currentStateFor(std::int32_t handle, const ParameterTableEntry& entry);
    PresetPtr markRespectFlag(PresetPtr preset) const;
    void notifyPresetChanged(const PresetPtr& preset) const;

    ParameterTable table_;
    bool tableBuilt_ = false;
    mutable std::mutex mutex_; // guards the current preset, the snapshot and the queue drains
    std::atomic<bool> respectIgnoreProgramChange_{false};
    PresetChangedCallback presetChanged_;
    DawPreset current_;
    bool dirty_ = true; // a drain found messages since the last snapshot
    PresetPtr last_;    // the preset most recently handed out or taken over
};

class ProcessorStateMgrVst3 : public ProcessorStateMgr, public kv_sdk::TimerClient {
public:
    static constexpr std::int32_t timerPeriodMs = 177;

    ProcessorStateMgrVst3();
    ~ProcessorStateMgrVst3() override;

    // Under the mutex: both queues emptied unread, the preset copied into the current preset.
    // Then marked and passed to the callback.
    void setPresetCallback(PresetPtr preset) override;
    // Builds the table, fills the current preset with every table default (named after the
    // ProgramName parameter's default) and starts the 177 ms timer.
    void initParameterTable(const tinyxml2::XMLElement* parameters) override;
    // Parses the preset XML, marks it and hands it over with setPresetRespectingIpc.
    void setPresetXml(std::string_view xml) override;

    // Hands a preset over: folds both queues, keeps the current values of ignoreProgramChange
    // parameters when the preset asks for that, fills parameters it lacks from the table,
    // recomputes its hash, makes it the current preset, empties both queues unread and passes
    // it to the callback. Never on the audio thread.
    void setPresetRespectingIpc(DawPreset preset);

    // Message thread, every 177 ms: folds both queues into the current preset.
    bool onTimer() override;

    // The first queue: written on the audio thread by the engine's parameter reports.
    gmpi::hosting::lock_free_fifo& queueFromEngine() { return fromEngine_; }
    // The second queue: written on the message thread by the controller.
    gmpi::hosting::lock_free_fifo& queueFromController() { return fromController_; }

    // Audio thread, at the end of every block: the controller's copies committed so far may be
    // dropped (the engine reports the changes it applied through the first queue). Only
    // publishes how far; the next holder of the mutex discards them before it reads the queue.
    // Takes no lock, allocates nothing, never waits.
    void requestControllerQueueDiscard();

private:
    void drainQueues() override;
    void drainEngineQueue();
    void drainControllerQueue();
    // Brackets every read of the second queue by the mutex holder: marks a read in progress
    // and applies a discard request published since the last read ended.
    void beginControllerQueueRead();
    void endControllerQueueRead();
    void emptyQueuesUnreadLocked();

    static constexpr std::uint64_t noDiscardRequest = ~std::uint64_t{0};

    gmpi::hosting::lock_free_fifo fromEngine_;
    gmpi::hosting::lock_free_fifo fromController_;
    // Odd while the mutex holder reads the second queue; the audio thread publishes no request
    // then. A request carries the count it saw, so one made before a read that has since run
    // is recognised as stale and ignored.
    std::atomic<std::uint32_t> controllerReadCount_{0};
    // (read count << 32) | committed write index of the second queue, or noDiscardRequest.
    std::atomic<std::uint64_t> controllerDiscardRequest_{noDiscardRequest};
};
