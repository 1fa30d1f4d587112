/*
 * Keeps one value per patch as raw bytes, either in one flat array of equal slots or in a separate
 * block for each patch. Writes arrive from a stream or a pointer, compare old and new bytes, and
 * return whether the value changed; reads hand out a pointer into the storage itself. Writing a
 * value leaves its dirty mark alone, so the caller turns the returned answer into a setDirty call.
 * Both variants check patch numbers against the one patchCount_ that resizeDirtyMarks sets, so
 * values and marks must be resized together.
 */
#include "engine/patch/PatchStorage.h"

#include "sdk/QueStreams.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---- Dirty marks --------------------------------------------------------------------------

PatchStorageBase::PatchStorageBase(int32_t patchCount) {
    resizeDirtyMarks(patchCount);
}

void PatchStorageBase::resizeDirtyMarks(int32_t count) {
    patchCount_ = std::max(count, 0);
    // Rounds up to whole 32-bit words, so 33 patches take (33 + 31) / 32 = 2 words. assign also
    // clears every mark, including those of patches that remain.
    dirty_.assign(static_cast<size_t>((patchCount_ + 31) / 32), 0u);
}

bool PatchStorageBase::isDirty(int32_t patch) const {
    if (!inRange(patch))
        return false;
    // Patch 33 is bit 1 of word 1.
    return (dirty_[static_cast<size_t>(patch / 32)] >> (patch % 32)) & 1u;
}

void PatchStorageBase::setDirty(int32_t patch, bool dirty) {
    if (!inRange(patch))
        return;
    uint32_t& word = dirty_[static_cast<size_t>(patch / 32)];
    const uint32_t bit = 1u << (patch % 32);
    word = dirty ? (word | bit) : (word & ~bit);
}

// ---- Fixed size ---------------------------------------------------------------------------

PatchStorageFixedSize::PatchStorageFixedSize(int32_t patchCount, int32_t elementSize)
    : PatchStorageBase(patchCount), elementSize_(std::max(elementSize, 0)) {
    // Uses the members rather than the arguments, because those are already clamped to 0 or more.
    data_.assign(static_cast<size_t>(patchCount_) * static_cast<size_t>(elementSize_), 0);
}

bool PatchStorageFixedSize::readFromStream(gmpi::hosting::my_input_stream& stream, int32_t patch) {
    if (!inRange(patch) || stream.remaining() < elementSize_)
        return false;
    uint8_t* place = data_.data() + static_cast<size_t>(patch) * static_cast<size_t>(elementSize_);
    // Values wider than the 8-byte local buffer go straight into place, which overwrites the old
    // bytes before they could be compared.
    if (elementSize_ > 8) {
        stream.read(place, static_cast<uint32_t>(elementSize_));
        return true;
    }
    uint8_t incoming[8];
    stream.read(incoming, static_cast<uint32_t>(elementSize_));
    const bool changed = std::memcmp(place, incoming, static_cast<size_t>(elementSize_)) != 0;
    std::memcpy(place, incoming, static_cast<size_t>(elementSize_));
    return changed;
}

bool PatchStorageFixedSize::setValue(const void* data, int32_t size, int32_t patch) {
    if (!inRange(patch) || elementSize_ == 0)
        return false;
    uint8_t* place = data_.data() + static_cast<size_t>(patch) * static_cast<size_t>(elementSize_);
    // At most the element's width is copied; a shorter value is zero-extended.
    const int32_t n = data ? std::clamp(size, 0, elementSize_) : 0;
    // Compares and stores in one pass. With a 4-byte element, a 1-byte source of 01 is stored as
    // 01 00 00 00; a null source zeroes the whole element.
    bool changed = false;
    for (int32_t i = 0; i < elementSize_; ++i) {
        const uint8_t b = i < n ? static_cast<const uint8_t*>(data)[i] : 0;
        changed |= place[i] != b;
        place[i] = b;
    }
    return changed;
}

PatchValueView PatchStorageFixedSize::getValue(int32_t patch) const {
    if (!inRange(patch))
        return {};
    return {data_.data() + static_cast<size_t>(patch) * static_cast<size_t>(elementSize_), elementSize_};
}

void PatchStorageFixedSize::setPatchCount(int32_t count) {
    count = std::max(count, 0);
    // Taken before resizeDirtyMarks overwrites patchCount_. The marks are cleared even when the
    // count turns out to be unchanged.
    const int32_t old = patchCount_;
    resizeDirtyMarks(count);
    if (count == old)
        return;
    const size_t width = static_cast<size_t>(elementSize_);
    if (count < old) {
        data_.resize(static_cast<size_t>(count) * width);
        return;
    }
    // A copy of patch 0, made before resize can move the array; it stays zero when there was no
    // patch to copy.
    std::vector<uint8_t> first(width, 0);
    if (old > 0)
        std::copy(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(width), first.begin());
    data_.resize(static_cast<size_t>(count) * width);
    for (int32_t p = 0; p < count; ++p)
        std::copy(first.begin(), first.end(), data_.begin() + static_cast<std::ptrdiff_t>(p * width));
}

// ---- Variable size ------------------------------------------------------------------------

PatchStorageVariableSize::PatchStorageVariableSize(int32_t patchCount) : PatchStorageBase(patchCount) {
    entries_.resize(static_cast<size_t>(patchCount_));
}

// The old bytes are not carried into a new block, and length is left to the caller, which must
// fill the block and then set it. On failure the entry is untouched.
bool PatchStorageVariableSize::reserve(Entry& entry, int32_t length) {
    if (length <= entry.capacity)
        return true;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!block)
        return false;
    entry.block = std::move(block);
    entry.capacity = length;
    return true;
}

bool PatchStorageVariableSize::readFromStream(gmpi::hosting::my_input_stream& stream, int32_t patch) {
    if (!inRange(patch) || stream.remaining() < 4)
        return false;
    int32_t length = 0;
    stream.readValue(length);
    // The length prefix is already consumed here, so remaining() counts only the payload: a prefix
    // of 10 with 6 bytes left is refused.
    if (length < 0 || length > stream.remaining())
        return false;
    Entry& entry = entries_[static_cast<size_t>(patch)];
    // Only this case needs the old bytes saved, since the read below overwrites the block in
    // place.
    const bool sameSmall = length == entry.length && length <= 8;
    uint8_t old[8];
    if (sameSmall && length > 0)
        std::memcpy(old, entry.block.get(), static_cast<size_t>(length));
    if (!reserve(entry, length))
        return false;
    if (length > 0)
        stream.read(entry.block.get(), static_cast<uint32_t>(length));
    entry.length = length;
    // A new length, or any value over 8 bytes, reports a change without comparing.
    if (!sameSmall)
        return true;
    return length > 0 && std::memcmp(old, entry.block.get(), static_cast<size_t>(length)) != 0;
}

bool PatchStorageVariableSize::setValue(const void* data, int32_t size, int32_t patch) {
    if (!inRange(patch))
        return false;
    // Null data stores an empty value; the block and its capacity are kept for later.
    size = data ? std::max(size, 0) : 0;
    Entry& entry = entries_[static_cast<size_t>(patch)];
    bool changed = size != entry.length;
    if (!changed && size > 0)
        changed = !entry.block || std::memcmp(entry.block.get(), data, static_cast<size_t>(size)) != 0;
    if (!changed)
        return false;
    // Reached only for a changed value; if no block can be had, the old value stays and the answer
    // is false.
    if (!reserve(entry, size))
        return false;
    if (size > 0)
        std::memcpy(entry.block.get(), data, static_cast<size_t>(size));
    entry.length = size;
    return true;
}

PatchValueView PatchStorageVariableSize::getValue(int32_t patch) const {
    if (!inRange(patch))
        return {};
    const Entry& entry = entries_[static_cast<size_t>(patch)];
    // The pointer can be non-null while the length is 0, so readers must go by size.
    return {entry.block.get(), entry.length};
}

int32_t PatchStorageVariableSize::capacity(int32_t patch) const {
    return inRange(patch) ? entries_[static_cast<size_t>(patch)].capacity : 0;
}

void PatchStorageVariableSize::setPatchCount(int32_t count) {
    count = std::max(count, 0);
    // Built beside the old entries because first points into them until the move below.
    std::vector<Entry> fresh(static_cast<size_t>(count));
    const Entry* first = entries_.empty() ? nullptr : &entries_.front();
    for (Entry& entry : fresh) {
        // An empty patch 0 leaves the new entries without a block, at capacity 0.
        if (!first || first->length == 0)
            continue;
        entry.block.reset(new uint8_t[static_cast<size_t>(first->length)]);
        // Capacity restarts at patch 0's current length, so room gained from earlier, longer
        // values is given up.
        entry.capacity = first->length;
        entry.length = first->length;
        std::memcpy(entry.block.get(), first->block.get(), static_cast<size_t>(first->length));
    }
    entries_ = std::move(fresh); // frees the old blocks
    resizeDirtyMarks(count);
}
