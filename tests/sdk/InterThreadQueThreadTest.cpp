// Two threads on one queue, as the audio thread and the message thread use it: every message
// arrives once, in order and intact, with receivers that skip or half-read some of them, and
// with paced clients whose largest messages travel in parts.
#include "sdk/InterThreadQue.h"
#include "sdk/QueClientScheduler.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace gmpi::hosting;

namespace {

const std::int32_t dataId = makeMessageId("data");
const std::int32_t skipId = makeMessageId("skip");
const std::int32_t halfId = makeMessageId("half");

// Sender and receiver both work out a byte from its message and position, so neither needs the
// other's copy. The product repeats every 256 messages and message >> 7 breaks that: byteOf(0, 0)
// is 0, byteOf(256, 0) is 2.
std::uint8_t byteOf(std::uint32_t message, std::uint32_t k) {
    return static_cast<std::uint8_t>((message * 31u + k * 17u) ^ (message >> 7) ^ (k >> 3));
}

std::uint32_t fnv1a(std::uint32_t seed, const std::uint8_t* bytes, std::uint32_t n) {
    // The seed changes the FNV-1a start value, so even empty slices at different offsets get
    // different checksums.
    std::uint32_t h = 2166136261u ^ seed;
    for (std::uint32_t i = 0; i < n; ++i)
        h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// The million messages carry slices of one table, each with its checksum worked out once, so
// that the threads spend their time in the queue rather than in making and checking bytes.
struct Content {
    // The table has 256 + 32 = 288 bytes, so the longest slice, 31 bytes from offset 255, ends at
    // byte 285 and stays inside it.
    static constexpr std::uint32_t offsets = 256, maxLength = 32;
    Content() {
        for (std::uint32_t k = 0; k < bytes.size(); ++k)
            bytes[k] = byteOf(k / 7, k);
        for (std::uint32_t o = 0; o < offsets; ++o)
            for (std::uint32_t n = 0; n < maxLength; ++n)
                sums[o][n] = fnv1a(o, &bytes[o], n);
    }
    std::array<std::uint8_t, offsets + maxLength> bytes{};
    std::array<std::array<std::uint32_t, maxLength>, offsets> sums{};
};
// Filled before the threads start and only read afterwards, so both can use it without locking.
const Content content;

std::uint32_t offsetOf(std::uint32_t i) {
    // The product wraps at 32 bits and the shift keeps its top 8, so the offset is 0 to 255: i = 1
    // gives 0x9E3779B1 >> 24 = 158.
    return (i * 2654435761u) >> 24;
}
std::int32_t idOf(std::uint32_t i) {
    // The order matters for multiples of both: 55 is skipped, not half-read.
    return i % 5 == 0 ? skipId : i % 11 == 0 ? halfId : dataId;
}
std::uint32_t lengthOf(std::uint32_t i) {
    return (i * 7u) % 23u;
}

class CheckingReceiver : public interThreadQueUser {
public:
    bool onQueueMessage(int handle, int messageId, my_input_stream& stream) override {
        const auto i = static_cast<std::uint32_t>(handle);
        if (i != expected || messageId != idOf(i) || stream.remaining() != lengthOf(i) + 4)
            ++errors;
        // Going on from the handle received, rather than counting up, makes one lost message one
        // error instead of an error for each message after it.
        expected = i + 1;
        if (messageId == skipId)
            return false;
        std::uint8_t bytes[Content::maxLength];
        const std::uint32_t n = lengthOf(i);
        // A half-read message leaves the rest of its bytes and the 4-byte checksum in the stream,
        // so the next header is found only if the queue skips them.
        const std::uint32_t toRead = messageId == halfId ? n / 2 : n;
        stream.read(bytes, toRead);
        if (std::memcmp(bytes, &content.bytes[offsetOf(i)], toRead) != 0)
            ++errors;
        if (messageId == dataId) {
            std::uint32_t sum = 0;
            stream.readValue(sum);
            // The XOR with i ties the checksum to the message number, since different messages can
            // carry the same slice.
            if (sum != (content.sums[offsetOf(i)][n] ^ i))
                ++errors;
        }
        return true;
    }
    std::uint32_t expected = 0;
    std::int64_t errors = 0;
};

} // namespace

TEST(InterThreadQueThread, AMillionFramedMessagesArriveIntact) {
    constexpr std::uint32_t count = 1'000'000;
    interThreadQue que(1 << 14);
    std::atomic<bool> producerDone{false};

    std::thread producer([&] {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t n = lengthOf(i);
            const std::uint8_t* bytes = &content.bytes[offsetOf(i)];
            const std::uint32_t sum = content.sums[offsetOf(i)][n] ^ i;
            const std::int32_t whole = static_cast<std::int32_t>(QueMessageHeader::size + n + 4);
            if (que.freeSpace() < whole) {
                que.commit(); // a batch in progress must not wait on itself
                while (que.freeSpace() < whole)
                    std::this_thread::yield();
            }
            my_msg_que_output_stream out(&que, whole);
            writeMessageHeader(out, static_cast<std::int32_t>(i), idOf(i), static_cast<std::int32_t>(n + 4));
            out.write(bytes, n);
            out.writeValue(sum);
            if (i % 3 != 1) // some messages are published two at a time
                que.commit();
        }
        // A message with i % 3 == 1 waits for the next one to publish it. With this count the last
        // index, 999999, commits itself, but a count of 1000001 would leave its last message
        // unpublished without this line.
        que.commit();
        producerDone.store(true, std::memory_order_release);
    });

    CheckingReceiver receiver;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (receiver.expected < count && std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t before = receiver.expected;
        que.pollMessages(&receiver);
        if (receiver.expected == before)
            std::this_thread::yield();
    }
    producer.join();
    que.pollMessages(&receiver);
    EXPECT_TRUE(producerDone.load());
    EXPECT_EQ(receiver.expected, count);
    EXPECT_EQ(receiver.errors, 0);
    EXPECT_TRUE(que.isEmpty());
}

namespace {

constexpr std::uint32_t clientCount = 24;
constexpr std::uint32_t messagesPerClient = 200;

// Every 40th message of a client is larger than the whole queue.
std::uint32_t pacedLength(std::uint32_t client, std::uint32_t seq) {
    // Sequence numbers 39, 79, 119, 159 and 199 give 20000 bytes or more. The others give 4 to 63,
    // so the 4-byte sequence number that opens the payload fits: client 2 with seq 3 gives 4 + 47
    // = 51.
    return seq % 40 == 39 ? 20000u + client : 4u + (client * 13u + seq * 7u) % 60u;
}

class SequenceClient : public QueClient {
public:
    explicit SequenceClient(std::uint32_t id) : id(id) {}
    int queryMessageLength(int) override { return static_cast<int>(pacedLength(id, seq)); }
    void writeMessage(my_output_stream& stream, int length) override {
        writeMessageHeader(stream, static_cast<std::int32_t>(id), dataId, length);
        stream.writeValue(seq);
        std::uint8_t bytes[256];
        // Starts at 4 because length includes the sequence number just written. Long payloads go
        // out in pieces of 256, and each byte depends on its place in the payload, not in the
        // piece, so the receiver can check it however the message was cut.
        for (std::uint32_t done = 4; done < static_cast<std::uint32_t>(length);) {
            const std::uint32_t n = std::min<std::uint32_t>(sizeof(bytes), length - done);
            for (std::uint32_t k = 0; k < n; ++k)
                bytes[k] = byteOf(id * 1000u + seq, done + k);
            stream.write(bytes, n);
            done += n;
        }
    }
    const std::uint32_t id;
    std::uint32_t seq = 0; // the audio thread's alone
};

class SequenceReceiver : public interThreadQueUser {
public:
    bool onQueueMessage(int handle, int messageId, my_input_stream& stream) override {
        const auto client = static_cast<std::uint32_t>(handle);
        // Must come before next[client] is used: a negative handle becomes a large unsigned value
        // and is refused here.
        if (client >= clientCount || messageId != dataId) {
            ++errors;
            return false;
        }
        std::uint32_t seq = 0;
        stream.readValue(seq);
        if (seq != next[client] || stream.remaining() + 4 != pacedLength(client, seq))
            ++errors;
        next[client] = seq + 1;
        std::uint8_t byte = 0;
        for (std::uint32_t k = 4; stream.remaining() > 0; ++k) {
            stream.readValue(byte);
            if (byte != byteOf(client * 1000u + seq, k))
                ++errors;
        }
        ++received;
        return true;
    }
    std::vector<std::uint32_t> next = std::vector<std::uint32_t>(clientCount, 0);
    std::uint32_t received = 0;
    std::int64_t errors = 0;
};

} // namespace

TEST(QueClientSchedulerThread, PacedClientsReachTheOtherThreadWhole) {
    interThreadQue que(8192);
    std::atomic<bool> audioDone{false};

    std::thread audio([&] {
        QueClientScheduler scheduler;
        scheduler.setPeriod(64);
        std::vector<SequenceClient> clients;
        clients.reserve(clientCount);
        for (std::uint32_t c = 0; c < clientCount; ++c)
            clients.emplace_back(c);
        // Scheduling begins only when the vector is complete, because the scheduler is given the
        // clients' addresses and growing the vector would move them.
        for (auto& c : clients)
            scheduler.schedule(&c);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool busy = true;
        while (busy && std::chrono::steady_clock::now() < deadline) {
            scheduler.service(&que, 64);
            busy = scheduler.partState() > 0;
            for (auto& c : clients) {
                // The length and the contents are both worked out from seq, so it moves on only
                // when the client is no longer pending. Otherwise the two could belong to
                // different messages.
                if (!c.pending && c.seq + 1 < messagesPerClient) {
                    ++c.seq;
                    scheduler.schedule(&c);
                }
                busy = busy || c.pending || c.seq + 1 < messagesPerClient;
            }
            std::this_thread::yield();
        }
        audioDone.store(true, std::memory_order_release);
    });

    SequenceReceiver receiver;
    // The flag is read before the queue. Once it is seen as set, everything the audio thread
    // committed is visible, so an empty queue means the end; an empty queue seen earlier may only
    // be a pause between messages.
    while (!audioDone.load(std::memory_order_acquire) || !que.isEmpty()) {
        que.pollMessages(&receiver);
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(receiver.received, clientCount * messagesPerClient);
    EXPECT_EQ(receiver.errors, 0);
    for (std::uint32_t c = 0; c < clientCount; ++c)
        EXPECT_EQ(receiver.next[c], messagesPerClient) << c;
}
