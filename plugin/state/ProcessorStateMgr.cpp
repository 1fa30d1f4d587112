/*
 * Keeps the processor's current preset up to date and hands out immutable snapshots of it.
 * Parameter changes arrive as messages in lock-free queues, which are drained under the mutex into
 * the current preset; a dirty flag then makes the next request build and hash a new snapshot. A
 * whole new preset replaces the current one under the same mutex and drops the messages still
 * waiting, and listeners are told after the mutex is released. The table must be built first,
 * because messages and preset texts are read through it.
 */
#include "plugin/state/ProcessorStateMgr.h"

#include "engine/patch/RawValues.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/DebugTrace.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

using gmpi::hosting::lock_free_fifo;

// ---- ProcessorStateMgr ------------------------------------------------------------------

ProcessorStateMgr::ProcessorStateMgr() = default;
ProcessorStateMgr::~ProcessorStateMgr() = default;

// Passes the preset on to the listener with its flag set; the current preset is not touched here.
// Null is ignored, since markRespectFlag dereferences its argument.
void ProcessorStateMgr::setPresetCallback(PresetPtr preset) {
    if (!preset)
        return;
    notifyPresetChanged(markRespectFlag(std::move(preset)));
}

void ProcessorStateMgr::initParameterTable(const tinyxml2::XMLElement* parameters) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first call wins. setPresetXml and writeParameterMessage read the table without the
    // mutex, so it must not change once they are in use.
    if (tableBuilt_)
        return;
    buildParameterTable(table_, parameters);
    tableBuilt_ = true;
}

void ProcessorStateMgr::setPresetXml(std::string_view xml) {
    setPresetCallback(retainPreset(readPresetXml(table_, xml, 0)));
}

ProcessorStateMgr::PresetPtr ProcessorStateMgr::getPreset() {
    // Has to come before the lock: the queue drains take the same mutex, which is not recursive.
    drainQueues();
    std::lock_guard<std::mutex> lock(mutex_);
    // Without changes since the last call the same object is returned again. Otherwise the hash is
    // computed on a copy, and the object handed out is const, so holders can keep reading it while
    // the current preset moves on.
    if (dirty_ || !last_) {
        DawPreset snapshot = copyPreset(current_);
        calcPresetHash(snapshot);
        last_ = std::make_shared<const DawPreset>(std::move(snapshot));
        dirty_ = false;
    }
    return last_;
}

ProcessorStateMgr::PresetPtr ProcessorStateMgr::retainPreset(DawPreset preset) {
    return std::make_shared<const DawPreset>(std::move(preset));
}

// Writes one message whole or not at all: every refusal comes before the first push, and the
// single commit publishes header and value together, so a reader never meets half a message.
bool ProcessorStateMgr::writeParameterMessage(gmpi::hosting::IWriteableQue& queue, std::int32_t handle,
                                              std::int32_t field, RawView value, std::int32_t voice) const {
    if (table_.find(handle) == table_.end())
        return false;
    // The upper limit leaves room for the header, so the sum in the free space test cannot
    // overflow.
    if (value.size < 0 || value.size > std::numeric_limits<std::int32_t>::max() - stateMessageHeaderSize ||
        (value.size > 0 && !value.data))
        return false;
    const auto size = static_cast<std::int32_t>(value.size);
    if (queue.freeSpace() <= size + stateMessageHeaderSize)
        return false;
    // The length field counts four bytes more than follow it; readers use the size field.
    const std::int32_t header[6] = {handle, stateMessageId, size + 16, voice, field, size};
    queue.push(stateMessageHeaderSize, header);
    queue.push(size, value.data);
    queue.commit();
    return true;
}

void ProcessorStateMgr::setPresetChangedCallback(PresetChangedCallback callback) {
    presetChanged_ = std::move(callback);
}

// Does not drain the queues, unlike getPreset, so changes still waiting there are missing from the
// copy.
DawPreset ProcessorStateMgr::currentPresetCopy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

// The caller holds mutex_, which makes it the only consumer of the queue. Each message is three
// integers (handle, id, length), three more (voice, field, size) and then the value bytes.
void ProcessorStateMgr::drainQueueLocked(lock_free_fifo& queue) {
    // Only what is committed now: a producer that keeps writing cannot hold the drain.
    std::int32_t remaining = queue.readableBytes();
    if (remaining <= 0)
        return;
    // Set before the messages are looked at, so even ignored ones cause a new snapshot.
    dirty_ = true;
    std::string value;
    while (remaining >= 12) {
        std::int32_t header[3];
        queue.pop(12, header);
        remaining -= 12;
        const std::int32_t handle = header[0];
        const std::int32_t messageId = header[1];
        const std::int32_t length = header[2];
        if (messageId != stateMessageId) {
            // Not expected on these queues: skip it by its length, or everything when that
            // cannot be right.
            const std::int32_t skip = length < 0 || length > remaining ? remaining : length;
            skipBytes(queue, skip);
            remaining -= skip;
            continue;
        }
        if (remaining < 12)
            break;
        std::int32_t body[3]; // voice (not used), field, value size
        queue.pop(12, body);
        remaining -= 12;
        const std::int32_t size = body[2];
        // With a size that cannot be right the start of the next message is unknown, so the rest
        // of this batch is given up.
        if (size < 0 || size > remaining)
            break;
        value.resize(static_cast<std::size_t>(size));
        queue.pop(size, value.data());
        remaining -= size;
        applyStateMessage(handle, body[1], value);
    }
    // Takes away what a break left behind, so the next drain starts at a message header again.
    skipBytes(queue, remaining);
}

void ProcessorStateMgr::skipBytes(lock_free_fifo& queue, std::int32_t n) {
    // Never asks the queue for more than it holds. The rest goes in pieces of at most 4096 bytes:
    // 10000 bytes take 4096, 4096 and 1808.
    n = std::min(n, queue.readableBytes());
    std::uint8_t scratch[4096];
    while (n > 0) {
        const std::int32_t chunk = std::min<std::int32_t>(n, sizeof scratch);
        queue.pop(chunk, scratch);
        n -= chunk;
    }
}

void ProcessorStateMgr::applyStateMessage(std::int32_t handle, std::int32_t field, const std::string& bytes) {
    const auto entry = table_.find(handle);
    if (entry == table_.end())
        return;
    // The preset's own name and category stand for these.
    if (entry->second.hostControl == hostControlProgramName ||
        entry->second.hostControl == hostControlProgramCategory)
        return;
    switch (field) {
    case stateFieldValue: {
        ParamState& state = currentStateFor(handle, entry->second);
        // A message changes the first value only, whatever voice it names; a state without values
        // stays without.
        if (!state.values.empty())
            state.values.front() = bytes;
        break;
    }
    case stateFieldMidiController:
        currentStateFor(handle, entry->second).midiController =
            rawValueTo<std::int32_t>(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        break;
    case stateFieldSysex:
        currentStateFor(handle, entry->second).sysex =
            wideStringFromRaw(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        break;
    default:
        break;
    }
}

// Defaults and learned MIDI from the table are filled in only when the state is new, so a message
// that sets one field leaves the others as they were.
ParamState& ProcessorStateMgr::currentStateFor(std::int32_t handle, const ParameterTableEntry& entry) {
    const auto [it, created] = current_.parameters.try_emplace(handle);
    if (created) {
        it->second.dataType = entry.dataType;
        it->second.midiController = entry.midiController;
        it->second.sysex = entry.sysex;
        it->second.values = entry.defaultValues;
    }
    return it->second;
}

// Returns the same object when the flag already fits, which spares a copy. The preset must not be
// null.
ProcessorStateMgr::PresetPtr ProcessorStateMgr::markRespectFlag(PresetPtr preset) const {
    const bool respect = isIgnoreProgramChangeRespected();
    if (preset->respectIgnoreProgramChange == respect)
        return preset;
    // Others may hold and read the preset already: mark a copy instead.
    DawPreset marked = copyPreset(*preset);
    marked.respectIgnoreProgramChange = respect;
    return std::make_shared<const DawPreset>(std::move(marked));
}

// The callers that lock mutex_ release it first, so a callback may ask for the preset without a
// deadlock.
void ProcessorStateMgr::notifyPresetChanged(const PresetPtr& preset) const {
    if (presetChanged_)
        presetChanged_(preset);
}

// ---- ProcessorStateMgrVst3 --------------------------------------------------------------

ProcessorStateMgrVst3::ProcessorStateMgrVst3()
    : fromEngine_(gmpi::hosting::defaultQueueSize), fromController_(gmpi::hosting::defaultQueueSize) {
    // Stands until the program name parameter's default or an applied preset replaces it.
    current_.name = "Init";
    current_.resetAll = true;
}

ProcessorStateMgrVst3::~ProcessorStateMgrVst3() {
    // No tick may reach the queues once they start to go.
    stopTimer();
}

void ProcessorStateMgrVst3::setPresetCallback(PresetPtr preset) {
    if (!preset)
        return;
    preset = markRespectFlag(std::move(preset));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The waiting messages were meant for the preset being replaced; applied later, they would
        // overwrite values of the new one.
        emptyQueuesUnreadLocked();
        copyPresetValues(current_, *preset);
        last_ = preset;
    }
    notifyPresetChanged(preset);
}

void ProcessorStateMgrVst3::initParameterTable(const tinyxml2::XMLElement* parameters) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!tableBuilt_) {
            buildParameterTable(table_, parameters);
            tableBuilt_ = true;
            // Seeds the current preset with every table entry, inside the once-only branch because
            // the defaults are appended: a second pass would double them.
            for (const auto& [handle, entry] : table_) {
                ParamState& state = current_.parameters[handle];
                state.dataType = entry.dataType;
                state.midiController = entry.midiController;
                state.sysex = entry.sysex;
                state.values.insert(state.values.end(), entry.defaultValues.begin(),
                                    entry.defaultValues.end());
                if (entry.hostControl == hostControlProgramName && !entry.defaultValues.empty()) {
                    const std::string& raw = entry.defaultValues.front();
                    current_.name =
                        wideToUtf8(wideStringFromRaw(raw.data(), static_cast<std::int64_t>(raw.size())));
                }
            }
        }
    }
    // Started outside the lock and after the table is filled, because each tick drains the queues,
    // which takes the mutex and looks handles up in the table.
    startTimer(timerPeriodMs);
}

// The flag is set while the preset is still a private value, so no marked copy is needed. With an
// empty table every parameter in the text would be skipped.
void ProcessorStateMgrVst3::setPresetXml(std::string_view xml) {
    DawPreset preset = readPresetXml(table_, xml, 0);
    preset.respectIgnoreProgramChange = isIgnoreProgramChangeRespected();
    setPresetRespectingIpc(std::move(preset));
}

// Merges the incoming preset with the current one, then makes the result current. The drains lock
// mutex_ themselves and so run before it is taken here; the merge, the hash and the swap share one
// lock, so no change slips in between.
void ProcessorStateMgrVst3::setPresetRespectingIpc(DawPreset incoming) {
    if (isDebugTraceEnabled())
        appendDebugTrace("ProcessorStateMgrVst3::setPresetRespectingIpc START\n");

    // The current preset first takes every change made so far.
    drainEngineQueue();
    drainControllerQueue();

    PresetPtr handed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (incoming.respectIgnoreProgramChange) {
            // Parameters that survive a program change keep their current values. Handles the
            // table lacks are left as they are.
            for (auto& [handle, state] : incoming.parameters) {
                const auto entry = table_.find(handle);
                if (entry == table_.end() || !entry->second.ignoreProgramChange)
                    continue;
                const auto current = current_.parameters.find(handle);
                // Only the values are carried over; controller and sysex stay as the incoming
                // preset has them.
                if (current != current_.parameters.end())
                    state.values = current->second.values;
            }
        }
        // Fills what readPresetXml leaves out, such as unlisted parameters bound to a host
        // control, so the handed preset has a state for every table handle.
        for (const auto& [handle, entry] : table_) {
            if (incoming.parameters.count(handle))
                continue;
            ParamState& state = incoming.parameters[handle];
            state.dataType = entry.dataType;
            state.values = entry.defaultValues;
        }
        // The merge changed the text the hash stands for.
        calcPresetHash(incoming);
        handed = std::make_shared<const DawPreset>(std::move(incoming));
        copyPresetValues(current_, *handed);
        last_ = handed;
        // Drops messages that arrived after the drains above; they would otherwise change the new
        // preset at the next drain.
        emptyQueuesUnreadLocked();
    }
    notifyPresetChanged(handed);

    if (isDebugTraceEnabled())
        appendDebugTrace("ProcessorStateMgrVst3::setPresetRespectingIpc END\n");
}

bool ProcessorStateMgrVst3::onTimer() {
    // The controller's copies too: while no blocks run nothing else empties their queue before
    // the host saves, and a full queue would drop the latest edits.
    drainQueues();
    return true;
}

// Asks for everything committed so far in the controller queue to be skipped, without taking the
// mutex or moving the read index. The consumer does the skipping at its next read. An odd read
// count means a read is under way.
void ProcessorStateMgrVst3::requestControllerQueueDiscard() {
    const std::uint32_t reads = controllerReadCount_.load(std::memory_order_acquire);
    if (reads & 1u)
        return; // a read is under way; the next block asks again
    const auto end = static_cast<std::uint32_t>(fromController_.committedWriteIndex());
    // Count and position travel in one 64-bit value, so the consumer cannot see one without the
    // other: count 6 and index 300 are stored as 6 in the upper half and 300 in the lower.
    controllerDiscardRequest_.store((std::uint64_t{reads} << 32) | end, std::memory_order_release);
}

void ProcessorStateMgrVst3::drainQueues() {
    drainEngineQueue();
    drainControllerQueue();
}

// The checks before the lock only look at the published positions: counting readable bytes
// belongs to the consumer, which is whoever holds the mutex.
void ProcessorStateMgrVst3::drainEngineQueue() {
    if (fromEngine_.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    drainQueueLocked(fromEngine_);
}

void ProcessorStateMgrVst3::drainControllerQueue() {
    if (fromController_.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The discard comes first, so messages it covers are never applied; the drain then counts only
    // what is left.
    beginControllerQueueRead();
    drainQueueLocked(fromController_);
    endControllerQueueRead();
}

// Makes the read count odd and carries out a waiting discard request. Only the holder of mutex_
// writes the count, so the relaxed load is enough. The exchange takes the request away, so it acts
// at most once. With the count at 6, a request carrying 6 is carried out and one carrying 4 is
// dropped.
void ProcessorStateMgrVst3::beginControllerQueueRead() {
    const std::uint32_t reads = controllerReadCount_.load(std::memory_order_relaxed);
    controllerReadCount_.store(reads + 1, std::memory_order_seq_cst);
    const std::uint64_t request =
        controllerDiscardRequest_.exchange(noDiscardRequest, std::memory_order_seq_cst);
    // A request carrying the count as it stood before this read was made after the last read
    // ended, so the read index has not moved since: its position is still ahead of it.
    if (request == noDiscardRequest || static_cast<std::uint32_t>(request >> 32) != reads)
        return;
    const auto end = static_cast<std::int32_t>(request & 0xFFFFFFFFu);
    const std::int32_t capacity = fromController_.capacity();
    if (end < 0 || end >= capacity)
        return;
    // The way from the read index to the requested end around the ring: with capacity 1000, read
    // index 900 and end 100 it is 200 bytes. A distance beyond the readable bytes is not followed.
    const std::int32_t distance = (end - fromController_.readIndex() + capacity) % capacity;
    if (distance <= fromController_.readableBytes())
        skipBytes(fromController_, distance);
}

void ProcessorStateMgrVst3::endControllerQueueRead() {
    // Makes the count even again, so requests are accepted once more; the release pairs with the
    // acquire load in requestControllerQueueDiscard.
    controllerReadCount_.fetch_add(1, std::memory_order_release);
}

// The caller holds mutex_. Emptying the controller queue counts as a read too: otherwise an older
// discard request would still match the count at the next read, although the read index has
// already passed its position.
void ProcessorStateMgrVst3::emptyQueuesUnreadLocked() {
    skipBytes(fromEngine_, fromEngine_.readableBytes());
    beginControllerQueueRead();
    skipBytes(fromController_, fromController_.readableBytes());
    endControllerQueueRead();
}
