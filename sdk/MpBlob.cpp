/*
 * Copies and raw bytes all go through assignRaw, while moves hand the array over and leave the
 * source empty with no capacity. size_ stays within capacity_, and data_ is null exactly when
 * capacity_ is 0.
 */
#include "sdk/MpBlob.h"

#include <cstring>
#include <utility>

MpBlob::MpBlob(std::int64_t size, const void* bytes) {
    assignRaw(size, bytes);
}

MpBlob::~MpBlob() {
    delete[] data_;
}

// The copy gets room for other's size only, not for its spare capacity.
MpBlob::MpBlob(const MpBlob& other) {
    assignRaw(other.size_, other.data_);
}

MpBlob::MpBlob(MpBlob&& other) noexcept
    : size_(std::exchange(other.size_, 0)), data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MpBlob& MpBlob::operator=(const MpBlob& other) {
    if (this != &other)
        assignRaw(other.size_, other.data_);
    return *this;
}

MpBlob& MpBlob::operator=(MpBlob&& other) noexcept {
    if (this != &other) {
        delete[] data_;
        size_ = std::exchange(other.size_, 0);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void MpBlob::reserve(std::int64_t size) {
    if (size <= capacity_)
        return;
    // Allocated before the old array goes, so a throwing new leaves the blob as it was.
    auto* grown = new std::uint8_t[static_cast<std::size_t>(size)];
    if (size_ > 0)
        std::memcpy(grown, data_, static_cast<std::size_t>(size_));
    delete[] data_;
    data_ = grown;
    capacity_ = size;
}

void MpBlob::assignRaw(std::int64_t size, const void* bytes) {
    if (size < 0)
        size = 0;
    if (size > capacity_) {
        // The source cannot lie inside our own array here: it would be no longer than
        // capacity_. Drop the old bytes first so that growing copies nothing needlessly.
        delete[] data_;
        // Cleared before new, so a throw leaves an empty blob rather than a dangling pointer.
        data_ = nullptr;
        size_ = capacity_ = 0;
        data_ = new std::uint8_t[static_cast<std::size_t>(size)];
        capacity_ = size;
    }
    if (size > 0) {
        if (bytes)
            std::memmove(data_, bytes, static_cast<std::size_t>(size));
        else
            std::memset(data_, 0, static_cast<std::size_t>(size));
    }
    size_ = size;
}

// Capacity plays no part. Two empty blobs are equal without memcmp, as either data_ may be null.
bool MpBlob::operator==(const MpBlob& other) const {
    return size_ == other.size_ &&
           (size_ == 0 || std::memcmp(data_, other.data_, static_cast<std::size_t>(size_)) == 0);
}
