// The value type of blob pins and parameters: a counted run of bytes owned by the value.
//
// A blob keeps its array when it shrinks and reuses it while the new size fits, so a blob
// that is reserved (or has once held a value of the largest size) can be updated on the audio
// thread without allocating. Not thread-safe: one owner at a time.
#pragma once

#include <cstdint>

class MpBlob {
public:
    MpBlob() = default;
    MpBlob(std::int64_t size, const void* bytes);
    ~MpBlob();

    MpBlob(const MpBlob& other);
    MpBlob(MpBlob&& other) noexcept;
    MpBlob& operator=(const MpBlob& other);
    MpBlob& operator=(MpBlob&& other) noexcept;

    // Makes this blob a copy of the given bytes (null bytes with a positive size give zeros;
    // a negative size counts as 0). Allocates only when size exceeds the capacity, so it is
    // audio-thread safe for sizes within capacity(); bytes may point into this blob.
    void assignRaw(std::int64_t size, const void* bytes);
    // Ensures room for size bytes without changing the value. Not for the audio thread.
    void reserve(std::int64_t size);

    bool operator==(const MpBlob& other) const;
    bool operator!=(const MpBlob& other) const { return !(*this == other); }

    std::int64_t size() const { return size_; }
    std::int64_t capacity() const { return capacity_; }
    // The bytes; null for a blob that never held any.
    const std::uint8_t* data() const { return data_; }
    std::uint8_t* data() { return data_; }

private:
    std::int64_t size_ = 0;
    std::uint8_t* data_ = nullptr;
    std::int64_t capacity_ = 0;
};
