/*
 * Turns the time counters of running units into two kinds of figures: per-unit messages to the
 * controller and a table that other threads can read. CpuMonitor sums what it is handed until
 * sendReport writes it out and starts again from zero. CpuReport gets its rows once, in its
 * constructor; after that gather adds to them on the audio thread and read copies them out through
 * atomics without blocking it.
 */
#include "engine/master/CpuMonitor.h"

#include "engine/master/IKvAudioMaster.h"
#include "engine/units/ug_base.h"
#include "sdk/InterThreadQue.h"
#include "sdk/MessageIds.h"
#include "sdk/QueStreams.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int32_t kCpuId = gmpi::hosting::makeMessageId("cpu");

// Bit 0 of an entry is a tag and not part of the address, so it is masked off before the cast. The
// cast down to ug_base is unchecked: the entry must point to one.
ug_base* unitOf(uintptr_t entry) {
    return static_cast<ug_base*>(reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1}));
}

// 1 when the instance (or the oversampler whose inner master runs it) is suspended, else 3
// awake or 2 asleep.
uint8_t stateOf(const ug_base* unit) {
    if (unit->flags & UGF_SUSPENDED)
        return 1;
    return unit->sleeping ? 2 : 3;
}
} // namespace

// ---- CpuMonitor ----------------------------------------------------------------------------------

CpuMonitor::CpuMonitor(ug_base* owner) : owner_(owner), plugValues_(owner->plugs.size(), 0) {}

CpuMonitor* CpuMonitor::attach(ug_base* owner) {
    if (!owner)
        return nullptr;
    // The monitor sizes plugValues_ from the owner's plugs here, once, so the plugs must exist by
    // now.
    auto* monitor = new CpuMonitor(owner);
    delete owner->cpuMonitor;
    owner->cpuMonitor = monitor;
    if (owner->cloneOrigin == owner && owner->audioMaster)
        owner->audioMaster->addCpuMonitor(monitor);
    return monitor;
}

void CpuMonitor::process(EventProcessor* processor, int offset, int count) {
    processor->doProcess(offset, count);
}

bool CpuMonitor::sendReport(gmpi::hosting::IWriteableQue& queue, float scale) {
    uint8_t states[kMaxInstances];
    int32_t n = 0;
    for (const ug_base* u = owner_; u && n < kMaxInstances; u = u->nextClone)
        states[n++] = stateOf(u);
    // Twelve bytes hold total, peak and n, and each state takes one more: a unit with two voice
    // copies gives n = 3 and length 15. Room for the whole message is checked before the first
    // push, so none is queued in part.
    const int32_t length = n + 12;
    if (queue.freeSpace() < gmpi::hosting::QueMessageHeader::size + length)
        return false;
    const int32_t header[3] = {owner_->handle, kCpuId, length};
    const float figures[2] = {total_ * scale, peak_ * scale};
    queue.push(sizeof header, header);
    queue.push(sizeof figures, figures);
    queue.push(sizeof n, &n);
    queue.push(n, states);
    queue.commit();
    total_ = 0.0f;
    peak_ = 0.0f;
    return true;
}

// ---- CpuReport -----------------------------------------------------------------------------------

CpuReport::CpuReport(const std::vector<ug_base*>& units) : entries_(new Entry[units.size()]), count_(units.size()) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        entries_[i].unit = units[i];
        entries_[i].handle = units[i]->handle;
        entries_[i].description = units[i]->getDescription(false);
        index_.emplace_back(units[i], i);
    }
    std::sort(index_.begin(), index_.end());
}

CpuReport::Entry* CpuReport::find(const ug_base* unit) {
    // Index 0 is the smallest second member, so the search lands on the first pair for this unit
    // if there is one.
    const auto it = std::lower_bound(index_.begin(), index_.end(), std::make_pair(unit, std::size_t{0}));
    return it != index_.end() && it->first == unit ? &entries_[it->second] : nullptr;
}

void CpuReport::gather(const std::vector<uintptr_t>& activeList, int32_t frames) {
    // A reset is carried out here, not by the requesting thread, which keeps this thread the only
    // writer of the sums; the current block then counts as the first new one.
    if (resetRequest_.exchange(false, std::memory_order_acq_rel)) {
        for (std::size_t i = 0; i < count_; ++i) {
            entries_[i].totalNs.store(0.0, std::memory_order_relaxed);
            entries_[i].peakNs.store(0.0f, std::memory_order_relaxed);
        }
        timedBlocks_.store(0, std::memory_order_relaxed);
        timedFrames_.store(0, std::memory_order_relaxed);
    }
    for (uintptr_t e : activeList) {
        ug_base* unit = unitOf(e);
        if (unit->cpuSum == 0.0f && unit->cpuPeak == 0.0f)
            continue;
        if (Entry* entry = find(unit->cloneOrigin ? unit->cloneOrigin : unit)) {
            // One writer (this thread): load and store, no read-modify-write needed.
            entry->totalNs.store(entry->totalNs.load(std::memory_order_relaxed) + unit->cpuSum,
                                 std::memory_order_relaxed);
            if (unit->cpuPeak > entry->peakNs.load(std::memory_order_relaxed))
                entry->peakNs.store(unit->cpuPeak, std::memory_order_relaxed);
        }
    }
    timedFrames_.store(timedFrames_.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
    // Stored last with release: a reader that acquires this count also sees sums at least as new
    // as that block.
    timedBlocks_.store(timedBlocks_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

CpuReportReading CpuReport::read() const {
    CpuReportReading reading;
    reading.timedBlocks = timedBlocks_.load(std::memory_order_acquire);
    reading.timedFrames = timedFrames_.load(std::memory_order_relaxed);
    reading.lines.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        CpuReportLine line;
        line.handle = entries_[i].handle;
        line.description = entries_[i].description;
        line.totalNs = entries_[i].totalNs.load(std::memory_order_relaxed);
        line.peakNs = entries_[i].peakNs.load(std::memory_order_relaxed);
        // Summing the lines just copied makes the shares add up to 1 even if gather runs
        // meanwhile.
        reading.totalNs += line.totalNs;
        reading.lines.push_back(std::move(line));
    }
    for (CpuReportLine& line : reading.lines)
        line.share = reading.totalNs > 0.0 ? line.totalNs / reading.totalNs : 0.0;
    return reading;
}
