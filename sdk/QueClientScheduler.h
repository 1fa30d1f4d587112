// Paces the engine's messages to the controller side. Clients with something to send are
// listed; after every audio block a share of them writes, in list order, as room in the queue
// allows. The share adapts to the number waiting, so a burst of changes spreads over a few
// blocks, and each client writes at most once per rebalancing period (a sixtieth of a second).
// A message that could never fit into the queue is sent in parts under handle -99, "MPAR"
// then one "MPCK" per block. A full queue is never overwritten and no well-formed update is
// dropped: the client that did not fit is tried again in a later block.
//
// Audio thread only (one per engine runtime), except setSampleRate, setPeriod and
// reservePartBuffer, which are called while the engine is stopped.
#pragma once

#include "sdk/InterThreadQue.h"
#include "sdk/QueClient.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class QueClientScheduler {
public:
    // Room kept free in the queue during a multi-part transfer: 50 message headers.
    static constexpr std::int32_t partReserve = 50 * gmpi::hosting::QueMessageHeader::size;

    QueClientScheduler() = default;

    // The rebalancing period: a sixtieth of a second, at least 1 sample for any rate.
    void setSampleRate(double sampleRate);
    // Samples between rebalancings; values below 1 count as 1.
    void setPeriod(std::int32_t samples);
    std::int32_t period() const { return period_; }

    // Audio thread. Marks the client pending and appends it unless it is already listed.
    void schedule(gmpi::hosting::QueClient* client);
    // Audio thread. Empties the list and releases every listed client, so that each can be
    // scheduled again later; the pacing and an open multi-part transfer are kept.
    void clear();
    // Audio thread, once after each block: lets waiting clients write into `queue` for the
    // block's `sampleFrames`, then commits. True when anything was written. A client whose
    // message comes out malformed (header length other than announced, or more bytes than
    // announced) has it withdrawn; a message written short is padded with zeros. A negative
    // length, or one beyond maxMultiPartMessageSize, is dropped unwritten. Allocates only when
    // a multi-part transfer starts beyond the reserved part buffer.
    bool service(gmpi::hosting::IWriteableQue* queue, int sampleFrames);

    // Sizes the multi-part buffer ahead, so that transfers up to `bytes` do not allocate on
    // the audio thread. Not for the audio thread.
    void reservePartBuffer(std::size_t bytes) { partBuffer_.reserve(bytes); }

    // Pacing state, for diagnostics and tests.
    std::int32_t samplesPerClient() const { return samplesPerClient_; }
    std::int32_t remainder() const { return remainder_; }
    std::int32_t partState() const { return partState_; }
    std::int32_t listedClients() const { return listed_; }

private:
    bool writeDirect(gmpi::hosting::IWriteableQue& queue, gmpi::hosting::QueClient& client,
                     std::int32_t size);
    bool startTransfer(gmpi::hosting::IWriteableQue& queue, gmpi::hosting::QueClient& client,
                       std::int32_t size);
    bool continueTransfer(gmpi::hosting::IWriteableQue& queue, std::int32_t freeBytes);
    void append(gmpi::hosting::QueClient* client);
    void rebalance();

    std::int32_t period_ = 500;
    gmpi::hosting::QueClient* head_ = nullptr;
    gmpi::hosting::QueClient* tail_ = nullptr;
    gmpi::hosting::QueClient* nextToServe_ = nullptr;
    std::int32_t elapsed_ = 0;
    std::int32_t samplesPerClient_ = 100;
    std::int32_t remainder_ = 0;
    std::int32_t served_ = 0;
    std::vector<std::uint8_t> partBuffer_;
    std::int32_t partState_ = 0;
    std::int64_t partOffset_ = 0;
    std::int32_t listed_ = 0; // clients now in the list
};
