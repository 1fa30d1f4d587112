#include "sdk/InterThreadQue.h"

#include <algorithm>
#include <cstring>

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
    headerPending_ = false;
    handle_ = messageId_ = length_ = 0;
}

void interThreadQue::pollMessages(interThreadQueUser* receiver) {
    if (headerPending_) {
        if (ring_.readableBytes() < length_)
            return;
        headerPending_ = false;
        deliverMessage(receiver);
    }
    // Bytes known to be readable; asked again only when they run short.
    std::int32_t readable = ring_.readableBytes();
    while (readable >= QueMessageHeader::size ||
           (readable = ring_.readableBytes()) >= QueMessageHeader::size) {
        std::uint8_t bytes[QueMessageHeader::size];
        ring_.pop(QueMessageHeader::size, bytes);
        readable -= QueMessageHeader::size;
        const QueMessageHeader header = readMessageHeader(bytes);
        handle_ = header.handle;
        messageId_ = header.messageId;
        length_ = header.length;
        if (length_ < 0 || length_ > ring_.maxSize() - QueMessageHeader::size) {
            // No writer can have framed this: waiting for it would stall the queue for good.
            discardReadable();
            readable = 0;
            continue;
        }
        if (readable < length_ && (readable = ring_.readableBytes()) < length_) {
            headerPending_ = true;
            return;
        }
        deliverMessage(receiver); // consumes exactly the payload
        readable -= length_;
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

void interThreadQue::receivePart(interThreadQueUser* receiver, my_input_stream& payload) {
    if (messageId_ == multiPartStartId) {
        // A new announcement abandons any transfer still open.
        dropPartialMessage();
        std::int32_t total = 0;
        if (length_ != 4 || !payload.readValue(total))
            return;
        if (total < QueMessageHeader::size || total > maxMultiPartMessageSize)
            return;
        partBuffer_.resize(static_cast<std::size_t>(total));
        partsReceived_ = 1;
        return;
    }
    if (messageId_ != multiPartChunkId)
        return; // skipped by the caller

    const auto size = static_cast<std::int64_t>(partBuffer_.size());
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
    if (inner.length == size - QueMessageHeader::size && receiver) {
        memory_input_stream message(partBuffer_.data(), partBuffer_.size(), QueMessageHeader::size);
        receiver->onQueueMessage(inner.handle, inner.messageId, message);
    }
    dropPartialMessage();
}

void interThreadQue::dropPartialMessage() {
    partBuffer_.clear();
    partsReceived_ = 0;
    bytesReceived_ = 0;
}

void interThreadQue::discardReadable() {
    my_msg_que_input_stream rest(&ring_, ring_.readableBytes());
    rest.skipRemaining();
}

} // namespace gmpi::hosting
