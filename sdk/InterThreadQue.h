// Framed messages between the audio side and the controller side of one plug-in instance.
//
// A message is a 12-byte header (handle, message id, payload length; little-endian int32
// each) followed by the payload. Writers push a whole message and commit it; the reader polls
// and hands each complete message to a receiver. Messages too large for a ring travel in parts
// under handle -99: "MPAR" announces the total size of the framed message, "MPCK" parts carry
// its bytes in order, and the reader reassembles them before delivery.
//
// One producer thread and one consumer thread per queue. The writer's side may be the audio
// thread; so may the reader's, except that announcing a multi-part message sizes a buffer.
#pragma once

#include "sdk/LockFreeFifo.h"
#include "sdk/QueStreams.h"

#include <cstdint>
#include <vector>

namespace gmpi::hosting {

// Packs up to four characters of a text (up to its first NUL) into an id, the first character
// in the most significant byte, missing ones as 0: "ppc" is 0x70706300.
constexpr std::int32_t makeMessageId(const char* text) {
    std::uint32_t id = 0;
    bool ended = text == nullptr;
    for (int i = 0; i < 4; ++i) {
        ended = ended || text[i] == '\0';
        id = (id << 8) | (ended ? 0u : static_cast<unsigned char>(text[i]));
    }
    return static_cast<std::int32_t>(id);
}

struct QueMessageHeader {
    static constexpr std::int32_t size = 12;
    std::int32_t handle = 0;
    std::int32_t messageId = 0;
    std::int32_t length = 0; // payload bytes after the header
};

// Sender of the parts of a multi-part message.
inline constexpr std::int32_t multiPartHandle = -99;
inline constexpr std::int32_t multiPartStartId = makeMessageId("MPAR");
inline constexpr std::int32_t multiPartChunkId = makeMessageId("MPCK");
// Largest framed message a multi-part transfer may carry; larger announcements are dropped.
inline constexpr std::int32_t maxMultiPartMessageSize = 64 * 1024 * 1024;
// The size every queue of this system is built with.
inline constexpr std::int32_t defaultQueueSize = 0x500000;

// Writes the 12-byte header. Audio-thread safe.
bool writeMessageHeader(my_output_stream& stream, std::int32_t handle, std::int32_t messageId,
                        std::int32_t payloadLength);
// Reads the 12-byte header from QueMessageHeader::size bytes. Audio-thread safe.
QueMessageHeader readMessageHeader(const std::uint8_t* bytes);

// A reader of messages.
class interThreadQueUser {
public:
    virtual ~interThreadQueUser() = default;
    // Called on the consumer's thread with a stream limited to the message's payload. Returns
    // true when it took the message. Whatever payload it leaves unread is skipped afterwards,
    // whatever the answer, so a receiver cannot disturb the messages that follow.
    virtual bool onQueueMessage(int handle, int messageId, my_input_stream& stream) = 0;
};

class interThreadQue : public InterThreadQueBase, public IWriteableQue {
public:
    // Allocates the ring; not for the audio thread.
    explicit interThreadQue(std::int32_t byteSize);

    // The ring's operations (see lock_free_fifo for which side calls which).
    std::int32_t maxSize() const final { return ring_.maxSize(); }
    std::int32_t freeSpace() const final { return ring_.freeSpace(); }
    void push(std::int32_t length, const void* data) final { ring_.push(length, data); }
    void commit() final { ring_.commit(); }
    void pop(std::int32_t length, void* destination) final { ring_.pop(length, destination); }
    bool isEmpty() const final { return ring_.isEmpty(); }
    std::int32_t readableBytes() const final { return ring_.readableBytes(); }
    std::int32_t pendingWriteIndex() const final { return ring_.pendingWriteIndex(); }
    void rewindPendingWrite(std::int32_t index) final { ring_.rewindPendingWrite(index); }
    // Empties the ring and forgets a half-read message (an open multi-part message stays).
    // Only while neither side uses the queue.
    void reset() final;

    // Consumer side: delivers every complete message to the receiver (null: all are skipped)
    // and returns; a message whose payload has not fully arrived waits for a later call. Never
    // blocks. Allocates only when a multi-part message is announced.
    void pollMessages(interThreadQueUser* receiver);
    // Consumer side: as pollMessages, but only the messages committed before the committed
    // write index was `end` (a value of committedWriteIndex); nothing once the reader is past
    // that point, or for an index outside the ring.
    void pollMessagesBefore(interThreadQueUser* receiver, std::int32_t end);
    // Any side: the producer's published position, where the next committed message starts.
    std::int32_t committedWriteIndex() const { return ring_.committedWriteIndex(); }

    // Reader's state, for diagnostics and tests.
    bool headerPending() const { return headerPending_; }
    std::int32_t partsReceived() const { return partsReceived_; }

private:
    // Delivers complete messages within the next `budget` readable bytes.
    void pollWithin(interThreadQueUser* receiver, std::int64_t budget);
    void deliverMessage(interThreadQueUser* receiver);
    void receivePart(interThreadQueUser* receiver, my_input_stream& payload);
    void dropPartialMessage();
    void discardReadable();

    lock_free_fifo ring_;
    // Consumer's state from here on; the ring's alignment keeps it off the ring's lines.
    bool headerPending_ = false;
    std::int32_t handle_ = 0;
    std::int32_t messageId_ = 0;
    std::int32_t length_ = 0;
    std::vector<std::uint8_t> partBuffer_;
    std::int32_t partsReceived_ = 0;
    std::int64_t bytesReceived_ = 0;
};

} // namespace gmpi::hosting
