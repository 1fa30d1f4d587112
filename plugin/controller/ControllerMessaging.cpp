/*
 * Frames the controller's messages and puts them into the queue towards the processor. Each writer
 * computes its payload size up front and hands writeFramed a body that must produce exactly that
 * many bytes; the message is then committed whole or rewound. The parameter writer's layout gives
 * the size before anything is written, so a caller can first wait for room with QueueWaitPolicy.
 */
#include "plugin/controller/ControllerMessaging.h"

#include "sdk/PinDatatypes.h"

#include <thread>

using gmpi::hosting::IWriteableQue;
using gmpi::hosting::my_msg_que_output_stream;

namespace {

// Pushes one message through a stream bounded by its announced size, and commits it only when
// every byte went in; a message that came out short is taken back before the reader sees it.
template <class Body>
bool writeFramed(IWriteableQue& queue, int32_t handle, int32_t messageId, int64_t payload, Body&& body) {
    // Summed in 64 bits so that a huge payload cannot wrap; the next check then keeps the total
    // within int32 range, which the header's narrowed size relies on.
    const int64_t whole = payload + gmpi::hosting::QueMessageHeader::size;
    if (payload < 0 || payload > INT32_MAX - gmpi::hosting::QueMessageHeader::size ||
        whole > queue.freeSpace())
        return false;
    // Must be read before the first byte is written, since it is the point a failed message is
    // rewound to.
    const int32_t start = queue.pendingWriteIndex();
    my_msg_que_output_stream stream(&queue, whole);
    // A body shorter than announced counts as a failure too: the reader trusts the header's size
    // and would take the start of the next message for the missing bytes.
    const bool ok =
        gmpi::hosting::writeMessageHeader(stream, handle, messageId, static_cast<int32_t>(payload)) &&
        body(stream) && stream.bytesWritten() == whole;
    if (!ok) {
        queue.rewindPendingWrite(start);
        return false;
    }
    queue.commit();
    return true;
}

} // namespace

ParameterMessageLayout ParameterMessageLayout::of(int32_t datatype, bool polyphonic, int64_t valueSize) {
    ParameterMessageLayout layout;
    // These types vary in length, so their bytes are preceded by a count.
    layout.counted = datatype == DT_TEXT || datatype == DT_BLOB || datatype == DT_TEXT8;
    layout.polyphonic = polyphonic;
    layout.valueSize = valueSize < 0 ? 0 : valueSize;
    return layout;
}

bool writeParameterValueMessage(IWriteableQue& queue, int32_t handle, const ParameterMessageLayout& layout,
                                RawView raw, int32_t voice) {
    // The announced size comes from the layout, so a value of another size would break the frame.
    if (raw.size != layout.valueSize || (raw.size > 0 && !raw.data))
        return false;
    return writeFramed(queue, handle, parameterMessageId, layout.payloadSize(),
                       [&](my_msg_que_output_stream& s) {
                           // For a polyphonic text of 6 bytes the order is voice 4, count 4, bytes
                           // 6 and end mark 4: a payload of 18, or 30 with the header.
                           if (layout.polyphonic && !s.writeValue(voice))
                               return false;
                           if (layout.counted && !s.writeValue(static_cast<int32_t>(raw.size)))
                               return false;
                           if (raw.size > 0 && !s.write(raw.data, static_cast<uint32_t>(raw.size)))
                               return false;
                           return !layout.polyphonic || s.writeValue(int32_t{-1});
                       });
}

bool writeMidiLearnMessage(IWriteableQue& queue, int32_t handle, int32_t code) {
    return writeFramed(queue, handle, midiLearnMessageId, 4,
                       [&](my_msg_que_output_stream& s) { return s.writeValue(code); });
}

bool writeIgnoreProgramChangeMessage(IWriteableQue& queue) {
    return writeFramed(queue, audioMasterHandle, ignoreProgramChangeMessageId, 0,
                       [](my_msg_que_output_stream&) { return true; });
}

bool writeModuleMessage(IWriteableQue& queue, int32_t moduleHandle, int32_t messageId, int32_t size,
                        const void* bytes) {
    if (size < 0 || (size > 0 && !bytes))
        return false;
    // Strictly more room than the message needs, as the module hosts expect.
    if (static_cast<int64_t>(queue.freeSpace()) <= static_cast<int64_t>(size) + 20)
        return false;
    // The 8 covers the message id and the byte count. With size 100 the message takes 120 bytes,
    // so 120 free bytes are refused above and 121 accepted.
    return writeFramed(queue, moduleHandle, moduleMessageId, static_cast<int64_t>(size) + 8,
                       [&](my_msg_que_output_stream& s) {
                           return s.writeValue(messageId) && s.writeValue(size) &&
                                  (size == 0 || s.write(bytes, static_cast<uint32_t>(size)));
                       });
}

// With the defaults, a queue that stays full holds the caller for 20 pauses of 20 ms, about 400
// ms. The last failed look is also followed by a pause, but not by another look.
bool QueueWaitPolicy::waitForRoom(const IWriteableQue& queue, int64_t bytes) const {
    for (int32_t check = 0; check < checks; ++check) {
        if (static_cast<int64_t>(queue.freeSpace()) >= bytes)
            return true;
        if (sleep)
            sleep(pause);
        else
            std::this_thread::sleep_for(pause);
    }
    return false;
}
