// Message streams stay inside their bounds: writers cannot pass what they announced or the
// ring's room, readers cannot pass the payload they were given.
#include "sdk/QueStreams.h"
#include "sdk/LockFreeFifo.h"
#include "tests/sdk/QueTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

using namespace gmpi::hosting;
using namespace quetest;

TEST(QueOutputStreams, WriteWithinTheBoundIsAccepted) {
    std::vector<std::uint8_t> buffer(8, 0);
    memory_output_stream memory(buffer, 2);
    EXPECT_TRUE(memory.write("abc", 3));
    EXPECT_TRUE(memory.write("def", 3));
    EXPECT_EQ(memory.position(), 8u);
    EXPECT_EQ(buffer, (Bytes{0, 0, 'a', 'b', 'c', 'd', 'e', 'f'}));

    lock_free_fifo ring(64);
    my_msg_que_output_stream que(&ring, 7);
    EXPECT_TRUE(que.write("abcd", 4));
    EXPECT_TRUE(que.write("efg", 3));
    EXPECT_EQ(que.bytesWritten(), 7);
    EXPECT_EQ(que.remaining(), 0);
    EXPECT_EQ(ring.readableBytes(), 0); // the writer commits
    ring.commit();
    EXPECT_EQ(popBytes(ring, 7), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g'}));
}

// A write that would pass the bound is refused whole, and every later write too; debug builds
// stop at the first such write.
TEST(QueOutputStreams, WritePastTheBoundIsRefused) {
    const Bytes data = pattern(8, 9);
    {
        std::vector<std::uint8_t> buffer(10, 0);
        memory_output_stream memory(buffer);
        ASSERT_TRUE(memory.write(data.data(), 6));
        if constexpr (assertsOn) {
            EXPECT_DEATH(memory.write(data.data(), 5), "end of its buffer");
        } else {
            EXPECT_FALSE(memory.write(data.data(), 5));
            EXPECT_TRUE(memory.refused());
            EXPECT_FALSE(memory.write(data.data(), 1));
            EXPECT_EQ(memory.position(), 6u);
            EXPECT_EQ(Bytes(buffer.begin() + 6, buffer.end()), Bytes(4, 0));
        }
    }
    struct Case {
        const char* name;
        std::int32_t capacity;
        std::int64_t announced;
    };
    // Bounded by what the writer announced, and by the ring's room when that is smaller.
    for (const Case& c : {Case{"announced", 64, 6}, Case{"room", 7, 100}, Case{"nothing", 64, -3}}) {
        SCOPED_TRACE(c.name);
        lock_free_fifo ring(c.capacity);
        my_msg_que_output_stream que(&ring, c.announced);
        const std::int64_t bound = que.remaining();
        EXPECT_EQ(bound, std::clamp<std::int64_t>(c.announced, 0, c.capacity - 1));
        ASSERT_TRUE(que.write(data.data(), static_cast<std::uint32_t>(bound)));
        if constexpr (assertsOn) {
            EXPECT_DEATH(que.write(data.data(), 1), "announced");
        } else {
            EXPECT_FALSE(que.write(data.data(), 1));
            EXPECT_TRUE(que.refused());
            EXPECT_EQ(que.bytesWritten(), bound);
            EXPECT_EQ(ring.freeSpace(), c.capacity - 1 - bound);
        }
    }
}

TEST(QueInputStreams, ReadingPastThePayloadGivesZeros) {
    const Bytes payload = pattern(6, 3);
    lock_free_fifo ring(64);
    pushBytes(ring, concat({payload, pattern(10, 4)}));

    my_msg_que_input_stream que(&ring, 6);
    memory_input_stream memory(payload);
    for (my_input_stream* stream :
         {static_cast<my_input_stream*>(&que), static_cast<my_input_stream*>(&memory)}) {
        Bytes first(4);
        EXPECT_TRUE(stream->read(first.data(), 4));
        EXPECT_EQ(first, Bytes(payload.begin(), payload.begin() + 4));
        EXPECT_EQ(stream->remaining(), 2);

        Bytes rest(5, 0xEE);
        EXPECT_FALSE(stream->read(rest.data(), 5));
        EXPECT_EQ(rest, (Bytes{payload[4], payload[5], 0, 0, 0}));
        EXPECT_EQ(stream->remaining(), 0);
        std::int32_t more = 77;
        EXPECT_FALSE(stream->readValue(more));
        EXPECT_EQ(more, 0);
    }
    // The bytes after the payload were left alone.
    EXPECT_EQ(ring.readableBytes(), 10);
    EXPECT_EQ(popBytes(ring, 10), pattern(10, 4));
}

TEST(QueInputStreams, SkipRemainingStopsAtThePayloadEnd) {
    lock_free_fifo ring(1024);
    pushBytes(ring, concat({pattern(600, 1), pattern(3, 2)}));
    my_msg_que_input_stream stream(&ring, 600);
    std::uint8_t one = 0;
    stream.read(&one, 1);
    stream.skipRemaining();
    EXPECT_EQ(stream.remaining(), 0);
    EXPECT_EQ(popBytes(ring, 3), pattern(3, 2));

    // A position past the end of memory reads nothing.
    const Bytes small = pattern(4, 5);
    memory_input_stream memory(small, 9);
    EXPECT_EQ(memory.remaining(), 0);
}

TEST(QueStreams, WideStringsRoundTripAndBadCountsAreRejected) {
    const std::u16string texts[] = {u"", u"CEILING", u"Tavrix \u00FC \u6F22 \U0001F600"};
    for (const auto& text : texts) {
        std::vector<std::uint8_t> buffer(4 + 2 * text.size());
        memory_output_stream out(buffer);
        ASSERT_TRUE(out.writeWideString(text));
        EXPECT_EQ(out.position(), buffer.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4),
                  int32Bytes(static_cast<std::int32_t>(text.size())));
        memory_input_stream in(buffer);
        std::u16string back = u"junk";
        EXPECT_TRUE(in.readWideString(back));
        EXPECT_EQ(back, text);
    }
    // A count the payload cannot hold (or a negative one) gives an empty text, not a huge one.
    for (std::int32_t count : {-1, 3, INT32_MAX}) {
        const Bytes bytes = concat({int32Bytes(count), Bytes{'a', 0, 'b', 0}});
        memory_input_stream in(bytes);
        std::u16string back = u"junk";
        EXPECT_FALSE(in.readWideString(back)) << count;
        EXPECT_TRUE(back.empty());
    }
}
