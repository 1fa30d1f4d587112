/*
 * Holds a plug's value and moves it along the connections between units. Storage is made on demand
 * by allocateValue, filled from text or from an event payload, and sent as pin events to the owner
 * of each connected plug. Audio differs: connected plugs share a buffer pointer, and stream events
 * tell receivers whether the signal runs or stands still. Flag bits record who owns the storage,
 * which decides what freeStorage may delete. Defaults and typed texts given to an input are passed
 * on to the plug that drives it.
 */
#include "engine/units/UPlug.h"

#include "engine/units/FeedbackTrace.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/units/ug_base.h"
#include "engine/containers/ug_container.h"
#include "sdk/InterfaceObject.h"
#include "sdk/MpBlob.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"
#include "sdk/ValueText.h"

#include <algorithm>
#include <cstring>

namespace {
// Characters an owned text value holds before it grows: typed texts up to this length never
// allocate on the audio thread.
constexpr size_t kTypedTextChars = 256;

// Room reserved for the remembered raw value; transmitRaw cuts its copy to the capacity, so
// keeping a short value never allocates.
constexpr size_t kReservedRawBytes = 16;

// Reads at most `width` bytes of a payload, zero-extending a shorter one.
template <typename T> T readPayload(const uint8_t* data, int size) {
    T value{};
    // The clamp covers both ends: size -1 copies nothing and gives zero, size 12 for a 4-byte type
    // copies 4. Copying bytes also spares the payload any alignment demand.
    std::memcpy(&value, data, static_cast<size_t>(std::clamp(size, 0, static_cast<int>(sizeof(T)))));
    return value;
}
} // namespace

UPlug::UPlug(ug_base* owner_, const InterfaceObject* d)
    : owner(owner_), direction(static_cast<uint8_t>(d ? d->getDirection() : 0)),
      dataType(static_cast<uint8_t>(d ? d->getDatatype() : 0)) {
    if (d) {
        // When the descriptor supplies a variable, allocateValue finds valuePtr set and makes no
        // storage of its own.
        valuePtr = d->getValueVariable();
        bufferVariable = d->getBufferVariable();
        pinId = d->getPinId();
        const uint32_t f = d->getFlags();
        if (d->isNotLinearInput())
            flags |= UPF_NON_LINEAR;
        if (f & PF_ADDER_INPUT)
            flags |= UPF_ADDER_INPUT;
        if (f & PF_PARAMETER)
            flags |= UPF_PARAMETER;
        if (f & PF_HOST_CONTROL)
            flags |= UPF_HOST_CONTROL;
    }
    // An audio plug's value is its buffer slot; a module member is only its buffer variable.
    if (dataType == DT_AUDIO)
        valuePtr = nullptr;
    lastRawValue.reserve(kReservedRawBytes);
}

// Copies the description of a plug, not its value, storage or connections. Both block ownership
// bits are masked off, because with UPF_OWNS_STORAGE kept the new plug would try to free storage
// it never allocated.
UPlug::UPlug(ug_base* owner_, const UPlug& copy)
    : owner(owner_), direction(copy.direction), dataType(copy.dataType), pinId(copy.pinId),
      flags(static_cast<uint16_t>(copy.flags & ~(UPF_OWNS_STORAGE | UPF_TYPED_BLOCK))) {
    lastRawValue.reserve(kReservedRawBytes);
}

UPlug::UPlug(ug_base* owner_, int direction_, int dataType_)
    : owner(owner_), direction(static_cast<uint8_t>(direction_)), dataType(static_cast<uint8_t>(dataType_)) {
    lastRawValue.reserve(kReservedRawBytes);
}

UPlug::~UPlug() {
    freeStorage();
}

void UPlug::freeStorage() {
    // A block lent by the master carries UPF_TYPED_BLOCK instead and is therefore not deleted
    // here.
    if (!(flags & UPF_OWNS_STORAGE))
        return;
    // The storage does not know its own type, so each case must delete exactly what allocateValue
    // or applyAudioText created for that data type. A new heap-held type needs a case in both
    // places.
    switch (dataType) {
    case DT_TEXT:
        delete static_cast<std::u16string*>(storage.object);
        break;
    case DT_MIDI:
        delete static_cast<int64_t*>(storage.object);
        break;
    case DT_DOUBLE:
        delete static_cast<double*>(storage.object);
        break;
    case DT_BLOB:
        delete static_cast<MpBlob*>(storage.object);
        break;
    case DT_TEXT8:
        delete static_cast<std::string*>(storage.object);
        break;
    case DT_AUDIO:
        delete[] storage.buffer;
        break;
    default:
        break;
    }
    // Clearing the slot and the flag makes a second call do nothing.
    storage.i64 = 0;
    flags &= static_cast<uint16_t>(~UPF_OWNS_STORAGE);
}

// ---- Wiring ------------------------------------------------------------------------------

void UPlug::removeConnection(UPlug* other) {
    auto it = std::find(connections.begin(), connections.end(), other);
    if (it != connections.end())
        connections.erase(it);
}

// Connections are recorded on both plugs, so both lists must be changed together. A side that does
// not list the other is left as it is.
void UPlug::disconnect(UPlug* other) {
    removeConnection(other);
    other->removeConnection(this);
}

void UPlug::disconnectAll() {
    // Only the other plugs' lists shrink inside the loop; this plug's own list is cleared
    // afterwards so the iteration stays valid.
    for (UPlug* other : connections)
        other->removeConnection(this);
    connections.clear();
}

// Reaches the directly connected plugs only, and sets the slots without touching any
// bufferVariable.
void UPlug::shareBuffer(float* buffer) {
    storage.buffer = buffer;
    for (UPlug* other : connections)
        other->storage.buffer = buffer;
}

// Returns the place of the value, creating it on the first call; later calls return the same
// pointer. The result is null for types without storage, so callers have to test it.
void* UPlug::allocateValue() {
    if (valuePtr)
        return valuePtr;
    switch (dataType) {
    case DT_ENUM:
    case DT_BOOL:
    case DT_FLOAT:
    case DT_INT:
    case DT_BLOB2:
        // Small values live inside the plug itself, so there is nothing to free and
        // UPF_OWNS_STORAGE stays unset.
        storage.i64 = 0;
        valuePtr = &storage;
        break;
    case DT_TEXT: {
        auto* text = new std::u16string();
        text->reserve(kTypedTextChars);
        storage.object = text;
        valuePtr = text;
        flags |= UPF_OWNS_STORAGE;
        break;
    }
    case DT_MIDI:
        // Only an output gets a midi slot; for an input without a variable the result stays null.
        if (direction == DR_OUT) {
            storage.object = new int64_t(0);
            valuePtr = storage.object;
            flags |= UPF_OWNS_STORAGE;
        }
        break;
    case DT_DOUBLE:
        storage.object = new double(0.0);
        valuePtr = storage.object;
        flags |= UPF_OWNS_STORAGE;
        break;
    case DT_BLOB: {
        auto* blob = new MpBlob();
        blob->reserve(kTypedTextChars);
        storage.object = blob;
        valuePtr = storage.object;
        flags |= UPF_OWNS_STORAGE;
        break;
    }
    case DT_TEXT8: {
        auto* text = new std::string();
        text->reserve(kTypedTextChars);
        storage.object = text;
        valuePtr = text;
        flags |= UPF_OWNS_STORAGE;
        break;
    }
    case DT_AUDIO:
        // Points at the slot that holds the buffer pointer, not at the samples, so a later change
        // of buffer is seen through the same valuePtr.
        valuePtr = &storage.buffer;
        if (direction == DR_OUT) {
            if (KvAudioMaster* master = owner ? owner->getKvAudioMaster() : nullptr)
                master->registerAudioOutput(this);
        }
        break;
    default: // int64 and unknown types have no storage on unit-generator plugs
        break;
    }
    return valuePtr;
}

void UPlug::copyValueFrom(const UPlug* other) {
    // Audio is exempt from the check on the other plug's valuePtr because it reads the buffer slot
    // directly.
    if (!other || !valuePtr || (!other->valuePtr && dataType != DT_AUDIO))
        return;
    switch (dataType) {
    case DT_ENUM:
        *valueAs<int16_t>() = *other->valueAs<int16_t>();
        break;
    case DT_TEXT:
        *valueAs<std::u16string>() = *other->valueAs<std::u16string>();
        break;
    case DT_DOUBLE:
        *valueAs<double>() = *other->valueAs<double>();
        break;
    case DT_BOOL:
        *valueAs<bool>() = *other->valueAs<bool>();
        break;
    case DT_FLOAT:
        *valueAs<float>() = *other->valueAs<float>();
        break;
    case DT_INT:
        *valueAs<int32_t>() = *other->valueAs<int32_t>();
        break;
    case DT_TEXT8:
        *valueAs<std::string>() = *other->valueAs<std::string>();
        break;
    case DT_AUDIO:
        // Shares the block; no samples are copied.
        storage.buffer = other->storage.buffer;
        break;
    default:
        break;
    }
}

void UPlug::setValueFromText(const std::u16string& text) {
    if (dataType == DT_AUDIO) {
        // Typed audio values are ten times the sample value: the text "5" fills the buffer with
        // 0.5. This branch comes before allocateValue, which would register an audio output with
        // the master.
        applyAudioText(wcstodText(text) * 0.1f);
        return;
    }
    if (!allocateValue())
        return;
    switch (dataType) {
    case DT_ENUM:
        *valueAs<int16_t>() = static_cast<int16_t>(wcstolText(text));
        break;
    case DT_INT:
        *valueAs<int32_t>() = wcstolText(text);
        break;
    case DT_BOOL:
        *valueAs<bool>() = wcstolText(text) != 0;
        break;
    case DT_DOUBLE:
        *valueAs<double>() = wcstodDoubleText(text);
        break;
    case DT_FLOAT:
        *valueAs<float>() = wcstodText(text);
        break;
    case DT_TEXT:
        *valueAs<std::u16string>() = text;
        break;
    case DT_TEXT8:
        wideToUtf8Into(text, *valueAs<std::string>()); // in the value's own storage
        break;
    case DT_BLOB: {
        // Narrowed into the master's room and decoded straight into the blob's own array;
        // only a value longer than any before it grows the blob.
        KvAudioMaster* master = owner ? owner->getKvAudioMaster() : nullptr;
        std::string own;
        std::string& narrow = master ? master->messageText8() : own;
        wideToUtf8Into(text, narrow);
        auto* blob = valueAs<MpBlob>();
        const auto capacity = static_cast<size_t>(blob->capacity());
        // The returned length may exceed the capacity passed in, which is how a too small blob is
        // noticed. With room for 256 bytes and a value of 300, the blob is grown to 300 and the
        // text decoded again, using the data pointer read afresh after the reserve.
        const size_t length = base64DecodeBuffer(narrow, blob->data(), capacity);
        if (length > capacity) {
            blob->reserve(static_cast<int64_t>(length));
            base64DecodeBuffer(narrow, blob->data(), length);
        }
        blob->assignRaw(static_cast<int64_t>(length), blob->data());
        break;
    }
    default:
        break;
    }
}

void UPlug::applyAudioText(float value) {
    KvAudioMaster* master = owner ? owner->getKvAudioMaster() : nullptr;
    const int stride = bufferStride(master ? master->getBlockSize() : 0);
    if (stride <= 0)
        return;
    // Taken until the plug has a block of its own; from then on a typed value only refills that
    // block and no pointer changes.
    if (!(flags & (UPF_OWNS_STORAGE | UPF_TYPED_BLOCK))) {
        // A block shared with other constant outputs must not change under them: the plug
        // needs one of its own. The master gives its private block back, or one of the spares
        // it keeps for typed values; only while the graph is built is a new one made.
        float* buffer = master ? master->blockForTypedValue(storage.buffer) : nullptr;
        // The same block coming back means it is already private to this plug, so the receivers'
        // pointers are still right and a refill is enough.
        if (buffer == storage.buffer && buffer) {
            std::fill(buffer, buffer + stride, value);
            return;
        }
        if (buffer) {
            // The two flags keep the origins apart: a master's block must not be deleted by
            // freeStorage, while one made here must be.
            flags |= UPF_TYPED_BLOCK;
        } else {
            buffer = new float[static_cast<size_t>(stride)];
            flags |= UPF_OWNS_STORAGE;
        }
        storage.buffer = buffer;
        valuePtr = &storage.buffer;
        // Every copy of the old pointer has to follow the switch: this plug's variable, each
        // receiver's slot and variable, and whatever the receiving unit derives in
        // onBufferChanged. One left behind would go on reading the former block.
        if (bufferVariable)
            *static_cast<float**>(bufferVariable) = buffer;
        for (UPlug* other : connections) {
            other->storage.buffer = buffer;
            if (other->bufferVariable)
                *static_cast<float**>(other->bufferVariable) = buffer;
            if (other->owner)
                other->owner->onBufferChanged();
        }
    }
    std::fill(storage.buffer, storage.buffer + stride, value);
}

// Gives a plug its default by finding or creating the output that supplies it. An output takes the
// text itself; an input passes it to its proxy or first connection, and if it has neither, a new
// output on one of the container's setter units is connected to it. Midi and host control plugs
// take no default.
void UPlug::setDefault(const std::u16string& text) {
    if (dataType == DT_MIDI || (flags & UPF_HOST_CONTROL))
        return;
    KvAudioMaster* master = owner ? owner->getKvAudioMaster() : nullptr;
    if (direction == DR_OUT) {
        if (dataType == DT_AUDIO) {
            if (master) {
                // The plug is taken off the master's list before being registered again as a
                // constant output with this text.
                master->unlistPlug(this);
                master->registerConstantOutputText(this, text);
            }
            valuePtr = &storage.buffer;
        } else {
            allocateValue();
            setValueFromText(text);
        }
        // Marks a default still to be sent; transmitRawToGroup drops the mark when it sends at
        // time 0.
        flags |= UPF_DEFAULT_PENDING;
        return;
    }
    // Follow the redirections to the plug that really feeds this input.
    if (tiedTo && tiedTo->proxy) {
        tiedTo->proxy->setDefault(text);
        return;
    }
    if (!connections.empty()) {
        (proxy ? proxy : connections.front())->setDefault(text);
        return;
    }
    // An unconnected input gets a driver of its own.
    ug_container* c = owner ? owner->container : nullptr;
    if (!c)
        return;
    ug_base* driver = (flags & UPF_PARAMETER) ? c->getParameterSetter() : c->getDefaultSetter();
    if (!driver)
        return;
    auto* out = new UPlug(driver, DR_OUT, dataType);
    if (flags & UPF_PARAMETER)
        out->flags |= UPF_PARAMETER;
    // The output joins its driver before it is connected, since transmissions and applyTextValue
    // address plugs by their index in their unit.
    driver->addPlug(out);
    owner->connect(out, this);
    if (flags & UPF_PARAMETER) {
        // A parameter's output gets storage only: the text is not applied and no default is marked
        // as pending.
        out->allocateValue();
    } else {
        if (dataType == DT_AUDIO) {
            if (master)
                master->registerConstantOutputText(out, text);
            out->valuePtr = &out->storage.buffer;
        } else {
            out->allocateValue();
            out->setValueFromText(text);
        }
        out->flags |= UPF_DEFAULT_PENDING;
    }
    // Remembered on the tied plug so that the next setDefault here is forwarded to this driver at
    // the top.
    if (tiedTo)
        tiedTo->proxy = out;
}

// Applies a typed text while respecting where the value comes from. An input looks upstream for
// the constant source and hands the text to its output; an output stores the value and tells its
// receivers.
void UPlug::applyTextValue(const std::u16string& text) {
    if (direction == DR_IN) {
        if (proxy) {
            proxy->applyTextValue(text);
            return;
        }
        // Find the default setter upstream.
        UPlug* driving = connections.empty() ? nullptr : connections.front();
        // Each step goes from a unit to whatever feeds its first plug. The guard ends the search
        // after 10000 steps, so a ring of connections cannot hang it.
        for (int guard = 0; driving && guard < 10000; ++guard) {
            ug_base* unit = driving->owner;
            if (unit->flags & UGF_CONSTANT_SOURCE) {
                // Clones share the plug layout, so the same index is used in each one and every
                // voice gets the new value; a clone without that index is skipped.
                const int idx = driving->index;
                for (ug_base* u = unit; u; u = u->nextClone) {
                    if (idx >= 0 && idx < static_cast<int>(u->plugs.size()))
                        u->plugs[static_cast<size_t>(idx)]->applyTextValue(text);
                }
                return;
            }
            if (unit->plugs.empty() || unit->plugs.front()->connections.empty())
                return;
            driving = unit->plugs.front()->connections.front();
        }
        return;
    }
    // Waking comes before the clock is read below, because the master moves a woken processor's
    // clock forward and the events must carry the new time.
    if (owner && owner->sleeping && !(owner->flags & UGF_SUSPENDED))
        owner->wake();
    setValueFromText(text);
    const int64_t clock = owner ? owner->sampleClock : 0;
    if (dataType != DT_AUDIO) {
        transmitCurrentValue(clock);
        return;
    }
    // Receivers already have a one-off notice for this time stamp. The buffer was refilled above,
    // so a second typed value at the same clock needs no further event.
    if (lastOneOffTime == clock && streamState != ST_RUN)
        return;
    sendStreamEvents(clock, ST_ONE_OFF);
    streamState = ST_STATIC;
    lastOneOffTime = clock;
}

// Takes a tied pair out of the signal path by connecting the outer neighbours directly. Each
// connection of this plug is joined to each one of the tied plug: 2 here and 3 there give 6 direct
// connections. If the tied plug has none, the neighbours here are just disconnected.
void UPlug::bypassTiedPair() {
    UPlug* tied = tiedTo;
    if (!tied)
        return;
    while (!connections.empty()) {
        UPlug* x = connections.back();
        disconnect(x);
        // A copy, so that the loop does not depend on what connect does to the lists.
        const std::vector<UPlug*> targets = tied->connections;
        for (UPlug* y : targets) {
            if (direction == DR_OUT)
                owner->connect(y, x); // y drives the tied input from outside
            else
                owner->connect(x, y);
        }
        // The list is emptied from the back, so with several connections the front one is the
        // proxy that remains.
        if (direction == DR_OUT)
            tied->proxy = x;
    }
    tied->disconnectAll();
}

// ---- Driving -----------------------------------------------------------------------------

void UPlug::transmitRaw(int64_t time, int32_t length, const void* bytes) {
    if (length < 0)
        length = 0;
    // The full length is recorded even when the kept bytes are cut. With a capacity of 16, a
    // 40-byte value leaves lastRawSize at 40 and 16 bytes in lastRawValue, while the receivers
    // still get all 40.
    lastRawSize = length;
    const size_t kept = std::min(static_cast<size_t>(length), lastRawValue.capacity());
    lastRawValue.resize(kept);
    if (kept)
        std::memcpy(lastRawValue.data(), bytes, kept);
    for (UPlug* to : connections)
        to->owner->queuePinEvent(time, to->index, dataType, bytes, length);
}

void UPlug::transmitCurrentValue(int64_t time) {
    if (!valuePtr) {
        // A plug without a value still sends an event, with an empty payload.
        transmitRaw(time, 0, nullptr);
        return;
    }
    switch (dataType) {
    case DT_ENUM: {
        // Enum and bool are widened to four bytes, the form applyEventValue reads back; sending
        // the narrow variable with length 4 would read past it.
        const int32_t v = *valueAs<int16_t>();
        transmitRaw(time, 4, &v);
        break;
    }
    case DT_BOOL: {
        const int32_t v = *valueAs<bool>() ? 1 : 0;
        transmitRaw(time, 4, &v);
        break;
    }
    case DT_FLOAT:
    case DT_INT:
        transmitRaw(time, 4, valuePtr);
        break;
    case DT_DOUBLE:
    case DT_BLOB2:
        transmitRaw(time, 8, valuePtr);
        break;
    case DT_TEXT: {
        const auto* text = valueAs<std::u16string>();
        // The length counts bytes, two per character: "abc" goes out as 6, and applyEventValue
        // halves it again.
        transmitRaw(time, static_cast<int32_t>(text->size() * 2), text->data());
        break;
    }
    case DT_TEXT8: {
        const auto* text = valueAs<std::string>();
        transmitRaw(time, static_cast<int32_t>(text->size()), text->data());
        break;
    }
    case DT_BLOB: {
        const auto* blob = valueAs<MpBlob>();
        transmitRaw(time, static_cast<int32_t>(blob->size()), blob->data());
        break;
    }
    default:
        transmitRaw(time, 0, nullptr);
        break;
    }
}

void UPlug::sendStreamEvents(int64_t time, int state) {
    // Anything but ST_RUN is announced as a stop, so a one-off change reaches receivers as a stop
    // event at the time the new value holds.
    const int type = state == ST_RUN ? kEventPinStreamingStart : kEventPinStreamingStop;
    for (UPlug* to : connections) {
        ug_base* receiver = to->owner;
        // Done before queueing, so that the event added next is not among those examined for
        // removal.
        if (receiver->flags & UGF_SUSPENDED)
            receiver->removeSupersededPinEvents(to->index, dataType);
        receiver->queueEvent(time, type, to->index, dataType);
    }
}

void UPlug::setStreaming(int64_t time, int state) {
    // Repeating a state is silent, except for ST_ONE_OFF, where each call can mean a new constant
    // value.
    if (state == streamState && state != ST_ONE_OFF)
        return;
    // One-off changes at the same time merge: after one at 480, a second at 480 sends nothing and
    // one at 544 sends again. A running stream is exempt, since its receivers still have to hear
    // that it stopped.
    if (state == ST_ONE_OFF && lastOneOffTime == time && streamState != ST_RUN)
        return;
    streamState = static_cast<uint8_t>(state);
    sendStreamEvents(time, state);
    if (state == ST_ONE_OFF) {
        // A one-off is a moment, not a lasting state, so the plug settles as static and a later
        // ST_RUN counts as a change.
        streamState = ST_STATIC;
        lastOneOffTime = time;
    } else {
        // Forgets the last one-off, so that one following this change at the same nonzero time is
        // sent again.
        lastOneOffTime = 0;
    }
}

// Sends to the polyphonic receivers of one voice group only. Unlike transmitRaw it does not update
// lastRawValue or lastRawSize, as the value belongs to one group and not to the whole plug.
void UPlug::transmitRawToGroup(int64_t time, int32_t group, int32_t length, const void* bytes) {
    for (UPlug* to : connections) {
        ug_base* receiver = to->owner;
        if ((receiver->flags & UGF_POLYPHONIC) && receiver->voiceGroup == group)
            receiver->queuePinEvent(time, to->index, dataType, bytes, length);
    }
    // The pending mark is dropped at time 0 even if no receiver matched the group.
    if (time == 0)
        flags &= static_cast<uint16_t>(~UPF_DEFAULT_PENDING);
}

float UPlug::getCurrentSample() const {
    const float* buffer = storage.buffer;
    // Reads at the owner's current position in the block, so the owner must be set once there is a
    // buffer; without a buffer the plug reads as silence.
    return buffer ? buffer[owner->getBlockPosition()] : 0.0f;
}

// The receiving counterpart of transmitCurrentValue: decodes a payload into the plug's variable.
// Nothing is allocated for a plug that has no value, and negative sizes count as empty.
void UPlug::applyEventValue(const DspEvent& e) {
    if (!valuePtr)
        return;
    const uint8_t* data = e.data();
    const int size = e.payloadSize;
    switch (dataType) {
    case DT_ENUM:
        *valueAs<int16_t>() = static_cast<int16_t>(readPayload<int32_t>(data, size));
        break;
    case DT_TEXT:
        // An odd trailing byte is dropped: 7 bytes give 3 characters.
        valueAs<std::u16string>()->assign(reinterpret_cast<const char16_t*>(data),
                                          static_cast<size_t>(std::max(size, 0) / 2));
        break;
    case DT_DOUBLE:
        *valueAs<double>() = readPayload<double>(data, size);
        break;
    // Accepts a one-byte bool as well as the four-byte form sent by transmitCurrentValue; an empty
    // payload reads as false.
    case DT_BOOL:
        *valueAs<bool>() = size == 1 ? data[0] != 0 : readPayload<int32_t>(data, size) != 0;
        break;
    case DT_FLOAT:
        *valueAs<float>() = readPayload<float>(data, size);
        break;
    case DT_INT:
        *valueAs<int32_t>() = readPayload<int32_t>(data, size);
        break;
    case DT_BLOB:
        valueAs<MpBlob>()->assignRaw(std::max(size, 0), data);
        break;
    case DT_TEXT8:
        valueAs<std::string>()->assign(reinterpret_cast<const char*>(data),
                                       static_cast<size_t>(std::max(size, 0)));
        break;
    // Stores only the pointer; the object's reference count is not changed here.
    case DT_BLOB2:
        *valueAs<void*>() = readPayload<void*>(data, size);
        break;
    default:
        break;
    }
}

// Tells whether the plug's signal can change by itself. Any connected output counts as live; an
// input is judged by its first connection alone and is not live when that comes from a constant
// source.
bool UPlug::isDrivenLive() const {
    if (connections.empty())
        return false;
    if (direction == DR_OUT)
        return true;
    return (connections.front()->owner->flags & UGF_CONSTANT_SOURCE) == 0;
}

FeedbackTrace* UPlug::traceFeedback() {
    // The mark is set before the owner's check runs and stays set whatever the check returns.
    flags |= UPF_POLYPHONIC;
    return owner->checkFeedback();
}
