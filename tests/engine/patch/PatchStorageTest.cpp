// Patch storage: change detection when setting and reading values, the kept blocks of
// variable-size values, refusal of values the stream does not hold, growing and shrinking.
#include "engine/patch/PatchStorage.h"
#include "sdk/QueStreams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using gmpi::hosting::memory_input_stream;

namespace {
// Builds what a stored value looks like in a stream: a 4-byte length in the machine's byte order,
// then the bytes. "abc" becomes 7 bytes, the int32 3 followed by the three characters.
std::vector<uint8_t> framed(const std::string& bytes) {
    std::vector<uint8_t> out(4 + bytes.size());
    const int32_t n = static_cast<int32_t>(bytes.size());
    std::memcpy(out.data(), &n, 4);
    std::memcpy(out.data() + 4, bytes.data(), bytes.size());
    return out;
}
// A null view gives an empty string, so a refused patch and an empty value look the same here.
// Tests that must tell them apart look at the data pointer itself.
std::string valueOf(const PatchStorageBase& s, int patch = 0) {
    const PatchValueView v = s.getValue(patch);
    return v.data ? std::string(reinterpret_cast<const char*>(v.data), static_cast<size_t>(v.size))
                  : std::string();
}
} // namespace

TEST(PatchStorageFixed, SetAnswersWhetherTheBytesChanged) {
    // Two patches of 4 bytes. The cases share this storage and run in order, so an answer depends
    // on the rows before it: the second 0.25f is unchanged because the first row stored it. False
    // means either "same bytes" or "no such patch".
    PatchStorageFixedSize s(2, 4);
    const float a = 0.25f, b = 0.5f;
    const struct {
        const void* data;
        int32_t size;
        int32_t patch;
        bool changed;
    } cases[] = {
        {&a, 4, 0, true}, {&a, 4, 0, false}, {&b, 4, 0, true},
        {&b, 4, 1, true}, {&b, 4, 2, false}, {&b, 4, -1, false}, // out of range: refused
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.setValue(c.data, c.size, c.patch), c.changed) << c.patch;
    float v = 0;
    std::memcpy(&v, s.getValue(1).data, 4);
    EXPECT_EQ(v, 0.5f);
    EXPECT_EQ(s.getValue(2).data, nullptr);

    // A shorter source is zero-extended, never read past its end.
    const uint8_t one = 1;
    // Patch 0 held 0.5f, whose last byte is 0x3F. The one new byte must clear the other three: the
    // result is 1, where a leftover byte would give 0x3F000001.
    EXPECT_TRUE(s.setValue(&one, 1, 0));
    int32_t i = -1;
    std::memcpy(&i, s.getValue(0).data, 4);
    EXPECT_EQ(i, 1);
}

TEST(PatchStorageFixed, ReadFromStream) {
    PatchStorageFixedSize small(1, 4);
    const int32_t value = 42;
    memory_input_stream first(&value, 4);
    EXPECT_TRUE(small.readFromStream(first, 0));
    // Reading uses a stream up, so each attempt gets its own. The same 42 arrives again and is
    // reported as unchanged.
    memory_input_stream again(&value, 4);
    EXPECT_FALSE(small.readFromStream(again, 0));
    // The patch index has to be checked before the stream is touched, or the caller would lose its
    // place in the data.
    memory_input_stream outside(&value, 4);
    EXPECT_FALSE(small.readFromStream(outside, 1));
    EXPECT_EQ(outside.remaining(), 4); // nothing read
    // A stream that holds less than one value changes nothing.
    const int16_t half = 7;
    memory_input_stream shortStream(&half, 2);
    EXPECT_FALSE(small.readFromStream(shortStream, 0));
    int32_t stored = 0;
    std::memcpy(&stored, small.getValue(0).data, 4);
    EXPECT_EQ(stored, 42);

    // Values longer than 8 bytes are always reported as changed.
    PatchStorageFixedSize wide(1, 16);
    const uint8_t zeros[16] = {};
    memory_input_stream z(zeros, 16);
    EXPECT_TRUE(wide.readFromStream(z, 0));
}

TEST(PatchStorageVariable, ChangeDetection) {
    // One storage serves all rows, so setting and reading compare against the same stored bytes:
    // "abd" is set, then read from a stream, and counts as unchanged.
    PatchStorageVariableSize s(1);
    const struct {
        std::string bytes;
        bool viaStream;
        bool changed;
    } cases[] = {
        {"abc", false, true},
        {"abc", false, false},
        {"abd", false, true},
        {"abd", true, false},
        {"abe", true, true},
        {"", true, true},
        {"", true, false},
        {"", false, false},
        {"0123456789", true, true},
        {"0123456789", true, true}, // over 8 bytes a read always reports a
                                    // change
        {"0123456789", false, false},
    };
    for (const auto& c : cases) {
        bool changed;
        if (c.viaStream) {
            const auto payload = framed(c.bytes);
            memory_input_stream in(payload);
            changed = s.readFromStream(in, 0);
        } else {
            changed = s.setValue(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), 0);
        }
        EXPECT_EQ(changed, c.changed) << c.bytes << (c.viaStream ? " (stream)" : " (set)");
        // Checked after unchanged rows too: a false answer must still leave the right value in
        // place.
        EXPECT_EQ(valueOf(s), c.bytes);
    }
}

TEST(PatchStorageVariable, BlocksAreKeptWhileLargeEnough) {
    PatchStorageVariableSize s(1);
    const std::string ten = "0123456789";
    s.setValue(ten.data(), 10, 0);
    // Kept as an address to compare with later, to tell whether the block was reused.
    const uint8_t* block = s.getValue(0).data;
    // The capacity is the exact length, not rounded up, which is why 12 bytes no longer fit
    // further down.
    EXPECT_EQ(s.capacity(0), 10);

    // Shrinking keeps the block, whether read or set; so does growing back to its size.
    const auto four = framed("abcd");
    memory_input_stream in(four);
    EXPECT_TRUE(s.readFromStream(in, 0));
    EXPECT_EQ(s.getValue(0).data, block);
    EXPECT_TRUE(s.setValue("xy", 2, 0));
    EXPECT_EQ(s.getValue(0).data, block);
    EXPECT_TRUE(s.setValue(ten.data(), 10, 0));
    EXPECT_EQ(s.getValue(0).data, block);
    EXPECT_EQ(s.capacity(0), 10);

    // Only a longer value takes a new block.
    const std::string twelve = "0123456789AB";
    EXPECT_TRUE(s.setValue(twelve.data(), 12, 0));
    EXPECT_EQ(s.capacity(0), 12);
    EXPECT_EQ(valueOf(s), twelve);
}

TEST(PatchStorageVariable, LengthsTheStreamDoesNotHoldAreRefused) {
    PatchStorageVariableSize s(1);
    // The value that has to survive each refused read.
    s.setValue("keep", 4, 0);
    // A negative length, one byte more than the stream has, a huge length and the smallest int32.
    // The last is written as a subtraction because 2147483648 does not fit an int.
    const struct {
        int32_t length;
        std::string bytes;
    } cases[] = {{-1, "abc"}, {4, "abc"}, {1 << 30, "abc"}, {-2147483647 - 1, ""}};
    for (const auto& c : cases) {
        // Put together by hand, since framed() would write the true length.
        std::vector<uint8_t> payload(4 + c.bytes.size());
        std::memcpy(payload.data(), &c.length, 4);
        std::memcpy(payload.data() + 4, c.bytes.data(), c.bytes.size());
        memory_input_stream in(payload);
        EXPECT_FALSE(s.readFromStream(in, 0)) << c.length;
        EXPECT_EQ(valueOf(s), "keep");
    }
    // Here even the 4-byte length is missing.
    memory_input_stream empty(nullptr, 0);
    EXPECT_FALSE(s.readFromStream(empty, 0));
}

TEST(PatchStorage, GrowingCopiesPatchZeroAndDirtyMarksFollow) {
    PatchStorageFixedSize fixed(1, 4);
    const int32_t v = 9;
    // Set before growing, because the new patches take their value from patch 0 at that moment.
    fixed.setValue(&v, 4, 0);
    fixed.setPatchCount(4);
    ASSERT_EQ(fixed.patchCount(), 4);
    for (int p = 0; p < 4; ++p) {
        int32_t x = 0;
        std::memcpy(&x, fixed.getValue(p).data, 4);
        EXPECT_EQ(x, 9) << p;
    }
    // Patches 0 and 1 stay, so index 2 is now the first one outside and gives a null view.
    fixed.setPatchCount(2);
    EXPECT_EQ(fixed.patchCount(), 2);
    EXPECT_EQ(fixed.getValue(2).data, nullptr);

    PatchStorageVariableSize variable(1);
    variable.setValue("hello", 5, 0);
    variable.setPatchCount(4);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(valueOf(variable, p), "hello") << p;
    // With a shared block, writing one patch would change the others.
    EXPECT_NE(variable.getValue(1).data, variable.getValue(2).data); // each its own block

    // Dirty marks are packed 32 to a word. Patch 33 is bit 33 - 32 = 1 of word 1, so that word
    // reads 1 << 1 = 2.
    PatchStorageFixedSize marks(40, 1);
    marks.setDirty(0);
    marks.setDirty(33);
    EXPECT_EQ(marks.dirtyWords()[0], 1u);
    EXPECT_EQ(marks.dirtyWords()[1], 2u);
    EXPECT_TRUE(marks.isDirty(33));
    marks.setDirty(33, false);
    EXPECT_FALSE(marks.isDirty(33));
    // Word 1 has spare bits for index 40, so the limit is the patch count and not the size of the
    // mark words.
    marks.setDirty(40); // outside: ignored
    EXPECT_FALSE(marks.isDirty(40));
}
