// An object with a message waiting for the controller side, served by QueClientScheduler.
// The engine's patch parameters are queue clients. Audio thread only.
#pragma once

#include "sdk/QueStreams.h"

namespace gmpi::hosting {

class QueClient {
public:
    virtual ~QueClient() = default;

    // Audio thread. The payload length of the message it would write now, given the bytes the
    // queue has free for a payload.
    virtual int queryMessageLength(int availableBytes) = 0;
    // Audio thread. Writes the whole message: the 12-byte header (its handle, its id, exactly
    // `payloadLength`) and that many payload bytes. The stream takes no more than that; bytes
    // left out are sent as zeros. A client with more to say than fits may schedule itself
    // again from here and is served again after the next rebalancing.
    virtual void writeMessage(my_output_stream& stream, int payloadLength) = 0;

    // The scheduler's links; only the scheduler changes them.
    QueClient* next = nullptr;
    bool inList = false;
    bool pending = false;
};

} // namespace gmpi::hosting
