// Framed messages: ids, the header, waiting for payloads, skipping what a receiver does not
// take, and reassembling multi-part messages, malformed ones included.
#include "sdk/InterThreadQue.h"
#include "tests/sdk/QueTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>

using namespace gmpi::hosting;
using namespace quetest;

namespace {

const std::int32_t ppc = makeMessageId("ppc");
const std::int32_t data = makeMessageId("data");
const std::int32_t good = makeMessageId("good");

} // namespace

TEST(MessageId, PacksUpToFourCharactersFirstInTheTopByte) {
    static_assert(makeMessageId("ppc") == 0x70706300);
    const struct {
        const char* text;
        std::uint32_t id;
    } cases[] = {
        {"ppc", 0x70706300},      {"MPAR", 0x4D504152},   {"MPCK", 0x4D50434B}, {"wdog", 0x77646F67}, {"", 0},
        {"a", 0x61000000},        {"abcdef", 0x61626364}, // at most four
        {"a\0bc", 0x61000000},                            // up to the first NUL
        {"\xFF\x80", 0xFF800000},                         // bytes count unsigned
    };
    // Ids are signed, so the comparison goes through uint32_t: the bytes FF and 80 pack to
    // 0xFF800000, which is negative as an int32_t.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(makeMessageId(c.text)), c.id) << c.text;
    EXPECT_EQ(makeMessageId(nullptr), 0);
    EXPECT_EQ(multiPartStartId, 0x4D504152);
    EXPECT_EQ(multiPartChunkId, 0x4D50434B);
}

TEST(InterThreadQue, HeaderIsTwelveLittleEndianBytes) {
    interThreadQue que(256);
    my_msg_que_output_stream out(&que, 12 + 2);
    ASSERT_TRUE(writeMessageHeader(out, -4, ppc, 2));
    ASSERT_TRUE(out.write("hi", 2));
    que.commit();
    EXPECT_EQ(QueMessageHeader::size, 12);
    ASSERT_EQ(que.readableBytes(), 14);
    // Three little-endian 32-bit fields come before the payload. Handle -4 is FC FF FF FF, the id
    // 0x70706300 is stored from its low byte as 00 63 70 70, and the length 2 counts the payload
    // without the header.
    EXPECT_EQ(popBytes(que, 14),
              (Bytes{0xFC, 0xFF, 0xFF, 0xFF, 0x00, 0x63, 0x70, 0x70, 0x02, 0, 0, 0, 'h', 'i'}));
}

TEST(InterThreadQue, DeliversCompleteMessagesInOrder) {
    interThreadQue que(256);
    const Received sent[] = {{7, ppc, pattern(9, 1)}, {-4, data, {}}, {123456, good, pattern(40, 2)}};
    // The false leaves the bytes uncommitted, so all three frames become readable at one commit
    // and a single poll has to find the boundaries between them. The middle one has no payload, so
    // its header is followed directly by the next header.
    for (const auto& m : sent)
        pushBytes(que, frame(m.handle, m.id, m.payload), false);
    que.commit();
    RecordingReceiver receiver;
    que.pollMessages(&receiver);
    EXPECT_EQ(receiver.messages, std::vector<Received>(std::begin(sent), std::end(sent)));
    EXPECT_TRUE(que.isEmpty());

    // With no receiver every message is skipped whole.
    for (const auto& m : sent)
        pushBytes(que, frame(m.handle, m.id, m.payload));
    que.pollMessages(nullptr);
    EXPECT_TRUE(que.isEmpty());
}

TEST(InterThreadQue, WaitsForAPayloadThatHasNotFullyArrived) {
    interThreadQue que(256);
    RecordingReceiver receiver;
    const Bytes payload = pattern(10, 3);
    // 22 bytes, 12 of header and 10 of payload, fed in as 8, 7 and 7. The first cut falls inside
    // the header, the second 3 bytes into the payload.
    const Bytes whole = frame(5, data, payload);

    // Part of a header: nothing is taken out yet.
    pushBytes(que, Bytes(whole.begin(), whole.begin() + 8));
    que.pollMessages(&receiver);
    EXPECT_EQ(que.readableBytes(), 8);
    EXPECT_FALSE(que.headerPending());

    // The header and part of the payload: the header is read, the message waits.
    pushBytes(que, Bytes(whole.begin() + 8, whole.begin() + 15));
    que.pollMessages(&receiver);
    EXPECT_TRUE(que.headerPending());
    EXPECT_TRUE(receiver.messages.empty());
    // With no new bytes, the queue must still remember the header it took. Reading a header afresh
    // would take the 3 waiting payload bytes as the start of another message.
    que.pollMessages(&receiver);
    EXPECT_TRUE(receiver.messages.empty());

    pushBytes(que, concat({Bytes(whole.begin() + 15, whole.end()), frame(6, good, pattern(2, 4))}));
    que.pollMessages(&receiver);
    EXPECT_FALSE(que.headerPending());
    EXPECT_EQ(receiver.messages, (std::vector<Received>{{5, data, payload}, {6, good, pattern(2, 4)}}));

    // reset forgets a waiting header.
    pushBytes(que, Bytes(whole.begin(), whole.begin() + 14));
    que.pollMessages(&receiver);
    ASSERT_TRUE(que.headerPending());
    // The header and 2 payload bytes had arrived. Emptying the ring alone would not be enough:
    // with the header still remembered, the next bytes written would be taken as the rest of this
    // payload.
    que.reset();
    EXPECT_FALSE(que.headerPending());
    EXPECT_TRUE(que.isEmpty());
}

TEST(InterThreadQue, LargestMessageTheRingHoldsArrives) {
    interThreadQue que(100);
    // With its 12-byte header this payload comes to exactly maxSize(), so not one byte stays free
    // once the frame is in.
    const std::int32_t payloadBytes = que.maxSize() - 12;
    const Bytes whole = frame(1, data, pattern(static_cast<std::size_t>(payloadBytes), 8));
    pushBytes(que, whole);
    EXPECT_EQ(que.freeSpace(), 0);
    RecordingReceiver receiver;
    que.pollMessages(&receiver);
    ASSERT_EQ(receiver.messages.size(), 1u);
    EXPECT_EQ(receiver.messages[0].payload.size(), static_cast<std::size_t>(payloadBytes));
}

// Whatever a receiver reads or answers, the queue moves on to the next message exactly.
TEST(InterThreadQue, AReceiverCannotDesynchroniseTheQueue) {
    const Bytes payload = pattern(10, 5);
    const struct Case {
        const char* name;
        // Holds how many bytes the receiver tries to read and what its callback returns. Asking
        // for 16 of 10 payload bytes has to give the 10 and then 6 zeros, marked incomplete, and
        // must not run on into the next frame's header.
        ReadPolicy policy;
        Bytes expectRead;
        bool expectComplete;
    } cases[] = {
        {"unknown, reads nothing", {0, false}, {}, true},
        {"unknown after reading some", {4, false}, Bytes(payload.begin(), payload.begin() + 4), true},
        {"takes it, reads too little", {3, true}, Bytes(payload.begin(), payload.begin() + 3), true},
        {"takes it, reads too much", {16, true}, concat({payload, Bytes(6, 0)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        interThreadQue que(128);
        pushBytes(que,
                  concat({frame(1, data, payload), frame(2, good, pattern(5, 6)), frame(3, data, payload)}));
        RecordingReceiver receiver;
        // Only the data messages get the policy, so the good message between them shows where the
        // queue resumes. After a 3-byte read the other 7 payload bytes must be skipped, or its
        // header would be read from the wrong place.
        receiver.policies[data] = c.policy;
        que.pollMessages(&receiver);
        ASSERT_EQ(receiver.messages.size(), 3u);
        EXPECT_EQ(receiver.messages[0], (Received{1, data, c.expectRead}));
        EXPECT_EQ(receiver.messages[1], (Received{2, good, pattern(5, 6)}));
        EXPECT_EQ(receiver.messages[2], (Received{3, data, c.expectRead}));
        EXPECT_EQ(receiver.lastReadComplete, c.expectComplete);
        EXPECT_TRUE(que.isEmpty());
    }
}

// A reader that must act at a point in the stream (where a message stood when something else
// happened) takes the messages before it, and only those, across the ring's wrap.
TEST(InterThreadQue, PollingBeforeAPointDeliversOnlyTheMessagesCommittedBeforeIt) {
    interThreadQue que(100); // small: the positions wrap within a few rounds
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const Received before[] = {{1, data, pattern(7, round)}, {2, good, {}}};
        const Received after{3, ppc, pattern(5, round + 1)};
        for (const auto& m : before)
            pushBytes(que, frame(m.handle, m.id, m.payload));
        // Taken once the first two messages are committed, so it is the index where the third
        // one's header will start. A round writes 19 + 12 + 17 + 15 = 63 bytes, which moves the
        // point to another place in the ring each time.
        const std::int32_t point = que.committedWriteIndex();
        pushBytes(que, frame(after.handle, after.id, after.payload));

        RecordingReceiver receiver;
        // Positions run from 0 to maxSize(), as the ring has one more slot than it can hold bytes.
        // These two calls use the nearest values on either side of that range.
        que.pollMessagesBefore(&receiver, -1);
        que.pollMessagesBefore(&receiver, que.maxSize() + 1);
        EXPECT_TRUE(receiver.messages.empty()) << "not a position in the ring";
        que.pollMessagesBefore(&receiver, point);
        EXPECT_EQ(receiver.messages, std::vector<Received>(std::begin(before), std::end(before)));
        que.pollMessagesBefore(&receiver, point);
        EXPECT_EQ(receiver.messages.size(), 2u) << "the reader is at the point";
        que.pollMessages(&receiver);
        ASSERT_EQ(receiver.messages.size(), 3u);
        EXPECT_EQ(receiver.messages[2], after);

        // Once the reader has passed the point, nothing more is taken for it.
        pushBytes(que, frame(4, data, pattern(3, round)));
        // The reader now stands 17 bytes beyond the point, after the third message. Reading
        // forward until the index equals the point would take message 4 on the way, so a point
        // behind the reader has to count as reached.
        que.pollMessagesBefore(&receiver, point);
        EXPECT_EQ(receiver.messages.size(), 3u);
        que.pollMessages(&receiver);
        EXPECT_EQ(receiver.messages.size(), 4u);
        EXPECT_TRUE(que.isEmpty());
    }
}

// A length no writer could have framed would make the reader wait forever; the committed bytes
// are dropped instead (they end on a message boundary) and the next message is read normally.
TEST(InterThreadQue, ImpossibleLengthDropsWhatIsReadable) {
    interThreadQue que(128);
    // maxSize() - 11 is the smallest length that cannot fit: with the 12 header bytes it needs one
    // byte more than the ring holds. INT32_MAX also tests the arithmetic, since adding 12 to it
    // would overflow an int32_t.
    for (std::int32_t length : {-1, INT32_MIN, que.maxSize() - 11, INT32_MAX}) {
        SCOPED_TRACE(length);
        pushBytes(que,
                  concat({frameWithLength(1, data, length, pattern(8, 1)), frame(2, data, pattern(4, 2))}));
        RecordingReceiver receiver;
        // Once the length is known to be wrong, nothing tells where message 2 begins, so it is
        // lost with message 1. The header has to be forgotten too, or message 3 would be taken as
        // its payload.
        que.pollMessages(&receiver);
        EXPECT_TRUE(receiver.messages.empty());
        EXPECT_FALSE(que.headerPending());
        EXPECT_TRUE(que.isEmpty());
        pushBytes(que, frame(3, good, pattern(4, 3)));
        que.pollMessages(&receiver);
        EXPECT_EQ(receiver.messages, (std::vector<Received>{{3, good, pattern(4, 3)}}));
    }
}

TEST(InterThreadQue, ReassemblesAMultiPartMessage) {
    // 30 bytes: the inner header and 18 bytes of payload, in parts of 20 and 10.
    const Bytes innerPayload = pattern(18, 9);
    const Bytes inner = frame(42, ppc, innerPayload);
    ASSERT_EQ(inner.size(), 30u);
    interThreadQue que(256);
    RecordingReceiver receiver;

    // The start announces 30 bytes in total, and the first part brings the inner header and 8 of
    // the 18 payload bytes. The count of 2 below includes the start itself.
    pushBytes(que, concat({multiPartStart(30), multiPartChunk(inner, 0, 20)}));
    que.pollMessages(&receiver);
    EXPECT_TRUE(receiver.messages.empty());
    EXPECT_EQ(que.partsReceived(), 2);

    pushBytes(que, concat({multiPartChunk(inner, 20, 10), frame(7, good, pattern(3, 1))}));
    // The last 10 bytes complete the 30, so the inner message is delivered under its own handle
    // and id, ahead of the ordinary message behind it.
    que.pollMessages(&receiver);
    EXPECT_EQ(receiver.messages, (std::vector<Received>{{42, ppc, innerPayload}, {7, good, pattern(3, 1)}}));
    EXPECT_EQ(que.partsReceived(), 0);

    // The reassembled payload is bounded like any other.
    receiver.messages.clear();
    receiver.policies[ppc] = {25, true};
    pushBytes(que, concat({multiPartStart(30), multiPartChunk(inner, 0, 30)}));
    que.pollMessages(&receiver);
    ASSERT_EQ(receiver.messages.size(), 1u);
    EXPECT_EQ(receiver.messages[0].payload, concat({innerPayload, Bytes(7, 0)}));
    EXPECT_FALSE(receiver.lastReadComplete);
}

// Parts that do not add up to a well-formed message are dropped without reading outside the
// part buffer, and the messages after them arrive intact.
TEST(InterThreadQue, MalformedMultiPartMessagesAreDropped) {
    const Bytes inner = frame(42, ppc, pattern(18, 9)); // 30 bytes
    // Keeps the 18 payload bytes but lets the inner header claim another length, so the frame
    // still has 30 bytes and only the lengths disagree. The one consistent value is 30 - 12 = 18.
    auto innerWithLength = [&](std::int32_t length) {
        return frameWithLength(42, ppc, length, pattern(18, 9));
    };
    const Received innerReceived{42, ppc, pattern(18, 9)};
    // A start carries exactly one 32-bit total, so payloads of 3 and 8 bytes are both refused, and
    // the part that follows then has no open message. In the case of parts beyond the
    // announcement, 20 + 20 bytes exceed 30; the inner frame is doubled only to supply bytes 20 to
    // 39.
    const struct Case {
        const char* name;
        Bytes frames;
        std::vector<Received> delivered; // before the trailing "good" message
    } cases[] = {
        {"unknown id under -99", frame(multiPartHandle, data, pattern(8, 1)), {}},
        {"part without a start", multiPartChunk(inner, 0, 30), {}},
        {"empty part without a start", frame(multiPartHandle, multiPartChunkId, {}), {}},
        {"total below a header", concat({multiPartStart(11), multiPartChunk(inner, 0, 11)}), {}},
        {"negative total", concat({multiPartStart(-5), multiPartChunk(inner, 0, 30)}), {}},
        {"total above the bound",
         concat({multiPartStart(maxMultiPartMessageSize + 1), multiPartChunk(inner, 0, 30)}),
         {}},
        {"start with a short payload",
         concat({frame(multiPartHandle, multiPartStartId, Bytes{30, 0, 0}), multiPartChunk(inner, 0, 30)}),
         {}},
        {"start with a long payload",
         concat({frame(multiPartHandle, multiPartStartId, concat({int32Bytes(30), Bytes(4, 0)})),
                 multiPartChunk(inner, 0, 30)}),
         {}},
        {"inner length above total - 12",
         concat({multiPartStart(30), frame(multiPartHandle, multiPartChunkId, innerWithLength(19))}),
         {}},
        {"inner length below total - 12",
         concat({multiPartStart(30), frame(multiPartHandle, multiPartChunkId, innerWithLength(10))}),
         {}},
        {"negative inner length",
         concat({multiPartStart(30), frame(multiPartHandle, multiPartChunkId, innerWithLength(-1))}),
         {}},
        {"parts beyond the announcement",
         concat({multiPartStart(30), multiPartChunk(inner, 0, 20),
                 multiPartChunk(concat({inner, inner}), 20, 20)}),
         {}},
        {"a new start abandons the open message",
         concat({multiPartStart(30), multiPartChunk(inner, 0, 20), multiPartStart(30),
                 multiPartChunk(inner, 0, 30)}),
         {innerReceived}},
        {"after a drop the next message is whole",
         concat({multiPartChunk(inner, 0, 10), multiPartStart(30), multiPartChunk(inner, 0, 10),
                 multiPartChunk(inner, 10, 20)}),
         {innerReceived}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        interThreadQue que(512);
        RecordingReceiver receiver;
        // The trailing message shows that the queue still stands on a frame boundary after a drop.
        // The part count of 0 shows that no half-built message is left for a later part to join.
        pushBytes(que, concat({c.frames, frame(7, good, pattern(3, 1))}));
        que.pollMessages(&receiver);
        std::vector<Received> expected = c.delivered;
        expected.push_back({7, good, pattern(3, 1)});
        EXPECT_EQ(receiver.messages, expected);
        EXPECT_EQ(que.partsReceived(), 0);
        EXPECT_TRUE(que.isEmpty());
    }
}

namespace {
// Reads payloads into fixed storage, as the audio side does.
class SummingReceiver : public interThreadQueUser {
public:
    bool onQueueMessage(int handle, int, my_input_stream& stream) override {
        std::uint8_t bytes[64];
        // Takes at most 64 bytes, so 36 of each 100-byte payload stay unread and the queue has to
        // skip them, whichever value the callback returns.
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(stream.remaining(), sizeof(bytes)));
        stream.read(bytes, n);
        for (std::uint32_t i = 0; i < n; ++i)
            sum += bytes[i];
        sum += static_cast<std::uint32_t>(handle);
        return handle % 2 == 0;
    }
    std::uint32_t sum = 0;
};
} // namespace

TEST(InterThreadQue, WritingAndPollingDoNotAllocate) {
    interThreadQue que(4096);
    SummingReceiver receiver;
    const Bytes payload = pattern(100, 1);
    // Counting starts only after the payload vector is built, because that allocates.
    tavrix::test::ScopedAllocationCount allocations;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 20; ++i) {
            // 20 frames of 112 bytes make 2240 a round, which fits the queue without a check for
            // room as long as each round is polled empty. The 50 rounds write 112000 bytes, so the
            // positions wrap many times.
            my_msg_que_output_stream out(&que, 12 + 100);
            writeMessageHeader(out, i, data, 100);
            out.write(payload.data(), 100);
        }
        que.commit();
        que.pollMessages(&receiver);
    }
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_NE(receiver.sum, 0u);
    EXPECT_TRUE(que.isEmpty());
}
