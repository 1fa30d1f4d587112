// Pacing of the engine's queue clients: the sample arithmetic, rebalancing, room checks, the
// switch to multi-part transfers and their pacing, and that nothing is lost while the queue
// is full or a client misbehaves.
#include "sdk/QueClientScheduler.h"
#include "tests/sdk/QueTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

using namespace gmpi::hosting;
using namespace quetest;

namespace {

// Drives the scheduler with scripted clients and a small queue and checks what arrives, in what
// order and after how many samples. A client enters the list through schedule, and service spends
// a block's samples on the clients in turn, asking for a length and then for the message. Messages
// too large for the queue go out in parts, during which the clients wait. Once a period,
// rebalancing adjusts the share of samples and drops clients that are done. The clients' own
// counters and the raw queue bytes are the evidence.
const std::int32_t ppc = makeMessageId("ppc");

// The ways a client can break its promise when it writes. Each one is acted out in
// TestClient::writeMessage, while queryMessageLength still answers honestly.
enum class Fault { none, writesLess, writesMore, wrongLength, multiPartHandle, noHeader };

// A client with a fixed payload that counts how often it is asked and how often it writes. It can
// also misbehave or schedule itself again, as the fields below say.
class TestClient : public QueClient {
public:
    TestClient(int handle, Bytes payload) : handle(handle), payload(std::move(payload)) {}

    // The answer is the payload size alone; the 12 header bytes come on top of it.
    int queryMessageLength(int availableBytes) override {
        ++queries;
        lastAvailable = availableBytes;
        return announced ? *announced : static_cast<int>(payload.size());
    }

    void writeMessage(my_output_stream& stream, int length) override {
        ++writes;
        // Scheduling from inside the write is the hard case: the scheduler must not clear the new
        // request when it finishes this message. The scheduler pointer has to be set if askAgain
        // is above 0.
        if (askAgain > 0) { // more left than one message carries
            --askAgain;
            scheduler->schedule(this);
        }
        const int writtenHandle = fault == Fault::multiPartHandle ? -99 : handle;
        // The header then claims four bytes more than were announced to the scheduler.
        const int headerLength = fault == Fault::wrongLength ? length + 4 : length;
        if (fault == Fault::noHeader) {
            // Four payload bytes stand where the header should be.
            stream.write(payload.data(), 4);
            return;
        }
        writeMessageHeader(stream, writtenHandle, ppc, headerLength);
        // Half the payload is written under a header that still announces the full length.
        const std::size_t n = fault == Fault::writesLess ? payload.size() / 2 : payload.size();
        stream.write(payload.data(), static_cast<std::uint32_t>(n));
        if (fault == Fault::writesMore)
            stream.write(payload.data(), 8);
    }

    int handle;
    Bytes payload;
    Fault fault = Fault::none;
    std::optional<int> announced; // what queryMessageLength answers instead of the payload size
    int queries = 0;
    int writes = 0;
    int lastAvailable = 0;
    QueClientScheduler* scheduler = nullptr;
    int askAgain = 0;
};

// The scheduler links the clients by address, so each one lives in its own allocation and stays
// put when the vector grows. The index serves as handle and as pattern seed, which makes the
// messages tell apart.
std::vector<std::unique_ptr<TestClient>> makeClients(int count, std::size_t payloadBytes = 8) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(
            std::make_unique<TestClient>(i, pattern(payloadBytes, static_cast<std::uint32_t>(i))));
    return clients;
}

int totalWrites(const std::vector<std::unique_ptr<TestClient>>& clients) {
    int n = 0;
    for (const auto& c : clients)
        n += c->writes;
    return n;
}

} // namespace

// A rate divided by 60 and rounded: 22050 gives 367.5 and so 368. Results below 1, negative rates
// and NaN end at 1, and infinity ends at the largest 32-bit value.
TEST(QueClientScheduler, PeriodIsASixtiethOfASecondAndAtLeastOne) {
    const struct {
        double sampleRate;
        std::int32_t period;
    } cases[] = {
        {44100, 735},
        {48000, 800},
        {96000, 1600},
        {22050, 368},
        {10, 1},
        {0, 1},
        {-48000, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
        {std::numeric_limits<double>::infinity(), INT32_MAX},
    };
    for (const auto& c : cases) {
        QueClientScheduler scheduler;
        // The period before any rate is set.
        EXPECT_EQ(scheduler.period(), 500);
        scheduler.setSampleRate(c.sampleRate);
        EXPECT_EQ(scheduler.period(), c.period) << c.sampleRate;
    }
    QueClientScheduler scheduler;
    // Setting the period directly has the same lower limit as setting it through the rate.
    for (std::int32_t p : {0, -7}) {
        scheduler.setPeriod(p);
        EXPECT_EQ(scheduler.period(), 1);
    }
    // With the shortest period every block rebalances; nothing divides by zero.
    auto clients = makeClients(3);
    lock_free_fifo ring(4096);
    for (auto& c : clients)
        scheduler.schedule(c.get());
    for (int block = 0; block < 10; ++block)
        scheduler.service(&ring, 64);
    EXPECT_EQ(totalWrites(clients), 3);
    EXPECT_EQ(scheduler.listedClients(), 0);
}

TEST(QueClientScheduler, OneClientWritesPerSamplesPerClient) {
    QueClientScheduler scheduler;
    // With rebalancing out of the way the share stays at its starting value of 100 samples per
    // client.
    scheduler.setPeriod(100000); // no rebalancing during the test
    auto clients = makeClients(10);
    for (auto& c : clients)
        scheduler.schedule(c.get());
    lock_free_fifo ring(4096);
    ASSERT_EQ(scheduler.samplesPerClient(), 100);
    const struct {
        int writesSoFar;
        std::int32_t carried;
    } blocks[] = {{0, 64}, {1, 28}, {1, 92}, {2, 56}, {3, 20}, {3, 84}};
    // The carried samples add up across blocks: 64, then 128, which pays for one write and leaves
    // 28, then 92, then 156, which pays for the next and leaves 56.
    for (const auto& b : blocks) {
        const int before = totalWrites(clients);
        const bool wrote = scheduler.service(&ring, 64);
        EXPECT_EQ(totalWrites(clients), b.writesSoFar);
        // The return value tells whether this block put anything into the queue.
        EXPECT_EQ(wrote, b.writesSoFar > before);
        EXPECT_EQ(scheduler.remainder(), b.carried);
    }
    // In list order, each message framed as announced and committed.
    EXPECT_EQ(clients[0]->writes + clients[1]->writes + clients[2]->writes, 3);
    // Three messages, each a 12-byte header and 8 bytes of payload.
    EXPECT_EQ(ring.readableBytes(), 3 * (12 + 8));
    EXPECT_EQ(popBytes(ring, 20), frame(0, ppc, clients[0]->payload));
    // A ring of 4096 holds 4095 bytes, and the client is told what remains after its header.
    EXPECT_EQ(clients[0]->lastAvailable, 4095 - 12);
}

TEST(QueClientScheduler, RebalancingAdaptsTheShareToTheClientsWaiting) {
    // The new share is the mean of the old one and the period divided by the clients listed,
    // counted as at least 10. For 25 clients: 800 / 25 = 32, and (32 + 100) / 2 = 66.
    const struct {
        int clients;
        std::int32_t period;
        int frames, blocks;
        std::int32_t samplesPerClient, listedAfter;
    } cases[] = {
        {25, 800, 801, 1, 66, 17},    // (max(1, 800 / 25) + 100) / 2
        {25, 800, 64, 13, 66, 17},    // the same reached in blocks of 64
        {5, 800, 801, 1, 90, 0},      // at least 10 count: (80 + 100) / 2
        {0, 800, 801, 1, 90, 0},      // an empty list rebalances too
        {1000, 800, 801, 1, 50, 992}, // (max(1, 0) + 100) / 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clients << " clients, blocks of " << c.frames);
        QueClientScheduler scheduler;
        scheduler.setPeriod(c.period);
        auto clients = makeClients(c.clients);
        for (auto& cl : clients)
            scheduler.schedule(cl.get());
        lock_free_fifo ring(1 << 16);
        for (int b = 0; b < c.blocks; ++b) {
            // Thirteen blocks of 64 make 832 samples and twelve make 768, so the period of 800 is
            // passed in the last block and the old share holds until then.
            EXPECT_EQ(scheduler.samplesPerClient(), 100);
            scheduler.service(&ring, c.frames);
        }
        EXPECT_EQ(scheduler.samplesPerClient(), c.samplesPerClient);
        // Served clients leave the list at rebalancing, 25 - 8 = 17. They still counted towards
        // the new share: with 17 clients it would have come out as 73.
        EXPECT_EQ(scheduler.listedClients(), c.listedAfter);
        // The block is served at the old share before rebalancing: 801 / 100 gives 8 writes, where
        // the new share of 66 would have allowed 12.
        EXPECT_EQ(totalWrites(clients), std::min(c.clients, 8));
    }
}

TEST(QueClientScheduler, AClientIsListedOnceAndWritesAgainAfterRebalancing) {
    QueClientScheduler scheduler;
    scheduler.setPeriod(1000);
    TestClient a(1, pattern(8, 1)), b(2, pattern(8, 2));
    scheduler.schedule(&a);
    scheduler.schedule(&a);
    scheduler.schedule(&b);
    EXPECT_EQ(scheduler.listedClients(), 2);
    lock_free_fifo ring(4096);

    // One hundred samples pay for exactly one client, so the two are served in the order they were
    // listed.
    scheduler.service(&ring, 100); // a
    scheduler.service(&ring, 100); // b
    EXPECT_EQ(a.writes, 1);
    EXPECT_EQ(b.writes, 1);
    // The write clears the mark, but the client keeps its place in the list until rebalancing.
    // That is why the next schedule call does not add it a second time.
    EXPECT_FALSE(a.pending);
    scheduler.schedule(&a); // still listed: only marked
    EXPECT_TRUE(a.pending);
    EXPECT_EQ(scheduler.listedClients(), 2);

    int elapsed = 200;
    // Rebalancing needs more than the period, not just as much, so the block that reaches 1000
    // samples does nothing and the one after it ends the loop.
    while (elapsed <= 1000) {
        EXPECT_FALSE(scheduler.service(&ring, 100));
        elapsed += 100;
    }
    // That last block rebalanced: b left the list, a was listed again.
    EXPECT_EQ(a.writes, 1);
    EXPECT_EQ(scheduler.listedClients(), 1);
    EXPECT_TRUE(a.inList);
    EXPECT_FALSE(b.inList);
    // The limit of 5000 samples ends the loop if the client is not served again, so a failure
    // shows instead of a hang.
    while (a.writes == 1 && elapsed < 5000) {
        scheduler.service(&ring, 100);
        elapsed += 100;
    }
    EXPECT_EQ(a.writes, 2);
    EXPECT_EQ(b.writes, 1);
}

TEST(QueClientScheduler, AClientThatAsksAgainWhileWritingIsServedAgain) {
    QueClientScheduler scheduler;
    scheduler.setPeriod(300);
    TestClient a(1, pattern(8, 1));
    a.scheduler = &scheduler;
    // Two more requests from inside the write, so three writes in all.
    a.askAgain = 2;
    scheduler.schedule(&a);
    lock_free_fifo ring(4096);
    std::vector<int> writesAfterBlock;
    for (int block = 0; block < 12; ++block) {
        scheduler.service(&ring, 100);
        writesAfterBlock.push_back(a.writes);
    }
    // Once per rebalancing period, until it has nothing more to send.
    EXPECT_EQ(writesAfterBlock, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3}));
    EXPECT_FALSE(a.pending);
    EXPECT_FALSE(a.inList);
}

TEST(QueClientScheduler, ClearReleasesEveryListedClient) {
    QueClientScheduler scheduler;
    auto clients = makeClients(4);
    for (auto& c : clients)
        scheduler.schedule(c.get());
    // Clearing must reset the clients too, not just the list head. A client still marked as listed
    // would be passed over by the next schedule call.
    scheduler.clear();
    EXPECT_EQ(scheduler.listedClients(), 0);
    for (auto& c : clients) {
        EXPECT_FALSE(c->inList);
        EXPECT_EQ(c->next, nullptr);
    }
    lock_free_fifo ring(4096);
    // With an empty list even a block worth many turns reports that nothing was written.
    EXPECT_FALSE(scheduler.service(&ring, 1000));

    // Every client can list itself again and is served.
    for (auto& c : clients)
        scheduler.schedule(c.get());
    EXPECT_EQ(scheduler.listedClients(), 4);
    for (int block = 0; block < 8; ++block)
        scheduler.service(&ring, 100);
    for (auto& c : clients)
        EXPECT_EQ(c->writes, 1);
}

TEST(QueClientScheduler, AMessageThatCanNeverFitStartsAMultiPartTransfer) {
    constexpr std::int32_t capacity = 4096;
    const std::int32_t room = capacity - 1;
    // The two sizes on either side of the limit. A message needs its length plus 108 bytes free,
    // so of 4095 bytes 3987 is the largest that can fit.
    for (std::int32_t size : {room - 108, room - 107}) {
        SCOPED_TRACE(size);
        QueClientScheduler scheduler;
        lock_free_fifo ring(capacity);
        TestClient client(9, pattern(static_cast<std::size_t>(size), 3));
        scheduler.schedule(&client);
        ASSERT_TRUE(scheduler.service(&ring, 100));
        // The client writes once in both cases; splitting a large message is the scheduler's work
        // and the client does not notice it.
        EXPECT_EQ(client.writes, 1);
        if (size == room - 108) {
            EXPECT_EQ(scheduler.partState(), 0);
            EXPECT_EQ(ring.readableBytes(), size + 12);
            EXPECT_EQ(popBytes(ring, size + 12), frame(9, ppc, client.payload));
        } else {
            // At this point just the start message is in the queue. It carries the full size with
            // the header, 3988 + 12 = 4000, so the reader knows how much will follow.
            EXPECT_EQ(scheduler.partState(), 1);
            EXPECT_EQ(popBytes(ring, ring.readableBytes()),
                      frame(multiPartHandle, multiPartStartId, int32Bytes(size + 12)));
        }
    }
}

TEST(QueClientScheduler, PartsWaitForTwiceTheReserve) {
    constexpr std::int32_t capacity = 4096;
    QueClientScheduler scheduler;
    lock_free_fifo ring(capacity);
    // Three bytes above the direct limit of 3987, so this one goes in parts.
    TestClient big(9, pattern(3990, 3));
    TestClient small(10, pattern(4, 4));
    scheduler.schedule(&big);
    scheduler.schedule(&small);
    // The block pays for the first client with 100 samples and carries 50.
    ASSERT_TRUE(scheduler.service(&ring, 150));
    ASSERT_EQ(scheduler.partState(), 1);
    // Removes the start message, a 12-byte header and a 4-byte size, so that the ring is empty.
    popBytes(ring, 16);
    const std::int32_t carried = scheduler.remainder();

    // 1,200 bytes free: nothing goes.
    pushBytes(ring, Bytes(static_cast<std::size_t>(ring.freeSpace() - 1200), 0));
    ASSERT_EQ(ring.freeSpace(), 1200);
    const std::int32_t index = ring.pendingWriteIndex();
    EXPECT_FALSE(scheduler.service(&ring, 64));
    // Not even an uncommitted byte may be left behind in the ring.
    EXPECT_EQ(ring.pendingWriteIndex(), index);

    // 1,201 bytes: one part of 601 bytes. Clients and samples wait while a transfer is open.
    popBytes(ring, 1);
    const Bytes whole = frame(9, ppc, big.payload);
    const std::int32_t filler = ring.readableBytes();
    EXPECT_TRUE(scheduler.service(&ring, 64));
    EXPECT_EQ(ring.readableBytes(), filler + 12 + 601);
    // Once the filler is gone, the next bytes are the part's own header and the first 601 bytes of
    // the framed message.
    popBytes(ring, filler);
    EXPECT_EQ(popBytes(ring, 12 + 601), multiPartChunk(whole, 0, 601));
    EXPECT_EQ(scheduler.partState(), 2);
    // The samples of blocks spent on a transfer are not saved up, so the clients do not get a
    // burst of turns afterwards.
    EXPECT_EQ(scheduler.remainder(), carried);
    EXPECT_EQ(small.queries, 0);

    // The rest goes in parts as large as the reserve allows, the last one smaller.
    std::size_t sent = 601;
    while (scheduler.partState() > 0) {
        const std::int32_t freeBefore = ring.freeSpace();
        ASSERT_TRUE(scheduler.service(&ring, 64));
        // A part leaves 600 bytes free or takes what is left, whichever is less. With the ring
        // empty that allows 4095 - 600 = 3495 bytes, more than the 3401 still to go.
        const std::size_t chunk =
            std::min<std::size_t>(static_cast<std::size_t>(freeBefore - 600), whole.size() - sent);
        EXPECT_EQ(popBytes(ring, ring.readableBytes()), multiPartChunk(whole, sent, chunk));
        sent += chunk;
    }
    EXPECT_EQ(sent, whole.size());
    // Then the clients' turn again, with the samples carried from before the transfer.
    EXPECT_EQ(scheduler.remainder(), 50);
    // The 50 samples carried and these 50 make up one share.
    scheduler.service(&ring, 50);
    EXPECT_EQ(small.writes, 1);
}

TEST(QueClientScheduler, AnOversizedMessageArrivesWholeThroughTheQueue) {
    QueClientScheduler scheduler;
    interThreadQue que(4096);
    TestClient big(9, pattern(20000, 3));
    TestClient small(10, pattern(4, 4));
    scheduler.schedule(&big);
    scheduler.schedule(&small);
    RecordingReceiver receiver;
    // Reading after each block makes room for the next part. The block limit ends the test if the
    // transfer gets stuck.
    for (int block = 0; block < 100 && receiver.messages.size() < 2; ++block) {
        scheduler.service(&que, 64);
        que.pollMessages(&receiver);
    }
    // The reader sees one message with its own handle and id, not the parts, and the small
    // client's message comes after it.
    EXPECT_EQ(receiver.messages, (std::vector<Received>{{9, ppc, big.payload}, {10, ppc, small.payload}}));
    EXPECT_EQ(que.partsReceived(), 0);
}

TEST(QueClientScheduler, NothingIsLostWhileTheQueueIsFull) {
    QueClientScheduler scheduler;
    scheduler.setPeriod(800);
    interThreadQue que(1024);
    std::vector<std::unique_ptr<TestClient>> clients;
    // Payloads of 1 to 40 bytes are far below the direct limit of this queue, so a full queue is
    // the one thing that holds the messages up.
    for (int i = 0; i < 300; ++i)
        clients.push_back(std::make_unique<TestClient>(i, pattern(static_cast<std::size_t>(1 + i % 40), i)));
    for (auto& c : clients)
        scheduler.schedule(c.get());

    RecordingReceiver receiver;
    int stalls = 0;
    for (int block = 0; block < 20000 && receiver.messages.size() < clients.size(); ++block) {
        const int before = totalWrites(clients);
        scheduler.service(&que, 256);
        // A block counts as a stall when clients were waiting, nothing was written and the queue
        // was short of room. A block without enough samples for a turn is not counted while room
        // is left.
        if (totalWrites(clients) == before && scheduler.listedClients() > 0 && que.freeSpace() < 200)
            ++stalls;
        if (block % 7 == 0) // the reader is slow
            que.pollMessages(&receiver);
    }
    que.pollMessages(&receiver);
    EXPECT_GT(stalls, 0); // the queue did fill up
    ASSERT_EQ(receiver.messages.size(), clients.size());
    // Order and number both matter here: a skipped, repeated or overtaking message would shift the
    // indexes.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(receiver.messages[i], (Received{static_cast<int>(i), ppc, clients[i]->payload}));
        EXPECT_EQ(clients[i]->writes, 1);
    }
}

TEST(QueClientScheduler, AClientThatDoesNotFitIsTriedAgainFirst) {
    QueClientScheduler scheduler;
    lock_free_fifo ring(1024);
    TestClient a(1, pattern(200, 1)), b(2, pattern(8, 2));
    scheduler.schedule(&a);
    scheduler.schedule(&b);
    // A payload of 200 needs 308 bytes free; this leaves 307.
    pushBytes(ring, Bytes(static_cast<std::size_t>(ring.freeSpace() - 307), 0)); // one byte short
    // The samples would pay for ten turns, but the scheduler stops at the first client that does
    // not fit. Were it passed over, small messages behind it could keep taking the room it waits
    // for.
    EXPECT_FALSE(scheduler.service(&ring, 1000));
    EXPECT_EQ(a.queries, 1);
    EXPECT_EQ(a.writes, 0);
    EXPECT_EQ(b.queries, 0);
    // The request stays open, so nobody has to schedule the client again.
    EXPECT_TRUE(a.pending);
    popBytes(ring, 1);
    EXPECT_TRUE(scheduler.service(&ring, 100));
    EXPECT_EQ(a.writes, 1);
    // The first message takes 212 of the 308 bytes, and the 96 left are fewer than the 116 the
    // second one needs.
    EXPECT_EQ(b.writes, 0);
}

// A faulty client can neither overflow the queue nor break its framing: a message written
// short is padded, a malformed one is withdrawn before the reader sees it.
TEST(QueClientScheduler, FaultyClientsCannotBreakTheQueue) {
    const struct Case {
        const char* name;
        Fault fault;
        bool delivered;
    } cases[] = {
        {"writes less", Fault::writesLess, true},
        {"header length differs", Fault::wrongLength, false},
        {"claims handle -99", Fault::multiPartHandle, false},
        {"no header", Fault::noHeader, false},
        {"writes more", Fault::writesMore, false},
    };
    for (const auto& c : cases) {
        // 5000 bytes exceed what this queue takes in one piece, so the faulty message is caught on
        // the path through the parts as well.
        for (std::size_t payloadBytes : {std::size_t{40}, std::size_t{5000}}) { // direct and in parts
            SCOPED_TRACE(testing::Message() << c.name << ", " << payloadBytes << " bytes");
            // Kept in a lambda with its own scheduler and queue, so that the death test below can
            // run the whole scenario in a process of its own.
            auto run = [&] {
                QueClientScheduler scheduler;
                interThreadQue que(4096);
                TestClient faulty(1, pattern(payloadBytes, 1)), next(2, pattern(8, 2));
                faulty.fault = c.fault;
                scheduler.schedule(&faulty);
                scheduler.schedule(&next);
                RecordingReceiver receiver;
                for (int block = 0; block < 50; ++block) {
                    scheduler.service(&que, 100);
                    que.pollMessages(&receiver);
                }
                std::vector<Received> expected;
                if (c.delivered) {
                    // The reader gets the announced length: of 40 bytes the first 20 are the
                    // payload and the other 20 are zeros.
                    Bytes padded = faulty.payload;
                    std::fill(padded.begin() + static_cast<std::ptrdiff_t>(padded.size() / 2), padded.end(),
                              0);
                    expected.push_back({1, ppc, padded});
                }
                // The healthy client behind the faulty one is served in every case, and an exact
                // comparison shows that no trace of a withdrawn message came through.
                expected.push_back({2, ppc, next.payload});
                EXPECT_EQ(receiver.messages, expected);
                // A withdrawn message is not tried again; otherwise the faulty client would hold
                // up the list for good.
                EXPECT_EQ(faulty.writes, 1);
                EXPECT_FALSE(faulty.pending);
            };
            // Writing past the announced length trips an assertion where those are compiled in.
            // Elsewhere the same run has to end with the message withdrawn.
            if (c.fault == Fault::writesMore && assertsOn)
                EXPECT_DEATH(run(), "announced");
            else
                run();
        }
    }
}

TEST(QueClientScheduler, MessagesNoReceiverCouldTakeAreNotSent) {
    // A negative length, and one that exceeds the largest size by a single byte once the 12 header
    // bytes are added.
    for (int announced : {-5, maxMultiPartMessageSize - 11}) {
        SCOPED_TRACE(announced);
        QueClientScheduler scheduler;
        lock_free_fifo ring(4096);
        TestClient client(1, pattern(8, 1)), next(2, pattern(8, 2));
        client.announced = announced;
        scheduler.schedule(&client);
        scheduler.schedule(&next);
        // Two shares, one for each client, so the refused one does not cost the other its turn.
        scheduler.service(&ring, 200);
        EXPECT_EQ(client.writes, 0);
        // The request is dropped instead of kept, unlike that of a client that is waiting for
        // room.
        EXPECT_FALSE(client.pending);
        EXPECT_EQ(scheduler.partState(), 0);
        EXPECT_EQ(next.writes, 1);
        EXPECT_EQ(popBytes(ring, ring.readableBytes()), frame(2, ppc, next.payload));
    }
}

TEST(QueClientScheduler, ServingDoesNotAllocate) {
    QueClientScheduler scheduler;
    scheduler.setSampleRate(48000);
    lock_free_fifo ring(1 << 16);
    auto clients = makeClients(64, 24);
    // Made before counting starts, so that emptying the ring into it adds nothing to the count.
    std::vector<std::uint8_t> scratch(1 << 16);
    tavrix::test::ScopedAllocationCount allocations;
    for (int block = 0; block < 2000; ++block) {
        // A different fifth of the clients asks in each block, so five blocks in a row cover all
        // 64 while earlier requests are still being served.
        for (int i = block % 5; i < 64; i += 5)
            scheduler.schedule(clients[static_cast<std::size_t>(i)].get());
        scheduler.service(&ring, 64);
        ring.pop(ring.readableBytes(), scratch.data());
    }
    // Clearing belongs to the counted part as well.
    scheduler.clear();
    EXPECT_EQ(allocations.count(), 0);
    // Guards against an empty success: a scheduler that served nobody would not allocate either.
    EXPECT_GT(totalWrites(clients), 1000);
}
