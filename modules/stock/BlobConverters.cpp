/*
 * Moves blob data between copied values and reference-counted views, and reports blob sizes.
 * Towards objects, a pin event refills a view that only the pool holds and sends its address, so a
 * receiver still reading an earlier view is undisturbed. Towards blobs, the held object's bytes
 * are copied out.
 */
#include "modules/stock/BlobConverters.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {
// Views made when the module opens: one for the holder downstream, one to fill meanwhile.
constexpr std::size_t initialViews = 2;
// Room in the pool's array before it has to grow on the audio thread.
constexpr std::size_t reservedViews = 8;
} // namespace

BlobToObject::BlobToObject() {
    addPin(in_);
    addPin(out_);
    pool_.reserve(reservedViews);
}

int32_t BlobToObject::open() {
    while (pool_.size() < initialViews)
        pool_.push_back(std::make_unique<SharedBlobView>());
    return MpBase2::open();
}

SharedBlobView* BlobToObject::freeView() {
    for (auto& view : pool_) {
        // The pool's own reference counts as one, so 2 or more means a receiver still holds the
        // view.
        if (view->getRefCount() < 2)
            return view.get();
    }
    pool_.push_back(std::make_unique<SharedBlobView>());
    return pool_.back().get();
}

void BlobToObject::onSetPins() {
    SharedBlobView* view = freeView();
    const MpBlob& blob = in_.getValue();
    view->assign(blob.data(), blob.size());
    out_.send(view);
}

ObjectToBlob::ObjectToBlob() {
    addPin(in_);
    addPin(out_);
}

void ObjectToBlob::onSetPins() {
    const void* data = nullptr;
    int64_t size = 0;
    if (auto* object = in_.getValue())
        object->read(&data, &size);
    // A negative size becomes 0 before the unsigned cast could turn -1 into a huge length.
    out_.setValueRaw(static_cast<std::size_t>(data ? std::max<int64_t>(size, 0) : 0), data);
    out_.sendValue();
}

BlobSize::BlobSize() {
    addPin(in_);
    addPin(out_);
}

void BlobSize::onSetPins() {
    if (!in_.isUpdated())
        return;
    const int64_t size = in_.getValue().size();
    out_.setValue(static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max())));
}
