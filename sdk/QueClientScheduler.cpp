#include "sdk/QueClientScheduler.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>

using namespace gmpi::hosting;

namespace {

constexpr std::int32_t headerSize = QueMessageHeader::size;
// A message goes directly only with its header plus this much margin free.
constexpr std::int64_t directMargin = headerSize + 96;

// Stands between a client and the real stream: takes no more than the announced bytes and
// keeps the header, so that the scheduler can tell whether the client framed its message as
// it announced before the reader may see it.
class ClientMessageStream : public my_output_stream {
public:
    ClientMessageStream(my_output_stream& target, std::int64_t announcedBytes)
        : target_(target), announced_(announcedBytes) {}

    bool write(const void* data, std::uint32_t length) override {
        if (refused_ || static_cast<std::int64_t>(length) > announced_ - written_) {
            refused_ = true;
            assert(!"queue client wrote more than it announced");
            return false;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::int64_t i = written_; i < headerSize && i - written_ < length; ++i)
            header_[i] = bytes[i - written_];
        if (!target_.write(data, length)) {
            refused_ = true;
            return false;
        }
        written_ += length;
        return true;
    }

    bool framedAs(std::int32_t payloadLength) const {
        if (refused_ || written_ < headerSize)
            return false;
        const QueMessageHeader h = readMessageHeader(header_);
        return h.length == payloadLength && h.handle != multiPartHandle;
    }
    std::int64_t written() const { return written_; }

private:
    my_output_stream& target_;
    const std::int64_t announced_;
    std::int64_t written_ = 0;
    bool refused_ = false;
    std::uint8_t header_[headerSize] = {};
};

// Fills a message written short up to its announced size, so that the framing holds; the
// reader's stream then yields zeros where the client wrote nothing.
void padTo(my_output_stream& stream, std::int64_t written, std::int64_t announced) {
    static constexpr std::uint8_t zeros[256] = {};
    while (written < announced) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(announced - written, sizeof(zeros)));
        if (!stream.write(zeros, n))
            return;
        written += n;
    }
}

} // namespace

void QueClientScheduler::setSampleRate(double sampleRate) {
    const double samples = sampleRate * 0.016666668;
    if (!(samples >= 1.0))
        period_ = 1; // also NaN
    else if (samples >= static_cast<double>(INT32_MAX))
        period_ = INT32_MAX;
    else
        period_ = static_cast<std::int32_t>(std::lround(samples));
}

void QueClientScheduler::setPeriod(std::int32_t samples) {
    period_ = std::max<std::int32_t>(samples, 1);
}

void QueClientScheduler::schedule(QueClient* client) {
    if (!client)
        return;
    client->pending = true;
    if (!client->inList)
        append(client);
}

void QueClientScheduler::append(QueClient* client) {
    client->inList = true;
    client->next = nullptr;
    if (!tail_) {
        head_ = tail_ = nextToServe_ = client;
    } else {
        tail_->next = client;
        tail_ = client;
    }
    ++listed_;
}

void QueClientScheduler::clear() {
    // Released clients must be able to list themselves again.
    for (QueClient* c = head_; c;) {
        QueClient* next = c->next;
        c->inList = false;
        c->next = nullptr;
        c = next;
    }
    head_ = tail_ = nextToServe_ = nullptr;
    listed_ = 0;
    elapsed_ = 0;
    served_ = 0;
}

bool QueClientScheduler::service(IWriteableQue* queue, int sampleFrames) {
    if (!queue)
        return false;
    std::int64_t freeBytes = queue->freeSpace();
    const std::int64_t room = queue->maxSize();
    if (partState_ >= 1)
        return continueTransfer(*queue, static_cast<std::int32_t>(freeBytes));

    const std::int64_t frames = std::max(sampleFrames, 0);
    const std::int64_t due = frames + remainder_;
    std::int64_t quota = due / samplesPerClient_;
    remainder_ = static_cast<std::int32_t>(due % samplesPerClient_);

    bool wrote = false;
    while (quota > 0 && nextToServe_) {
        QueClient* client = nextToServe_;
        const auto available = static_cast<int>(std::max<std::int64_t>(freeBytes - headerSize, 0));
        const std::int64_t size = client->queryMessageLength(available);
        const std::int64_t whole = size + headerSize;
        bool sent = false;

        if (size < 0 || whole > maxMultiPartMessageSize) {
            // Nothing could receive it; writing it would only stall the queue.
        } else if (room < size + directMargin) {
            if (freeBytes <= 96)
                break;
            sent = startTransfer(*queue, *client, static_cast<std::int32_t>(size));
        } else if (freeBytes < size + directMargin) {
            break; // stays next to serve
        } else {
            sent = writeDirect(*queue, *client, static_cast<std::int32_t>(size));
        }

        if (sent) {
            freeBytes -= whole;
            wrote = true;
        } else {
            client->pending = false; // dropped
        }
        ++served_;
        --quota;
        nextToServe_ = client->next;
    }

    const std::int64_t elapsed = elapsed_ + frames;
    if (elapsed > period_) {
        elapsed_ = static_cast<std::int32_t>(elapsed % period_);
        rebalance();
    } else {
        elapsed_ = static_cast<std::int32_t>(elapsed);
    }

    if (wrote)
        queue->commit();
    return wrote;
}

bool QueClientScheduler::writeDirect(IWriteableQue& queue, QueClient& client, std::int32_t size) {
    const std::int32_t marker = queue.pendingWriteIndex();
    const std::int64_t whole = static_cast<std::int64_t>(size) + headerSize;
    my_msg_que_output_stream out(&queue, whole);
    ClientMessageStream checked(out, whole);
    // Cleared first: a client that asks again while it writes (it had more than fits in one
    // message) stays pending and is served again after the next rebalancing.
    client.pending = false;
    client.writeMessage(checked, size);
    if (!checked.framedAs(size)) {
        queue.rewindPendingWrite(marker);
        return false;
    }
    padTo(out, checked.written(), whole);
    return true;
}

bool QueClientScheduler::startTransfer(IWriteableQue& queue, QueClient& client, std::int32_t size) {
    const std::int32_t whole = size + headerSize;
    partBuffer_.clear();
    partBuffer_.resize(static_cast<std::size_t>(whole)); // zeroed: a short message is padded
    memory_output_stream memory(partBuffer_);
    ClientMessageStream checked(memory, whole);
    client.pending = false;
    client.writeMessage(checked, size);
    if (!checked.framedAs(size)) {
        partBuffer_.clear();
        return false;
    }
    my_msg_que_output_stream out(&queue, headerSize + 4);
    writeMessageHeader(out, multiPartHandle, multiPartStartId, 4);
    out.writeValue(whole);
    partState_ = 1;
    partOffset_ = 0;
    return true;
}

bool QueClientScheduler::continueTransfer(IWriteableQue& queue, std::int32_t freeBytes) {
    if (freeBytes <= 2 * partReserve)
        return false;
    const auto size = static_cast<std::int64_t>(partBuffer_.size());
    const std::int64_t chunk = std::min<std::int64_t>(freeBytes - partReserve, size - partOffset_);
    my_msg_que_output_stream out(&queue, chunk + headerSize);
    writeMessageHeader(out, multiPartHandle, multiPartChunkId, static_cast<std::int32_t>(chunk));
    out.write(partBuffer_.data() + partOffset_, static_cast<std::uint32_t>(chunk));
    partOffset_ += chunk;
    if (partOffset_ >= size) {
        partState_ = 0;
        partOffset_ = 0;
        partBuffer_.clear();
    } else {
        ++partState_;
    }
    queue.commit();
    return true;
}

void QueClientScheduler::rebalance() {
    // The clients that wrote since the last rebalancing are the front of the list.
    QueClient* taken = nullptr;
    QueClient* lastTaken = nullptr;
    std::int32_t takenCount = 0;
    while (takenCount < served_ && head_) {
        if (!taken)
            taken = head_;
        lastTaken = head_;
        if (nextToServe_ == head_)
            nextToServe_ = head_->next;
        head_ = head_->next;
        ++takenCount;
        --listed_;
    }
    if (lastTaken)
        lastTaken->next = nullptr;
    if (!head_)
        tail_ = nullptr;
    for (QueClient* c = taken; c;) {
        QueClient* next = c->next;
        c->inList = false;
        c->next = nullptr;
        if (c->pending)
            append(c); // asked again since it wrote
        c = next;
    }
    served_ = 0;
    const std::int32_t count = takenCount + listed_;
    if (!nextToServe_)
        nextToServe_ = head_;
    samplesPerClient_ = (std::max(1, period_ / std::max(10, count)) + samplesPerClient_) / 2;
}
