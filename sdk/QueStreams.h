// Byte streams through which messages are written into and read out of a ring or a byte
// vector.
//
// Every stream is bounded. An output stream takes at most the bytes its writer announced (and
// never more than the ring has room for): a write that would pass the bound is refused whole,
// the stream stays refused for the rest of the message, and debug builds assert, since it is
// a writer's bug. An input stream hands out at most the payload it was made for: reading past
// it yields zeros and reports false, so a faulty reader can never consume the next message.
// Payload values are raw bytes in the machine's order (the system runs little-endian only).
//
// The streams do not allocate (except readWideString, which builds a string); a stream is used
// by one thread, the one that owns its side of the ring.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace gmpi::hosting {

static_assert(std::endian::native == std::endian::little, "message payloads are little-endian");

class IWriteableQue;
class InterThreadQueBase;

class my_output_stream {
public:
    virtual ~my_output_stream() = default;
    // Writes all `length` bytes, or none when that would pass the stream's bound (false).
    virtual bool write(const void* data, std::uint32_t length) = 0;

    template <typename T> bool writeValue(const T& value) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
        return write(&value, sizeof(T));
    }
    // An int32 count of UTF-16 code units, then the units, without terminator.
    bool writeWideString(std::u16string_view text);
};

class my_input_stream {
public:
    virtual ~my_input_stream() = default;
    // Copies `length` bytes out. Bytes past the end of the payload read as zeros, and the
    // answer is then false.
    virtual bool read(void* destination, std::uint32_t length) = 0;
    // Payload bytes not read yet.
    virtual std::int64_t remaining() const = 0;

    template <typename T> bool readValue(T& value) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>);
        return read(&value, sizeof(T));
    }
    // Reads what writeWideString wrote. A count that is negative or larger than the rest of
    // the payload gives an empty text and false. Allocates: not for the audio thread.
    bool readWideString(std::u16string& text);
    // The same into text without growing it: false, with text unchanged, for a malformed
    // count or one beyond text.capacity() (the rest of the text is then left unread).
    // Audio-thread safe.
    bool readWideStringWithin(std::u16string& text);
};

// Pushes into a ring without committing; the writer commits once the message is whole.
class my_msg_que_output_stream : public my_output_stream {
public:
    // Bounded by the ring's free space when the stream is made.
    explicit my_msg_que_output_stream(IWriteableQue* que);
    // Bounded by the announced byte count (header included) and by the ring's free space.
    my_msg_que_output_stream(IWriteableQue* que, std::int64_t announcedBytes);

    // Audio-thread safe.
    bool write(const void* data, std::uint32_t length) override;

    std::int64_t bytesWritten() const { return written_; }
    std::int64_t remaining() const { return limit_ - written_; }
    bool refused() const { return refused_; }

private:
    IWriteableQue* que_;
    std::int64_t limit_;
    std::int64_t written_ = 0;
    bool refused_ = false;
};

// Copies into an existing byte vector at a running position; the vector never grows, so its
// size is the bound.
class memory_output_stream : public my_output_stream {
public:
    explicit memory_output_stream(std::vector<std::uint8_t>& buffer, std::size_t position = 0);

    // Audio-thread safe.
    bool write(const void* data, std::uint32_t length) override;

    std::size_t position() const { return position_; }
    bool refused() const { return refused_; }

private:
    std::vector<std::uint8_t>& buffer_;
    std::size_t position_;
    bool refused_ = false;
};

// Pops one message's payload from a ring: at most `payloadBytes` bytes, however much the
// reader asks for.
class my_msg_que_input_stream : public my_input_stream {
public:
    my_msg_que_input_stream(InterThreadQueBase* que, std::int64_t payloadBytes);

    // Audio-thread safe.
    bool read(void* destination, std::uint32_t length) override;
    std::int64_t remaining() const override { return remaining_; }
    // Pops and drops whatever the reader left, so that the ring stands at the next message.
    void skipRemaining();

private:
    InterThreadQueBase* que_;
    std::int64_t remaining_;
};

// Copies from bytes in memory at a running position, up to a fixed end.
class memory_input_stream : public my_input_stream {
public:
    memory_input_stream(const void* data, std::size_t size, std::size_t position = 0);
    explicit memory_input_stream(const std::vector<std::uint8_t>& buffer, std::size_t position = 0);

    // Audio-thread safe.
    bool read(void* destination, std::uint32_t length) override;
    std::int64_t remaining() const override { return static_cast<std::int64_t>(size_ - position_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_;
};

} // namespace gmpi::hosting
