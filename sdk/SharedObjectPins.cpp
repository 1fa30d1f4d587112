/*
 * Passes blobs between pins by address and counts who holds them. ObjectOutPin sends the pointer
 * itself as the pin value; ObjectInPin copies it out of the set event and swaps its reference from
 * the old blob to the new one, so read() reaches the maker's bytes directly.
 */
#include "sdk/SharedObjectPins.h"

#include <cstring>

int32_t SharedBlobBase::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (!returnInterface)
        return gmpi::MP_NOSUPPORT;
    if (iid == gmpi::MP_IID_SHARED_BLOB || iid == gmpi::MP_IID_UNKNOWN) {
        *returnInterface = static_cast<gmpi::ISharedBlob*>(this);
        // The caller now owes one release().
        addRef();
        return gmpi::MP_OK;
    }
    *returnInterface = nullptr;
    return gmpi::MP_NOSUPPORT;
}

int32_t SharedBlobBase::read(const void** returnData, int64_t* returnSize) {
    if (returnData)
        *returnData = data_;
    if (returnSize)
        *returnSize = size_;
    return gmpi::MP_OK;
}

void SharedBlobView::assign(const void* bytes, int64_t size) {
    // A null pointer or a size of zero or less counts as no bytes.
    const auto n = bytes && size > 0 ? static_cast<std::size_t>(size) : 0;
    bytes_.resize(n);
    if (n)
        std::memcpy(bytes_.data(), bytes, n);
    if (refCount_ <= 1) {
        data_ = bytes_.data();
        size_ = static_cast<int64_t>(n);
    }
}

void ObjectInPin::preProcessEvent(const gmpi::MpEvent* event) {
    if (event->eventType != gmpi::EVENT_PIN_SET)
        return;
    const auto bytes = mp_detail::eventBytes(event);
    gmpi::ISharedBlob* received = nullptr;
    if (bytes.size >= static_cast<int32_t>(sizeof received))
        std::memcpy(&received, bytes.data, sizeof received);
    // Take the new reference before dropping the old: if the same blob arrives again, its count
    // never dips in between.
    if (received)
        received->addRef();
    if (object_)
        object_->release();
    object_ = received;
    updated_ = true;
}

void ObjectInPin::postProcessEvent(const gmpi::MpEvent* event) {
    if (event->eventType == gmpi::EVENT_PIN_SET)
        updated_ = false;
}

void ObjectOutPin::send(gmpi::ISharedBlob* object, int32_t blockPosition) {
    // No reference is taken for the sender; receivers add their own.
    object_ = object;
    sendPinUpdate(static_cast<int32_t>(sizeof object_), &object_, blockPosition);
}
