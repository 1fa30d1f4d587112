// The single-producer single-consumer byte ring under every message queue between the audio
// side and the controller side.
//
// One thread pushes and commits, one other thread pops; nothing else may touch a ring while
// they run. The producer's pushes stay invisible until it commits, so a reader only ever sees
// whole messages. The published positions (committed write index, read index) are atomics on
// cache lines of their own, each stored with release and loaded with acquire ordering. No
// operation allocates, locks or waits: both sides may run on the audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace gmpi::hosting {

static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// The full set of ring operations, as a reader and the owner see them.
class InterThreadQueBase {
public:
    virtual ~InterThreadQueBase() = default;
    virtual std::int32_t maxSize() const = 0;
    virtual std::int32_t freeSpace() const = 0;
    virtual void push(std::int32_t length, const void* data) = 0;
    virtual void commit() = 0;
    virtual void pop(std::int32_t length, void* destination) = 0;
    virtual bool isEmpty() const = 0;
    virtual std::int32_t readableBytes() const = 0;
    virtual void reset() = 0;
};

// The producer's view of a ring: what a message writer needs.
class IWriteableQue {
public:
    virtual ~IWriteableQue() = default;
    virtual std::int32_t maxSize() const = 0;
    virtual std::int32_t freeSpace() const = 0;
    virtual void push(std::int32_t length, const void* data) = 0;
    virtual void commit() = 0;
    // Producer only. The position the next pushed byte goes to; pass it to rewindPendingWrite
    // to take back what was pushed after it.
    virtual std::int32_t pendingWriteIndex() const = 0;
    // Producer only. Drops the bytes pushed since `index` (a value of pendingWriteIndex taken
    // after the last commit). Lets a writer withdraw a message that came out malformed before
    // the reader can see it. An index outside the uncommitted range is ignored.
    virtual void rewindPendingWrite(std::int32_t index) = 0;
};

class lock_free_fifo : public InterThreadQueBase, public IWriteableQue {
public:
    // Allocates the buffer; not for the audio thread. Capacities below 2 are raised to 2.
    explicit lock_free_fifo(std::int32_t capacity);
    ~lock_free_fifo() override;
    lock_free_fifo(const lock_free_fifo&) = delete;
    lock_free_fifo& operator=(const lock_free_fifo&) = delete;

    // capacity - 1: one byte always stays free so that full and empty differ.
    std::int32_t maxSize() const final;
    // Producer side only: exact on the producer's thread (uses its pending write index).
    std::int32_t freeSpace() const final;
    // Producer side (may be the audio thread). Copies `length` bytes in, wrapping at the end;
    // checks no room (the writer asks freeSpace first) and publishes nothing until commit.
    void push(std::int32_t length, const void* data) final;
    // Producer side: makes everything pushed so far visible to the consumer at once.
    void commit() final;
    // Consumer side only (may be the audio thread). Copies `length` bytes out, wrapping at
    // the end; the reader asks readableBytes first.
    void pop(std::int32_t length, void* destination) final;
    // Either side.
    bool isEmpty() const final;
    // Consumer side only: committed bytes not read yet.
    std::int32_t readableBytes() const final;
    // Empties the ring. Only while neither side uses it.
    void reset() final;

    std::int32_t pendingWriteIndex() const final { return writeIndex_; }
    void rewindPendingWrite(std::int32_t index) final;

    // Positions, for diagnostics and tests.
    std::int32_t capacity() const { return capacity_; }
    std::int32_t readIndex() const { return readIndex_.load(std::memory_order_acquire); }
    std::int32_t committedWriteIndex() const { return committedWriteIndex_.load(std::memory_order_acquire); }

private:
    static constexpr std::size_t cacheLine = 64;

    std::int32_t freeSpaceFrom(std::int32_t readIndex) const;
    std::int32_t readableFrom(std::int32_t committedWriteIndex) const;

    const std::int32_t capacity_;
    const std::unique_ptr<std::uint8_t[]> buffer_;
    // The producer's own line: its position, and the read index it saw last, so that a push
    // that fits in the room it already knows of touches no shared line.
    alignas(cacheLine) std::int32_t writeIndex_ = 0;
    mutable std::int32_t producerSeenReadIndex_ = 0;
    // The consumer's own line: its position, and the committed index it saw last.
    alignas(cacheLine) std::int32_t consumerReadIndex_ = 0;
    mutable std::int32_t consumerSeenWriteIndex_ = 0;
    // The published positions, one line each.
    alignas(cacheLine) std::atomic<std::int32_t> readIndex_{0};
    // The class's 64-byte alignment also keeps whatever follows off this line.
    alignas(cacheLine) std::atomic<std::int32_t> committedWriteIndex_{0};
};

} // namespace gmpi::hosting
