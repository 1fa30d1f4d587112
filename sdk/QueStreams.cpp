/*
 * Carries message bytes into and out of a ring or a byte vector, with a bound on each stream that
 * keeps one message from running into the next. The wide string functions are built only on the
 * virtual read and write, so ring and memory share one format. Writers refuse as a whole and
 * remember it, while readers hand over what is left and pad the rest with zeros.
 */
#include "sdk/QueStreams.h"

#include "sdk/LockFreeFifo.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace gmpi::hosting {

bool my_output_stream::writeWideString(std::u16string_view text) {
    // The cut at 1073741823 units keeps the byte length, at most 2147483646, within the int32 that
    // the ring's push takes.
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX / 2));
    // The count goes out on its own first. If the text is then refused, the count is already in
    // the stream, so false means the message is incomplete.
    return writeValue(count) && write(text.data(), static_cast<std::uint32_t>(count) * 2u);
}

bool my_input_stream::readWideString(std::u16string& text) {
    text.clear();
    std::int32_t count = 0;
    // Widening to 64 bits before doubling keeps a large count from overflowing past the check:
    // 2000000000 units count as 4000000000 bytes. The test precedes resize, so a bad count cannot
    // cause a huge allocation.
    if (!readValue(count) || count < 0 || static_cast<std::int64_t>(count) * 2 > remaining())
        return false;
    text.resize(static_cast<std::size_t>(count));
    return read(text.data(), static_cast<std::uint32_t>(count) * 2u);
}

bool my_input_stream::readWideStringWithin(std::u16string& text) {
    std::int32_t count = 0;
    if (!readValue(count) || count < 0 || static_cast<std::int64_t>(count) * 2 > remaining() ||
        static_cast<std::size_t>(count) > text.capacity())
        return false;
    text.resize(static_cast<std::size_t>(count)); // within the capacity: no allocation
    return read(text.data(), static_cast<std::uint32_t>(count) * 2u);
}

my_msg_que_output_stream::my_msg_que_output_stream(IWriteableQue* que)
    : que_(que), limit_(que ? que->freeSpace() : 0) {}

// With 100 bytes announced and 60 free the limit is 60; a negative announcement gives 0. The clamp
// needs a free space that is not negative.
my_msg_que_output_stream::my_msg_que_output_stream(IWriteableQue* que, std::int64_t announcedBytes)
    : que_(que), limit_(std::clamp<std::int64_t>(announcedBytes, 0, que ? que->freeSpace() : 0)) {}

bool my_msg_que_output_stream::write(const void* data, std::uint32_t length) {
    // With a limit of 16 and 12 written, a write of 8 is refused, and so is a later one of 2 that
    // would fit: otherwise the message would have a gap.
    if (refused_ || static_cast<std::int64_t>(length) > limit_ - written_) {
        refused_ = true;
        assert(!"message writer passed the size it announced");
        return false;
    }
    if (length > 0)
        que_->push(static_cast<std::int32_t>(length), data);
    written_ += length;
    return true;
}

memory_output_stream::memory_output_stream(std::vector<std::uint8_t>& buffer, std::size_t position)
    : buffer_(buffer), position_(std::min(position, buffer.size())) {}

bool memory_output_stream::write(const void* data, std::uint32_t length) {
    // position_ starts within the vector and moves only after this test, so the subtraction cannot
    // wrap as long as nobody shrinks the vector meanwhile.
    if (refused_ || length > buffer_.size() - position_) {
        refused_ = true;
        assert(!"message writer passed the end of its buffer");
        return false;
    }
    if (length > 0)
        std::memcpy(buffer_.data() + position_, data, length);
    position_ += length;
    return true;
}

my_msg_que_input_stream::my_msg_que_input_stream(InterThreadQueBase* que, std::int64_t payloadBytes)
    : que_(que), remaining_(std::max<std::int64_t>(payloadBytes, 0)) {}

bool my_msg_que_input_stream::read(void* destination, std::uint32_t length) {
    auto* dst = static_cast<std::uint8_t*>(destination);
    // With 3 bytes left and 8 asked for, 3 are popped and 5 are zeroed.
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(length, remaining_));
    que_->pop(static_cast<std::int32_t>(n), dst);
    remaining_ -= n;
    if (n < length)
        std::memset(dst + n, 0, length - n);
    return n == length;
}

void my_msg_que_input_stream::skipRemaining() {
    std::uint8_t scratch[256];
    while (remaining_ > 0) {
        // Goes in pieces of the scratch size: 600 bytes left are popped as 256, 256 and 88.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(remaining_, sizeof(scratch)));
        que_->pop(n, scratch);
        remaining_ -= n;
    }
}

// size_ is declared before position_ and so is set first, which the clamp relies on. Null data
// counts as size 0, so read never touches the pointer.
memory_input_stream::memory_input_stream(const void* data, std::size_t size, std::size_t position)
    : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0),
      position_(std::min(position, size_)) {}

memory_input_stream::memory_input_stream(const std::vector<std::uint8_t>& buffer, std::size_t position)
    : memory_input_stream(buffer.data(), buffer.size(), position) {}

bool memory_input_stream::read(void* destination, std::uint32_t length) {
    auto* dst = static_cast<std::uint8_t*>(destination);
    const std::size_t n = std::min<std::size_t>(length, size_ - position_);
    if (n > 0)
        std::memcpy(dst, data_ + position_, n);
    position_ += n;
    if (n < length)
        std::memset(dst + n, 0, length - n);
    return n == length;
}

} // namespace gmpi::hosting
