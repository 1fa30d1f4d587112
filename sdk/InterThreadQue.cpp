/*
 * Turns the ring's byte stream back into messages for a receiver on the consumer thread. Both
 * public polls run pollWithin, which takes a header, waits until the payload is complete and calls
 * deliverMessage. The current header stays in handle_, messageId_ and length_, so a message split
 * across two polls resumes where it stopped. Parts of a large message go to receivePart, which
 * collects them in partBuffer_ and hands over the whole.
 */
#include "sdk/InterThreadQue.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace gmpi::hosting {

// The header's fields are little-endian, which is the machine's order here.
QueMessageHeader readMessageHeader(const std::uint8_t* bytes) {
    std::int32_t fields[3];
    std::memcpy(fields, bytes, sizeof(fields));
    return {fields[0], fields[1], fields[2]};
}

bool writeMessageHeader(my_output_stream& stream, std::int32_t handle, std::int32_t messageId,
                        std::int32_t payloadLength) {
    const std::int32_t fields[3] = {handle, messageId, payloadLength};
    return stream.write(fields, sizeof(fields));
}

interThreadQue::interThreadQue(std::int32_t byteSize) : ring_(byteSize) {}

void interThreadQue::reset() {
    ring_.reset();
    // A header kept across the reset would claim the first bytes of the next message as its
    // payload.
    headerPending_ = false;
    handle_ = messageId_ = length_ = 0;
}

void interThreadQue::pollMessages(interThreadQueUser* receiver) {
    pollWithin(receiver, std::numeric_limits<std::int64_t>::max());
}

void interThreadQue::pollMessagesBefore(interThreadQueUser* receiver, std::int32_t end) {
    const std::int32_t capacity = ring_.capacity();
    if (end < 0 || end >= capacity)
        return;
    // Modulo handles a wrapped target: with capacity 100, read index 90 and end 10, the distance
    // is 20 bytes.
    const std::int32_t distance = (end - ring_.readIndex() + capacity) % capacity;
    // Farther than what is readable: the reader has passed that point already.
    if (distance > ring_.readableBytes())
        return;
    pollWithin(receiver, distance);
}

// The budget shrinks with the bytes consumed, so a bounded poll stops at its mark even while the
// producer keeps committing.
void interThreadQue::pollWithin(interThreadQueUser* receiver, std::int64_t budget) {
    const bool bounded = budget != std::numeric_limits<std::int64_t>::max();
    const auto available = [&] {
        return static_cast<std::int32_t>(std::min<std::int64_t>(ring_.readableBytes(), budget));
    };
    // This header has already left the ring, so the next bytes are its payload and must be
    // consumed before another header is read.
    if (headerPending_) {
        if (available() < length_)
            return;
        headerPending_ = false;
        deliverMessage(receiver);
        budget -= length_;
    }
    // Bytes known to be readable; asked again only when they run short.
    std::int32_t readable = available();
    // With 30 bytes known and an 8-byte payload, one message leaves 10, too few for a header, so
    // the ring is asked again.
    while (readable >= QueMessageHeader::size || (readable = available()) >= QueMessageHeader::size) {
        std::uint8_t bytes[QueMessageHeader::size];
        ring_.pop(QueMessageHeader::size, bytes);
        readable -= QueMessageHeader::size;
        budget -= QueMessageHeader::size;
        const QueMessageHeader header = readMessageHeader(bytes);
        handle_ = header.handle;
        messageId_ = header.messageId;
        length_ = header.length;
        // A framed message must fit the ring whole: with maxSize 99 the longest payload is 87
        // bytes.
        if (length_ < 0 || length_ > ring_.maxSize() - QueMessageHeader::size) {
            // No writer can have framed this: waiting for it would stall the queue for good.
            // That also drops whatever followed it, so a bounded poll ends here.
            discardReadable();
            if (bounded)
                return;
            // Zero makes the loop condition ask the ring for bytes committed since the discard.
            readable = 0;
            continue;
        }
        if (readable < length_ && (readable = available()) < length_) {
            headerPending_ = true;
            return;
        }
        deliverMessage(receiver); // consumes exactly the payload
        readable -= length_;
        budget -= length_;
    }
}

void interThreadQue::deliverMessage(interThreadQueUser* receiver) {
    my_msg_que_input_stream payload(&ring_, length_);
    if (handle_ == multiPartHandle)
        receivePart(receiver, payload);
    else if (receiver)
        receiver->onQueueMessage(handle_, messageId_, payload);
    payload.skipRemaining();
}

// partsReceived_ is 0 while no transfer is open, 1 after the announcement, and grows by one per
// chunk. A total of 100 sent as chunks of 60 and 40 ends with a count of 3 and is then delivered.
void interThreadQue::receivePart(interThreadQueUser* receiver, my_input_stream& payload) {
    if (messageId_ == multiPartStartId) {
        // A new announcement abandons any transfer still open.
        dropPartialMessage();
        std::int32_t total = 0;
        if (length_ != 4 || !payload.readValue(total))
            return;
        // The lower bound guarantees that the finished buffer holds a header to read; the upper
        // one limits the allocation.
        if (total < QueMessageHeader::size || total > maxMultiPartMessageSize)
            return;
        partBuffer_.resize(static_cast<std::size_t>(total));
        partsReceived_ = 1;
        return;
    }
    if (messageId_ != multiPartChunkId)
        return; // skipped by the caller

    const auto size = static_cast<std::int64_t>(partBuffer_.size());
    // A chunk without an announcement, or one that would overrun the buffer, ends the transfer;
    // later chunks are ignored until a new announcement.
    if (partsReceived_ == 0 || bytesReceived_ + length_ > size) {
        dropPartialMessage();
        return;
    }
    payload.read(partBuffer_.data() + bytesReceived_, static_cast<std::uint32_t>(length_));
    bytesReceived_ += length_;
    ++partsReceived_;
    if (bytesReceived_ < size)
        return;

    const QueMessageHeader inner = readMessageHeader(partBuffer_.data());
    // The inner length must agree with the announced total, 88 for a total of 100; otherwise the
    // message is dropped undelivered.
    if (inner.length == size - QueMessageHeader::size && receiver) {
        memory_input_stream message(partBuffer_.data(), partBuffer_.size(), QueMessageHeader::size);
        receiver->onQueueMessage(inner.handle, inner.messageId, message);
    }
    dropPartialMessage();
}

void interThreadQue::dropPartialMessage() {
    // Clearing keeps the vector's capacity, so a later transfer of no greater size needs no new
    // allocation.
    partBuffer_.clear();
    partsReceived_ = 0;
    bytesReceived_ = 0;
}

void interThreadQue::discardReadable() {
    my_msg_que_input_stream rest(&ring_, ring_.readableBytes());
    rest.skipRemaining();
}

} // namespace gmpi::hosting
