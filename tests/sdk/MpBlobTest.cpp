// MpBlob: value semantics (deep copies, moves, self-assignment), equality, and reuse of its
// array so that resending a blob of the same or a smaller size allocates nothing.
#include "sdk/MpBlob.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

// Turns strings into blobs and back, so that the tests can state contents as text, zero bytes
// included. Most tests then compare contents, and compare array pointers where it matters whether
// an array was copied, handed over or kept. The allocation test counts heap calls instead, so
// everything it needs has to be built before its counter starts.
MpBlob blobOf(const std::string& bytes) {
    return MpBlob(static_cast<std::int64_t>(bytes.size()), bytes.data());
}

// A blob that has had no array returns null from data(), so size 0 is handled without reading the
// pointer.
std::string bytesOf(const MpBlob& b) {
    return b.size() ? std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.size()))
                    : std::string();
}

TEST(MpBlob, StartsEmptyWithoutArray) {
    const MpBlob b;
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b, MpBlob());
}

TEST(MpBlob, EqualityComparesSizesAndBytes) {
    // The zero-byte texts need an explicit length. A plain literal would end at its first zero,
    // which would make both sides empty and equal.
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"abc", "abc", true},   {"abc", "abd", false},
        {"abc", "abcd", false}, // same first three bytes, different sizes
        {"", "", true},         {std::string("\0\0", 2), std::string("\0", 1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blobOf(c.a) == blobOf(c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(blobOf(c.a) != blobOf(c.b), !c.equal);
    }
    // Two empty blobs are equal whatever their arrays.
    MpBlob shrunk = blobOf("0123456789abcdef");
    // Setting the size to 0 keeps the array, so this blob has a non-null pointer where a new one
    // has null.
    shrunk.assignRaw(0, nullptr);
    EXPECT_NE(shrunk.data(), nullptr);
    EXPECT_EQ(shrunk, MpBlob());
}

TEST(MpBlob, CopiesAreDeepAndIndependent) {
    MpBlob original = blobOf("spectrum");
    MpBlob copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.data(), original.data());
    // Writing to the original after the copy shows that the two share no bytes.
    original.data()[0] = 'S';
    EXPECT_EQ(bytesOf(copy), "spectrum");

    MpBlob assigned;
    assigned = original;
    EXPECT_EQ(bytesOf(assigned), "Spectrum");
    EXPECT_NE(assigned.data(), original.data());
}

TEST(MpBlob, MovesTransferTheArray) {
    MpBlob source = blobOf("history");
    const std::uint8_t* array = source.data();
    MpBlob moved(std::move(source));
    EXPECT_EQ(moved.data(), array);
    EXPECT_EQ(bytesOf(moved), "history");
    EXPECT_EQ(source.size(), 0);
    EXPECT_EQ(source.data(), nullptr);

    MpBlob target = blobOf("old bytes");
    target = std::move(moved);
    EXPECT_EQ(target.data(), array);
    EXPECT_EQ(bytesOf(target), "history");
    // Only the size is checked, so a move assignment may leave any array behind in its source.
    EXPECT_EQ(moved.size(), 0);

    // A moved-from blob is usable again.
    moved.assignRaw(3, "abc");
    EXPECT_EQ(bytesOf(moved), "abc");
}

TEST(MpBlob, SelfAssignmentLeavesValueUnchanged) {
    MpBlob b = blobOf("capture");
    const std::uint8_t* array = b.data();
    // Assigning through a reference avoids the warning compilers can give for a plain b = b.
    MpBlob& alias = b;
    b = alias;
    EXPECT_EQ(bytesOf(b), "capture");
    EXPECT_EQ(b.data(), array);
    b = std::move(alias);
    EXPECT_EQ(bytesOf(b), "capture");
    // Assigning a part of its own bytes to itself.
    b.assignRaw(4, b.data() + 3);
    EXPECT_EQ(bytesOf(b), "ture");
}

TEST(MpBlob, AssignRawHandlesEmptyNullAndNegativeSizes) {
    MpBlob b = blobOf(std::string(16, 'x'));
    b.assignRaw(0, nullptr);
    EXPECT_EQ(b.size(), 0);
    // A negative size counts as 0, even with valid data.
    b.assignRaw(-5, "abc");
    EXPECT_EQ(b.size(), 0);
    // A null source with a positive size gives zero bytes. The array held 'x' before, so leftovers
    // would show up here.
    b.assignRaw(3, nullptr);
    EXPECT_EQ(bytesOf(b), std::string(3, '\0'));
    b.assignRaw(20, std::string(20, 'y').data());
    EXPECT_EQ(bytesOf(b), std::string(20, 'y'));
}

TEST(MpBlob, ResendingSameOrSmallerSizeNeverAllocates) {
    const std::string big(256, 'a'), same(256, 'b'), small(10, 'c');
    MpBlob b = blobOf(big);
    const MpBlob sameBlob = blobOf(same);
    const MpBlob smallBlob = blobOf(small);
    MpBlob reserved;
    reserved.reserve(64);
    {
        // Covers shrinking, emptying and growing back within the capacity, by assignRaw and by
        // copy assignment.
        tavrix::test::ScopedAllocationCount count;
        for (int i = 0; i < 100; ++i) {
            b.assignRaw(static_cast<std::int64_t>(same.size()), same.data());
            b = smallBlob;
            b = sameBlob;
            b.assignRaw(0, nullptr);
            b = sameBlob;
            reserved.assignRaw(64, big.data());
            reserved.assignRaw(1, small.data());
        }
        EXPECT_EQ(count.count(), 0);
    }
    EXPECT_EQ(b, sameBlob);
    // The capacity stays at the largest size held so far, although the loop went down to 10 and 0
    // bytes.
    EXPECT_EQ(b.capacity(), 256);
    EXPECT_EQ(bytesOf(reserved), "c");

    // Growing beyond the capacity allocates once (freeing the old block) and keeps the new
    // capacity.
    const std::string bigger(300, 'z');
    {
        tavrix::test::ScopedAllocationCount count;
        b.assignRaw(static_cast<std::int64_t>(bigger.size()), bigger.data());
        // The counter includes frees, so 2 is one allocation and one release.
        EXPECT_EQ(count.count(), 2);
    }
    EXPECT_EQ(bytesOf(b), bigger);
    EXPECT_EQ(b.capacity(), 300);
}

TEST(MpBlob, ReserveKeepsTheValue) {
    MpBlob b = blobOf("keep");
    b.reserve(100);
    EXPECT_EQ(bytesOf(b), "keep");
    EXPECT_EQ(b.capacity(), 100);
    // A smaller request doesn't shrink the array.
    b.reserve(10);
    EXPECT_EQ(b.capacity(), 100);
}

} // namespace
