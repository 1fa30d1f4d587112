/*
 * A byte ring for one producer and one consumer thread. The producer copies data in at writeIndex_
 * and publishes it with commit; the consumer copies it out and publishes the freed room at the end
 * of each pop. Each side also remembers the other's index as last seen and reloads the atomic only
 * when that falls short. One byte always stays unused, so equal indexes mean empty and never full.
 */
#include "sdk/LockFreeFifo.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace gmpi::hosting {

// A capacity of 1 could hold nothing because of the unused byte, so smaller requests are raised to
// 2.
lock_free_fifo::lock_free_fifo(std::int32_t capacity)
    : capacity_(std::max<std::int32_t>(capacity, 2)), buffer_(new std::uint8_t[capacity_]()) {}

lock_free_fifo::~lock_free_fifo() = default;

std::int32_t lock_free_fifo::maxSize() const {
    return capacity_ - 1;
}

// With capacity 100, read index 10 and write index 30, d is -20 and 79 bytes are free; equal
// indexes give 99. Uncommitted bytes count as used.
std::int32_t lock_free_fifo::freeSpaceFrom(std::int32_t readIndex) const {
    const std::int32_t d = readIndex - writeIndex_;
    return d > 0 ? d - 1 : d + capacity_ - 1;
}

std::int32_t lock_free_fifo::readableFrom(std::int32_t committedWriteIndex) const {
    const std::int32_t d = committedWriteIndex - consumerReadIndex_;
    return d < 0 ? d + capacity_ : d;
}

std::int32_t lock_free_fifo::freeSpace() const {
    // Acquire pairs with the release in pop: the consumer has finished copying out of the room
    // seen here before the producer overwrites it.
    producerSeenReadIndex_ = readIndex_.load(std::memory_order_acquire);
    return freeSpaceFrom(producerSeenReadIndex_);
}

void lock_free_fifo::push(std::int32_t length, const void* data) {
    if (length <= 0)
        return;
    // The read index seen last can only understate the room, so it settles most pushes.
    if (length > freeSpaceFrom(producerSeenReadIndex_) && length > freeSpace()) {
        // A full ring is never overwritten: a writer that skipped its room check loses the bytes.
        assert(!"push without room");
        return;
    }
    const auto* src = static_cast<const std::uint8_t*>(data);
    // With capacity 100 and write index 95, 12 bytes split into 5 at the end and 7 at the start,
    // leaving the index at 7.
    const std::int32_t first = std::min(length, capacity_ - writeIndex_);
    std::memcpy(buffer_.get() + writeIndex_, src, static_cast<std::size_t>(first));
    if (first < length)
        std::memcpy(buffer_.get(), src + first, static_cast<std::size_t>(length - first));
    // The 64-bit sum keeps a very large capacity from overflowing before the modulo.
    writeIndex_ = static_cast<std::int32_t>((static_cast<std::int64_t>(writeIndex_) + length) % capacity_);
}

void lock_free_fifo::commit() {
    // Release makes the copied bytes visible before the index that covers them, so several pushes
    // under one commit appear to the consumer together.
    committedWriteIndex_.store(writeIndex_, std::memory_order_release);
}

void lock_free_fifo::pop(std::int32_t length, void* destination) {
    if (length <= 0)
        return;
    auto* dst = static_cast<std::uint8_t*>(destination);
    std::int32_t readable = readableFrom(consumerSeenWriteIndex_);
    if (length > readable)
        readable = readableBytes();
    assert(length <= readable && "pop beyond the committed bytes");
    // Never hands out bytes the producer has not published; the shortfall reads as zeros.
    const std::int32_t n = std::min(length, readable);
    if (n < length)
        std::memset(dst + n, 0, static_cast<std::size_t>(length - n));
    if (n <= 0)
        return;
    const std::int32_t read = consumerReadIndex_;
    const std::int32_t first = std::min(n, capacity_ - read);
    std::memcpy(dst, buffer_.get() + read, static_cast<std::size_t>(first));
    if (first < n)
        std::memcpy(dst + first, buffer_.get(), static_cast<std::size_t>(n - first));
    consumerReadIndex_ = static_cast<std::int32_t>((static_cast<std::int64_t>(read) + n) % capacity_);
    // Published only after the copies, since the producer may reuse these bytes as soon as it sees
    // the new index.
    readIndex_.store(consumerReadIndex_, std::memory_order_release);
}

// Reads only the two published indexes, so bytes pushed but not committed still count as empty.
bool lock_free_fifo::isEmpty() const {
    return readIndex_.load(std::memory_order_acquire) == committedWriteIndex_.load(std::memory_order_acquire);
}

std::int32_t lock_free_fifo::readableBytes() const {
    consumerSeenWriteIndex_ = committedWriteIndex_.load(std::memory_order_acquire);
    return readableFrom(consumerSeenWriteIndex_);
}

// Both sides' private and remembered indexes change along with the shared ones; a stale one would
// report bytes or room that no longer exist.
void lock_free_fifo::reset() {
    writeIndex_ = producerSeenReadIndex_ = 0;
    consumerReadIndex_ = consumerSeenWriteIndex_ = 0;
    committedWriteIndex_.exchange(0, std::memory_order_acq_rel);
    readIndex_.exchange(0, std::memory_order_acq_rel);
}

void lock_free_fifo::rewindPendingWrite(std::int32_t index) {
    if (index < 0 || index >= capacity_)
        return;
    // Only positions between the last commit and the write index are uncommitted.
    const std::int32_t committed = committedWriteIndex_.load(std::memory_order_acquire);
    // With capacity 100, last commit at 90 and write index 10, 20 bytes are pending. Index 95 lies
    // 5 past the commit and is accepted; index 50 lies 60 past it and is ignored.
    const std::int32_t pending = (writeIndex_ - committed + capacity_) % capacity_;
    const std::int32_t back = (index - committed + capacity_) % capacity_;
    if (back <= pending)
        writeIndex_ = index;
}

} // namespace gmpi::hosting
