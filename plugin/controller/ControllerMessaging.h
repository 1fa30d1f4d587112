// The controller's messages: the framing of every message the controller writes into the
// queue towards the processor ("ppc", "CCID", "EIPC", "sdk"), the ids of the messages it
// reads, the bounded wait of the parameter writer when that queue is full, and the small
// interfaces through which the runtime and a module-GUI host meet the controller.
//
// The writers run on the message thread, the only producer of the queue towards the
// processor; they allocate nothing. The waiting writer sleeps on the message thread and is
// never called from the audio thread.
#pragma once

#include "sdk/RawView.h"
#include "sdk/InterThreadQue.h"
#include "sdk/MessageIds.h"
#include "sdk/ProcessorMessageQues.h"

#include <chrono>
#include <cstdint>
#include <functional>

// ---- Message ids (the shared ones are in sdk/MessageIds.h) ----------------------------------

// Accepted by the controller and ignored; nothing in this system sends it.
inline constexpr int32_t controlMessageId = 0x6C746E63;

// MIDI-learn codes carried by "CCID".
inline constexpr int32_t midiLearnStart = -2;  // take the next learnable controller
inline constexpr int32_t midiLearnForget = -1; // remove the assignment

// ---- Writers -------------------------------------------------------------------------------

// Layout of a "ppc" message towards the processor for one value: [int32 voice, when the
// parameter is polyphonic] [int32 byte count, for variable-size types] raw bytes [int32 -1,
// when polyphonic].
struct ParameterMessageLayout {
    bool counted = false;    // data types 1, 10 and 12 carry their byte count
    bool polyphonic = false; // the voice goes first and -1 ends the list
    int64_t valueSize = 0;

    static ParameterMessageLayout of(int32_t datatype, bool polyphonic, int64_t valueSize);
    // Payload bytes after the 12-byte header.
    int64_t payloadSize() const { return valueSize + (counted ? 4 : 0) + (polyphonic ? 8 : 0); }
    int64_t wholeSize() const { return payloadSize() + gmpi::hosting::QueMessageHeader::size; }
};

// Pushes and commits one "ppc" message. The caller has checked that the whole message fits;
// false (nothing left in the queue) when it does not after all.
bool writeParameterValueMessage(gmpi::hosting::IWriteableQue& queue, int32_t handle,
                                const ParameterMessageLayout& layout, RawView raw, int32_t voice);

// "CCID" (16 bytes) with a MIDI-learn code; dropped (false) when the queue lacks room for it.
bool writeMidiLearnMessage(gmpi::hosting::IWriteableQue& queue, int32_t handle, int32_t code);
// "EIPC" to the audio master (12 bytes, no payload); dropped (false) when there is no room.
bool writeIgnoreProgramChangeMessage(gmpi::hosting::IWriteableQue& queue);
// "sdk" for a module: int32 message id, int32 byte count, the bytes. Written only when the
// queue's free space is larger than size + 20; otherwise nothing and false.
bool writeModuleMessage(gmpi::hosting::IWriteableQue& queue, int32_t moduleHandle, int32_t messageId,
                        int32_t size, const void* bytes);

// How long the parameter writer waits for room in a full queue: up to `checks` looks at the
// free space, with a pause after every look that finds too little. The pause is a function so
// that tests run without wall-clock sleeps.
struct QueueWaitPolicy {
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    int32_t checks = 20;
    std::chrono::milliseconds pause{20};
    Sleep sleep; // empty: std::this_thread::sleep_for

    // Whether `bytes` fit now or after waiting; false once every check failed (the caller then
    // drops the message). Message thread only.
    bool waitForRoom(const gmpi::hosting::IWriteableQue& queue, int64_t bytes) const;
};

// ---- Faces -------------------------------------------------------------------------------

// A message from a module's audio part for its GUI part.
struct ModuleMessage {
    int32_t messageId = 0;
    int32_t size = 0;
    const void* data = nullptr; // valid only during the call
    int32_t handle = 0;         // the module's handle
};

// The receiver of module messages on the GUI side. Nothing in this product sets one, so the
// controller reads such messages and drops them.
class IModuleGuiHost {
public:
    virtual ~IModuleGuiHost() = default;
    virtual void receiveModuleMessage(const ModuleMessage& message) = 0;
    // The controller is being destroyed; no call follows.
    virtual void onControllerDestroyed() = 0;
};

// Told from the host's threads that some host parameter moved; the controller's timer then
// pulls the values. Any thread.
class IHasDirty {
public:
    virtual ~IHasDirty() = default;
    virtual void setHostValuesDirty() = 0;
};
