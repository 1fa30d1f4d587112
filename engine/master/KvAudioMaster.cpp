/*
 * Drives a graph of audio units through time. open lays out the buffers, opens the top container
 * and sorts the active list; processBlock then cuts each host block into spans and runs the awake
 * entries in list order, serving requests first and sending reports last. The active list is the
 * state that waking, suspending, sorting and timing share: an entry is a unit's address with bit 0
 * as its suspended tag, and activeIndex in the unit points back to it. Requests are left in atomic
 * flags, which the next block picks up.
 */
#include "engine/master/KvAudioMaster.h"

#include "engine/units/DenormalGuard.h"
#include "engine/patch/IDspPatchManager.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/hosting/HostIoModuleViews.h"
#include "engine/master/SharedLookupTables.h"
#include "engine/units/ug_base.h"
#include "engine/containers/ug_container.h"
#include "sdk/MessageIds.h"
#include "sdk/QueStreams.h"
#include "sdk/Platform.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <tuple>

// Picks a divisor of the host block size n near 96, so that whole blocks fill it without a
// remainder. The first loop takes the largest part count up to n / 96 that divides n, which gives
// a block of 96 or more; it ends at 1 at the latest, which divides everything. For 512 that means
// 4 parts of 128.
int calcDspBlockSize(int n) {
    if (n < 1)
        return 1; // a block size of 0 would never advance the clock
    if (n < 96)
        return n;
    const int k = n / 96;
    int d = 1;
    for (int candidate = k; candidate >= 1; --candidate) {
        if (n % candidate == 0) {
            d = candidate;
            break;
        }
    }
    int block = n / d;
    // Now looks for a block below 96 that comes closer to it: the limit lies as far below 96 as
    // the first choice lies above, but never under 30. For 441 the first choice is 147, the limit
    // 45 and e 9, and 7 parts of 63 win. For 512 the limit is 64 and neither 6 nor 7 divides it,
    // so 128 stays. A prime size such as 997 stays whole.
    const int limit = std::max(30, 192 - block);
    const int e = n / limit;
    for (int j = k + 1; j < e; ++j) {
        if (n % j == 0) {
            block = n / j;
            break;
        }
    }
    return block;
}

// ---- Active list and span loop -----------------------------------------------------------

AudioMasterBase::AudioMasterBase() : probe_(std::make_unique<AudioProbe>()) {}

AudioMasterBase::~AudioMasterBase() = default;

void AudioMasterBase::wakeUg(EventProcessor* p) {
    if (p->activeIndex < 0) {
        // While running, the list must not outgrow its capacity, since growing it would allocate
        // on the audio thread. A unit that does not fit stays out with a negative activeIndex, so
        // a later wake tries again, and the failure is counted for reportOverflows.
        if (running_ && activeList_.size() >= activeList_.capacity()) {
            activeListOverflows_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        p->activeIndex = static_cast<int32_t>(activeList_.size());
        activeList_.push_back(reinterpret_cast<uintptr_t>(p));
    } else if (p->activeIndex < static_cast<int32_t>(activeList_.size())) {
        activeList_[static_cast<size_t>(p->activeIndex)] &= ~uintptr_t{1};
    }
    EventProcessor* running = currentUg_.load(std::memory_order_relaxed);
    // The loop runs in index order, so a unit before the current one has missed this span and its
    // clock moves to the span's end; one behind it will still be reached and starts at the span's
    // beginning. If index 7 is running, index 3 waits for the next span and index 9 joins this
    // one. Between spans currentUg_ is null and the sample clock applies.
    const bool passed = running && p->activeIndex < running->activeIndex;
    p->advanceClock(passed ? getSpanEndClock() : getSampleClock());
}

// Only tags the entry. Removing it would shift the entries behind it, break their activeIndex and
// make a loop in progress skip one.
void AudioMasterBase::suspendUg(EventProcessor* p) {
    if (p->activeIndex >= 0 && p->activeIndex < static_cast<int32_t>(activeList_.size()))
        activeList_[static_cast<size_t>(p->activeIndex)] |= uintptr_t{1};
}

void AudioMasterBase::wakeIfSleeping(EventProcessor* p) {
    if (p->sleeping)
        p->wake();
}

void AudioMasterBase::addCpuMonitor(ICpuMonitor* monitor) {
    cpuMonitors_.push_back(monitor);
}

void AudioMasterBase::registerContainer(ug_base* container) {
    if (std::find(registeredContainers_.begin(), registeredContainers_.end(), container) ==
        registeredContainers_.end())
        registeredContainers_.push_back(container);
}

void AudioMasterBase::processSpan(int offset, int count) {
    // The list may grow while it runs (units woken by events): re-read its end each time.
    for (size_t i = 0; i < activeList_.size(); ++i) {
        // The tag is read just before the call, so a unit suspended or woken by an earlier one in
        // the same span is treated accordingly.
        const uintptr_t entry = activeList_[i];
        if (entry & 1)
            continue;
        auto* p = reinterpret_cast<EventProcessor*>(entry);
        currentUg_.store(p, std::memory_order_release);
        p->doProcess(offset, count);
    }
    currentUg_.store(nullptr, std::memory_order_release);
}

// Same walk as processSpan, with a clock reading before and after each unit. A unit that has a
// monitor runs through it, so the monitor's own overhead is counted with the unit.
void AudioMasterBase::processSpanTimed(int offset, int count) {
    using clock = std::chrono::steady_clock;
    for (size_t i = 0; i < activeList_.size(); ++i) {
        const uintptr_t entry = activeList_[i];
        if (entry & 1)
            continue;
        auto* p = reinterpret_cast<EventProcessor*>(entry);
        currentUg_.store(p, std::memory_order_release);
        const auto start = clock::now();
        if (p->cpuMonitor)
            p->cpuMonitor->process(p, offset, count);
        else
            p->doProcess(offset, count);
        const auto elapsed = std::chrono::duration<float, std::nano>(clock::now() - start).count();
        p->addCpuTime(elapsed);
    }
    currentUg_.store(nullptr, std::memory_order_release);
    if (probeActive_)
        probe_->process(offset, count);
}

void AudioMasterBase::markAllSleeping() {
    for (uintptr_t& entry : activeList_)
        entry |= 1;
}

// Puts the entries into processing order: sortOrder, then voiceGroup, with expanded containers
// behind everything else. The tags travel with their entries, as only the key strips them.
void AudioMasterBase::sortActiveList() {
    auto unitOf = [](uintptr_t entry) { return reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1}); };
    auto key = [&](uintptr_t entry) {
        const EventProcessor* p = unitOf(entry);
        const auto* unit = static_cast<const ug_base*>(p);
        return std::make_tuple((p->flags & UGF_EXPANDED_CONTAINER) ? 1 : 0, p->sortOrder, unit->voiceGroup);
    };
    std::sort(activeList_.begin(), activeList_.end(),
              [&](uintptr_t a, uintptr_t b) { return key(a) < key(b); });
    // The indices must be rewritten after the sort, because wakeUg and suspendUg find an entry
    // through activeIndex alone.
    for (size_t i = 0; i < activeList_.size(); ++i)
        unitOf(activeList_[i])->activeIndex = static_cast<int32_t>(i);
    // Expanded containers, now gathered at the end, leave the list so that the loop does not visit
    // them; index -1 makes a later wakeUg append such a unit again. The size test keeps one entry
    // even when all of them are expanded containers.
    while (activeList_.size() > 1 && (unitOf(activeList_.back())->flags & UGF_EXPANDED_CONTAINER)) {
        EventProcessor* p = unitOf(activeList_.back());
        p->activeIndex = -1;
        inactiveList_.push_back(p);
        activeList_.pop_back();
    }
}

// ---- Shared tables -----------------------------------------------------------------------

namespace {
constexpr int32_t kMboxId = gmpi::hosting::makeMessageId("mbox");
constexpr int32_t kHvscId = gmpi::hosting::makeMessageId("hvsc");

constexpr char16_t kEventShortageText[] = u"Engine event pool exhausted: some events were dropped";
constexpr char16_t kPayloadShortageText[] = u"Engine event payload pool exhausted: some values were dropped";
constexpr char16_t kActiveShortageText[] = u"Engine processing list full: a module could not be woken";

// N counts the terminating zero, which the message length leaves out.
template <size_t N> int32_t lengthOf(const char16_t (&)[N]) {
    return static_cast<int32_t>(N - 1);
}
} // namespace

size_t KvAudioMaster::FloatKeyHash::operator()(float v) const {
    // The two zeros compare equal but have the bits 0x00000000 and 0x80000000, and equal keys must
    // hash alike.
    const float key = v == 0.0f ? 0.0f : v; // +0.0 and -0.0 share a key
    return std::hash<uint32_t>()(std::bit_cast<uint32_t>(key));
}

// ---- Construction ------------------------------------------------------------------------

KvAudioMaster::KvAudioMaster(float sampleRate, IKvShellDsp* shell, int latencyCompensationMode)
    : shell_(shell), sampleRate_(sampleRate) {
    audioMaster = this;
    // The master is a message target itself: filed under kHandle, it gets its own messages through
    // dispatchMessage just as a unit does.
    registerHandle(this, kHandle);
    // At 48000 Hz mode 1 allows 2400 samples (50 ms) and mode 2 allows 48000 (one second); any
    // other mode leaves maxLatency_ at its initial value.
    if (latencyCompensationMode == 1)
        maxLatency_ = static_cast<int32_t>(sampleRate * 0.05f);
    else if (latencyCompensationMode == 2)
        maxLatency_ = static_cast<int32_t>(sampleRate);
    timeInfo_.tempo = 120.0;
    messageText_.reserve(kMessageTextChars);
    // UTF-8 needs at most three bytes for each UTF-16 unit, hence three times the room.
    messageText8_.reserve(3 * kMessageTextChars);
    readSnapshotSideCarFile();
}

void KvAudioMaster::readSnapshotSideCarFile() {
    if (!shell_)
        return;
    pluginFilePath_ = shell_->getPluginFilePath();
    const SnapshotSideCar sideCar = readSnapshotSideCar(snapshotSideCarPath(pluginFilePath_));
    snapshotTimeStamp_ = sideCar.timeStamp;
    // The problem is kept as text and shown by the first processBlock, through serviceRequests.
    if (!sideCar.problem.empty()) {
        snapshotProblem_ = sideCar.problem;
        requestPending_.store(true, std::memory_order_release);
    }
    shell_->onSnapshotSideCarRead();
}

void KvAudioMaster::prepareSnapshot() {
    if (!isSnapshotEnabled() || snapshot_.isPrepared())
        return;
    const std::u16string documents = getUserDocumentsFolder();
    if (documents.empty()) {
        snapshotProblem_ = u"Snapshot: there is no documents folder";
        requestPending_.store(true, std::memory_order_release);
        return;
    }
    // A plug-in file named Synth.vst3 gives the stem Synth, and with it the target
    // cancellation/Synth under the documents folder.
    const std::string file = std::filesystem::path(wideToUtf8(pluginFilePath_)).stem().string();
    snapshot_.prepare(*this, blockSize_, documents + u"cancellation/" + utf8ToWide(file));
}

// Builds the table once, at the first open with cpuReportWanted_ set. It must follow
// sortActiveList so that the lines come out in processing order. Voice copies get no line, as
// gather books their time to cloneOrigin. The audio thread uses the raw pointer, while the shared
// one keeps the table alive for readers.
void KvAudioMaster::prepareCpuReport() {
    if (!cpuReportWanted_ || cpuReportRaw_)
        return;
    std::vector<ug_base*> units;
    for (uintptr_t entry : activeList_) {
        auto* unit = dynamic_cast<ug_base*>(reinterpret_cast<EventProcessor*>(entry & ~uintptr_t{1}));
        if (unit && unit->cloneOrigin == unit)
            units.push_back(unit);
    }
    auto report = std::make_shared<CpuReport>(units);
    cpuReportRaw_ = report.get();
    cpuReport_.store(std::move(report), std::memory_order_release);
}

void KvAudioMaster::gatherCpuReport(int count) {
    // The order matters: gather reads the units' counters, and the call after it clears them.
    cpuReportRaw_->gather(activeList_, count);
    gatherCpuStatistics(1.0f); // every unit's counters into its monitor and container, cleared
    // The monitors' "cpu" reports every half second of timed audio, as a percentage of it.
    cpuMonitorPeriodFrames_ += count;
    cpuMonitorCountdown_ -= count;
    if (cpuMonitorCountdown_ > 0 || cpuMonitors_.empty())
        return;
    cpuMonitorCountdown_ = std::max(static_cast<int32_t>(sampleRate_) / 2, 1);
    // The period is the frames really timed, not the nominal half second, since host blocks need
    // not end on it. 24000 frames at 48000 Hz are 5e8 ns, so scale is 2e-7 and a unit that took
    // 5e6 ns reports 1 percent.
    const double periodNs = static_cast<double>(cpuMonitorPeriodFrames_) * 1e9 / sampleRate_;
    cpuMonitorPeriodFrames_ = 0;
    gmpi::hosting::IWriteableQue* queue = shell_ ? shell_->getOutputQueue() : nullptr;
    if (!queue || periodNs <= 0.0)
        return;
    const float scale = static_cast<float>(100.0 / periodNs);
    for (ICpuMonitor* monitor : cpuMonitors_)
        if (auto* cpu = dynamic_cast<CpuMonitor*>(monitor))
            cpu->sendReport(*queue, scale);
}

void KvAudioMaster::raiseSnapshotRequest() {
    snapshotRequest_.exchange(true, std::memory_order_acq_rel);
    requestPending_.store(true, std::memory_order_release);
}

KvAudioMaster::~KvAudioMaster() {
    // Units return their events to the pool, so they go before it.
    delete topContainer_;
    topContainer_ = nullptr;
    clearEvents();
}

// Takes ownership of container and deletes the one held before; null leaves the master without a
// graph.
void KvAudioMaster::setTopContainer(ug_container* container) {
    delete topContainer_;
    topContainer_ = container;
    if (container)
        container->audioMaster = this;
}

// ---- Handles -----------------------------------------------------------------------------

void KvAudioMaster::registerHandle(dsp_msg_target* target, int32_t h) {
    // emplace keeps the first target filed under a handle. A second one still takes the number,
    // but findByHandle goes on answering the first.
    handles_.emplace(h, target);
    target->handle = h;
}

void KvAudioMaster::unregisterHandle(int32_t h) {
    handles_.erase(h);
}

void KvAudioMaster::assignDynamicHandle(dsp_msg_target* target) {
    registerHandle(target, nextDynamicHandle_--);
}

dsp_msg_target* KvAudioMaster::findByHandle(int32_t h) {
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : it->second;
}

// ---- Services ----------------------------------------------------------------------------

void KvAudioMaster::allocateSharedMemory(const char16_t* name, void** table, float sampleRate, int32_t size,
                                         bool integerKind, bool create, bool global) {
    if (!table)
        return;
    *table = nullptr;
    if (!name)
        return;
    // A table that is not global is keyed by the shell's address, so graphs under different shells
    // do not share it even with the same name and rate. The rate is cut to whole hertz: 44100.5
    // counts as 44100.
    const void* owner = global ? nullptr : static_cast<const void*>(shell_);
    SharedLookupResult result = SharedLookupResult::kNotFound;
    *table = findOrCreateSharedLookup(name, static_cast<int32_t>(sampleRate), owner, size, integerKind,
                                      create, &result);
    if (result == SharedLookupResult::kWrongSize) {
        const std::u16string text = sharedLookupWrongSizeText(name);
        showMessage(text.data(), static_cast<int32_t>(text.size()), 0);
    }
}

void KvAudioMaster::pumpControllerMessages() {
    if (shell_)
        shell_->pumpControllerQueue();
}

void KvAudioMaster::registerPatchAutomator(ug_base* automator) {
    patchAutomators_.push_back(automator);
    if (shell_)
        shell_->setHasPatchAutomators();
}

void KvAudioMaster::onStopComplete() {
    if (shell_)
        shell_->requestRebuild();
}

void KvAudioMaster::setLatency(int32_t h, int32_t samples) {
    if (!shell_)
        return;
    auto& map = shell_->getLatencyMap();
    auto it = map.find(h);
    // A missing entry means the same as 0 samples, so reporting 0 for an unknown handle changes
    // nothing. Only a changed figure raises the check; whether to restart is decided later, in
    // serviceRequests.
    if (it == map.end()) {
        if (samples == 0)
            return;
        map.emplace(h, samples);
    } else {
        if (it->second == samples)
            return;
        it->second = samples;
    }
    raiseLatencyCheck();
}

// A module may serve as both output and input; the last one of each kind to register is the one
// used.
void KvAudioMaster::registerSpecialIoModule(ISpecialIoModule* module) {
    if (auto* out = dynamic_cast<ISpecialIoModuleAudioOut*>(module))
        hostOutput_ = out;
    if (auto* in = dynamic_cast<ISpecialIoModuleAudioIn*>(module))
        hostInput_ = in;
    if (shell_)
        shell_->acceptSpecialIoModule(module);
}

// ---- Output buffers ----------------------------------------------------------------------

void KvAudioMaster::registerAudioOutput(UPlug* plug) {
    if (std::find(outputsNeedingBuffer_.begin(), outputsNeedingBuffer_.end(), plug) ==
        outputsNeedingBuffer_.end())
        outputsNeedingBuffer_.push_back(plug);
}

// Takes plug off both lists, so that registerConstantOutput leaves it booked in one place. Emptied
// groups are erased because allocateBuffers spends a block on each value present.
void KvAudioMaster::unlistPlug(UPlug* plug) {
    outputsNeedingBuffer_.erase(std::remove(outputsNeedingBuffer_.begin(), outputsNeedingBuffer_.end(), plug),
                                outputsNeedingBuffer_.end());
    for (auto it = constantOutputs_.begin(); it != constantOutputs_.end();) {
        auto& list = it->second;
        list.erase(std::remove(list.begin(), list.end(), plug), list.end());
        it = list.empty() ? constantOutputs_.erase(it) : std::next(it);
    }
}

void KvAudioMaster::registerConstantOutput(UPlug* plug, float value) {
    unlistPlug(plug);
    constantOutputs_[value].push_back(plug);
}

void KvAudioMaster::registerConstantOutputText(UPlug* plug, const std::u16string& voltsText) {
    // Ten volts are 1.0 in samples, so the text "5" becomes 0.5.
    registerConstantOutput(plug, wcstodText(voltsText) * 0.1f);
}

// An unlisted plug answers 0, the same as one held at a constant 0.
float KvAudioMaster::findPlugConstantValue(UPlug* plug) const {
    for (const auto& [value, list] : constantOutputs_)
        if (std::find(list.begin(), list.end(), plug) != list.end())
            return value;
    return 0.0f;
}

// Cuts one allocation into blocks of equal stride. assign may move the area, which makes pointers
// given out earlier invalid, so every listed plug is given its block again here, before open opens
// the units.
void KvAudioMaster::allocateBuffers() {
    const int stride = bufferStride(blockSize_);
    // A spare block for each constant output, which may be given a typed value of its own.
    size_t constantPlugs = 0;
    for (const auto& entry : constantOutputs_)
        constantPlugs += entry.second.size();
    // One block per distinct constant value, one per other output, the silence and discard blocks,
    // and the spares. Two values shared by five plugs plus ten other outputs make 2 + 10 + 2 + 5 =
    // 19.
    const size_t blocks = constantOutputs_.size() + outputsNeedingBuffer_.size() + 2 + constantPlugs;
    bufferArea_.assign(blocks * static_cast<size_t>(stride), 0.0f);
    size_t next = 0;
    auto takeBlock = [&] { return bufferArea_.data() + (next++) * static_cast<size_t>(stride); };
    for (auto& [value, list] : constantOutputs_) {
        float* block = takeBlock();
        std::fill(block, block + stride, value);
        for (UPlug* plug : list)
            plug->shareBuffer(block);
    }
    // Blocks follow processing order, so units that run one after another use neighbouring memory.
    // The address settles ties, so no two plugs compare equal.
    std::sort(outputsNeedingBuffer_.begin(), outputsNeedingBuffer_.end(), [](const UPlug* a, const UPlug* b) {
        return std::make_tuple(a->owner->sortOrder, a->index, reinterpret_cast<uintptr_t>(a)) <
               std::make_tuple(b->owner->sortOrder, b->index, reinterpret_cast<uintptr_t>(b));
    });
    privateBlocksBegin_ = bufferArea_.data() + next * static_cast<size_t>(stride);
    for (UPlug* plug : outputsNeedingBuffer_)
        plug->shareBuffer(takeBlock());
    privateBlocksEnd_ = bufferArea_.data() + next * static_cast<size_t>(stride);
    silenceBlock_ = takeBlock();
    discardBlock_ = takeBlock();
    // Only the first spare is taken here; the others lie directly behind it, and
    // blockForTypedValue steps through them.
    spareBlocks_ = constantPlugs ? takeBlock() : nullptr;
    sparesLeft_ = static_cast<int32_t>(constantPlugs);
}

float* KvAudioMaster::blockForTypedValue(float* current) {
    // A block in this range belongs to one plug and can be overwritten in place. A constant's
    // block may be shared by other plugs of the same value, so a typed value goes to a spare
    // instead; null says that none is left.
    if (current && current >= privateBlocksBegin_ && current < privateBlocksEnd_)
        return current;
    if (sparesLeft_ <= 0 || !spareBlocks_)
        return nullptr;
    float* block = spareBlocks_;
    --sparesLeft_;
    spareBlocks_ = sparesLeft_ > 0 ? block + bufferStride(blockSize_) : nullptr;
    return block;
}

// ---- Feedback delays ---------------------------------------------------------------------

void KvAudioMaster::registerFeedbackDelay(ug_base* inputHalf) {
    feedbackDelays_.push_back(inputHalf);
}

void KvAudioMaster::pairFeedbackDelays() {
    const auto delays = feedbackDelays_;
    feedbackDelays_.clear();
    for (ug_base* delay : delays) {
        // A polyphonic delay numbers its chain from 1 and any other from 0: three polyphonic
        // copies get 1, 2 and 3.
        int index = (delay->flags & UGF_POLYPHONIC) ? 1 : 0;
        // Collect the chain first: pairing may delete the units.
        std::vector<ug_base*> chain;
        for (ug_base* u = delay; u; u = u->nextClone)
            chain.push_back(u);
        for (ug_base* u : chain)
            u->pairFeedbackDelay(index++);
    }
}

// ---- Opening and closing -----------------------------------------------------------------

void KvAudioMaster::open() {
    DenormalGuard flushDenormals;
    state_.store(kOpening, std::memory_order_release);
    ready_ = true;
    audioMaster = this;
    sampleClock = 0;
    blockStartClock_ = 0;
    spanEndClock_ = 0;
    hostBlockStartClock_ = 0;
    currentUg_.store(nullptr, std::memory_order_release);
    // With running_ off, wakeUg may still grow the list while the units open. All entries are then
    // tagged, so only units woken from here on will run.
    running_ = false;
    markAllSleeping();

    const int units = topContainer_ ? topContainer_->countUnits() + 1 : 1;
    eventPool_.reserve(DspEventPool::kMinEvents, units);
    activeList_.reserve(static_cast<size_t>(2 * units + 64));
    allocateBuffers();

    if (topContainer_) {
        topContainer_->audioMaster = this;
        topContainer_->open();
    }
    // Sorting waits until the units are open, because units woken by opening are appended at the
    // end of the list.
    sortActiveList();
    prepareSnapshot();
    prepareCpuReport();
    // Room for units woken later (voices, units that slept through open) without allocating.
    activeList_.reserve(activeList_.size() * 2 + 64);
    watchdogCountdown_ = 0;
    running_ = true;
    state_.store(kRunning, std::memory_order_release);
}

void KvAudioMaster::close() {
    if (topContainer_)
        topContainer_->close();
    ready_ = false;
    running_ = false;
    printPendingWarnings();
}

// ---- The block loop ----------------------------------------------------------------------

void KvAudioMaster::processBlock(int count, const float* const* inputs, float* const* outputs, int inputCount,
                                 int outputCount) {
    DenormalGuard flushDenormals;
    if (hostOutput_) {
        hostOutput_->setIoBuffers(outputs, outputCount);
    } else if (outputs) {
        // Without a host output module no other code here writes these buffers, so they are
        // cleared instead of going back with old data.
        for (int ch = 0; ch < outputCount; ++ch)
            if (outputs[ch])
                std::fill(outputs[ch], outputs[ch] + count, 0.0f);
    }
    if (hostInput_)
        hostInput_->setIoBuffers(inputs, inputCount);
    if (requestPending_.load(std::memory_order_acquire))
        serviceRequests();
    if (snapshotTimeStamp_ >= 0)
        if (const std::u16string* report = snapshot_.pendingReport()) {
            showMessage(report->data(), static_cast<int32_t>(report->size()), 0);
            snapshot_.reportTold();
        }

    hostBlockStartClock_ = sampleClock;
    // Read once per block, so a switch made meanwhile cannot leave spans timed without the
    // gathering that clears their counters.
    const bool timed = cpuReportRaw_ && cpuTiming_.load(std::memory_order_relaxed);
    const int blockSize = blockSize_ > 0 ? blockSize_ : std::max(count, 1);
    int64_t blockEnd = blockStartClock_ + blockSize;
    int remaining = count;
    while (remaining > 0) {
        // Engine blocks run on regardless of the host's sizes. With blocks of 128 and two host
        // calls of 100 samples, the first call runs one span of 100; the second runs 28 at offset
        // 100, then starts the next block and runs 72 at offset 0.
        if (sampleClock >= blockEnd) {
            blockStartClock_ = blockEnd;
            blockEnd += blockSize;
        }
        const int span = static_cast<int>(std::min<int64_t>(blockEnd - sampleClock, remaining));
        spanEndClock_ = sampleClock + span;
        const int offset = static_cast<int>(sampleClock - blockStartClock_);
        if (hasEvents())
            handleMasterEvents();
        if (timed) {
            processSpanTimed(offset, span); // the probe too
        } else {
            processSpan(offset, span);
            if (probeActive_)
                probe_->process(offset, span);
        }
        sampleClock += span;
        remaining -= span;
    }
    if (timed)
        gatherCpuReport(count);

    if (shell_)
        shell_->serviceQueueClients(count);
    reportOverflows();
    watchdogCountdown_ -= count;
    // open sets the count to 0, so the first block already sends. At 48000 Hz a block of 512 takes
    // it to -512 and the refill makes it 23488, which carries the overshoot over.
    if (watchdogCountdown_ < 0) {
        // Keeps the half-second rhythm exact whatever the host's block size.
        watchdogCountdown_ = std::max(watchdogCountdown_ + static_cast<int32_t>(sampleRate_) / 2, 0);
        sendWatchdog();
    }
}

void KvAudioMaster::handleMasterEvents() {
    // firstEvent is asked again after each event because a handler may change the list. The event
    // is unlinked before the call and freed after it, as the deferred function still receives it.
    // One stamped inside a span waits for the start of the next.
    for (DspEvent* e = firstEvent(); e && e->timeStamp <= sampleClock; e = firstEvent()) {
        unlink(e);
        handleEvent(e);
        freeEvent(e);
    }
}

void KvAudioMaster::handleEvent(DspEvent* e) {
    // Deferred calls that carry a function are the only events acted on; the caller frees the
    // others unread.
    if (e->eventType == kEventDeferredCall && e->inlinePayload.function)
        e->inlinePayload.function(this, e);
}

void KvAudioMaster::sendWatchdog() {
    gmpi::hosting::IWriteableQue* queue = shell_ ? shell_->getOutputQueue() : nullptr;
    if (!queue || queue->freeSpace() < gmpi::hosting::QueMessageHeader::size)
        return;
    const int32_t header[3] = {kHandle, watchdogMessageId, 0};
    queue->push(sizeof(header), header);
    queue->commit();
}

void KvAudioMaster::showMessage(const char16_t* text, int32_t length, int32_t type) {
    gmpi::hosting::IWriteableQue* queue = shell_ ? shell_->getOutputQueue() : nullptr;
    if (!queue || length < 0)
        return;
    // Two bytes per character plus four each for the count and the type: 10 characters make 28.
    // Room is checked for the whole message first, and one that does not fit is dropped.
    const int32_t payload = 2 * length + 8;
    if (queue->freeSpace() < gmpi::hosting::QueMessageHeader::size + payload)
        return;
    const int32_t header[4] = {kHandle, kMboxId, payload, length};
    queue->push(sizeof(header), header);
    queue->push(2 * length, text);
    queue->push(4, &type);
    queue->commit();
}

int64_t KvAudioMaster::eventOverflows() const {
    return eventPool_.eventOverflows() + eventPool_.payloadOverflows() + activeListOverflows();
}

void KvAudioMaster::reportOverflows() {
    // One message per kind of shortage, the first time that kind happens; the kinds already
    // told are a bitmask of their own, never compared with the counts.
    const struct {
        int64_t count;
        uint32_t bit;
        const char16_t* text;
        int32_t length;
    } kinds[] = {
        {eventPool_.eventOverflows(), 1u, kEventShortageText, lengthOf(kEventShortageText)},
        {eventPool_.payloadOverflows(), 2u, kPayloadShortageText, lengthOf(kPayloadShortageText)},
        {activeListOverflows(), 4u, kActiveShortageText, lengthOf(kActiveShortageText)},
    };
    for (const auto& kind : kinds) {
        if (kind.count > 0 && !(reportedOverflowKinds_ & kind.bit)) {
            reportedOverflowKinds_ |= kind.bit;
            showMessage(kind.text, kind.length, 0);
        }
    }
}

// ---- Requests ----------------------------------------------------------------------------

void KvAudioMaster::applyQueuedPreset() {
    // The exchange takes the pointer out, so a queued preset is applied at most once; without a
    // patch manager it is passed over.
    if (DawPreset* preset = pendingPreset_.exchange(nullptr, std::memory_order_acq_rel)) {
        if (IDspPatchManager* manager = topContainer_ ? topContainer_->getPatchManager() : nullptr)
            manager->applyPreset(*preset);
    }
}

void KvAudioMaster::serviceRequests() {
    // Cleared before the individual flags are read, while the requesting side sets its flag first
    // and requestPending_ second. A request that arrives during this pass is therefore served now
    // or leaves requestPending_ set for the next block; with either order reversed it could lie
    // unnoticed until another request came.
    requestPending_.store(false, std::memory_order_release);
    applyQueuedPreset();
    if (restartRequest_.exchange(false, std::memory_order_acq_rel)) {
        // With an output module a fade is started first; without one there is nothing to fade and
        // the rebuild is asked for at once.
        if (hostOutput_)
            hostOutput_->startFade(true);
        else
            onStopComplete();
    }
    if (latencyCheckRequest_.exchange(false, std::memory_order_acq_rel) && hasStaleLatencies())
        shell_->requestRestart();
    // The snapshot copies the blocks as the last span left them; a writer thread does the files.
    if (snapshotRequest_.exchange(false, std::memory_order_acq_rel))
        snapshot_.capture(sampleClock);
    if (!snapshotProblem_.empty()) {
        showMessage(snapshotProblem_.data(), static_cast<int32_t>(snapshotProblem_.size()), 0);
        snapshotProblem_.clear(); // keeps its storage: no free on the audio thread
    }
}

bool KvAudioMaster::hasStaleLatencies() {
    if (!shell_)
        return false;
    // Compares the reported figures with what the units carry now, so a unit built with 64 that
    // reported 128 and then 64 again before this check needs no restart. Handles that no longer
    // lead to a unit are skipped.
    for (const auto& [h, samples] : shell_->getLatencyMap()) {
        auto* unit = dynamic_cast<ug_base*>(findByHandle(h));
        if (unit && unit->latency != samples)
            return true;
    }
    return false;
}

void KvAudioMaster::requestRestart() {
    int32_t expected = kRunning;
    // Only the step from kRunning raises the request, so a repeated call, or one made while
    // opening or stopping, does nothing.
    if (state_.compare_exchange_strong(expected, kRestartPending, std::memory_order_acq_rel)) {
        restartRequest_.store(true, std::memory_order_release);
        requestPending_.store(true, std::memory_order_release);
    }
}

void KvAudioMaster::requestStop() {
    if (!shell_ || !shell_->isAuthoringMode())
        return; // the plug-in's shell never lets a module stop the engine
    // With an output module, stopping goes through the restart flag and so gets the same fade from
    // serviceRequests; otherwise the rebuild is requested directly.
    if (hostOutput_) {
        if (getState() != kNotRunning) {
            state_.store(kStopping, std::memory_order_release);
            restartRequest_.store(true, std::memory_order_release);
            requestPending_.store(true, std::memory_order_release);
        }
    } else {
        state_.store(kStopping, std::memory_order_release);
        shell_->requestRebuild();
    }
}

void KvAudioMaster::queuePreset(DawPreset* preset) {
    // A newer preset replaces one not yet picked up, which is then never applied. Nothing here
    // deletes either of them, so the caller must keep a preset alive until the audio thread has
    // applied it.
    pendingPreset_.store(preset, std::memory_order_release);
    requestPending_.store(true, std::memory_order_release);
}

void KvAudioMaster::raiseLatencyCheck() {
    latencyCheckRequest_.store(true, std::memory_order_release);
    requestPending_.store(true, std::memory_order_release);
}

// ---- Host side ---------------------------------------------------------------------------

void KvAudioMaster::sendMidiFromHost(int sampleOffset, const uint8_t* bytes, int size) {
    // Between two processBlock calls sampleClock stands at the start of the coming block, so
    // offsets come out right only when events are sent before the block they belong to.
    if (hostInput_)
        hostInput_->midiIn(sampleClock + sampleOffset, bytes, size);
}

void KvAudioMaster::setHostParameter(int sampleOffset, int32_t h, float normalised, int32_t field) {
    IDspPatchManager* manager = topContainer_ ? topContainer_->getPatchManager() : nullptr;
    if (manager)
        manager->setByHandleNormalised(mapTimeToParent(topContainer_, sampleClock + sampleOffset), h,
                                       normalised, 0);
}

void KvAudioMaster::setTimeInfo(const EngineTimeInfo& info) {
    EngineTimeInfo t = info;
    // Missing flags are replaced by valid defaults first, so a host that sends no tempo or
    // signature raises no warning; only a flagged but unusable value does.
    if (!(t.flags & EngineTimeInfo::kTempoValid))
        t.tempo = 120.0;
    if (!(t.flags & EngineTimeInfo::kTimeSignatureValid)) {
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
    }
    const bool tempoOk = t.tempo > 0.0; // false for NaN too
    if (!tempoOk)
        t.tempo = 120.0;
    // The stored validity makes the warning fire on the change from good to bad: a tempo that
    // stays at 0 warns once, and again only after a good one came between.
    if (tempoOk != tempoValid_) {
        tempoValid_ = tempoOk;
        if (!tempoOk)
            warnings_->raiseTempo();
    }
    const bool signatureOk = t.timeSigNumerator >= 1 && t.timeSigDenominator >= 1;
    if (!signatureOk) {
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
    }
    if (signatureOk != timeSignatureValid_) {
        timeSignatureValid_ = signatureOk;
        if (!signatureOk)
            warnings_->raiseTimeSignature();
    }
    timeInfo_ = t;
    for (ug_base* automator : patchAutomators_)
        automator->receiveTimeInfo(timeInfo_);
}

int KvAudioMaster::printPendingWarnings() {
    return warnings_->print();
}

void KvAudioMaster::setInputSilent(int channel, bool silent) {
    if (hostInput_)
        hostInput_->setInputSilent(channel, silent);
}

uint64_t KvAudioMaster::getOutputSilenceMask(int firstChannel, int count) {
    return hostOutput_ ? hostOutput_->getSilenceFlags(firstChannel, count) : 0;
}

void KvAudioMaster::setMpeMode(int mode) {
    if (hostInput_)
        hostInput_->setMpeMode(mode);
}

int32_t KvAudioMaster::getLatency() {
    return hostOutput_ ? hostOutput_->getLatency() : 0;
}

// ---- Messages ----------------------------------------------------------------------------

bool KvAudioMaster::dispatchMessage(int32_t h, int32_t messageId, gmpi::hosting::my_input_stream& stream) {
    // False means that no target has this handle; the stream is then left unread.
    dsp_msg_target* target = findByHandle(h);
    if (!target)
        return false;
    target->receiveMessage(messageId, stream, static_cast<int32_t>(stream.remaining()));
    return true;
}

void KvAudioMaster::receiveMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t) {
    if (id == ignoreProgramChangeMessageId) {
        if (IDspPatchManager* manager = topContainer_ ? topContainer_->getPatchManager() : nullptr)
            manager->receiveMessage(id, stream);
        if (shell_)
            shell_->enableIgnoreProgramChange();
    } else if (id == kHvscId) {
        // The three values are read in message order. plugIndex starts at -1, which setProbe takes
        // as the order to switch off.
        int32_t unitHandle = 0, replyHandle = 0, plugIndex = -1;
        stream.readValue(unitHandle);
        stream.readValue(replyHandle);
        stream.readValue(plugIndex);
        setProbe(unitHandle, replyHandle, plugIndex);
    }
}

void KvAudioMaster::setProbe(int32_t unitHandle, int32_t replyHandle, int32_t plugIndex) {
    // Switched off before any check, so a negative index or an unknown unit or plug leaves the
    // probe off instead of on its old target.
    probeActive_ = false;
    probeTarget_ = nullptr;
    if (plugIndex < 0)
        return;
    auto* unit = dynamic_cast<ug_base*>(findByHandle(unitHandle));
    if (!unit || plugIndex >= static_cast<int32_t>(unit->plugs.size()))
        return;
    probeTarget_ = unit->plugs[static_cast<size_t>(plugIndex)];
    // A plug of another dataType is remembered as the target but not watched.
    if (probeTarget_->dataType == 5) {
        probe_->attach(replyHandle, sampleRate_, probeTarget_->getSampleBlock(),
                       shell_ ? shell_->getOutputQueue() : nullptr);
        probeActive_ = true;
    }
}
