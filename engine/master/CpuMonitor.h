// CPU measuring of a running graph.
//
// CpuMonitor: the per-unit monitor of a unit whose document element carries "Debugger" (and
// of each voice copy of it). Timed spans run the unit through its monitor; the gathering step
// folds the unit's counters into it, and it reports them as a "cpu" message: handle, "cpu",
// length n + 12, the total and the peak times a scale factor (floats), n (int32, the unit and
// its voice copies in clone order, at most 128) and one state byte per instance (1 suspended,
// 3 awake, 2 asleep).
//
// CpuReport: what the top master gathered for every unit while CPU timing was on, per unit
// (voice copies folded into their origin): the time spent in it and the largest single span.
// The table is laid out when the master opens; the audio thread only adds to it with plain
// atomic stores (no lock, no allocation), and any other thread reads it through the same
// atomics (readCpuReport) while the report object lives (it is shared, so a reader may keep
// it after the master has gone).
#pragma once

#include "engine/units/EventProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gmpi::hosting {
class IWriteableQue;
}
class ug_base;

class CpuMonitor final : public ICpuMonitor {
public:
    // Build thread: replaces the owner's monitor; one that is no voice copy registers with
    // its owner's audio master.
    static CpuMonitor* attach(ug_base* owner);

    // Audio thread.
    void process(EventProcessor* processor, int offset, int count) override;
    void addTotal(float nanoseconds) override { total_ += nanoseconds; }
    void raisePeak(float nanoseconds) override {
        if (nanoseconds > peak_)
            peak_ = nanoseconds;
    }
    // Audio thread: writes the "cpu" message (dropped when the queue has no room for it),
    // then clears total and peak. False when it was dropped.
    bool sendReport(gmpi::hosting::IWriteableQue& queue, float scale);

    ug_base* owner() const { return owner_; }
    float total() const { return total_; }
    float peak() const { return peak_; }
    const std::vector<int32_t>& plugValues() const { return plugValues_; }
    static constexpr int kMaxInstances = 128;

private:
    explicit CpuMonitor(ug_base* owner);
    ug_base* owner_;
    std::vector<int32_t> plugValues_; // one 4-byte value per plug of the owner
    float total_ = 0.0f;
    float peak_ = 0.0f;
};

// One unit's figures as read from another thread.
struct CpuReportLine {
    int32_t handle = 0;
    std::u16string description;
    double totalNs = 0.0; // time spent in the unit and its voice copies
    float peakNs = 0.0f;  // the longest single span
    double share = 0.0;   // totalNs / the sum over every unit (0 when nothing was timed)
};

struct CpuReportReading {
    std::vector<CpuReportLine> lines; // in processing order
    int64_t timedBlocks = 0;
    int64_t timedFrames = 0;
    double totalNs = 0.0;
};

class CpuReport {
public:
    // Off the audio thread: one entry per unit (not per voice copy).
    explicit CpuReport(const std::vector<ug_base*>& units);

    // Audio thread: adds every unit's counters of the block to its origin's entry (the
    // master's gathering step clears them afterwards).
    void gather(const std::vector<uintptr_t>& activeList, int32_t frames);
    // Any thread: asks the audio thread to start from zero at its next gathering.
    void requestReset() { resetRequest_.store(true, std::memory_order_release); }
    // Any thread.
    CpuReportReading read() const;

private:
    struct Entry {
        const ug_base* unit = nullptr;
        int32_t handle = 0;
        std::u16string description;
        std::atomic<double> totalNs{0.0};
        std::atomic<float> peakNs{0.0f};
    };
    Entry* find(const ug_base* unit);

    std::unique_ptr<Entry[]> entries_;
    std::size_t count_ = 0;
    std::vector<std::pair<const ug_base*, std::size_t>> index_; // sorted by unit
    std::atomic<int64_t> timedBlocks_{0};
    std::atomic<int64_t> timedFrames_{0};
    std::atomic<bool> resetRequest_{false};
};
