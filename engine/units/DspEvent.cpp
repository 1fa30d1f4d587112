/*
 * Hands out events and payload blocks from free lists threaded through the items themselves, so
 * taking or returning one is a few pointer moves. reserve fills the lists through addEvents and
 * addPayloadBlocks; allocate, setPayload and release then only move items between a list and an
 * event. The lists have no lock, so one thread at a time may use a pool.
 */
#include "engine/units/DspEvent.h"

#include <algorithm>
#include <cstring>

namespace {
// Payload blocks reserved per size class (16 bytes up), before scaling by graph size.
constexpr int kBlocksPerClass[DspEventPool::kPayloadClasses] = {256, 256, 128, 128, 64, 32, 16,
                                                                8,   8,   4,   2,   2,  2};
} // namespace

DspEventPool::DspEventPool() {
    reserve(kInitialEvents);
}

DspEventPool::~DspEventPool() = default;

// Doubles from 16 until the size fits: 100 bytes give class 3 (128), 65536 gives class 12, and
// 65537 gives -1.
int DspEventPool::sizeClassFor(int size) {
    int cls = 0;
    int blockSize = 16;
    while (blockSize < size) {
        blockSize <<= 1;
        if (++cls >= kPayloadClasses)
            return -1;
    }
    return cls;
}

void DspEventPool::addEvents(int count) {
    if (count <= 0)
        return;
    auto chunk = std::make_unique<DspEvent[]>(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        DspEvent* e = &chunk[static_cast<size_t>(i)];
        e->pool = this;
        e->next = freeEvents_;
        freeEvents_ = e;
    }
    // Growing this vector moves only the owning pointers, so events already handed out keep their
    // addresses.
    eventChunks_.push_back(std::move(chunk));
    capacity_ += count;
    freeCount_ += count;
}

void DspEventPool::addPayloadBlocks(int sizeClass, int count) {
    if (count <= 0)
        return;
    const size_t blockSize = size_t{16} << sizeClass;
    auto chunk = std::make_unique<std::byte[]>(blockSize * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // A free block keeps the list link in its own first bytes, so setPayload must unlink it
        // before copying data in.
        auto* block = reinterpret_cast<FreeBlock*>(chunk.get() + blockSize * static_cast<size_t>(i));
        block->next = freePayloads_[sizeClass];
        freePayloads_[sizeClass] = block;
    }
    payloadChunks_.push_back(std::move(chunk));
    payloadCapacity_[sizeClass] += count;
    payloadFree_[sizeClass] += count;
}

// Adds only the shortfall and never shrinks. After the start-up reserve of 256 events,
// reserve(4096, 100) wants 6400 and adds 6144; class 0 goes from 16 blocks to 400.
void DspEventPool::reserve(int eventCount, int unitCount) {
    const int wanted = std::max(eventCount, unitCount * kEventsPerUnit);
    if (wanted > capacity_)
        addEvents(wanted - capacity_);
    // Small payload classes scale with the graph; large ones stay few.
    for (int cls = 0; cls < kPayloadClasses; ++cls) {
        int blocks = kBlocksPerClass[cls];
        if (cls < 4)
            blocks = std::max(blocks, unitCount * 4);
        if (unitCount == 0 && eventCount <= kInitialEvents)
            blocks = std::max(1, blocks / 16); // the small start-up reserve
        if (blocks > payloadCapacity_[cls])
            addPayloadBlocks(cls, blocks - payloadCapacity_[cls]);
    }
}

DspEvent* DspEventPool::allocate() {
    DspEvent* e = freeEvents_;
    if (!e) {
        eventOverflows_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    freeEvents_ = static_cast<DspEvent*>(e->next);
    --freeCount_;
    // Self-links are the unlinked state, replacing the free-list link.
    e->prev = e;
    e->next = e;
    e->timeStamp = 0;
    e->eventType = 0;
    e->pinIndex = 0;
    e->payloadSize = 0;
    e->inlinePayload.i64 = 0;
    e->heapPayload = nullptr;
    e->heapClass = -1;
    e->ownsObject = false;
    return e;
}

// Expects an event fresh from allocate: a second pooled block would overwrite the pointer to the
// first.
bool DspEventPool::setPayload(DspEvent* e, const void* data, int size) {
    if (size < 0)
        size = 0;
    if (size <= DspEvent::kInlineBytes) {
        e->payloadSize = size;
        if (data && size > 0)
            std::memcpy(e->inlinePayload.bytes, data, static_cast<size_t>(size));
        return true;
    }
    int cls = sizeClassFor(size);
    if (cls >= 0) {
        // An empty class borrows from the next larger one, so 100 bytes may take a 256-byte block.
        // heapClass records the class actually used, and release returns the block there.
        while (cls < kPayloadClasses && !freePayloads_[cls])
            ++cls;
    }
    if (cls < 0 || cls >= kPayloadClasses) {
        payloadOverflows_.fetch_add(1, std::memory_order_relaxed);
        e->payloadSize = 0;
        return false;
    }
    FreeBlock* block = freePayloads_[cls];
    freePayloads_[cls] = block->next;
    --payloadFree_[cls];
    e->heapPayload = reinterpret_cast<uint8_t*>(block);
    e->heapClass = static_cast<int8_t>(cls);
    e->payloadSize = size;
    if (data)
        std::memcpy(e->heapPayload, data, static_cast<size_t>(size));
    return true;
}

// The event must come from this pool, since it and its block join this pool's lists.
void DspEventPool::release(DspEvent* e) {
    if (!e)
        return;
    if (e->heapPayload && e->heapClass >= 0) {
        auto* block = reinterpret_cast<FreeBlock*>(e->heapPayload);
        block->next = freePayloads_[e->heapClass];
        freePayloads_[e->heapClass] = block;
        ++payloadFree_[e->heapClass];
    }
    e->heapPayload = nullptr;
    e->heapClass = -1;
    e->prev = e;
    e->next = freeEvents_;
    freeEvents_ = e;
    ++freeCount_;
}

int DspEventPool::payloadBlocksAvailable(int sizeClass) const {
    if (sizeClass < 0 || sizeClass >= kPayloadClasses)
        return 0;
    return payloadFree_[sizeClass];
}
