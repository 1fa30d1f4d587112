// The byte ring: capacity, publication by commit, wrap-around, reset and taking back
// uncommitted bytes.
#include "sdk/LockFreeFifo.h"
#include "tests/sdk/QueTestSupport.h"

#include <gtest/gtest.h>

using gmpi::hosting::lock_free_fifo;
using namespace quetest;

TEST(LockFreeFifo, CapacityCHoldsCMinusOneBytes) {
    // One byte stays unused even in a full ring, since equal read and write positions already mean
    // empty. Capacity 2 is the tightest case here: a single byte fills it.
    for (std::int32_t capacity : {2, 3, 16, 1000}) {
        SCOPED_TRACE(capacity);
        lock_free_fifo ring(capacity);
        EXPECT_EQ(ring.maxSize(), capacity - 1);
        EXPECT_EQ(ring.freeSpace(), capacity - 1);
        EXPECT_EQ(ring.readableBytes(), 0);
        EXPECT_TRUE(ring.isEmpty());

        const Bytes data = pattern(static_cast<std::size_t>(capacity - 1), 7);
        pushBytes(ring, data);
        EXPECT_EQ(ring.freeSpace(), 0);
        EXPECT_EQ(ring.readableBytes(), capacity - 1);
        EXPECT_FALSE(ring.isEmpty());
        EXPECT_EQ(popBytes(ring, capacity - 1), data);
        EXPECT_TRUE(ring.isEmpty());
        EXPECT_EQ(ring.freeSpace(), capacity - 1);
    }
}

TEST(LockFreeFifo, PushedBytesBecomeReadableOnlyAtCommit) {
    lock_free_fifo ring(64);
    const Bytes first = pattern(5, 1), second = pattern(3, 2);
    pushBytes(ring, first, false);
    EXPECT_EQ(ring.readableBytes(), 0);
    EXPECT_TRUE(ring.isEmpty());
    // The producer already accounts for what it has pending.
    EXPECT_EQ(ring.freeSpace(), 63 - 5);
    pushBytes(ring, second, false);
    EXPECT_EQ(ring.readableBytes(), 0);

    // One commit publishes both pushes, 5 + 3 bytes, in the order they were made.
    ring.commit();
    EXPECT_EQ(ring.readableBytes(), 8);
    EXPECT_EQ(popBytes(ring, 8), concat({first, second}));
}

TEST(LockFreeFifo, CopiesWrapAroundTheEnd) {
    constexpr std::int32_t capacity = 16;
    struct Case {
        // endIndex is (start + length) % 16, so 10 + 10 gives 4 and 15 + 15 gives 14.
        std::int32_t start, length, endIndex;
    };
    const Case cases[] = {
        {10, 10, 4}, // crosses the end
        {6, 10, 0},  // ends exactly at the end
        {0, 15, 15}, // the whole ring from the start
        {15, 1, 0},  // one byte at the last position
        {15, 15, 14}, {1, 15, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " length " << c.length);
        lock_free_fifo ring(capacity);
        const Bytes filler(static_cast<std::size_t>(c.start), 0);
        // Pushing and popping filler brings the read and write positions to the start index and
        // leaves the ring empty. For start 0 this is a push of no bytes.
        pushBytes(ring, filler);
        popBytes(ring, c.start);
        ASSERT_EQ(ring.pendingWriteIndex(), c.start);
        ASSERT_EQ(ring.readIndex(), c.start);

        const Bytes data = pattern(static_cast<std::size_t>(c.length), c.start);
        pushBytes(ring, data);
        EXPECT_EQ(ring.pendingWriteIndex(), c.endIndex);
        EXPECT_EQ(ring.committedWriteIndex(), c.endIndex);
        EXPECT_EQ(ring.readableBytes(), c.length);
        EXPECT_EQ(ring.freeSpace(), capacity - 1 - c.length);
        EXPECT_EQ(popBytes(ring, c.length), data);
        EXPECT_EQ(ring.readIndex(), c.endIndex);
        EXPECT_TRUE(ring.isEmpty());
    }
}

TEST(LockFreeFifo, ResetEmptiesTheRing) {
    lock_free_fifo ring(32);
    pushBytes(ring, pattern(20, 3));
    popBytes(ring, 7);
    pushBytes(ring, pattern(9, 4), false);
    // The three positions differ before the reset: 7 read, 20 committed, 29 pending. The commit
    // further down must publish nothing, or the 9 pending bytes would come back.
    ring.reset();
    EXPECT_EQ(ring.pendingWriteIndex(), 0);
    EXPECT_EQ(ring.committedWriteIndex(), 0);
    EXPECT_EQ(ring.readIndex(), 0);
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_EQ(ring.freeSpace(), 31);
    ring.commit();
    EXPECT_EQ(ring.readableBytes(), 0);
}

TEST(LockFreeFifo, RewindTakesBackOnlyUncommittedBytes) {
    lock_free_fifo ring(32);
    pushBytes(ring, pattern(10, 1));
    popBytes(ring, 4); // read index 4, committed 10
    const std::int32_t marker = ring.pendingWriteIndex();
    // 6 bytes are unread, so 25 more fill the ring to its limit of 31, and 10 + 25 = 35 wraps to
    // 3.
    pushBytes(ring, pattern(25, 2), false); // wraps: pending index 3
    ASSERT_EQ(ring.pendingWriteIndex(), 3);

    // Positions that are already committed, or not yet written, are not a rewind target.
    for (std::int32_t bad : {4, 8, 5, 20 - 32, 32, 100}) {
        // The uncommitted bytes lie at 10 to 31 and 0 to 2. Positions 4, 5 and 8 hold committed
        // bytes not yet read, and -12, 32 and 100 are outside the ring. A refused target leaves
        // the pending index where it was.
        ring.rewindPendingWrite(bad);
        EXPECT_EQ(ring.pendingWriteIndex(), 3) << bad;
    }
    ring.rewindPendingWrite(marker);
    EXPECT_EQ(ring.pendingWriteIndex(), marker);
    ring.commit();
    EXPECT_EQ(ring.readableBytes(), 6);
}

TEST(LockFreeFifo, PushWithoutRoomNeverOverwrites) {
    lock_free_fifo ring(16);
    const Bytes held = pattern(10, 5);
    pushBytes(ring, held);
    const Bytes tooMuch = pattern(6, 6);
    // The ring holds 15 bytes and 10 are taken, so a push of 6 is one too many. With asserts on it
    // ends the process; otherwise the push is dropped whole, not cut to the 5 that fit, so the
    // commit publishes nothing new.
    if constexpr (assertsOn) {
        EXPECT_DEATH(ring.push(6, tooMuch.data()), "without room");
    } else {
        ring.push(6, tooMuch.data());
        ring.commit();
        EXPECT_EQ(ring.readableBytes(), 10);
        EXPECT_EQ(popBytes(ring, 10), held);
    }
}
